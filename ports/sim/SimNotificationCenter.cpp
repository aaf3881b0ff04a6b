/*
 * Plays the system's side of notifications: the app's queries are answered through the loop, while
 * present() and tap() call the delegate directly. The delegate is held weakly, so both check that
 * it is still there.
 */
#include "ports/sim/SimNotificationCenter.h"

namespace tavrin::sim {

void SimNotificationCenter::getNotificationSettings(
    std::function<void(NotificationSettings)> completion) {
    // The status is captured now, so a change made before the loop runs does not show in this
    // answer.
    loop_.post([completion = std::move(completion), settings = NotificationSettings{status}] {
        completion(settings);
    });
}

void SimNotificationCenter::requestAuthorization(
    unsigned options, std::function<void(bool, std::optional<std::string>)> completion) {
    authorizationRequests.push_back(options);
    // Only an undetermined status is decided here, and at once, before the completion runs. Later
    // requests just report the standing status.
    if (status == NotificationAuthorizationStatus::notDetermined) {
        status = userAllows ? NotificationAuthorizationStatus::authorized
                            : NotificationAuthorizationStatus::denied;
    }
    bool granted = status == NotificationAuthorizationStatus::authorized ||
                   status == NotificationAuthorizationStatus::provisional;
    loop_.post(
        [completion = std::move(completion), granted] { completion(granted, std::nullopt); });
}

std::shared_ptr<std::optional<unsigned>> SimNotificationCenter::present(
    const nlohmann::json& userInfo) {
    // Shared with the completion, which the delegate may call after this method has returned.
    auto answer = std::make_shared<std::optional<unsigned>>();
    if (auto delegate = delegate_.lock()) {
        delegate->willPresent(Notification{userInfo},
                              [answer](unsigned options) { *answer = options; });
    }
    return answer;
}

bool SimNotificationCenter::tap(const nlohmann::json& userInfo) {
    auto delegate = delegate_.lock();
    if (!delegate)
        return false;
    bool completed = false;
    delegate->didReceiveResponse(Notification{userInfo}, [&completed] { completed = true; });
    return completed;
}

}  // namespace tavrin::sim
