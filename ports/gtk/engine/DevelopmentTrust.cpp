/*
 * Lets a WebKit session accept servers whose certificates are signed by authorities from a given
 * file. load() reads the authorities; prepare() makes one trial TLS connection per host and port,
 * and if the system rejects the certificate but verifies() accepts it, that certificate is allowed
 * for the host in the session. Callers of prepare() for the same host and port wait on one
 * Preparation and go on when the trial ends, whatever its result. The map and the running
 * handshake share the Preparation, so it can outlive this object.
 */
#include "ports/gtk/engine/DevelopmentTrust.h"

#include <utility>

namespace tavrin::gtk {

std::unique_ptr<DevelopmentTrust> DevelopmentTrust::load(const std::filesystem::path& caFile,
                                                         std::string& error) {
    g_autoptr(GError) failure = nullptr;
    auto database =
        linux::GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(caFile.c_str(), &failure));
    if (!database) {
        error = "cannot read the CA file " + caFile.string() + ": " +
                (failure ? failure->message : "unknown error");
        return nullptr;
    }
    // An empty or foreign file reads as a database with no authorities; say so early.
    g_autolist(GTlsCertificate) anchors =
        g_tls_certificate_list_new_from_file(caFile.c_str(), nullptr);
    if (!anchors) {
        error = "the CA file " + caFile.string() + " holds no certificate";
        return nullptr;
    }
    return std::unique_ptr<DevelopmentTrust>(new DevelopmentTrust(std::move(database)));
}

bool DevelopmentTrust::verifies(GTlsCertificate* certificate, const std::string& uri) const {
    if (!certificate)
        return false;
    // The host in the URI is what the certificate must be valid for; 443 applies only when the URI
    // names no port.
    g_autoptr(GSocketConnectable) identity = g_network_address_parse_uri(uri.c_str(), 443, nullptr);
    if (!identity)
        return false;
    g_autoptr(GError) failure = nullptr;
    const GTlsCertificateFlags flags = g_tls_database_verify_chain(
        database_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
        G_TLS_DATABASE_VERIFY_NONE, nullptr, &failure);
    // An error means the check could not be completed, and a flag, such as an expired certificate
    // or a wrong host, means it failed; both refuse.
    return failure == nullptr && flags == 0;
}

struct DevelopmentTrust::Preparation {
    bool done = false;
    std::vector<std::function<void()>> waiting;
    // While the handshake runs.
    const DevelopmentTrust* trust = nullptr;
    std::string uri;
    linux::GObjectPtr<WebKitNetworkSession> session;
    linux::GObjectPtr<GTlsCertificate> verified;
    linux::SignalConnection acceptCertificate;

    void finish() {
        // Set before the callbacks run, so one that calls prepare() for the same host and port
        // again is answered at once.
        done = true;
        trust = nullptr;
        session.reset();
        acceptCertificate.disconnect();
        auto ready = std::move(waiting);
        waiting.clear();
        for (auto& each : ready)
            each();
    }
};

namespace {

std::string key(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// The certificate failed the system's checks: accepted for this handshake only when it verifies
// against the development authorities for the host; remembered to be allowed in the session.
gboolean acceptCertificate(DevelopmentTrust::Preparation& preparation,
                           GTlsCertificate* certificate) {
    // trust is null once the DevelopmentTrust is destroyed or the trial has finished, and the
    // certificate is then refused.
    if (!preparation.trust || !preparation.trust->verifies(certificate, preparation.uri))
        return FALSE;
    preparation.verified = linux::GObjectPtr<GTlsCertificate>::retain(certificate);
    return TRUE;
}

struct Handshake {
    std::shared_ptr<DevelopmentTrust::Preparation> preparation;
    std::string host;
};

void clientEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                 GIOStream* connection, gpointer data) {
    // The client emits this signal at several stages; at this one the TLS connection exists but
    // its handshake has not begun, so the handler below is connected in time.
    if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(connection))
        return;
    const auto& preparation = static_cast<Handshake*>(data)->preparation;
    preparation->acceptCertificate =
        linux::connectSignal<gboolean(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags)>(
            connection, "accept-certificate", preparation,
            [raw = preparation.get()](GTlsCertificate* certificate, GTlsCertificateFlags) {
                return acceptCertificate(*raw, certificate);
            });
}

void connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
    // The client's own reference, taken when its handshake began, ends with it.
    g_autoptr(GSocketClient) client = G_SOCKET_CLIENT(source);
    g_autoptr(GSocketConnection) connection =
        g_socket_client_connect_to_host_finish(client, result, nullptr);
    auto& preparation = *handshake->preparation;
    if (connection) {
        // verified is empty when the system accepted the certificate itself, and the session then
        // needs no exception.
        if (preparation.verified && preparation.session) {
            webkit_network_session_allow_tls_certificate_for_host(
                preparation.session.get(), preparation.verified.get(), handshake->host.c_str());
        }
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
    // The signal's data is handshake, which is freed on return, so the handler must not stay
    // connected.
    g_signal_handlers_disconnect_by_data(client, handshake.get());
    g_clear_object(&connection);
    // Also reached when the connection failed: the waiting callers then go on with no exception
    // added.
    preparation.finish();
}

}  // namespace

DevelopmentTrust::~DevelopmentTrust() {
    // Handshakes still running finish without these authorities: nothing more is accepted.
    for (auto& [name, preparation] : *preparations_)
        preparation->trust = nullptr;
}

bool DevelopmentTrust::prepared(const std::string& host, int port) const {
    auto found = preparations_->find(key(host, port));
    // True after a failed trial too: it says that the trial has ended, not that the host is
    // trusted.
    return found != preparations_->end() && found->second->done;
}

void DevelopmentTrust::prepare(WebKitNetworkSession* session, const std::string& host, int port,
                               std::function<void()> ready) {
    // A new key gives an empty pointer here; a filled one means the trial is done or still
    // running.
    auto& preparation = (*preparations_)[key(host, port)];
    if (preparation && preparation->done) {
        ready();
        return;
    }
    if (preparation) {
        preparation->waiting.push_back(std::move(ready));
        return;
    }
    preparation = std::make_shared<Preparation>();
    preparation->waiting.push_back(std::move(ready));
    preparation->trust = this;
    preparation->uri = "https://" + key(host, port) + "/";
    preparation->session = linux::GObjectPtr<WebKitNetworkSession>::retain(session);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, handshakeTimeoutSeconds);
    auto* handshake = new Handshake{preparation, host};
    g_signal_connect(client, "event", G_CALLBACK(clientEvent), handshake);
    // From here handshake belongs to connected(), which frees it and the client whether the
    // attempt succeeds or not.
    g_socket_client_connect_to_host_async(client, host.c_str(), static_cast<guint16>(port), nullptr,
                                          connected, handshake);
}

}  // namespace tavrin::gtk
