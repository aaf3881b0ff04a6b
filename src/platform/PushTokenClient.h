#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tavrin {

// Receives registration tokens as the push client creates or refreshes them.
class PushTokenClientDelegate {
public:
    virtual ~PushTokenClientDelegate() = default;
    // May arrive on any thread.
    virtual void didReceiveRegistrationToken(std::optional<std::string> token) = 0;
};

// The push messaging client that maps this device to a registration token.
class PushTokenClient {
public:
    // The configuration file a hosted push service's client reads from the bundle's resources.
    static constexpr const char* configurationResource = "PushClient-Info";
    static constexpr const char* configurationExtension = "plist";

    virtual ~PushTokenClient() = default;

    // The resource (name, extension) the client must find in the bundle before it can be
    // configured; absent when it needs none. The app's push stays off while a needed file is
    // missing.
    virtual std::optional<std::pair<std::string, std::string>> configurationFile() const = 0;
    virtual bool isConfigured() const = 0;
    // Configures the client (from its configuration file, when it has one).
    virtual void configure() = 0;
    virtual void setDelegate(std::weak_ptr<PushTokenClientDelegate> delegate) = 0;
    // While on, the client creates and refreshes registration tokens by itself.
    virtual void setAutoInitEnabled(bool enabled) = 0;
    // The platform's device token (bytes).
    virtual void setDeviceToken(std::string deviceToken) = 0;
    // The current registration token; the completion may run on any thread.
    virtual void fetchToken(
        std::function<void(std::optional<std::string> token, std::optional<std::string> error)>
            completion) = 0;
};

}  // namespace tavrin
