#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/app/TavrinApp.h"
#include "src/base/MainLoop.h"
#include "src/base/Published.h"

namespace tavrin::gtk {

// When the launch of a scripted run ends, and how: with the first page of the active session ready
// or failed, with the lock screen once the launch is finished, with the not-set-up notice once no
// configuration refresh that could bring a site address is in flight (the notice holding for
// settleDelay), or at the limit. Decided from the core's published state once the window is shown,
// and reported once. Knows nothing of the toolkit: the window's side says when it is shown.
class LaunchWatch : public std::enable_shared_from_this<LaunchWatch> {
public:
    struct Outcome {
        bool ready = false;
        std::string error;  // why the launch ended without a ready page
    };
    using Ended = std::function<void(const Outcome&)>;

    static constexpr std::chrono::milliseconds settleDelay{50};

    // Watches app from now; ended runs once, on the loop.
    static std::shared_ptr<LaunchWatch> start(TavrinApp& app, MainLoop& loop,
                                              std::chrono::seconds limit, Ended ended);

    // The window is on screen: from now on the launch can end on what it shows.
    void windowShown();
    bool hasEnded() const { return ended_; }

    LaunchWatch(TavrinApp& app, MainLoop& loop, Ended ended);

private:
    void observe();
    void observeSession();
    void scheduleCheck();
    void check();
    void end(Outcome outcome);

    TavrinApp& app_;
    MainLoop& loop_;
    Ended report_;
    bool shown_ = false;
    bool ended_ = false;
    bool checkPending_ = false;
    bool settling_ = false;
    TimerHandle limit_;
    TimerHandle settle_;
    std::vector<Subscription> subscriptions_;
    // The active session's own values, renewed when another session becomes active.
    std::vector<Subscription> sessionSubscriptions_;
};

}  // namespace tavrin::gtk
