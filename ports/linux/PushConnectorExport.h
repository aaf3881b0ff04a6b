#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/linux/DBus.h"

namespace tavrin::linux {

// The UnifiedPush connector object (org.unifiedpush.Connector1 at its fixed path) on the session
// bus connection the application owns its name on. Exported before the application takes its
// name: a distributor that starts the app to hand over a message calls the object as soon as the
// name appears, before the app has built anything. Calls wait here, in order, until the
// connector that answers them is attached.
class PushConnectorExport {
public:
    static constexpr const char* path = "/org/unifiedpush/Connector";

    using Handler = std::function<void(const char* sender, const char* method, GVariant* parameters,
                                       GDBusMethodInvocation* invocation)>;

    // Null when the object cannot be exported on connection (no bus, or the path is taken).
    static std::unique_ptr<PushConnectorExport> install(GDBusConnection* connection);
    ~PushConnectorExport();
    PushConnectorExport(const PushConnectorExport&) = delete;
    PushConnectorExport& operator=(const PushConnectorExport&) = delete;

    // Calls go to handler from now on, the waiting ones first. The handler answers each
    // invocation exactly once.
    void attach(Handler handler);
    // Later calls are refused: the app is closing.
    void detach();

    // The method call dispatcher; public for the GDBus vtable only.
    void dispatch(const char* sender, const char* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation);

private:
    explicit PushConnectorExport(GDBusConnection* connection);

    struct Waiting {
        std::string sender;
        std::string method;
        GVariantPtr parameters;
        GDBusMethodInvocation* invocation;
    };

    GObjectPtr<GDBusConnection> connection_;
    guint registration_ = 0;
    Handler handler_;
    bool closed_ = false;
    std::vector<Waiting> waiting_;
};

}  // namespace tavrin::linux
