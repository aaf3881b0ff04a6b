#include "ports/gtk/app/LaunchWatch.h"

#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::shared_ptr<LaunchWatch> LaunchWatch::start(TavrinApp& app, MainLoop& loop,
                                                std::chrono::seconds limit, Ended ended) {
    auto watch = std::make_shared<LaunchWatch>(app, loop, std::move(ended));
    watch->observe();
    watch->limit_ =
        loop.schedule(limit, weakCallback(watch, [limit](LaunchWatch& self) {
                          self.end({false, "the first page did not become ready within " +
                                               std::to_string(limit.count()) + " seconds"});
                      }));
    return watch;
}

LaunchWatch::LaunchWatch(TavrinApp& app, MainLoop& loop, Ended ended)
    : app_(app), loop_(loop), report_(std::move(ended)) {}

void LaunchWatch::windowShown() {
    shown_ = true;
    scheduleCheck();
}

// Everything the outcome is read from: the configuration and its refresh, the store's active
// session and launch, and the session's readiness and error.
void LaunchWatch::observe() {
    auto changed = [weak = weak_from_this()](const auto&) {
        if (auto self = weak.lock())
            self->scheduleCheck();
    };
    auto& api = app_.api();
    const auto& store = app_.root().store();
    subscriptions_.push_back(api.appConfig.subscribe(changed));
    subscriptions_.push_back(api.refreshing.subscribe(changed));
    subscriptions_.push_back(store->launchFinished.subscribe(changed));
    subscriptions_.push_back(store->unlocked.subscribe(changed));
    subscriptions_.push_back(store->active.subscribe([weak = weak_from_this()](const auto&) {
        if (auto self = weak.lock()) {
            self->observeSession();
            self->scheduleCheck();
        }
    }));
    observeSession();
}

void LaunchWatch::observeSession() {
    sessionSubscriptions_.clear();
    const auto& active = *app_.root().store()->active;
    if (!active)
        return;
    auto changed = [weak = weak_from_this()](const auto&) {
        if (auto self = weak.lock())
            self->scheduleCheck();
    };
    sessionSubscriptions_.push_back(active->ready.subscribe(changed));
    sessionSubscriptions_.push_back(active->error.subscribe(changed));
}

// A change is checked once the notification round that made it is over, so the state is read
// whole, and several changes in a row are checked once.
void LaunchWatch::scheduleCheck() {
    if (checkPending_ || ended_ || !shown_)
        return;
    checkPending_ = true;
    loop_.post(weakCallback(weak_from_this(), [](LaunchWatch& self) {
        self.checkPending_ = false;
        self.check();
    }));
}

void LaunchWatch::check() {
    if (ended_ || !shown_)
        return;
    auto& root = app_.root();
    const auto model = root.model();
    const auto& active = *root.store()->active;
    if (model.main == ContentView::MainLayer::session && active && *active->ready) {
        end({true, ""});
        return;
    }
    if (model.main == ContentView::MainLayer::session && active && active->error->has_value()) {
        end({false, **active->error});
        return;
    }
    if (model.main == ContentView::MainLayer::lock && *root.store()->launchFinished) {
        end({false, "the app is locked"});
        return;
    }
    // The notice ends the launch once it has held a moment with no refresh in flight: a refresh
    // that starts meanwhile (the window coming to the front asks for one) may still bring a site.
    const bool notice = model.main == ContentView::MainLayer::notSetUp && !*app_.api().refreshing;
    if (!notice) {
        settle_.cancel();
        settling_ = false;
        return;
    }
    if (settling_)
        return;
    settling_ = true;
    settle_ = loop_.schedule(
        settleDelay, weakCallback(weak_from_this(), [](LaunchWatch& self) {
            self.settling_ = false;
            const auto held = self.app_.root().model();
            if (held.main == ContentView::MainLayer::notSetUp && !*self.app_.api().refreshing)
                self.end({false, held.message.value_or("")});
        }));
}

void LaunchWatch::end(Outcome outcome) {
    if (ended_)
        return;
    ended_ = true;
    limit_.cancel();
    settle_.cancel();
    subscriptions_.clear();
    sessionSubscriptions_.clear();
    report_(outcome);
}

}  // namespace tavrin::gtk
