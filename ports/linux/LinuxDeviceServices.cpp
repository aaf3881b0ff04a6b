/*
 * Builds the device services around one main loop, GApplication and user defaults, then joins push
 * to the rest of the app in a second step. create() runs first and leaves push without handlers;
 * connect() adds them once a delegate exists. From then on endpoints flow from push to the
 * delegate, and messages flow from push to the notification centre.
 */
#include "ports/linux/LinuxDeviceServices.h"

namespace tavrin::linux {

std::unique_ptr<LinuxDeviceServices> LinuxDeviceServices::create(MainLoop& loop,
                                                                 GApplication* application,
                                                                 UserDefaults& defaults,
                                                                 std::string appName,
                                                                 PushConnectorExport* pushExport) {
    auto services = std::make_unique<LinuxDeviceServices>(loop);
    const char* id = g_application_get_application_id(application);
    const std::string appId = id ? id : "";
    GDBusConnection* session = g_application_get_dbus_connection(application);
    // Notification servers show this name as the sender; GLib would otherwise give the program's.
    if (!appName.empty() && g_strcmp0(g_get_application_name(), appName.c_str()) != 0)
        g_set_application_name(appName.c_str());
    services->location = GeoClueLocation::create(loop, appId);
    services->push = UnifiedPushConnector::create(loop, session, appId, std::move(appName),
                                                  defaults, pushExport);
    // Each call takes one hold on the application, and the deleter of the returned pointer gives
    // it back. Holds and releases stay paired however many copies are made, as only the last copy
    // to go runs the deleter.
    services->push->setKeepAlive([application] {
        g_application_hold(application);
        return std::shared_ptr<void>(
            application, [](void* held) { g_application_release(G_APPLICATION(held)); });
    });
    services->notifications = GioNotificationCenter::create(loop, application, defaults);
    services->auth = SystemAuth::create(loop);
    services->haptics = std::make_unique<FeedbackdHaptics>(session, appId);
    return services;
}

void LinuxDeviceServices::connect(AppDelegate& delegate) {
    push->setRegistrationHandler([&delegate](std::string deviceToken) {
        delegate.didRegisterForRemoteNotifications(std::move(deviceToken));
    });
    // The weak pointer keeps push from owning the notification centre; a message that comes after
    // the centre has gone is dropped.
    push->setMessageHandler([center = std::weak_ptr<GioNotificationCenter>(notifications)](
                                std::string message, std::string id) {
        if (auto shown = center.lock())
            shown->deliver(message, id);
    });
}

}  // namespace tavrin::linux
