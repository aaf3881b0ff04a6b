/*
 * Passes the platform's callbacks on to the objects that do the work: launch and device tokens
 * lead to the push service, orientation queries to AppOrientation.
 */
#pragma once

#include <string>

#include "src/app/AppOrientation.h"
#include "src/platform/NotificationCenter.h"
#include "src/platform/UserDefaults.h"
#include "src/services/PushNotificationService.h"

namespace tavrin {

// The application-level callbacks of the platform.
class AppDelegate {
public:
    static constexpr const char* legacyStorageKey = "webview_local_storage";

    // The delegate shares ownership of the push service but only refers to the other three, which
    // must outlive it.
    AppDelegate(std::shared_ptr<PushNotificationService> push,
                NotificationCenter& notificationCenter, UserDefaults& defaults,
                const AppOrientation& orientation)
        : push_(std::move(push)),
          notificationCenter_(notificationCenter),
          defaults_(defaults),
          orientation_(orientation) {}

    // The push service hears the notification centre; a stale storage flag of earlier versions
    // goes.
    bool didFinishLaunching() {
        notificationCenter_.setDelegate(push_);
        defaults_.remove(legacyStorageKey);
        return true;
    }
    void didRegisterForRemoteNotifications(std::string deviceToken) {
        push_->didRegister(std::move(deviceToken));
    }
    // The error is dropped here, so the push service hears nothing of a failed registration.
    void didFailToRegisterForRemoteNotifications(const std::string&) {}
    // Read afresh on each call, so a changed mask shows at the next query.
    unsigned supportedInterfaceOrientations() const { return orientation_.mask(); }

private:
    std::shared_ptr<PushNotificationService> push_;
    NotificationCenter& notificationCenter_;
    UserDefaults& defaults_;
    const AppOrientation& orientation_;
};

}  // namespace tavrin
