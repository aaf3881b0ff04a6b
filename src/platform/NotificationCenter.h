#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrin {

enum class NotificationAuthorizationStatus {
    notDetermined,
    denied,
    authorized,
    provisional,
    ephemeral
};

struct NotificationSettings {
    NotificationAuthorizationStatus authorizationStatus =
        NotificationAuthorizationStatus::notDetermined;
};

// Bit sets of what to ask permission for and how to present a notification.
enum NotificationAuthorizationOption : unsigned {
    notificationBadge = 1u << 0,
    notificationSound = 1u << 1,
    notificationAlert = 1u << 2,
};
enum NotificationPresentationOption : unsigned {
    presentBadge = 1u << 0,
    presentSound = 1u << 1,
    presentBanner = 1u << 2,
    presentList = 1u << 3,
};

// A delivered notification; userInfo is its custom data, a JSON object.
struct Notification {
    nlohmann::json userInfo = nlohmann::json::object();
};

// Receives the notification centre's events.
class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // A notification arrives while the app is in front; answer how to present it (once).
    virtual void willPresent(const Notification& notification,
                             std::function<void(unsigned presentationOptions)> completion) = 0;
    // The user opened a notification; call the completion once handled.
    virtual void didReceiveResponse(const Notification& notification,
                                    std::function<void()> completion) = 0;
};

// The system's notification settings and permission prompt. Completions may arrive on any thread.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    virtual void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) = 0;
    virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;
    virtual void requestAuthorization(
        unsigned options,
        std::function<void(bool granted, std::optional<std::string> error)> completion) = 0;
};

}  // namespace tavrin
