#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/PushTokenClient.h"

namespace tavrin::sim {

// The simulated push client: the test decides which registration token a fetch yields and when a
// token is refreshed. Answers arrive posted, as from the client's own threads.
class SimPushTokenClient final : public PushTokenClient {
public:
    // The "platform" value the simulated device registers with, as the phone app does.
    static constexpr const char* platformName = "ios";

    explicit SimPushTokenClient(MainLoop& loop) : loop_(loop) {}

    // Like a hosted push service's client, it is configured from a file in the bundle unless the
    // test says it needs none.
    std::optional<std::pair<std::string, std::string>> configurationFile() const override {
        if (!needsConfigurationFile)
            return std::nullopt;
        return std::pair<std::string, std::string>{configurationResource, configurationExtension};
    }
    bool isConfigured() const override { return configured; }
    void configure() override {
        configured = true;
        ++configurations;
    }
    void setDelegate(std::weak_ptr<PushTokenClientDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void setAutoInitEnabled(bool enabled) override { autoInit = enabled; }
    void setDeviceToken(std::string token) override { deviceToken = std::move(token); }
    void fetchToken(std::function<void(std::optional<std::string>, std::optional<std::string>)>
                        completion) override;

    // The client creates or refreshes a token and tells its delegate.
    void refresh(std::optional<std::string> token);

    bool needsConfigurationFile = true;
    bool configured = false;
    int configurations = 0;
    std::optional<bool> autoInit;
    std::optional<std::string> deviceToken;
    // What the next fetches yield.
    std::optional<std::string> currentToken;
    int fetches = 0;

private:
    MainLoop& loop_;
    std::weak_ptr<PushTokenClientDelegate> delegate_;
};

}  // namespace tavrin::sim
