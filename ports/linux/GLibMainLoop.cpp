#include "ports/linux/GLibMainLoop.h"

#include <utility>

namespace tavrin::linux {

struct GLibMainLoop::Source {
    GSource base;
    GLibMainLoop* loop;
};

const GSourceFuncs GLibMainLoop::sourceFuncs_ = {&GLibMainLoop::prepare,
                                                 &GLibMainLoop::check,
                                                 &GLibMainLoop::dispatch,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr};

GLibMainLoop::GLibMainLoop(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()) {
    // GLib's source functions table is not const in its signature, though it is never written.
    source_ = g_source_new(const_cast<GSourceFuncs*>(&sourceFuncs_), sizeof(Source));
    reinterpret_cast<Source*>(source_)->loop = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source_, FALSE);
    g_source_set_static_name(source_, "tavrin main loop");
    g_source_attach(source_, context_);
}

GLibMainLoop::~GLibMainLoop() {
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
}

void GLibMainLoop::post(Task task) {
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(task));
    }
    // Another thread may be blocked in poll() on this context; the wake-up makes it look again.
    g_main_context_wakeup(context_);
}

TimerHandle GLibMainLoop::schedule(Duration delay, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.emplace(std::make_pair(now() + delay, nextTimer_++), Timer{cancelled, std::move(task)});
    return TimerHandle(std::move(cancelled));
}

std::optional<MainLoop::Duration> GLibMainLoop::untilNextTimer() {
    std::erase_if(timers_, [](const auto& entry) { return *entry.second.cancelled; });
    if (timers_.empty())
        return std::nullopt;
    return timers_.begin()->first.first - now();
}

bool GLibMainLoop::hasPostedTasks() {
    std::lock_guard lock(postedMutex_);
    return !posted_.empty();
}

gboolean GLibMainLoop::prepare(GSource* source, gint* timeout) {
    auto* self = reinterpret_cast<Source*>(source)->loop;
    *timeout = -1;
    if (self->hasPostedTasks()) {
        *timeout = 0;
        return TRUE;
    }
    const auto until = self->untilNextTimer();
    if (!until)
        return FALSE;
    if (*until <= Duration::zero()) {
        *timeout = 0;
        return TRUE;
    }
    // Round up so a timer never wakes the loop before it is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until).count();
    *timeout = ms > G_MAXINT ? G_MAXINT : static_cast<gint>(ms);
    return FALSE;
}

gboolean GLibMainLoop::check(GSource* source) {
    auto* self = reinterpret_cast<Source*>(source)->loop;
    if (self->hasPostedTasks())
        return TRUE;
    const auto until = self->untilNextTimer();
    return until && *until <= Duration::zero();
}

gboolean GLibMainLoop::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->loop->runReady();
    return G_SOURCE_CONTINUE;
}

void GLibMainLoop::runReady() {
    // Tasks posted while these run wait for the next dispatch, so a task that posts again never
    // starves the rest of the context.
    std::deque<Task> batch;
    {
        std::lock_guard lock(postedMutex_);
        batch.swap(posted_);
    }
    for (auto& task : batch)
        task();

    // Timers due now run in due order; timers scheduled by them wait for the next dispatch.
    const auto dueBy = now();
    const auto lastId = nextTimer_;
    while (!timers_.empty()) {
        auto first = timers_.begin();
        if (first->first.first > dueBy)
            break;
        if (first->first.second >= lastId || *first->second.cancelled) {
            if (*first->second.cancelled) {
                timers_.erase(first);
                continue;
            }
            break;
        }
        auto timer = std::move(first->second);
        timers_.erase(first);
        *timer.cancelled = true;  // no longer pending
        timer.task();
    }
}

bool GLibMainLoop::runUntil(const std::function<bool()>& done, Duration limit) {
    const auto deadline = now() + limit;
    auto wake = schedule(limit, [] {});
    while (!done()) {
        if (now() >= deadline)
            return done();
        g_main_context_iteration(context_, TRUE);
    }
    return true;
}

}  // namespace tavrin::linux
