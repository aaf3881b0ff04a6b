#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/app/AppDelegate.h"
#include "src/app/AppOrientation.h"
#include "src/base/MainLoop.h"
#include "src/networking/ApiService.h"
#include "src/platform/AssetCatalog.h"
#include "src/platform/AuthContext.h"
#include "src/platform/Bundle.h"
#include "src/platform/Files.h"
#include "src/platform/Haptics.h"
#include "src/platform/HttpClient.h"
#include "src/platform/LocationManager.h"
#include "src/platform/NotificationCenter.h"
#include "src/platform/Orientation.h"
#include "src/platform/PathMonitor.h"
#include "src/platform/Presenter.h"
#include "src/platform/PushTokenClient.h"
#include "src/platform/RemoteNotifications.h"
#include "src/platform/UserDefaults.h"
#include "src/platform/WebEngine.h"
#include "src/services/PushNotificationService.h"
#include "src/utils/NetworkMonitor.h"
#include "src/views/ContentView.h"

namespace tavrin {

// Everything a port provides to run the app. All must outlive the app.
struct AppPlatform {
    MainLoop& loop;
    const Bundle& bundle;
    UserDefaults& defaults;
    // The one backend session, with the same-origin redirect rule.
    std::shared_ptr<HttpClient> session;
    WebEngine& engine;
    Presenter& presenter;
    Files& files;
    std::function<std::unique_ptr<LocationManager>()> makeLocationManager;
    NotificationCenter& notificationCenter;
    RemoteNotifications& remoteNotifications;
    PushTokenClient& pushClient;
    std::string pushPlatformName;
    std::function<std::unique_ptr<PathMonitor>()> makePathMonitor;
    AuthContextFactory makeAuthContext;
    Haptics& haptics;
    WindowScenes& scenes;
    const AssetCatalog& assets;
};

// The app: its entry, delegate and root screen, built in launch order.
class TavrinApp {
public:
    // Runs the launch: the delegate's launch callback, the configuration service, the root
    // screen, and its first appearance.
    static std::unique_ptr<TavrinApp> launch(AppPlatform platform);

    AppDelegate& delegate() { return *delegate_; }
    ContentView& root() { return *root_; }
    ApiService& api() { return *api_; }
    PushNotificationService& push() { return *push_; }
    NetworkMonitor& network() { return *network_; }
    const AppOrientation& orientation() const { return orientation_; }

    explicit TavrinApp(AppPlatform platform);

private:
    AppPlatform platform_;
    AppOrientation orientation_;
    std::shared_ptr<PushNotificationService> push_;
    std::unique_ptr<AppDelegate> delegate_;
    std::shared_ptr<ApiService> api_;
    std::shared_ptr<NetworkMonitor> network_;
    std::shared_ptr<ContentView> root_;
};

}  // namespace tavrin
