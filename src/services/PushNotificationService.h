#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/base/Published.h"
#include "src/platform/Bundle.h"
#include "src/platform/HttpClient.h"
#include "src/platform/NotificationCenter.h"
#include "src/platform/PushTokenClient.h"
#include "src/platform/RemoteNotifications.h"
#include "src/protocol/BackendApi.h"

namespace tavrin {

// Push notifications end to end: permission, remote registration, the registration token and
// its registration with the backend together with the identity and tags the website supplies,
// foreground presentation, and tapped notifications turned into deep links.
class PushNotificationService final : public NotificationCenterDelegate,
                                      public PushTokenClientDelegate,
                                      public std::enable_shared_from_this<PushNotificationService> {
public:
    static constexpr std::chrono::milliseconds requestTimeout{10'000};
    static constexpr std::chrono::milliseconds queueLimit{12'000};

    struct Platform {
        MainLoop& loop;
        // Where API_BASE_URL, APP_TOKEN and the push client's configuration file come from.
        const Bundle& bundle;
        NotificationCenter& notificationCenter;
        RemoteNotifications& remoteNotifications;
        PushTokenClient& pushClient;
        // The configuration service's session: every backend call shares it.
        std::shared_ptr<HttpClient> session;
        // The "platform" value of the backend registration.
        std::string platformName;
    };

    // The limit is shortened by tests only; the app keeps queueLimit.
    static std::shared_ptr<PushNotificationService> create(
        Platform platform, std::chrono::milliseconds limit = queueLimit);

    // The address of the last tapped notification, until the root screen takes it.
    Published<std::optional<std::string>> pendingDeepLinkUrl;

    const std::optional<std::string>& token() const { return token_; }
    bool hasIdentity() const;
    bool hasConfigurationFile() const;
    bool enabled() const { return enabled_; }

    void setEnabled(bool on);
    void requestPermission();
    void didRegister(std::string deviceToken);
    // Takes "id" (any value, as text), "email" and "name" from the map.
    void updateIdentity(const nlohmann::json& map);
    void updateTags(const std::vector<std::string>& tags);
    void clearIdentity();

    void willPresent(const Notification& notification,
                     std::function<void(unsigned presentationOptions)> completion) override;
    void didReceiveResponse(const Notification& notification,
                            std::function<void()> completion) override;
    void didReceiveRegistrationToken(std::optional<std::string> token) override;

    // Backend requests waiting behind the one in flight.
    std::size_t waitingRequests() const { return waiting_.size(); }

    PushNotificationService(Platform platform, std::chrono::milliseconds limit);

private:
    void sync();
    void post(const protocol::Endpoint& endpoint, const nlohmann::json& body);
    void startNextRequest();
    void requestEnded(std::uint64_t sequence);
    void registerIfEnabled();

    Platform platform_;
    std::chrono::milliseconds limit_;
    std::optional<std::string> token_;
    bool enabled_ = false;
    nlohmann::json identity_ = nlohmann::json::object();

    // One backend request at a time, in call order; each gets at most limit_ before it is
    // cancelled and the next one starts.
    std::deque<HttpRequest> waiting_;
    std::shared_ptr<HttpTask> running_;
    std::uint64_t runningSequence_ = 0;
    TimerHandle runningLimit_;
};

}  // namespace tavrin
