#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/linux/DBus.h"
#include "ports/linux/PushConnectorExport.h"
#include "src/base/MainLoop.h"
#include "src/platform/PushTokenClient.h"
#include "src/platform/RemoteNotifications.h"
#include "src/platform/UserDefaults.h"
#include "src/protocol/BackendApi.h"

namespace tavrin::linux {

// Push over UnifiedPush on the session bus: registers with a distributor
// (org.unifiedpush.Distributor1) and exports org.unifiedpush.Connector1, through which the
// distributor hands over the endpoint and the messages. The endpoint URL is the registration
// token. Only the distributor registered with (by its unique bus name) and only with this app's
// token is listened to; any other caller is refused.
//
// Registration starts with registerForRemoteNotifications (the user has allowed notifications);
// its first endpoint goes to the registration handler as the device token, later endpoints go to
// the delegate as refreshed tokens while auto-init is on. With no distributor on the bus, nothing
// happens until one appears.
//
// A distributor may start the app to hand over a message, before any registration of this run:
// the app's token and the distributor it last registered with are then taken from the user
// defaults, and the call is heard when it comes from the present owner of that distributor's
// name with that token.
class UnifiedPushConnector final : public PushTokenClient,
                                   public RemoteNotifications,
                                   public std::enable_shared_from_this<UnifiedPushConnector> {
public:
    static constexpr const char* platformName = protocol::unifiedPushPlatform;
    static constexpr const char* connectorPath = "/org/unifiedpush/Connector";
    static constexpr const char* distributorPrefix = "org.unifiedpush.Distributor.";
    // User-defaults keys: the app's token with the distributors, and the distributor last used.
    static constexpr const char* tokenKey = "unifiedpush_token";
    static constexpr const char* distributorKey = "unifiedpush_distributor";

    // connection is the session bus connection that owns appId (the application's own); the
    // distributor calls the connector there, through exported when given (it must outlive the
    // connector), otherwise through an object of the connector's own.
    static std::shared_ptr<UnifiedPushConnector> create(MainLoop& loop, GDBusConnection* connection,
                                                        std::string appId, std::string description,
                                                        UserDefaults& defaults,
                                                        PushConnectorExport* exported = nullptr);
    UnifiedPushConnector(MainLoop& loop, GDBusConnection* connection, std::string appId,
                         std::string description, UserDefaults& defaults);
    ~UnifiedPushConnector() override;

    // Receives the endpoint of a registration as the device token (the app delegate's
    // didRegisterForRemoteNotifications).
    void setRegistrationHandler(std::function<void(std::string deviceToken)> handler) {
        onRegistered_ = std::move(handler);
    }
    // Receives each push message's bytes; messages that came before it was set are handed over
    // now.
    void setMessageHandler(std::function<void(std::string message, std::string id)> handler);
    // Keeps the process running while the returned value lives (a GApplication hold): taken
    // for each call until it has been handled.
    void setKeepAlive(std::function<std::shared_ptr<void>()> keepAlive) {
        keepAlive_ = std::move(keepAlive);
    }

    // PushTokenClient. The distributor is found on the bus: there is no file to configure from.
    std::optional<std::pair<std::string, std::string>> configurationFile() const override {
        return std::nullopt;
    }
    bool isConfigured() const override { return configured_; }
    void configure() override { configured_ = true; }
    void setDelegate(std::weak_ptr<PushTokenClientDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void setAutoInitEnabled(bool enabled) override { autoInit_ = enabled; }
    // The endpoint stands for the device: there is no separate device token to pass on.
    void setDeviceToken(std::string) override {}
    void fetchToken(std::function<void(std::optional<std::string>, std::optional<std::string>)>
                        completion) override;

    // RemoteNotifications
    void registerForRemoteNotifications() override;
    void unregisterForRemoteNotifications() override;

    const std::optional<std::string>& endpoint() const { return endpoint_; }
    // The distributor registered with (its unique name), empty while none.
    const std::string& distributor() const { return distributorOwner_; }

    // The exported object's method handler; public for the GDBus vtable only.
    void handleCall(const char* sender, const char* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);

private:
    void exportConnector(PushConnectorExport* exported);
    void answer(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    // The token distributors know this app by: this run's, else the one saved by an earlier run.
    const std::string& knownToken();
    void discover();
    void registerWith(std::string name);
    void registrationFailed(const std::string& reason);
    void answerFetches(std::optional<std::string> error);
    const std::string& token();

    MainLoop& loop_;
    GObjectPtr<GDBusConnection> connection_;
    std::string appId_;
    std::string description_;
    UserDefaults& defaults_;
    std::string token_;

    bool configured_ = false;
    bool autoInit_ = false;
    bool wanted_ = false;       // registration asked for and not withdrawn
    bool discovering_ = false;  // looking for a distributor or waiting for its answer
    bool awaitingFirstEndpoint_ = false;
    std::string distributorName_;   // well-known name
    std::string distributorOwner_;  // its unique name: the only peer the connector listens to
    std::optional<std::string> endpoint_;
    std::weak_ptr<PushTokenClientDelegate> delegate_;
    std::function<void(std::string)> onRegistered_;
    std::function<void(std::string, std::string)> onMessage_;
    std::vector<std::pair<std::string, std::string>> waitingMessages_;
    std::function<std::shared_ptr<void>()> keepAlive_;
    std::vector<std::function<void(std::optional<std::string>, std::optional<std::string>)>>
        fetches_;

    std::unique_ptr<PushConnectorExport> ownExport_;
    PushConnectorExport* export_ = nullptr;
    dbus::SignalSubscription distributorsChanged_;
    dbus::Cancellable cancellable_;
};

}  // namespace tavrin::linux
