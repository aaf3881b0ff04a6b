#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "src/app/TavrinApp.h"
#include "src/base/MainLoop.h"
#include "src/base/Published.h"

namespace tavrin::gtk {

// Says when the app's own HTTP requests, held at launch, may go: once the launch's first page has
// loaded or failed, or the launch has finished otherwise, at once when no page is loading (the app
// is not set up, or is locked), and at the latest after `limit`. Until then the first page has the
// processor to itself: the configuration refresh asked for at launch would otherwise set up TLS
// (load the system's certificate authorities) while the page loads. Knows nothing of the toolkit
// or of HTTP: `release` does the letting go.
class RequestsAfterFirstPage : public std::enable_shared_from_this<RequestsAfterFirstPage> {
public:
    static constexpr std::chrono::seconds limit{3};

    // Watches app from now; release runs once, possibly before watch returns.
    static std::shared_ptr<RequestsAfterFirstPage> watch(TavrinApp& app, MainLoop& loop,
                                                         std::function<void()> release);

    bool released() const { return released_; }

    RequestsAfterFirstPage(TavrinApp& app, std::function<void()> release);

private:
    void observeSession();
    void check();
    void letGo();

    TavrinApp& app_;
    std::function<void()> release_;
    bool released_ = false;
    TimerHandle limit_;
    std::vector<Subscription> subscriptions_;
    std::vector<Subscription> sessionSubscriptions_;  // the active session's, renewed with it
};

}  // namespace tavrin::gtk
