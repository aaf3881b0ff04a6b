/*
 * Runs the core's NativeLocation on GeoClueLocation against a mocked GeoClue on the private system
 * bus. A request makes the manager obtain and start a client at the service; a fix emitted by the
 * mock travels back through it to the reply callback, which collects the answers. Tests wait for
 * the mock to count an active client before they emit a fix, then wait for the answer. They cover
 * one-shot requests and watches, stale fixes, refusal, and a service that is missing, late,
 * restarted or has lost its client.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ports/linux/GeoClueLocationManager.h"
#include "src/shell/NativeLocation.h"
#include "tests/linux/DBusTestBed.h"

namespace tavrin {

using namespace tavrin::linux;

namespace {

using test::MockService;
using test::waitFor;

// One reply to the page: the id of the request it belongs to, and a payload holding either coords
// with a timestamp or an error.
struct Answer {
    std::int64_t id;
    nlohmann::json payload;
};

// The core's location service on a GeoClue client, answering as it answers the page.
class GeoClueLocationTest : public testing::Test {
protected:
    // Each call makes a separate NativeLocation, as for another page, but all get their manager
    // from the same geoclue_ and so share its authorization status. Their answers go to the same
    // list.
    std::shared_ptr<NativeLocation> makeLocation() {
        auto location = NativeLocation::create(test::mainLoop(), geoclue_->makeManager());
        location->reply = [this](std::int64_t id, const nlohmann::json& payload) {
            answers_.push_back({id, payload});
        };
        return location;
    }
    // Counts the answers of the whole test so far, not those of one request: a second request
    // waits for 2.
    bool answered(std::size_t count) {
        return waitFor([&] { return answers_.size() >= count; });
    }
    static std::uint64_t nowSeconds() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    static unsigned activeClients(MockService& geoclue) {
        auto reply = geoclue.call("ActiveClients", nullptr, "(u)");
        // Stays 0 when the call gives no reply.
        guint32 active = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &active);
        return active;
    }
    static void emitFix(MockService& geoclue, double latitude, double longitude,
                        std::uint64_t seconds, double speed = 3.5, double heading = 90) {
        // The arguments are variadic, so their types must match the format exactly: six doubles,
        // then a 64-bit unsigned integer for t, hence the cast. The third value, 12.0, is the
        // accuracy the tests expect back.
        geoclue.call("EmitFix", g_variant_new("(ddddddt)", latitude, longitude, 12.0, 250.0, speed,
                                              heading, static_cast<guint64>(seconds)));
    }

    // Built anew for each test, since googletest creates a fresh fixture, so a remembered refusal
    // does not reach the next test.
    std::shared_ptr<GeoClueLocation> geoclue_ =
        GeoClueLocation::create(test::mainLoop(), "org.example.Shop");
    std::vector<Answer> answers_;
};

TEST_F(GeoClueLocationTest, GrantedRequestGetsTheFixWithSpeedHeadingAndTimestamp) {
    MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
    auto location = makeLocation();

    location->request(7, false);
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
    // The service counts the client as it starts it; the app learns of it from Start's answer.
    EXPECT_TRUE(waitFor(
        [&] { return geoclue_->status() == LocationAuthorizationStatus::authorizedWhenInUse; }));
    const auto seconds = nowSeconds();
    emitFix(geoclue, 52.52, 13.405, seconds);

    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers_[0].id, 7);
    const auto& coords = answers_[0].payload.at("coords");
    EXPECT_DOUBLE_EQ(coords.at("latitude").get<double>(), 52.52);
    EXPECT_DOUBLE_EQ(coords.at("longitude").get<double>(), 13.405);
    EXPECT_DOUBLE_EQ(coords.at("accuracy").get<double>(), 12.0);
    EXPECT_DOUBLE_EQ(coords.at("speed").get<double>(), 3.5);
    EXPECT_DOUBLE_EQ(coords.at("heading").get<double>(), 90.0);
    // GeoClue gives no vertical accuracy, so the altitude cannot be qualified.
    EXPECT_FALSE(coords.contains("altitude"));
    // The service counts in seconds and the page in milliseconds: 1,000 s becomes 1,000,000.
    EXPECT_DOUBLE_EQ(answers_[0].payload.at("timestamp").get<double>(),
                     static_cast<double>(seconds) * 1000);
    // The one-shot request is done: the client stops.
    EXPECT_TRUE(waitFor([&] { return activeClients(geoclue) == 0; }));
}

TEST_F(GeoClueLocationTest, WatchReceivesEveryFixUntilCleared) {
    MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
    auto location = makeLocation();

    location->request(1, true);
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
    // -1 stands for an unknown speed and heading.
    emitFix(geoclue, 48.1, 11.5, nowSeconds(), -1, -1);
    ASSERT_TRUE(answered(1));
    emitFix(geoclue, 48.2, 11.6, nowSeconds());
    // The same request is answered again, unlike a one-shot request, which is finished by its
    // first fix.
    ASSERT_TRUE(answered(2));

    EXPECT_DOUBLE_EQ(answers_[1].payload["coords"]["latitude"].get<double>(), 48.2);
    // Unknown speed and heading are left out, not sent as -1.
    EXPECT_FALSE(answers_[0].payload["coords"].contains("speed"));
    EXPECT_FALSE(answers_[0].payload["coords"].contains("heading"));
    // A watch does not end by itself; clearing it is what lets the client stop.
    location->clear(1);
    EXPECT_TRUE(waitFor([&] { return activeClients(geoclue) == 0; }));
}

TEST_F(GeoClueLocationTest, StaleFixFromTheServiceIsNotPassedOn) {
    MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
    auto location = makeLocation();

    location->request(1, false);
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
    // A minute old, and sent first. If it were passed on, it would become answer 0 with latitude 1
    // and finish the one-shot request.
    emitFix(geoclue, 1, 1, nowSeconds() - 60);
    emitFix(geoclue, 2, 2, nowSeconds());

    ASSERT_TRUE(answered(1));
    EXPECT_DOUBLE_EQ(answers_[0].payload["coords"]["latitude"].get<double>(), 2);
}

TEST_F(GeoClueLocationTest, RefusalDeniesThisAndLaterRequestsWithoutAskingAgain) {
    MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
    // Set before the request, so that the client's start is refused.
    geoclue.call("SetAuthorized", g_variant_new("(b)", FALSE));
    auto location = makeLocation();

    location->request(1, false);
    ASSERT_TRUE(answered(1));
    // Code 1 is the geolocation error for a denied permission; a service that cannot be reached
    // gives 2 instead.
    EXPECT_EQ(
        answers_[0].payload,
        (nlohmann::json{{"error", {{"code", 1}, {"message", NativeLocation::permissionDenied}}}}));
    EXPECT_EQ(geoclue_->status(), LocationAuthorizationStatus::denied);

    // Another page's request is answered at once, from the remembered answer.
    auto other = makeLocation();
    // Read after the first refusal, so the comparison below concerns the second request alone. An
    // equal count shows that the service was not asked for another client.
    const auto startsBefore = geoclue.calls("CreateClient");
    other->request(2, false);
    ASSERT_TRUE(answered(2));
    EXPECT_EQ(answers_[1].payload["error"]["code"], 1);
    EXPECT_EQ(geoclue.calls("CreateClient"), startsBefore);
}

// No mock is started, so nobody owns GeoClue's name on the bus.
TEST_F(GeoClueLocationTest, MissingServiceAnswersUnavailable) {
    auto location = makeLocation();

    location->request(3, false);

    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers_[0].id, 3);
    EXPECT_EQ(answers_[0].payload["error"]["code"], 2);
    EXPECT_EQ(answers_[0].payload["error"]["message"], NativeLocation::undetermined);
    // A missing service is not a refusal: the status stays undecided, so a later request may still
    // ask.
    EXPECT_EQ(geoclue_->status(), LocationAuthorizationStatus::notDetermined);
}

TEST_F(GeoClueLocationTest, ServiceThatAppearsLaterIsUsedByTheNextRequest) {
    auto location = makeLocation();
    location->request(1, false);
    // Waits for the failure before the service starts, so the first request cannot be served by
    // it.
    ASSERT_TRUE(answered(1));

    MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
    location->request(2, false);
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
    emitFix(geoclue, 10, 20, nowSeconds());

    ASSERT_TRUE(answered(2));
    EXPECT_EQ(answers_[1].id, 2);
    EXPECT_TRUE(answers_[1].payload.contains("coords"));
}

// GeoClue restarts (a crash, an upgrade) between two requests of one page: the second request
// gets a client of the new GeoClue instead of failing on the old one's.
TEST_F(GeoClueLocationTest, RequestAfterTheServiceRestartedUsesTheNewService) {
    auto location = makeLocation();
    {
        // The inner block ends this mock before the next one starts, so the name changes owner
        // while location and geoclue_ live on.
        MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
        location->request(1, false);
        ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
        emitFix(geoclue, 10, 20, nowSeconds());
        ASSERT_TRUE(answered(1));
    }
    MockService restarted("geoclue2", G_BUS_TYPE_SYSTEM);

    location->request(2, false);
    // Asks the new mock, which has to see a client of its own: one known to the stopped service
    // would not count here.
    ASSERT_TRUE(waitFor([&] { return activeClients(restarted) == 1; }));
    emitFix(restarted, 30, 40, nowSeconds());

    ASSERT_TRUE(answered(2));
    EXPECT_EQ(answers_[1].id, 2);
    EXPECT_DOUBLE_EQ(answers_[1].payload["coords"]["latitude"].get<double>(), 30);
}

// A start that fails (here: the client vanished inside GeoClue) does not leave a client that
// every later request would try to start again.
TEST_F(GeoClueLocationTest, FailedStartIsNotRetriedOnTheSameClient) {
    MockService geoclue("geoclue2", G_BUS_TYPE_SYSTEM);
    auto location = makeLocation();
    location->request(1, false);
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
    emitFix(geoclue, 10, 20, nowSeconds());
    ASSERT_TRUE(answered(1));
    // The client must have stopped before the mock forgets it, so that the failure below comes
    // from starting it again and not from stopping it.
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 0; }));
    geoclue.call("ForgetClients");

    location->request(2, false);
    ASSERT_TRUE(answered(2));
    // The second request starts the client it already has, which the mock no longer knows, and so
    // is answered as unavailable.
    EXPECT_EQ(answers_[1].payload["error"]["code"], 2);

    location->request(3, false);
    ASSERT_TRUE(waitFor([&] { return activeClients(geoclue) == 1; }));
    emitFix(geoclue, 30, 40, nowSeconds());
    ASSERT_TRUE(answered(3));
    EXPECT_TRUE(answers_[2].payload.contains("coords"));
    // One client for request 1 and one for request 3. Request 2 reused the first and, by failing,
    // made the third ask for a new one.
    EXPECT_EQ(geoclue.calls("CreateClient"), 2u);
}

}  // namespace
}  // namespace tavrin
