// Push registrations against a real HTTPS backend on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ports/memory/MemoryBundle.h"
#include "ports/posix/CurlHttpClient.h"
#include "ports/posix/RunLoop.h"
#include "ports/sim/SimNotificationCenter.h"
#include "ports/sim/SimPushTokenClient.h"
#include "src/networking/SameOriginRedirects.h"
#include "src/services/PushNotificationService.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin {

using namespace tavrin::memory;
using namespace tavrin::posix;
using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Surrounds one service with a simulated notification centre and token client, but a real curl
// client, run loop and HTTPS server. The constructor leaves everything ready for a first
// registration.
class PushNotificationServiceHttpsTest : public testing::Test {
protected:
    PushNotificationServiceHttpsTest() {
        // Both extra slashes must be dropped when a path is added: the tests expect the target
        // /v1/push/register with one leading slash.
        bundle.setInfoString("API_BASE_URL", backend.origin() + "//");
        bundle.setInfoString("APP_TOKEN", "app-secret");
        bundle.setResource("PushClient-Info", "plist", "<plist/>");
        center.status = NotificationAuthorizationStatus::authorized;
        client.currentToken = "fcm-token-1";
    }

    // Builds the service from the fixture's ports. A test that needs another bundle value sets it
    // before calling this; limit shortens the time the queue gives one request.
    std::shared_ptr<PushNotificationService> make(
        std::chrono::milliseconds limit = PushNotificationService::queueLimit) {
        return PushNotificationService::create(
            {loop, bundle, center, remote, client, session, SimPushTokenClient::platformName},
            limit);
    }

    // With no user set, this leads to two requests, a register and then an identity clear, and the
    // request counts below rest on that.
    void enableAndRegister(PushNotificationService& service) {
        service.setEnabled(true);
        service.didRegister("device-token-bytes");
    }

    // Runs the main loop until the backend has seen count requests (or five seconds pass).
    bool runUntilReceived(std::size_t count) {
        // 250 slices of 20 ms make the five seconds. The predicate stays false so that a slice
        // serves the loop for its whole time, and the server's count is looked at between slices.
        for (int slice = 0; slice < 250 && backend.requestCount() < count; ++slice) {
            loop.runUntil([] { return false; }, 20ms);
        }
        return backend.requestCount() >= count;
    }

    // Members are built in this order and destroyed in reverse: the certificate is written into
    // directory, backend needs the certificate, and session needs both loop and the CA file.
    test::TempDir directory;
    test::TestCertificate certificate = test::TestCertificate::create(directory.path());
    test::TestServer backend{certificate};
    RunLoop loop;
    std::shared_ptr<CurlHttpClient> session = std::make_shared<CurlHttpClient>(
        loop, std::make_shared<SameOriginRedirects>(), CurlHttpClient::Options{certificate.caFile});
    MemoryBundle bundle;
    SimNotificationCenter center{loop};
    SimRemoteNotifications remote;
    SimPushTokenClient client{loop};
};

TEST_F(PushNotificationServiceHttpsTest, SendsExactBodiesHeadersAndMethodsInOrder) {
    auto service = make();
    service->setEnabled(true);
    service->updateTags({"vip", "beta"});  // before any token: stored, sent with the first register
    service->didRegister("device-token-bytes");
    // The first pair has to reach the server before a user is set, which is why bodies 0 and 1
    // carry no user fields.
    ASSERT_TRUE(runUntilReceived(2));
    service->updateIdentity({{"id", 42}, {"email", "ann@example.com"}, {"name", "Ann"}});
    // Called without running the loop in between, yet request 2 must still carry the user, so a
    // register's body has to be settled when it is queued and not when it is sent.
    service->clearIdentity();
    ASSERT_TRUE(runUntilReceived(4));

    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"POST", "/v1/push/register"},
        {"PUT", "/v1/push/identity"},
        {"POST", "/v1/push/register"},
        {"PUT", "/v1/push/identity"}};
    for (std::size_t index = 0; index < requests.size(); ++index) {
        EXPECT_EQ(requests[index].method, expected[index].first) << index;
        EXPECT_EQ(requests[index].target, expected[index].second) << index;
        EXPECT_EQ(requests[index].header("X-App-Token"), "app-secret");
        EXPECT_EQ(requests[index].header("Content-Type"), "application/json");
        EXPECT_FALSE(requests[index].header("Cookie").has_value());
    }
    EXPECT_EQ(json::parse(requests[0].body), (json{{"device_token", "fcm-token-1"},
                                                   {"platform", "ios"},
                                                   {"user_tags", {"vip", "beta"}}}));
    EXPECT_EQ(json::parse(requests[1].body),
              (json{{"device_token", "fcm-token-1"}, {"clear", true}}));
    // The number 42 is expected as the string "42", and the tags of the first register are
    // repeated.
    EXPECT_EQ(json::parse(requests[2].body), (json{{"device_token", "fcm-token-1"},
                                                   {"platform", "ios"},
                                                   {"user_tags", {"vip", "beta"}},
                                                   {"user_id", "42"},
                                                   {"user_email", "ann@example.com"},
                                                   {"user_name", "Ann"}}));
    EXPECT_EQ(json::parse(requests[3].body),
              (json{{"device_token", "fcm-token-1"}, {"clear", true}}));
}

TEST_F(PushNotificationServiceHttpsTest, RequestsNeverOverlap) {
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    // One handler serves both methods, so a clear that overlaps a register counts too. The 50 ms
    // pause gives an early second request time to arrive and raise inFlight to 2.
    auto slow = [&](const httplib::Request&, httplib::Response& response) {
        int now = ++inFlight;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(50ms);
        --inFlight;
        response.status = 204;
    };
    backend.Post("/v1/push/register", slow);
    backend.Put("/v1/push/identity", slow);
    auto service = make();
    enableAndRegister(*service);
    ASSERT_TRUE(runUntilReceived(1));  // the token is known
    for (int round = 0; round < 3; ++round)
        service->updateTags({"t" + std::to_string(round)});
    // One registration and three tag changes make four pairs of register and clear, 4 x 2 = 8
    // requests.
    ASSERT_TRUE(runUntilReceived(8));
    EXPECT_EQ(most.load(), 1);
    auto requests = backend.requests();
    for (std::size_t index = 0; index < requests.size(); ++index) {
        EXPECT_EQ(requests[index].method, index % 2 == 0 ? "POST" : "PUT") << index;
    }
    // Index 6 is the register of the fourth pair, the one caused by round 2.
    EXPECT_EQ(json::parse(requests[6].body)["user_tags"], json({"t2"}));
}

TEST_F(PushNotificationServiceHttpsTest, AHangingRequestIsCancelledAtTheLimitAndTheNextStarts) {
    // The register never answers (the handler stalls until the server stops), so only the
    // queue's limit can let the identity clear behind it go out; however long that takes here.
    backend.Post("/v1/push/register", backend.stall(1h, 200));
    auto service = make(1s);
    enableAndRegister(*service);
    auto clearArrived = [this] {
        // Registers are POSTs, so a PUT can only be the clear that was queued behind the stalled
        // one.
        for (const auto& request : backend.requests()) {
            if (request.method == "PUT")
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (!clearArrived() && std::chrono::steady_clock::now() < deadline)
        loop.runUntil([] { return false; }, 20ms);
    EXPECT_TRUE(clearArrived());
}

TEST_F(PushNotificationServiceHttpsTest, NothingReachesTheBackendWithThePlaceholderToken) {
    bundle.setInfoString("APP_TOKEN", "missing_appid");
    auto service = make();
    enableAndRegister(*service);
    service->updateIdentity({{"id", "u"}});
    // Silence can only be shown by waiting, so the loop runs for the full 200 ms. The token check
    // after it shows that registration did get as far as a token and only the sending was held
    // back.
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(service->token(), "fcm-token-1");
    EXPECT_EQ(backend.requestCount(), 0u);
}

}  // namespace
}  // namespace tavrin
