#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "GObjectRef.h"

namespace tavrin {

// Extra certificate authorities for development (a local test CA). A server certificate that
// fails the system's checks is trusted only when its whole chain verifies against these
// authorities for the host it was presented by. Nothing else is ever let through.
class DevelopmentTrust {
public:
    // Reads the PEM file; null with a message when it cannot be used.
    static std::unique_ptr<DevelopmentTrust> load(const std::filesystem::path& caFile,
                                                  std::string& error);

    // True when certificate (with its issuers) verifies for the server of uri.
    bool verifies(GTlsCertificate* certificate, const std::string& uri) const;

private:
    explicit DevelopmentTrust(GObjectRef<GTlsDatabase> database) : database_(std::move(database)) {}
    GObjectRef<GTlsDatabase> database_;
};

}  // namespace tavrin
