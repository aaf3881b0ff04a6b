/*
 * Checks that two backend processes sharing one database act as one service behind nginx. The
 * fixture starts both backends, writes the ports they report into a generated nginx configuration,
 * and hands over to the test once a health request gets through the proxy. Registrations then go
 * through nginx from four client threads, and the set acknowledged with 200 is compared with the
 * rows read straight from the database. One test also pushes to those devices, the other kills an
 * instance while registrations are running.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "backend/AppToken.h"
#include "tests/backend/BackendCommand.h"
#include "tests/backend/ServerProcess.h"
#include "tests/backend/TestDatabase.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin::test {
namespace {

using backend::tokenDigest;
using namespace std::chrono_literals;

constexpr const char* nginx = "/usr/sbin/nginx";
// Clients send this value in X-App-Token, while the database gets only its digest, so both sides
// have to start from this constant.
constexpr const char* token = "balanced-app-token";

// Binds to port 0 so that the kernel picks an unused loopback port, then reads the choice back
// with getsockname. The socket is closed before returning because nginx has to bind the port
// itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int listeningPort(ServerProcess& server) {
    auto line = server.waitForLine("listening on ", 20s);
    return line ? std::stoi(line->substr(line->rfind(':') + 1)) : -1;
}

// Two backend instances on one PostgreSQL database behind nginx, which the test starts with its
// own configuration on loopback.
class LoadBalancedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(nginx))
            GTEST_SKIP() << "nginx is not installed (the Debian package nginx)";
        TAVRIN_REQUIRE_DATABASE(database_);
        ASSERT_TRUE(database_.open()->addApp(tokenDigest(token),
                                             R"({"targetUrl":"https://shop.example"})"));
        for (auto& instance : instances_) {
            instance = std::make_unique<ServerProcess>(
                TAVRIN_BACKEND_PATH,
                std::vector<std::string>{"serve", "--db", database_.location(), "--listen",
                                         "127.0.0.1:0", "--connections-per-address", "1000"});
            const int port = listeningPort(*instance);
            ASSERT_GT(port, 0) << instance->err();
            // Pushed in the order of instances_, so ports_[0] belongs to instances_[0]; the
            // configuration below reads both entries.
            ports_.push_back(port);
        }
        // Chosen while both backends are already listening, so the kernel cannot hand out one of
        // their ports.
        port_ = freePort();
        const auto root = files_.path().string();
        // With daemon and master_process off, nginx is a single foreground process that proxy_
        // controls as a whole. Its pid, log and temporary paths lie in the test's directory, so
        // the system's own are not needed. One failed attempt takes an instance out of rotation
        // for 60 seconds. HTTP/1.1 with an empty Connection header is what lets the upstream
        // keepalive pool reuse connections.
        files_.write("nginx.conf",
                     "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                     "pid " +
                         root + "/nginx.pid;\nerror_log " + root +
                         "/error.log;\n"
                         "events { worker_connections 512; }\n"
                         "http {\n access_log off;\n"
                         " client_body_temp_path " +
                         root +
                         "/body;\n"
                         " proxy_temp_path " +
                         root +
                         "/proxy;\n"
                         " fastcgi_temp_path " +
                         root +
                         "/fastcgi;\n"
                         " uwsgi_temp_path " +
                         root +
                         "/uwsgi;\n"
                         " scgi_temp_path " +
                         root +
                         "/scgi;\n"
                         " upstream backends {\n"
                         "  server 127.0.0.1:" +
                         std::to_string(ports_[0]) +
                         " max_fails=1 fail_timeout=60s;\n"
                         "  server 127.0.0.1:" +
                         std::to_string(ports_[1]) +
                         " max_fails=1 fail_timeout=60s;\n"
                         "  keepalive 16;\n }\n"
                         " server {\n  listen 127.0.0.1:" +
                         std::to_string(port_) +
                         ";\n"
                         "  location / {\n   proxy_pass http://backends;\n"
                         "   proxy_http_version 1.1;\n   proxy_set_header Connection \"\";\n"
                         "   proxy_next_upstream error timeout;\n  }\n }\n}\n");
        // The log path is passed with -e as well, because nginx may report errors before it has
        // read error_log from the configuration.
        proxy_ = std::make_unique<ServerProcess>(
            nginx, std::vector<std::string>{"-e", root + "/error.log", "-c", root + "/nginx.conf"});
        // Ready once it answers through to a backend.
        for (int attempt = 0; attempt < 500; ++attempt) {
            httplib::Client client("127.0.0.1", port_);
            client.set_connection_timeout(1);
            // The status matters: nginx itself answers with an error such as 502 when it cannot
            // reach a backend.
            if (auto health = client.Get("/healthz"); health && health->status == 200)
                return;
            // 500 attempts with 20 ms between them give nginx at least 10 seconds.
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "nginx did not come up: " << proxy_->err()
               << files_.read("error.log").value_or("");
    }

    // GoogleTest also calls this after SetUp skipped or failed, when some pointers are still
    // empty; resetting those does nothing.
    void TearDown() override {
        // nginx first, so that it does not retry on instances being stopped.
        proxy_.reset();
        for (auto& instance : instances_)
            instance.reset();
    }

    // Registers devices first..last through nginx from several clients; the device tokens that
    // were acknowledged with 200.
    std::set<std::string> registerThrough(int first, int last,
                                          const std::function<void(int)>& after = {}) {
        std::mutex mutex;
        std::set<std::string> acknowledged;
        // Shared by the clients, so each index is handed out once. For 1 to 60, the four threads
        // stop on 61 to 64.
        std::atomic<int> next{first};
        std::vector<std::thread> clients;
        for (int client = 0; client < 4; ++client) {
            // The lambda refers to locals of this function, so the threads must be joined before
            // it returns.
            clients.emplace_back([&] {
                httplib::Client http("127.0.0.1", port_);
                http.set_read_timeout(30);
                for (int index = next++; index <= last; index = next++) {
                    // The device token is a URL on the test's own HTTPS server, so a later push
                    // can be delivered to it.
                    const auto device = endpoints_.url("/push/" + std::to_string(index));
                    auto answer =
                        http.Post("/v1/push/register", {{"X-App-Token", token}},
                                  R"({"device_token":")" + device + R"(","platform":"linux"})",
                                  "application/json");
                    if (answer && answer->status == 200) {
                        std::lock_guard lock(mutex);
                        acknowledged.insert(device);
                    }
                    // Runs on the client's thread without the lock, whatever the answer was, so
                    // the callback must cope with concurrent calls.
                    if (after)
                        after(index);
                }
            });
        }
        for (auto& thread : clients)
            thread.join();
        return acknowledged;
    }

    std::vector<backend::Device> stored() {
        return database_.open()->devices(tokenDigest(token), {});
    }

    // Members are built in this order: the certificate is created in files_, and endpoints_ needs
    // the certificate.
    TempDir files_;
    TestDatabase database_{DatabaseKind::postgres};
    TestCertificate certificate_ = TestCertificate::create(files_.path());
    TestServer endpoints_{certificate_};
    std::unique_ptr<ServerProcess> instances_[2];
    std::vector<int> ports_;
    int port_ = 0;
    std::unique_ptr<ServerProcess> proxy_;
};

// Counts the matching request lines in one copy of the instance's output, so it depends on the
// backend logging method, path and status in this form.
std::size_t answeredRegistrations(const ServerProcess& instance) {
    std::size_t count = 0;
    const auto out = instance.out();
    for (std::size_t at = out.find("POST /v1/push/register 200"); at != std::string::npos;
         at = out.find("POST /v1/push/register 200", at + 1))
        ++count;
    return count;
}

TEST_F(LoadBalancedTest, RegistrationsThroughEitherInstanceAreStoredOnceAndPushedOnce) {
    auto acknowledged = registerThrough(1, 60);
    EXPECT_EQ(acknowledged.size(), 60u);
    // Both instances took part.
    EXPECT_GT(answeredRegistrations(*instances_[0]), 0u);
    EXPECT_GT(answeredRegistrations(*instances_[1]), 0u);
    auto devices = stored();
    std::set<std::string> tokens;
    for (const auto& device : devices)
        tokens.insert(device.deviceToken);
    // The set would hide duplicates, so the length of the list is what shows that each device was
    // stored once.
    EXPECT_EQ(devices.size(), 60u);
    EXPECT_EQ(tokens, acknowledged);

    std::mutex mutex;
    std::map<std::string, int> received;
    // The server may run handlers on several threads, hence the lock around the counter.
    endpoints_.Post("/push/.*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        ++received[request.path];
        response.status = 201;
    });
    auto result = backend({"push", "send", "--db", database_.location(), "--token", token, "--all",
                           "--title", "t", "--body", "b", "--ca-file", certificate_.caFile.string(),
                           "--allow-private-endpoints"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The size shows that no device was left out, the counts below that none was pushed twice.
    EXPECT_EQ(received.size(), 60u);
    for (const auto& [path, count] : received)
        EXPECT_EQ(count, 1) << path;
}

TEST_F(LoadBalancedTest, KillingAnInstanceLosesNoAcknowledgedRegistration) {
    std::atomic<bool> killed{false};
    // exchange returns false to one thread only, so the instance is killed once, after some
    // request numbered 60 or higher has finished.
    auto acknowledged = registerThrough(1, 200, [&](int index) {
        if (index >= 60 && !killed.exchange(true))
            instances_[0]->kill();
    });
    std::set<std::string> tokens;
    for (const auto& device : stored())
        tokens.insert(device.deviceToken);
    // Checked in one direction only: a registration may have been stored although its answer was
    // lost with the instance. The limit of 190 below leaves room for such requests, since nginx by
    // default does not resend a POST it has already passed on.
    for (const auto& device : acknowledged)
        EXPECT_TRUE(tokens.count(device)) << device;
    // The surviving instance carries on: nearly everything was acknowledged.
    EXPECT_GE(acknowledged.size(), 190u);
}

}  // namespace
}  // namespace tavrin::test
