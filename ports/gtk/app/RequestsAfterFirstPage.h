#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "src/app/TavrinApp.h"
#include "src/base/MainLoop.h"
#include "src/base/Published.h"

namespace tavrin::gtk {

// Says when the app's own HTTP requests, held at launch, may go. The core marks the launch's end
// when the first page is ready or has failed, or when the lock screen or the not-set-up notice
// shows instead of a page. A ready page has them wait `afterReadyPage` more, so that its first
// frames in place of the splash and its own late requests come first; any other end lets them go
// at once, as the refresh may be what sets the app up or brings its page back. They go at the
// latest after `limit`. Until then the first page has the processor to itself: the configuration
// refresh asked for at launch would otherwise set up TLS (load the system's certificate
// authorities, some 20 ms of processor time) while the page loads and is first drawn. Knows
// nothing of the toolkit or of HTTP: `release` does the letting go.
class RequestsAfterFirstPage : public std::enable_shared_from_this<RequestsAfterFirstPage> {
public:
    static constexpr std::chrono::seconds limit{3};
    static constexpr std::chrono::seconds afterReadyPage{1};

    // Watches app from now; release runs once, possibly before watch returns.
    static std::shared_ptr<RequestsAfterFirstPage> watch(TavrinApp& app, MainLoop& loop,
                                                         std::function<void()> release);

    bool released() const { return released_; }

    explicit RequestsAfterFirstPage(std::function<void()> release);

private:
    void launchEnded(TavrinApp& app, MainLoop& loop);
    void letGo();

    std::function<void()> release_;
    bool released_ = false;
    Subscription finished_;
    TimerHandle limit_;
    TimerHandle afterReady_;
};

}  // namespace tavrin::gtk
