#include <gtest/gtest.h>
#include <httplib.h>

#include "AppToken.h"
#include "BackendCommand.h"
#include "ServerProcess.h"
#include "TestDatabase.h"
#include "support/TestCertificate.h"

namespace tavrin::test {
namespace {

constexpr const char* token = "serve-test-token-0123456789";

TEST(Serve, AnswersTheAppAndTheSiteOverTlsAndStopsOnSigterm) {
    TempDir files;
    auto certificate = TestCertificate::create(files.path(), {"api.localhost", "shop.localhost"});
    files.write("site/index.html", "<h1>shop</h1>");
    TestDatabase database(DatabaseKind::sqlite);
    const auto config = files.write("config.json", R"({"targetUrl":"https://shop.localhost"})");
    ASSERT_EQ(backend({"app", "add", "--db", database.location(), "--token", token, "--config",
                       config.string()})
                  .exitCode,
              0);

    ServerProcess server(TAVRIN_BACKEND_PATH,
                         {"serve", "--db", database.location(), "--listen", "127.0.0.1:0",
                          "--cert", certificate.certFile.string(), "--key",
                          certificate.keyFile.string(), "--site", (files / "site").string()});
    auto listening = server.waitForLine("listening on ", std::chrono::seconds(20));
    ASSERT_TRUE(listening) << server.out() << server.err();
    const int port = std::stoi(listening->substr(listening->rfind(':') + 1));
    EXPECT_EQ(*listening, "listening on https://127.0.0.1:" + std::to_string(port));

    // Both names reach the one listener; each is its own origin for the app's web views.
    for (const char* host : {"api.localhost", "shop.localhost"}) {
        httplib::SSLClient client(host, port);
        client.set_hostname_addr_map({{host, "127.0.0.1"}});
        client.set_ca_cert_path(certificate.caFile.c_str());
        client.enable_server_certificate_verification(true);
        auto answer = client.Get("/v1/config", {{"X-App-Token", token},
                                                {"Accept", "application/json"}});
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"targetUrl":"https://shop.localhost"})");
        auto page = client.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->body, "<h1>shop</h1>");
        auto registered =
            client.Post("/v1/push/register", {{"X-App-Token", token}},
                        R"({"device_token":"https://push.example/1","platform":"linux"})",
                        "application/json");
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->status, 200);
    }

    // A port already served is refused, not shared with the running server.
    expectFailure(backend({"serve", "--db", database.location(), "--listen",
                           "127.0.0.1:" + std::to_string(port)}),
                  "cannot listen on");

    EXPECT_EQ(server.stop(), 0) << server.err();
    const auto log = server.out();
    const auto app = backend::tokenFingerprint(backend::tokenDigest(token));
    EXPECT_NE(log.find("GET /v1/config 200 app=" + app), std::string::npos) << log;
    EXPECT_NE(log.find("POST /v1/push/register 200 app=" + app), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("stopped\n")) << log;
}

TEST(Serve, RefusesWhatItCannotServe) {
    TempDir files;
    auto certificate = TestCertificate::create(files.path());
    TestDatabase database(DatabaseKind::sqlite);
    expectFailure(backend({"serve", "--db", database.location(), "--listen", "127.0.0.1:0",
                           "--cert", certificate.certFile.string(), "--key",
                           certificate.caFile.string()}),
                  "cannot use the certificate");
    expectFailure(backend({"serve", "--db", database.location(), "--listen", "127.0.0.1:0",
                           "--site", (files / "no-such-dir").string()}),
                  "cannot be used");
    expectFailure(backend({"serve", "--db", database.location(), "--listen", "127.0.0.1:99999"}),
                  "no valid port");
}

}  // namespace
}  // namespace tavrin::test
