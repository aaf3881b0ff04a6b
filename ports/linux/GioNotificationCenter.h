#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ports/linux/GLibPtr.h"
#include "src/base/MainLoop.h"
#include "src/platform/NotificationCenter.h"
#include "src/platform/UserDefaults.h"

namespace tavrin::linux {

// Notifications shown with GNotification through the running GApplication. Linux asks no
// permission for them: the app's own offer is the user's consent, and the answer is remembered
// in the user defaults (authorized after a grant, denied after a refusal, not determined before).
//
// A push message becomes a notification whose default action is the application action
// "app.<openAction>" with {"url": the message's link} as its target; activating it (from
// the notification, or from the app) is a tap on that notification.
class GioNotificationCenter final : public NotificationCenter,
                                    public std::enable_shared_from_this<GioNotificationCenter> {
public:
    static constexpr const char* openAction = "open-push-notification";
    static constexpr const char* authorizationKey = "notification_authorization";

    // Asks the user whether the app may show notifications and answers once. Absent: the
    // request itself (made after the app's own offer was accepted) is the consent.
    using ConsentPrompt = std::function<void(std::function<void(bool allowed)>)>;

    // Adds openAction to application, which must outlive this object.
    static std::shared_ptr<GioNotificationCenter> create(MainLoop& loop, GApplication* application,
                                                         UserDefaults& defaults,
                                                         ConsentPrompt prompt = {});
    GioNotificationCenter(MainLoop& loop, GApplication* application, UserDefaults& defaults,
                          ConsentPrompt prompt);
    ~GioNotificationCenter() override;

    void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
    void requestAuthorization(
        unsigned options,
        std::function<void(bool granted, std::optional<std::string> error)> completion) override;

    // A push message arrived (its bytes, read as a PushMessage; a JSON object is also the
    // notification's user info). Shown when notifications are authorised and
    // the delegate asks for a banner.
    void deliver(const std::string& message, const std::string& id);
    // The user opened a notification whose action target is target (the JSON of its user info).
    void open(const std::string& target);

    NotificationAuthorizationStatus status() const;

private:
    void install();

    MainLoop& loop_;
    GApplication* application_;
    UserDefaults& defaults_;
    ConsentPrompt prompt_;
    std::weak_ptr<NotificationCenterDelegate> delegate_;
    GObjectPtr<GSimpleAction> action_;
};

}  // namespace tavrin::linux
