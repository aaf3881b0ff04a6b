/*
 * Exports the D-Bus object that push distributors call and passes each call to whichever handler
 * is attached. A call takes one of three ways in dispatch(): to the handler, to a refusal after
 * detach(), or into a queue before the first attach(). An invocation is owned by whoever holds it
 * until it is answered, so the queue must hand it on or answer it itself.
 */
#include "ports/linux/PushConnectorExport.h"

namespace tavrin::linux {
namespace {

constexpr const char* refused = "org.freedesktop.DBus.Error.AccessDenied";

constexpr const char* connectorXml =
    "<node>"
    " <interface name='org.unifiedpush.Connector1'>"
    "  <method name='Message'>"
    "   <arg type='s' name='token' direction='in'/>"
    "   <arg type='ay' name='message' direction='in'/>"
    "   <arg type='s' name='messageIdentifier' direction='in'/>"
    "  </method>"
    "  <method name='NewEndpoint'>"
    "   <arg type='s' name='token' direction='in'/>"
    "   <arg type='s' name='endpoint' direction='in'/>"
    "  </method>"
    "  <method name='Unregistered'>"
    "   <arg type='s' name='token' direction='in'/>"
    "  </method>"
    " </interface>"
    "</node>";

GDBusInterfaceInfo* connectorInfo() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(connectorXml, nullptr);
    return node->interfaces[0];
}

// The registration's user data points at the export, which unregisters the object before it
// goes; GDBus only dispatches calls of registered objects.
void methodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                gpointer data) {
    static_cast<PushConnectorExport*>(data)->dispatch(sender, method, parameters, invocation);
}

const GDBusInterfaceVTable connectorVTable = {methodCall, nullptr, nullptr, {}};

}  // namespace

std::unique_ptr<PushConnectorExport> PushConnectorExport::install(GDBusConnection* connection) {
    if (!connection)
        return nullptr;
    std::unique_ptr<PushConnectorExport> exported(new PushConnectorExport(connection));
    // GDBus keeps the raw pointer as user data, so the export has to stay at one address until its
    // destructor unregisters it. A result of 0 means failure; the destructor then skips the
    // unregistering.
    exported->registration_ = g_dbus_connection_register_object(
        connection, path, connectorInfo(), &connectorVTable, exported.get(), nullptr, nullptr);
    if (exported->registration_ == 0)
        return nullptr;
    return exported;
}

PushConnectorExport::PushConnectorExport(GDBusConnection* connection)
    : connection_(GObjectPtr<GDBusConnection>::retain(connection)) {}

PushConnectorExport::~PushConnectorExport() {
    if (registration_)
        g_dbus_connection_unregister_object(connection_.get(), registration_);
    // Calls still queued have had no answer, and their senders would otherwise wait until their
    // own timeout.
    for (auto& call : waiting_)
        g_dbus_method_invocation_return_dbus_error(call.invocation, refused, "The app is closing.");
}

void PushConnectorExport::attach(Handler handler) {
    handler_ = std::move(handler);
    closed_ = false;
    // The queue is emptied before the replay, so each call leaves it once and the destructor
    // cannot answer it again. If the handler detaches midway, dispatch() refuses the remaining
    // calls.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& call : waiting)
        dispatch(call.sender.c_str(), call.method.c_str(), call.parameters.get(), call.invocation);
}

void PushConnectorExport::detach() {
    handler_ = nullptr;
    closed_ = true;
}

void PushConnectorExport::dispatch(const char* sender, const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
    if (handler_) {
        handler_(sender, method, parameters, invocation);
        return;
    }
    if (closed_) {
        g_dbus_method_invocation_return_dbus_error(invocation, refused, "The app is closing.");
        return;
    }
    // The strings are copied and the parameters referenced because GDBus lends them only for the
    // duration of the call.
    waiting_.push_back(
        {sender ? sender : "", method, GVariantPtr(g_variant_ref(parameters)), invocation});
}

}  // namespace tavrin::linux
