/*
 * Runs a callback once, when the launch finishes or a timer fires, whichever comes first. watch
 * arms both, and letGo disarms both before it calls out.
 */
#include "ports/gtk/app/RequestsAfterFirstPage.h"

#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::shared_ptr<RequestsAfterFirstPage> RequestsAfterFirstPage::watch(
    TavrinApp& app, MainLoop& loop, std::function<void()> release) {
    auto watch = std::make_shared<RequestsAfterFirstPage>(std::move(release));
    auto& finished = app.root().store()->launchFinished;
    if (*finished) {
        watch->letGo();
        return watch;
    }
    watch->finished_ = finished.subscribe(
        weakCallback(watch, [](RequestsAfterFirstPage& self, bool) { self.letGo(); }));
    watch->limit_ = loop.schedule(
        limit, weakCallback(watch, [](RequestsAfterFirstPage& self) { self.letGo(); }));
    return watch;
}

RequestsAfterFirstPage::RequestsAfterFirstPage(std::function<void()> release)
    : release_(std::move(release)) {}

void RequestsAfterFirstPage::letGo() {
    // The flag is set before release_ runs, so a call that comes back in from there, or a late
    // second trigger, does nothing.
    if (std::exchange(released_, true))
        return;
    limit_.cancel();
    finished_ = {};
    release_();
}

}  // namespace tavrin::gtk
