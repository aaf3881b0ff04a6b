#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "src/app/TavrinApp.h"
#include "src/base/MainLoop.h"
#include "src/base/Published.h"

namespace tavrin::gtk {

// Says when the app's own HTTP requests, held at launch, may go: once the launch has finished,
// which the core marks when the first page is ready or has failed, or when the lock screen or the
// not-set-up notice shows instead of a page (so at once when no page is loading), and at the
// latest after `limit`. Until then the first page has the processor to itself: the configuration
// refresh asked for at launch would otherwise set up TLS (load the system's certificate
// authorities) while the page loads. Knows nothing of the toolkit or of HTTP: `release` does the
// letting go.
class RequestsAfterFirstPage {
public:
    static constexpr std::chrono::seconds limit{3};

    // Watches app from now; release runs once, possibly before watch returns.
    static std::shared_ptr<RequestsAfterFirstPage> watch(TavrinApp& app, MainLoop& loop,
                                                         std::function<void()> release);

    bool released() const { return released_; }

    explicit RequestsAfterFirstPage(std::function<void()> release);

private:
    void letGo();

    std::function<void()> release_;
    bool released_ = false;
    Subscription finished_;
    TimerHandle limit_;
};

}  // namespace tavrin::gtk
