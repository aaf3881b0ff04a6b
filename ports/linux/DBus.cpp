/*
 * Wraps GIO's asynchronous D-Bus functions so that callers pass std::function handlers instead of
 * a C callback with a data pointer. callMethod() and getBus() each move the handler into a heap
 * struct, which finishCall() or finishBus() takes back and frees. A subscription's handler lives
 * in SignalData until GLib calls deleteSignalData(). A failed call reaches its handler as a
 * DBusReply with a null body.
 */
#include "ports/linux/DBus.h"

#include <utility>

namespace tavrin::linux::dbus {
namespace {

struct CallData {
    std::function<void(DBusReply)> reply;
};

void finishCall(GObject* source, GAsyncResult* result, gpointer data) {
    // GIO runs this callback once per call, cancelled ones included, so taking ownership here
    // frees the CallData exactly once.
    std::unique_ptr<CallData> call(static_cast<CallData*>(data));
    g_autoptr(GError) error = nullptr;
    DBusReply reply;
    reply.body.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (!reply.body) {
        reply.cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        // The remote name has to be read before the strip below, which removes it from the
        // message. A local failure has no remote name: a cancelled call arrives with cancelled set
        // and the generic Failed name.
        g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
        reply.errorName = remote ? remote : "org.freedesktop.DBus.Error.Failed";
        g_dbus_error_strip_remote_error(error);
        reply.errorMessage = error->message ? error->message : "";
    }
    if (call->reply)
        call->reply(std::move(reply));
}

struct BusData {
    std::function<void(GDBusConnection*)> handler;
};

void finishBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusData> bus(static_cast<BusData*>(data));
    // This reference is dropped when the function returns, so a handler that keeps the connection
    // must take its own.
    g_autoptr(GDBusConnection) connection = g_bus_get_finish(result, nullptr);
    if (bus->handler)
        bus->handler(connection);
}

struct SignalData {
    SignalSubscription::Handler handler;
};

void deliverSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                   const gchar*, GVariant* parameters, gpointer data) {
    // Borrowed, unlike the data in finishCall(), because the same SignalData serves every delivery
    // of the subscription.
    auto* signal = static_cast<SignalData*>(data);
    if (signal->handler)
        signal->handler(sender, path, parameters);
}

void deleteSignalData(gpointer data) {
    delete static_cast<SignalData*>(data);
}

}  // namespace

void callMethod(GDBusConnection* connection, const DBusTarget& target, const char* method,
                GVariant* parameters, const char* replyType, GCancellable* cancellable,
                std::function<void(DBusReply)> reply, int timeoutMs) {
    // With a replyType, a body of another type finishes as an error; null accepts any type.
    g_dbus_connection_call(connection, target.name.c_str(), target.path.c_str(),
                           target.interface.c_str(), method, parameters,
                           replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                           timeoutMs, cancellable, finishCall, new CallData{std::move(reply)});
}

void callAndForget(GDBusConnection* connection, const DBusTarget& target, const char* method,
                   GVariant* parameters) {
    // With no callback, GDBus marks the message as expecting no reply. NO_AUTO_START keeps the bus
    // from launching the service just for this call.
    g_dbus_connection_call(connection, target.name.c_str(), target.path.c_str(),
                           target.interface.c_str(), method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void getBus(GBusType type, GCancellable* cancellable,
            std::function<void(GDBusConnection*)> handler) {
    g_bus_get(type, cancellable, finishBus, new BusData{std::move(handler)});
}

SignalSubscription::SignalSubscription(GDBusConnection* connection, const char* sender,
                                       const char* interface, const char* member, const char* path,
                                       const char* arg0, GDBusSignalFlags flags, Handler handler)
    : connection_(GObjectPtr<GDBusConnection>::retain(connection)),
      id_(g_dbus_connection_signal_subscribe(
          connection, sender, interface, member, path, arg0, flags, deliverSignal,
          new SignalData{std::move(handler)}, deleteSignalData)) {}

// Zeroing the source's id leaves it inactive, so its destructor does not end the subscription that
// moved here.
SignalSubscription::SignalSubscription(SignalSubscription&& other) noexcept
    : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, 0)) {}

SignalSubscription& SignalSubscription::operator=(SignalSubscription&& other) noexcept {
    if (this != &other) {
        // Ends the current subscription first; once its id was overwritten, nothing could
        // unsubscribe it.
        reset();
        connection_ = std::move(other.connection_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// Can be called repeatedly and on a default-constructed object, as a zero id skips the
// unsubscribe. The connection is released last because unsubscribing needs it.
void SignalSubscription::reset() {
    if (connection_ && id_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), id_);
    connection_.reset();
    id_ = 0;
}

// A successful reply has an empty errorName, so it matches no actual error name.
bool isErrorNamed(const DBusReply& reply, const char* name) {
    return reply.errorName == name;
}

}  // namespace tavrin::linux::dbus
