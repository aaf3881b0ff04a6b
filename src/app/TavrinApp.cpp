/*
 * Builds the app's objects in dependency order, then shows the root screen. The push service comes
 * first because the delegate, the root screen and the session factory are all given it.
 */
#include "src/app/TavrinApp.h"

namespace tavrin {

TavrinApp::TavrinApp(AppPlatform platform) : platform_(std::move(platform)) {}

std::unique_ptr<TavrinApp> TavrinApp::launch(AppPlatform platform) {
    auto app = std::make_unique<TavrinApp>(std::move(platform));
    // Refers to the member of the heap-allocated app, not to the moved-from parameter, so the
    // session factory below can go on using it after launch() returns.
    auto& p = app->platform_;
    app->push_ = PushNotificationService::create({p.loop, p.bundle, p.notificationCenter,
                                                  p.remoteNotifications, p.pushClient, p.session,
                                                  p.pushPlatformName});
    app->delegate_ = std::make_unique<AppDelegate>(app->push_, p.notificationCenter, p.defaults,
                                                   app->orientation_);
    app->delegate_->didFinishLaunching();

    // A configuration exists before anything is drawn.
    app->api_ = ApiService::create(p.bundle, p.defaults, p.session);
    app->network_ = NetworkMonitor::create(p.loop, p.makePathMonitor());
    // Captured by value below, so the factory itself keeps alive the service it passes on as a
    // reference.
    auto push = app->push_;
    app->root_ = ContentView::create(
        {p.loop, app->api_, app->network_, app->push_, p.defaults, app->orientation_, p.scenes,
         p.haptics, p.makeAuthContext, p.assets,
         [&p, push](const AppConfig& config, const Url& url, std::optional<InteractionState> state,
                    std::optional<ScrollPosition> scroll) {
             return WebSession::create(
                 {p.loop, p.engine, p.bundle, *push, p.presenter, p.files, p.makeLocationManager},
                 config, url, std::move(state), std::move(scroll));
         }});
    app->root_->appear();
    return app;
}

}  // namespace tavrin
