/*
 * Runs the backend's serve command as a separate process and checks it from outside: answers over
 * HTTPS, refusals at start, the TLS versions and suites it accepts, and its end on SIGTERM. A test
 * that needs a running server starts it on port 0, waits for the "listening on" line and takes the
 * real port from there before it connects. Ordinary requests go through httplib, while RawHttp
 * serves where a connection must stay idle or a request unfinished, and Boost.Asio with OpenSSL
 * where only the handshake matters.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "backend/AppToken.h"
#include "tests/backend/BackendCommand.h"
#include "tests/backend/RawHttp.h"
#include "tests/backend/ServerProcess.h"
#include "tests/backend/TestDatabase.h"
#include "tests/support/TestCertificate.h"

namespace tavrin::test {
namespace {

constexpr const char* token = "serve-test-token-0123456789";

TEST(Serve, AnswersTheAppAndTheSiteOverTlsAndStopsOnSigterm) {
    TempDir files;
    // The certificate must cover both names, since the clients below check it against the name
    // they ask for.
    auto certificate = TestCertificate::create(files.path(), {"api.localhost", "shop.localhost"});
    files.write("site/index.html", "<h1>shop</h1>");
    TestDatabase database(DatabaseKind::sqlite);
    const auto config = files.write("config.json", R"({"targetUrl":"https://shop.localhost"})");
    // A separate command writes the app into the same database before the server starts, so the
    // requests below find its token and configuration there.
    ASSERT_EQ(backend({"app", "add", "--db", database.location(), "--token", token, "--config",
                       config.string()})
                  .exitCode,
              0);

    ServerProcess server(TAVRIN_BACKEND_PATH,
                         {"serve", "--db", database.location(), "--listen", "127.0.0.1:0", "--cert",
                          certificate.certFile.string(), "--key", certificate.keyFile.string(),
                          "--site", (files / "site").string()});
    auto listening = server.waitForLine("listening on ", std::chrono::seconds(20));
    ASSERT_TRUE(listening) << server.out() << server.err();
    const int port = std::stoi(listening->substr(listening->rfind(':') + 1));
    EXPECT_EQ(*listening, "listening on https://127.0.0.1:" + std::to_string(port));

    // Both names reach the one listener; each is its own origin for the app's web views.
    for (const char* host : {"api.localhost", "shop.localhost"}) {
        httplib::SSLClient client(host, port);
        // The map replaces name resolution, so the test needs no DNS entry for these names; the
        // certificate is still checked against the name, not the address.
        client.set_hostname_addr_map({{host, "127.0.0.1"}});
        client.set_ca_cert_path(certificate.caFile.c_str());
        client.enable_server_certificate_verification(true);
        auto answer =
            client.Get("/v1/config", {{"X-App-Token", token}, {"Accept", "application/json"}});
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"targetUrl":"https://shop.localhost"})");
        auto page = client.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->body, "<h1>shop</h1>");
        auto registered = client.Post(
            "/v1/push/register", {{"X-App-Token", token}},
            R"({"device_token":"https://push.example/1","platform":"linux"})", "application/json");
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->status, 200);
    }

    // A port already served is refused, not shared with the running server.
    expectFailure(backend({"serve", "--db", database.location(), "--listen",
                           "127.0.0.1:" + std::to_string(port)}),
                  "cannot listen on");

    // stop() returns only once the process has ended, so the log read next is complete, its last
    // line included.
    EXPECT_EQ(server.stop(), 0) << server.err();
    const auto log = server.out();
    const auto app = backend::tokenFingerprint(backend::tokenDigest(token));
    // The log identifies the app by a fingerprint derived from its token. The token itself must
    // not appear anywhere in it.
    EXPECT_NE(log.find("GET /v1/config 200 app=" + app), std::string::npos) << log;
    EXPECT_NE(log.find("POST /v1/push/register 200 app=" + app), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("stopped\n")) << log;
}

// Each case is wrong in one respect and expects the message for just that, so a check that fires
// too early or blames the wrong file fails the test.
TEST(Serve, RefusesWhatItCannotServeNamingTheFault) {
    TempDir files;
    auto certificate = TestCertificate::create(files.path());
    // Writing this file creates the directory that the second certificate goes into. That set
    // comes from its own create() call, which gives a valid key that does not match the first
    // certificate.
    files.write("other/.keep", "");
    auto other = TestCertificate::create(files / "other");
    TestDatabase database(DatabaseKind::sqlite);
    const auto missing = (files / "missing.pem").string();
    // Besides missing files, the rows cover readable files of the wrong kind: a key given as the
    // certificate, and the CA certificate given as the key. The last row has two well-formed files
    // that do not belong together.
    const struct {
        std::string cert;
        std::string key;
        std::string reason;
    } tlsFaults[] = {
        {missing, certificate.keyFile.string(), "cannot read the certificate " + missing},
        {certificate.keyFile.string(), certificate.keyFile.string(),
         "the certificate file " + certificate.keyFile.string() + " holds no PEM certificate"},
        {certificate.certFile.string(), missing, "cannot read the key " + missing},
        {certificate.certFile.string(), certificate.caFile.string(),
         "the key file " + certificate.caFile.string() + " holds no unencrypted PEM private key"},
        {certificate.certFile.string(), other.keyFile.string(),
         "the key " + other.keyFile.string() + " does not belong to the certificate"},
    };
    for (const auto& fault : tlsFaults) {
        // The trace adds the row's reason to a failure message, which would otherwise not tell
        // which row failed.
        SCOPED_TRACE(fault.reason);
        expectFailure(backend({"serve", "--db", database.location(), "--listen", "127.0.0.1:0",
                               "--cert", fault.cert, "--key", fault.key}),
                      fault.reason);
    }
    expectFailure(backend({"serve", "--db", database.location(), "--listen", "127.0.0.1:0",
                           "--site", (files / "no-such-dir").string()}),
                  "cannot be used");
    // TCP ports end at 65535, so 99999 is a number but not a port.
    expectFailure(backend({"serve", "--db", database.location(), "--listen", "127.0.0.1:99999"}),
                  "no valid port");
}

// Whether a TLS client limited to these versions and suites can complete a handshake.
bool handshakes(int port, int maxVersion, const char* ciphers) {
    namespace net = boost::asio;
    net::io_context io;
    // No certificate verification is set up, so the outcome depends on versions and suites and not
    // on whether the client trusts the issuer.
    net::ssl::context context(net::ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(context.native_handle(), maxVersion);
    // This list governs TLS 1.2 and below. TLS 1.3 suites are configured separately in OpenSSL, so
    // the 1.3 case passes null.
    if (ciphers)
        SSL_CTX_set_cipher_list(context.native_handle(), ciphers);
    net::ssl::stream<net::ip::tcp::socket> stream(io, context);
    boost::system::error_code error;
    // A failed connection gives false too. The caller therefore checks handshakes that must
    // succeed first, which shows that the port answers.
    stream.next_layer().connect(
        {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
    if (!error)
        stream.handshake(net::ssl::stream_base::client, error);
    return !error;
}

TEST(Serve, SpeaksOnlyForwardSecretAuthenticatedTls) {
    TempDir files;
    auto certificate = TestCertificate::create(files.path());
    TestDatabase database(DatabaseKind::sqlite);
    ServerProcess server(TAVRIN_BACKEND_PATH,
                         {"serve", "--db", database.location(), "--listen", "127.0.0.1:0", "--cert",
                          certificate.certFile.string(), "--key", certificate.keyFile.string()});
    auto listening = server.waitForLine("listening on ", std::chrono::seconds(20));
    ASSERT_TRUE(listening) << server.out() << server.err();
    const int port = std::stoi(listening->substr(listening->rfind(':') + 1));
    EXPECT_TRUE(handshakes(port, TLS1_3_VERSION, nullptr));
    EXPECT_TRUE(handshakes(port, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"));
    EXPECT_TRUE(handshakes(port, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"));
    // The first two suites use ECDHE but encrypt in CBC mode with a separate MAC; the last two
    // exchange the key by RSA, without forward secrecy. Each is offered alone, so the server
    // cannot pick a better one.
    for (const char* weak : {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384",
                             "AES128-GCM-SHA256", "AES128-SHA"}) {
        EXPECT_FALSE(handshakes(port, TLS1_2_VERSION, weak)) << weak;
    }
    // Security level 0 lets the client itself offer TLS 1.1. At higher levels OpenSSL 3 would rule
    // it out on the client's side, and the test would pass whatever the server did.
    EXPECT_FALSE(handshakes(port, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0"));
}

TEST(Serve, SigtermEndsTheServerAtOnceDespiteIdleAndSlowClients) {
    TestDatabase database(DatabaseKind::sqlite);
    ServerProcess server(TAVRIN_BACKEND_PATH,
                         {"serve", "--db", database.location(), "--listen", "127.0.0.1:0"});
    auto listening = server.waitForLine("listening on ", std::chrono::seconds(20));
    ASSERT_TRUE(listening) << server.out() << server.err();
    const int port = std::stoi(listening->substr(listening->rfind(':') + 1));
    // This connection has had its answer and stays open without a new request, so only the server
    // can end it.
    RawHttp idle(port);
    idle.send("GET /healthz HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(idle.read());
    std::vector<std::unique_ptr<RawHttp>> slow;
    for (int index = 0; index < 20; ++index) {
        slow.push_back(std::make_unique<RawHttp>(port));
        // The blank line that ends the head is left out, so the server keeps waiting for the rest
        // of each request.
        slow.back()->send("GET /healthz HTTP/1.1\r\nX-Slow: 1\r\n");
    }
    // Every connection is being served once one more request has been answered after them.
    RawHttp last(port);
    last.send("GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(last.read());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(), 0) << server.err();
    // Well within the 10 s a request under way may still take: none was under way.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_TRUE(server.out().ends_with("stopped\n")) << server.out();
    EXPECT_TRUE(idle.closedByServer());
}

}  // namespace
}  // namespace tavrin::test
