#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "ports/linux/FeedbackdHaptics.h"
#include "ports/linux/GeoClueLocationManager.h"
#include "ports/linux/GioNotificationCenter.h"
#include "ports/linux/GioPathMonitor.h"
#include "ports/linux/SystemAuth.h"
#include "ports/linux/UnifiedPushConnector.h"
#include "src/app/AppDelegate.h"
#include "src/base/MainLoop.h"
#include "src/platform/UserDefaults.h"

namespace tavrin::linux {

// Every device service of the Linux app, built for one registered GApplication:
//
//     auto services = LinuxDeviceServices::create(loop, application, defaults, "Shop");
//     AppPlatform platform{..., services->locationFactory(), *services->notifications,
//                          *services->push, *services->push, UnifiedPushConnector::platformName,
//                          services->pathMonitorFactory(), services->auth->factory(),
//                          *services->haptics, ...};
//     auto app = TavrinApp::launch(platform);
//     services->connect(app->delegate());
//
// The application must be registered (its session bus connection owns the app id) and must
// outlive these services; so must the delegate given to connect(). appName is the app's name as
// people know it: the description the push distributor shows, and the application name on the
// app's notifications. pushExport, when given, is the connector object exported before the
// application took its name (it must outlive the services).
struct LinuxDeviceServices {
    static std::unique_ptr<LinuxDeviceServices> create(MainLoop& loop, GApplication* application,
                                                       UserDefaults& defaults, std::string appName,
                                                       PushConnectorExport* pushExport = nullptr);

    // A push registration's endpoint goes to the delegate as the device token, and each push
    // message becomes a notification; the application stays until it is shown.
    void connect(AppDelegate& delegate);

    std::function<std::unique_ptr<LocationManager>()> locationFactory() {
        return location->factory();
    }
    std::function<std::unique_ptr<PathMonitor>()> pathMonitorFactory() {
        return [&loop = loop] { return std::make_unique<GioPathMonitor>(loop); };
    }

    explicit LinuxDeviceServices(MainLoop& mainLoop) : loop(mainLoop) {}

    MainLoop& loop;
    std::shared_ptr<GeoClueLocation> location;
    std::shared_ptr<UnifiedPushConnector> push;
    std::shared_ptr<GioNotificationCenter> notifications;
    std::shared_ptr<SystemAuth> auth;
    std::unique_ptr<FeedbackdHaptics> haptics;
};

}  // namespace tavrin::linux
