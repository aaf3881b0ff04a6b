#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/linux/DBus.h"
#include "src/base/MainLoop.h"
#include "src/platform/AuthContext.h"

namespace tavrin::linux {

// The system's authentication for the lock screen, over the system bus:
// - biometrics: a fingerprint verified by fprintd (claim the default reader, verify any finger,
//   release). Biometrics can be evaluated when fprintd has a reader with fingers enrolled for
//   this user; the type is then touchID (a fingerprint).
// - device owner: a polkit check of actionId with user interaction, so the system's own
//   authentication agent asks for the password (or a fingerprint, where PAM offers one).
// Whether fingers are enrolled is learnt asynchronously: at creation, when an attempt starts, and
// when fprintd appears. fprintd runs on demand and exits when idle, so the bus is asked to start
// it for every probe and attempt. A device-owner attempt waits for the probe in flight (at most
// probeLimit) and uses the fingerprint when one turns out usable, so the first unlock after launch
// does not fall back to the password only because fprintd had not answered yet.
class SystemAuth : public std::enable_shared_from_this<SystemAuth> {
public:
    static constexpr const char* defaultActionId = "org.tavrin.shell.unlock";
    static constexpr std::chrono::milliseconds defaultProbeLimit{3000};

    static std::shared_ptr<SystemAuth> create(
        MainLoop& loop, std::string actionId = defaultActionId,
        std::chrono::milliseconds probeLimit = defaultProbeLimit);
    SystemAuth(MainLoop& loop, std::string actionId, std::chrono::milliseconds probeLimit);

    // The lock screen's context factory; holds this object weakly.
    AuthContextFactory factory();

    // Asks fprintd again; done runs on the main loop once the answer is in.
    void refresh(std::function<void()> done = {});
    // Runs after every refresh that changed what can be evaluated (to redraw the lock screen).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    bool fingerprintAvailable() const { return fingerprint_; }
    // Runs ready on the main loop once no probe is running (a first one is started when none
    // has answered yet), or after the probe limit, whichever comes first.
    void whenProbed(std::function<void()> ready);

    // Everything an attempt needs of the service; valid while the service lives.
    struct Attempt;
    void verifyFingerprint(std::shared_ptr<Attempt> attempt);
    void checkAuthorization(std::shared_ptr<Attempt> attempt);

private:
    void withBus(std::function<void(GDBusConnection*)> handler);
    void probeDone(bool available, const std::function<void()>& done);
    void releaseWaiters();

    MainLoop& loop_;
    std::string actionId_;
    std::chrono::milliseconds probeLimit_;
    bool fingerprint_ = false;
    bool probed_ = false;  // a probe has answered
    int probing_ = 0;      // probes in flight
    std::vector<std::function<void()>> waiters_;
    TimerHandle waitLimit_;
    std::function<void()> onChange_;
    GObjectPtr<GDBusConnection> bus_;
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
    GObjectPtr<GDBusConnection> bus;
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

}  // namespace tavrin::linux
