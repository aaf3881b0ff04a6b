#include "DevelopmentTrust.h"

namespace tavrin {

std::unique_ptr<DevelopmentTrust> DevelopmentTrust::load(const std::filesystem::path& caFile,
                                                         std::string& error) {
    GError* failure = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(caFile.c_str(), &failure);
    if (!database) {
        error = "cannot read the CA file " + caFile.string() + ": " +
                (failure ? failure->message : "unknown error");
        g_clear_error(&failure);
        return nullptr;
    }
    // An empty or foreign file reads as a database with no authorities; say so early.
    GList* anchors = g_tls_certificate_list_new_from_file(caFile.c_str(), nullptr);
    const bool hasCertificates = anchors != nullptr;
    g_list_free_full(anchors, g_object_unref);
    if (!hasCertificates) {
        g_object_unref(database);
        error = "the CA file " + caFile.string() + " holds no certificate";
        return nullptr;
    }
    return std::unique_ptr<DevelopmentTrust>(new DevelopmentTrust(adoptObject(database)));
}

bool DevelopmentTrust::verifies(GTlsCertificate* certificate, const std::string& uri) const {
    if (!certificate)
        return false;
    GError* failure = nullptr;
    GSocketConnectable* identity = g_network_address_parse_uri(uri.c_str(), 443, &failure);
    if (!identity) {
        g_clear_error(&failure);
        return false;
    }
    const GTlsCertificateFlags flags = g_tls_database_verify_chain(
        database_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
        G_TLS_DATABASE_VERIFY_NONE, nullptr, &failure);
    g_object_unref(identity);
    const bool ok = failure == nullptr && flags == 0;
    g_clear_error(&failure);
    return ok;
}

}  // namespace tavrin
