#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/NotificationCenter.h"
#include "src/platform/RemoteNotifications.h"

namespace tavrin::sim {

// The simulated notification centre: the test decides the authorisation and the user's answer
// to the prompt, and presents or taps notifications. Answers arrive posted, as from the system.
class SimNotificationCenter final : public NotificationCenter {
public:
    explicit SimNotificationCenter(MainLoop& loop) : loop_(loop) {}

    void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
    void requestAuthorization(
        unsigned options,
        std::function<void(bool, std::optional<std::string>)> completion) override;

    NotificationAuthorizationStatus status = NotificationAuthorizationStatus::notDetermined;
    // What the user answers at the prompt when the status is not determined yet.
    bool userAllows = true;
    // The options of every authorisation request, in order.
    std::vector<unsigned> authorizationRequests;

    // A notification arrives while the app is in front. The result fills in with the presentation
    // the delegate chooses, possibly later on the main loop; it stays empty without a delegate.
    std::shared_ptr<std::optional<unsigned>> present(const nlohmann::json& userInfo);
    // The user taps a notification; true when the delegate called its completion right away.
    bool tap(const nlohmann::json& userInfo);

private:
    MainLoop& loop_;
    std::weak_ptr<NotificationCenterDelegate> delegate_;
};

// Records the app's registrations for remote notifications.
class SimRemoteNotifications final : public RemoteNotifications {
public:
    void registerForRemoteNotifications() override { ++registrations; }
    void unregisterForRemoteNotifications() override { ++unregistrations; }

    int registrations = 0;
    int unregistrations = 0;
};

}  // namespace tavrin::sim
