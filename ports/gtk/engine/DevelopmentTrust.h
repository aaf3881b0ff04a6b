#pragma once

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ports/linux/GLibPtr.h"

namespace tavrin::gtk {

// Extra certificate authorities for development (a local test CA). A server certificate that
// fails the system's checks is trusted only when its whole chain verifies against these
// authorities for the host it was presented by. Nothing else is ever let through.
//
// Before the first load from a host, the app asks the host for its certificate itself (a TLS
// handshake of its own) and, when the certificate verifies, registers it with the network session
// for that host: the web process then trusts it from its first request, so no navigation that
// overlaps the first load runs into a TLS error.
class DevelopmentTrust {
public:
    // Reads the PEM file; null with a message when it cannot be used.
    static std::unique_ptr<DevelopmentTrust> load(const std::filesystem::path& caFile,
                                                  std::string& error);
    ~DevelopmentTrust();
    DevelopmentTrust(const DevelopmentTrust&) = delete;
    DevelopmentTrust& operator=(const DevelopmentTrust&) = delete;

    // True when certificate (with its issuers) verifies for the server of uri.
    bool verifies(GTlsCertificate* certificate, const std::string& uri) const;

    // Whether host:port's certificate has been looked at (whatever the outcome).
    bool prepared(const std::string& host, int port) const;
    // Looks at host:port's certificate once and, when it verifies against these authorities,
    // allows it for host in session. ready runs on the main context when that is done (at once
    // when it was done before); a host that cannot be reached or presents anything else is left
    // to the normal checks.
    void prepare(WebKitNetworkSession* session, const std::string& host, int port,
                 std::function<void()> ready);

    // How long the handshake may take before the load goes ahead without it.
    static constexpr unsigned handshakeTimeoutSeconds = 10;

    struct Preparation;

private:
    explicit DevelopmentTrust(linux::GObjectPtr<GTlsDatabase> database)
        : database_(std::move(database)) {}
    linux::GObjectPtr<GTlsDatabase> database_;
    // By "host:port"; shared with the handshakes in flight.
    std::shared_ptr<std::map<std::string, std::shared_ptr<Preparation>>> preparations_ =
        std::make_shared<std::map<std::string, std::shared_ptr<Preparation>>>();
};

}  // namespace tavrin::gtk
