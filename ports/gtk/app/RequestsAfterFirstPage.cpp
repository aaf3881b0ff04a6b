#include "ports/gtk/app/RequestsAfterFirstPage.h"

#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::shared_ptr<RequestsAfterFirstPage> RequestsAfterFirstPage::watch(
    TavrinApp& app, MainLoop& loop, std::function<void()> release) {
    auto watch = std::make_shared<RequestsAfterFirstPage>(app, std::move(release));
    watch->check();
    if (watch->released_)
        return watch;
    auto changed = [weak = std::weak_ptr(watch)](const auto&) {
        if (auto self = weak.lock())
            self->check();
    };
    const auto& store = app.root().store();
    watch->subscriptions_.push_back(store->launchFinished.subscribe(changed));
    watch->subscriptions_.push_back(
        store->active.subscribe([weak = std::weak_ptr(watch)](const auto&) {
            if (auto self = weak.lock()) {
                self->observeSession();
                self->check();
            }
        }));
    watch->observeSession();
    watch->limit_ = loop.schedule(
        limit, weakCallback(watch, [](RequestsAfterFirstPage& self) { self.letGo(); }));
    return watch;
}

RequestsAfterFirstPage::RequestsAfterFirstPage(TavrinApp& app, std::function<void()> release)
    : app_(app), release_(std::move(release)) {}

void RequestsAfterFirstPage::observeSession() {
    sessionSubscriptions_.clear();
    const auto& active = *app_.root().store()->active;
    if (!active)
        return;
    auto changed = [weak = weak_from_this()](const auto&) {
        if (auto self = weak.lock())
            self->check();
    };
    sessionSubscriptions_.push_back(active->ready.subscribe(changed));
    sessionSubscriptions_.push_back(active->error.subscribe(changed));
}

void RequestsAfterFirstPage::check() {
    const auto& store = app_.root().store();
    const auto& active = *store->active;
    if (!active || *store->launchFinished || *active->ready || active->error->has_value())
        letGo();
}

void RequestsAfterFirstPage::letGo() {
    if (std::exchange(released_, true))
        return;
    limit_.cancel();
    subscriptions_.clear();
    sessionSubscriptions_.clear();
    release_();
}

}  // namespace tavrin::gtk
