#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "base/MainLoop.h"
#include "platform/AuthContext.h"

namespace tavrin {

// The system's authentication for the lock screen, over the system bus:
// - biometrics: a fingerprint verified by fprintd (claim the default reader, verify any finger,
//   release). Biometrics can be evaluated when fprintd has a reader with fingers enrolled for
//   this user; the type is then touchID (a fingerprint).
// - device owner: a polkit check of actionId with user interaction, so the system's own
//   authentication agent asks for the password (or a fingerprint, where PAM offers one).
// Whether fingers are enrolled is learnt asynchronously: at creation, when an attempt starts, and
// when fprintd comes or goes; until the first answer, only the device-owner check is offered.
class SystemAuth : public std::enable_shared_from_this<SystemAuth> {
public:
    static constexpr const char* defaultActionId = "org.tavrin.shell.unlock";

    static std::shared_ptr<SystemAuth> create(MainLoop& loop,
                                              std::string actionId = defaultActionId);
    SystemAuth(MainLoop& loop, std::string actionId);

    // The lock screen's context factory; holds this object weakly.
    AuthContextFactory factory();

    // Asks fprintd again; done runs on the main loop once the answer is in.
    void refresh(std::function<void()> done = {});
    // Runs after every refresh that changed what can be evaluated (to redraw the lock screen).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    bool fingerprintAvailable() const { return fingerprint_; }

    // Everything an attempt needs of the service; valid while the service lives.
    struct Attempt;
    void verifyFingerprint(std::shared_ptr<Attempt> attempt);
    void checkAuthorization(std::shared_ptr<Attempt> attempt);

private:
    void withBus(std::function<void(GDBusConnection*)> handler);
    void probeDone(bool available, const std::function<void()>& done);

    MainLoop& loop_;
    std::string actionId_;
    bool fingerprint_ = false;
    std::function<void()> onChange_;
    dbus::GObjectPtr<GDBusConnection> bus_;
    dbus::SignalSubscription fprintdChanged_;
    dbus::Cancellable cancellable_;
};

// One attempt's state, shared with its D-Bus replies; destroying the context abandons it (stops
// the verification and releases the reader, or cancels the polkit check).
struct SystemAuth::Attempt : std::enable_shared_from_this<SystemAuth::Attempt> {
    using Reply = std::function<void(bool success, std::optional<AuthError> error)>;
    ~Attempt();
    void finish(bool success, std::optional<std::string> message);

    Reply reply;
    dbus::GObjectPtr<GDBusConnection> bus;
    // fprintd
    std::string fprintdOwner;
    std::string devicePath;
    bool claimed = false;
    bool verifying = false;
    dbus::SignalSubscription verifyStatus;
    // polkit
    std::string cancellationId;
    bool checking = false;
    bool finished = false;
    dbus::Cancellable cancellable;
};

}  // namespace tavrin
