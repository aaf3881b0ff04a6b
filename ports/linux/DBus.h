#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ports/linux/GLibPtr.h"

namespace tavrin::linux::dbus {

// A cancellable that is cancelled when its owner goes, so no reply outlives the interest in it.
class Cancellable {
public:
    Cancellable() : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
    ~Cancellable() { g_cancellable_cancel(cancellable_.get()); }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    GCancellable* get() const { return cancellable_.get(); }

private:
    GObjectPtr<GCancellable> cancellable_;
};

// The outcome of one D-Bus call: the reply's body, or an error with its D-Bus name and message.
struct DBusReply {
    GVariantPtr body;
    std::string errorName;     // e.g. "org.freedesktop.DBus.Error.AccessDenied"; empty on success
    std::string errorMessage;  // the remote message, without the name GIO prefixes
    bool cancelled = false;
    bool ok() const { return body != nullptr; }
};

struct DBusTarget {
    std::string name;  // bus name, well-known or unique
    std::string path;
    std::string interface;
};

// Calls a method asynchronously on the thread-default main context. The reply handler runs there
// (also for a cancelled call); it should hold its owner weakly. parameters is consumed when
// floating. timeoutMs -1 is the bus default; G_MAXINT waits as long as a person may need.
void callMethod(GDBusConnection* connection, const DBusTarget& target, const char* method,
                GVariant* parameters, const char* replyType, GCancellable* cancellable,
                std::function<void(DBusReply)> reply, int timeoutMs = -1);
// A call whose outcome nobody waits for (stopping, releasing, cleaning up).
void callAndForget(GDBusConnection* connection, const DBusTarget& target, const char* method,
                   GVariant* parameters);

// Gets a bus connection asynchronously; the handler gets nullptr when the bus is not there.
void getBus(GBusType type, GCancellable* cancellable,
            std::function<void(GDBusConnection* connection)> handler);

// A signal subscription that ends with this object.
class SignalSubscription {
public:
    using Handler = std::function<void(const char* sender, const char* path, GVariant* parameters)>;

    SignalSubscription() = default;
    // sender should be a unique name: only signals from that peer are delivered.
    SignalSubscription(GDBusConnection* connection, const char* sender, const char* interface,
                       const char* member, const char* path, const char* arg0,
                       GDBusSignalFlags flags, Handler handler);
    SignalSubscription(SignalSubscription&& other) noexcept;
    SignalSubscription& operator=(SignalSubscription&& other) noexcept;
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;
    ~SignalSubscription() { reset(); }

    void reset();
    bool active() const { return id_ != 0; }

private:
    GObjectPtr<GDBusConnection> connection_;  // held while subscribed
    guint id_ = 0;
};

// Whether the call failed with the D-Bus error of that name.
bool isErrorNamed(const DBusReply& reply, const char* name);

}  // namespace tavrin::linux::dbus
