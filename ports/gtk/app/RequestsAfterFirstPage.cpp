#include "ports/gtk/app/RequestsAfterFirstPage.h"

#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::shared_ptr<RequestsAfterFirstPage> RequestsAfterFirstPage::watch(
    TavrinApp& app, MainLoop& loop, std::function<void()> release) {
    auto watch = std::make_shared<RequestsAfterFirstPage>(std::move(release));
    auto& finished = app.root().store()->launchFinished;
    if (*finished) {
        watch->launchEnded(app, loop);
        return watch;
    }
    // The app outlives the watch, which the shell drops before it.
    watch->finished_ = finished.subscribe(weakCallback(
        watch, [&app, &loop](RequestsAfterFirstPage& self, bool) { self.launchEnded(app, loop); }));
    watch->limit_ = loop.schedule(
        limit, weakCallback(watch, [](RequestsAfterFirstPage& self) { self.letGo(); }));
    return watch;
}

void RequestsAfterFirstPage::launchEnded(TavrinApp& app, MainLoop& loop) {
    finished_ = {};
    const auto& active = *app.root().store()->active;
    if (!active || !*active->ready) {
        letGo();
        return;
    }
    afterReady_ = loop.schedule(
        afterReadyPage, weakCallback(weak_from_this(), [](RequestsAfterFirstPage& self) {
            self.letGo();
        }));
}

RequestsAfterFirstPage::RequestsAfterFirstPage(std::function<void()> release)
    : release_(std::move(release)) {}

void RequestsAfterFirstPage::letGo() {
    if (std::exchange(released_, true))
        return;
    limit_.cancel();
    afterReady_.cancel();
    finished_ = {};
    release_();
}

}  // namespace tavrin::gtk
