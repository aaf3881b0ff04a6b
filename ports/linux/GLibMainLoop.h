#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "src/base/MainLoop.h"

namespace tavrin::linux {

// The main loop of the Linux port: tasks and timers run as sources of a GLib main context, so
// they interleave with GTK, WebKit and D-Bus work on the same thread.
//
// Posted tasks and timers each live in one source of this loop. Tasks run in the order posted and
// timers in due order (equal due times in scheduling order); a cancelled timer is dropped at the
// context's next iteration, so a long timer does not linger after its handle is gone.
class GLibMainLoop final : public MainLoop {
public:
    // context: the context to attach to; null means the calling thread's default context.
    explicit GLibMainLoop(GMainContext* context = nullptr);
    ~GLibMainLoop() override;
    GLibMainLoop(const GLibMainLoop&) = delete;
    GLibMainLoop& operator=(const GLibMainLoop&) = delete;

    void post(Task task) override;
    [[nodiscard]] TimerHandle schedule(Duration delay, Task task) override;
    TimePoint now() const override { return Clock::now(); }
    std::chrono::system_clock::time_point systemNow() const override {
        return std::chrono::system_clock::now();
    }

    GMainContext* context() const { return context_; }

    // Iterates the context until done() holds after an iteration, or until limit has passed.
    // Returns done(). For tools and tests that have no application loop of their own.
    bool runUntil(const std::function<bool()>& done, Duration limit);

private:
    struct Timer {
        std::shared_ptr<bool> cancelled;
        Task task;
    };
    struct Source;

    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    static const GSourceFuncs sourceFuncs_;

    // Main thread: drops cancelled timers; the time until the next timer is due (may be negative).
    std::optional<Duration> untilNextTimer();
    bool hasPostedTasks();
    void runReady();

    GMainContext* context_ = nullptr;
    GSource* source_ = nullptr;

    std::mutex postedMutex_;
    std::deque<Task> posted_;

    std::map<std::pair<TimePoint, std::uint64_t>, Timer> timers_;
    std::uint64_t nextTimer_ = 0;
};

}  // namespace tavrin::linux
