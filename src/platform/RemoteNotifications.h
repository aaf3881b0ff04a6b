#pragma once

namespace tavrin {

// The app's registration for remote notifications. The device token that a registration yields
// is handed to the app delegate, which passes it to the push service.
class RemoteNotifications {
public:
    virtual ~RemoteNotifications() = default;
    virtual void registerForRemoteNotifications() = 0;
    virtual void unregisterForRemoteNotifications() = 0;
};

}  // namespace tavrin
