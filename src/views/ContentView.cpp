/*
 * Decides what the app's window shows, the lock, a not-set-up message or the active session, and
 * passes app events to the services behind it. Changes in configuration, connection, push links
 * and the store arrive through the subscriptions made in observe. refreshScreens then creates or
 * drops the lock view and the session screen to match, and model describes the result as plain
 * data.
 */
#include "src/views/ContentView.h"

#include "src/base/WeakCallback.h"
#include "src/shell/NavigationPolicy.h"
#include "src/views/Contrast.h"

namespace tavrin {

// observe and refreshScreens use weak_from_this, which is empty until a shared_ptr owns the
// object, so they run here and not in the constructor.
std::shared_ptr<ContentView> ContentView::create(Services services) {
    auto view = std::make_shared<ContentView>(std::move(services));
    view->observe();
    view->refreshScreens();
    return view;
}

// The later initialisers read services_, so it must stay declared ahead of store_ and
// lastConnected_. Starting from the current connection state keeps a first, unchanged report from
// counting as a reconnection.
ContentView::ContentView(Services services)
    : services_(std::move(services)),
      store_(ShellStore::create(services_.loop, services_.defaults, services_.makeSession)),
      lastConnected_(*services_.network->isConnected) {}

void ContentView::observe() {
    // The subscriptions hold the view weakly, because the view keeps them and a strong reference
    // would form a cycle.
    auto weak = weak_from_this();
    // A refreshed configuration is applied only when it differs from the one in force.
    subscriptions_.push_back(services_.api->appConfig.subscribe([weak](const AppConfig& config) {
        auto self = weak.lock();
        if (!self || self->applied_ == config)
            return;
        self->applyConfiguration(config);
    }));
    subscriptions_.push_back(services_.network->isConnected.subscribe([weak](bool connected) {
        auto self = weak.lock();
        // The monitor assigns its value on every report, so repeats are filtered here. Starting
        // from connected, the reports true, false, false, true lead to one fetch, at the last.
        if (!self || connected == self->lastConnected_)
            return;
        self->lastConnected_ = connected;
        if (!connected)
            return;
        self->services_.api->fetchConfig();
        // Only a page that shows an error is reloaded; one that loaded properly keeps its state
        // when the connection returns.
        if (const auto& active = *self->store_->active; active && active->error->has_value())
            active->reload();
    }));
    subscriptions_.push_back(services_.push->pendingDeepLinkUrl.subscribe(
        [weak](const std::optional<std::string>& link) {
            auto self = weak.lock();
            if (!self || !link)
                return;
            auto url = Url::parse(*link);
            // The policy is built from the configuration in force at this moment, so a link is
            // judged by the current site address.
            if (url &&
                NavigationPolicy(self->services_.api->appConfig->targetUrl).isInternal(*url)) {
                self->store_->navigate(*link);
            }
            // The link is used up whether it was opened or refused, so it is not opened again
            // later. The empty value stored here stops at the check above.
            self->services_.push->pendingDeepLinkUrl = std::nullopt;
        }));
    auto refresh = [weak](const auto&) {
        if (auto self = weak.lock())
            self->refreshScreens();
    };
    subscriptions_.push_back(store_->active.subscribe(refresh));
    subscriptions_.push_back(store_->unlocked.subscribe(refresh));
}

// Both halves are read live: a configuration that turns biometrics on locks a running app that has
// not been unlocked, and one that turns them off lifts the lock.
bool ContentView::locked() const {
    return services_.api->appConfig->features.enableBiometrics && !*store_->unlocked;
}

// Brings both screens in line with the current state. It may be called repeatedly: a lock view or
// session screen that still fits is kept, so an attempt under way is not restarted.
void ContentView::refreshScreens() {
    const auto& config = services_.api->appConfig.get();
    // The lock screen asks for authentication as soon as it comes on.
    if (locked() && !lockView_) {
        lockView_ = BiometricLockView::create(
            services_.loop, services_.makeAuthContext, Color::hex(config.primaryColor),
            weakCallback(weak_from_this(), [](ContentView& self) { self.unlock(); }));
        lockView_->appear();
    } else if (!locked()) {
        lockView_.reset();
    }
    if (lockView_)
        lockView_->setPrimaryColor(Color::hex(config.primaryColor));
    // A session screen exists only while it is the main layer: behind the lock or the not-set-up
    // message it neither observes its page (no offer above the lock) nor takes taps.
    const auto& active = *store_->active;
    if (!active || locked() || !NavigationPolicy(config.targetUrl).base()) {
        // A different active session gets a new screen; the same one keeps its screen.
        sessionScreen_.reset();
    } else if (!sessionScreen_ || sessionScreen_->session() != active) {
        sessionScreen_ = std::make_unique<SessionScreen>(
            active, store_, config, services_.haptics, services_.defaults,
            weakCallback(weak_from_this(), [](ContentView& self) { self.offerPush = true; }));
    }
}

SessionScreen* ContentView::sessionScreen() const {
    // Under the splash the screen is drawn but takes no touches.
    return *store_->launchFinished ? sessionScreen_.get() : nullptr;
}

void ContentView::applyConfiguration(const AppConfig& config) {
    // Recorded first, so that a publication of the same configuration is recognised as already
    // applied.
    applied_ = config;
    store_->update(config);
    services_.push->setEnabled(config.features.enablePushNotifications);
    services_.orientation.apply(config.features.screenOrientation, services_.scenes);
    sessionScreen_.reset();  // rebuilt with the configuration in force
    refreshScreens();
}

// Starts with the configuration at hand instead of waiting for the network. The fetched one
// arrives through the subscription and is applied only if it differs.
void ContentView::appear() {
    applyConfiguration(services_.api->appConfig.get());
    services_.api->fetchConfig();
}

void ContentView::unlock() {
    store_->unlocked = true;
    if (auto config = store_->config())
        store_->update(*config);
    // Comes last, when the lock is off and the store is up to date: it drops the lock view and
    // builds the session screen for the session that is active by then.
    refreshScreens();
}

// Repeated phases are ignored, and a phase other than background or active is only recorded.
// Returning to active from such a phase still fetches the configuration.
void ContentView::setPhase(ScenePhase phase) {
    if (phase == phase_)
        return;
    phase_ = phase;
    if (phase == ScenePhase::background) {
        store_->background();
        store_->rememberSelection();
    } else if (phase == ScenePhase::active) {
        store_->foreground();
        services_.api->fetchConfig();
    }
}

// An address outside the site is dropped without a message.
void ContentView::open(const Url& url) {
    if (NavigationPolicy(services_.api->appConfig->targetUrl).isInternal(url))
        store_->navigate(url.text());
}

void ContentView::continueBrowsingActivity(const std::optional<Url>& webpageUrl) {
    if (webpageUrl)
        open(*webpageUrl);
}

// The result comes through the configuration subscription, so a fetch that brings the same
// configuration changes nothing on screen.
void ContentView::retry() {
    services_.api->fetchConfig();
}

void ContentView::answerNotificationOffer(bool allow) {
    // Either answer is recorded, so a refusal counts as having been asked too.
    services_.defaults.setBoolean(promptedKey, true);
    if (allow)
        services_.push->requestPermission();
    offerPush = false;
}

ContentView::Model ContentView::model() const {
    const auto& config = services_.api->appConfig.get();
    const NavigationPolicy policy(config.targetUrl);
    Model model;
    model.background = Color::hex(config.secondaryColor);
    model.foreground = Contrast::textOn(model.background);
    // The order sets the priority: the lock hides everything else, and a missing site address
    // hides the session. The lock layer is chosen even before a lock view exists, so the page does
    // not show through in between.
    if (locked()) {
        model.main = MainLayer::lock;
        if (lockView_)
            model.lock = lockView_->model();
    } else if (!policy.base()) {
        model.main = MainLayer::notSetUp;
        model.message = notSetUpMessage;
    } else if (const auto& active = *store_->active) {
        model.main = MainLayer::session;
        model.session =
            SessionScreen::model(*active, *store_, config, *services_.network->isConnected);
        model.sessionTouchable = *store_->launchFinished;
    }
    // The splash covers only a launching session. It stays away from the lock, which needs taps,
    // and from the not-set-up message, where there is no site to load.
    if (!*store_->launchFinished && !locked() && policy.base())
        model.splash = SplashView::model(services_.assets);
    // The offer waits while the lock is shown: nothing is asked before the owner is known.
    if (*offerPush && !locked())
        model.notificationOffer = NotificationOffer{};
    return model;
}

}  // namespace tavrin
