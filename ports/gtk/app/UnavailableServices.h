#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/MainLoop.h"
#include "platform/AuthContext.h"
#include "platform/Haptics.h"
#include "platform/LocationManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PathMonitor.h"
#include "platform/PushTokenClient.h"
#include "platform/RemoteNotifications.h"

namespace tavrin::gtk {

// Device services this build has no backend for. Each says so truthfully through its interface
// (never a made-up position, token or authentication): location is restricted, notifications
// are denied, push has no configuration and no token, authentication cannot be evaluated and
// fails with unavailableReason, haptics do nothing, and the network path is never reported (the
// connectivity monitor keeps its "connected" start value).
namespace unavailable {

inline constexpr const char* reason = "Not available on this device.";

class Locations final : public LocationManager {
public:
    explicit Locations(MainLoop& loop) : loop_(loop) {}
    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override;
    void setDesiredAccuracy(LocationAccuracy) override {}
    LocationAuthorizationStatus authorizationStatus() const override {
        return LocationAuthorizationStatus::restricted;
    }
    void requestWhenInUseAuthorization() override {}
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override {}

private:
    MainLoop& loop_;
    std::weak_ptr<LocationManagerDelegate> delegate_;
};

class Notifications final : public NotificationCenter, public RemoteNotifications {
public:
    void setDelegate(std::weak_ptr<NotificationCenterDelegate>) override {}
    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
        completion({NotificationAuthorizationStatus::denied});
    }
    void requestAuthorization(
        unsigned, std::function<void(bool, std::optional<std::string>)> completion) override {
        completion(false, reason);
    }
    void registerForRemoteNotifications() override {}
    void unregisterForRemoteNotifications() override {}
};

class Push final : public PushTokenClient {
public:
    std::optional<std::pair<std::string, std::string>> configurationFile() const override {
        return std::nullopt;
    }
    bool isConfigured() const override { return false; }
    void configure() override {}
    void setDelegate(std::weak_ptr<PushTokenClientDelegate>) override {}
    void setAutoInitEnabled(bool) override {}
    void setDeviceToken(std::string) override {}
    void fetchToken(std::function<void(std::optional<std::string>, std::optional<std::string>)>
                        completion) override {
        completion(std::nullopt, reason);
    }
};

class Auth final : public AuthContext {
public:
    bool canEvaluatePolicy(AuthPolicy) override { return false; }
    BiometryType biometryType() const override { return BiometryType::none; }
    void evaluatePolicy(AuthPolicy, const std::string&,
                        std::function<void(bool, std::optional<AuthError>)> reply) override {
        reply(false, AuthError{reason});
    }
};

class NoHaptics final : public Haptics {
public:
    void selectionChanged() override {}
};

class SilentPath final : public PathMonitor {
public:
    void start(std::function<void(PathStatus)>) override {}
    void cancel() override {}
};

}  // namespace unavailable
}  // namespace tavrin::gtk
