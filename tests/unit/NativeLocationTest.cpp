/*
 * Exercises the location service that answers numbered requests with a position or an error, using
 * a simulated device and a virtual clock. request() takes an id and a flag, true for a watch that
 * stays pending after a fix and false for a one-shot that ends with it. Pending requests share one
 * run of device updates and one timeout, so a fix, a failure or a timeout concerns all of them
 * together. Replies are collected in arrival order, and the device's update count shows whether
 * the service has stopped listening. A second fixture starts without permission and covers the
 * prompt.
 */
#include <gtest/gtest.h>

#include "ports/sim/SimLocationManager.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/shell/NativeLocation.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using Status = LocationAuthorizationStatus;
using nlohmann::json;

// The JSON library turns a braced list into an object when each element is a pair starting with a
// string, so the nesting here gives an "error" object with two members. The tests use code 1 for
// denied permission, 2 for unavailable or refused, and 3 for a timeout.
json errorPayload(int code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

class NativeLocationTest : public testing::Test {
protected:
    // Permission is granted before the service is created, so requests in these tests start
    // updates at once without a prompt.
    NativeLocationTest() {
        device.setStatus(Status::authorizedWhenInUse);
        location = NativeLocation::create(loop, device.makeManager());
        location->reply = [this](std::int64_t id, const json& payload) {
            replies.emplace_back(id, payload);
        };
        loop.runUntilIdle();  // the initial authorisation event
    }

    // Keeps duplicates and arrival order: a watch that is answered twice shows up twice.
    std::vector<std::int64_t> repliedIds() const {
        std::vector<std::int64_t> ids;
        for (const auto& [id, payload] : replies)
            ids.push_back(id);
        return ids;
    }

    VirtualMainLoop loop;
    SimLocationDevice device{loop};
    std::shared_ptr<NativeLocation> location;
    std::vector<std::pair<std::int64_t, json>> replies;
};

// Delivery answers within the call, without running the loop. With no request left the updates
// stop, and the second fix finds nobody to answer.
TEST_F(NativeLocationTest, AOneShotRequestGetsOneFixAndStopsUpdates) {
    location->request(1, false);
    EXPECT_EQ(device.updating(), 1u);
    auto fix = device.fix(52.5, 13.4, 25);
    fix.verticalAccuracy = 3;
    fix.altitude = 40;
    fix.speed = 1.5;
    fix.course = 270;
    device.deliver({fix});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, 1);
    const json expected = {{"coords",
                            {{"latitude", 52.5},
                             {"longitude", 13.4},
                             {"accuracy", 25.0},
                             {"altitude", 40.0},
                             {"altitudeAccuracy", 3.0},
                             {"speed", 1.5},
                             {"heading", 270.0}}},
                           {"timestamp", 1'767'225'600'000.0}};
    EXPECT_EQ(replies[0].second, expected);
    EXPECT_EQ(location->pendingRequests(), 0u);
    EXPECT_EQ(device.updating(), 0u);
    device.deliver({device.fix(1, 2)});
    EXPECT_EQ(replies.size(), 1u);
}

// A negative vertical accuracy removes both altitude fields, and a negative speed or course
// removes its own. A horizontal accuracy of 0 is still valid and is reported. The timestamp is in
// milliseconds, so 1500 ms more turns ...600'000 into ...601'500. An empty delivery is ignored
// even though the watch is pending.
TEST_F(NativeLocationTest, OptionalCoordinatesAreLeftOutAndTheLastFixCounts) {
    location->request(7, true);
    auto early = device.fix(1, 1);
    auto last = device.fix(2, 3, 0);
    last.timestamp += 1500ms;
    last.verticalAccuracy = -1;
    last.speed = -1;
    last.course = -0.5;
    device.deliver({early, last});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].second["coords"],
              json({{"latitude", 2.0}, {"longitude", 3.0}, {"accuracy", 0.0}}));
    EXPECT_DOUBLE_EQ(replies[0].second["timestamp"].get<double>(), 1'767'225'601'500.0);
    device.deliver({});
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(NativeLocationTest, AWatchAndAOneShotShareTheFirstFix) {
    location->request(1, true);
    location->request(2, false);
    device.deliver({device.fix(1, 1)});
    EXPECT_EQ(repliedIds(), (std::vector<std::int64_t>{1, 2}));
    device.deliver({device.fix(2, 2)});
    EXPECT_EQ(repliedIds(), (std::vector<std::int64_t>{1, 2, 1}));
    EXPECT_EQ(device.updating(), 1u);
}

// A fix must be less than 30 seconds away from now in either direction: 30 s ahead is dropped and
// 29.999 s old is accepted. The NaN accuracy needs its own case because comparing it with 0 is
// false, so a plain test for negative values would let it through.
TEST_F(NativeLocationTest, DropsStaleAndInaccurateFixes) {
    location->request(1, false);
    auto old = device.fix(1, 1);
    old.timestamp -= 31s;
    auto future = device.fix(1, 1);
    future.timestamp += 30s;
    auto inaccurate = device.fix(1, 1, -1);
    auto unknown = device.fix(1, 1, std::nan(""));
    // Delivered one at a time, since only the last fix of a batch is looked at and the others
    // would go untested.
    device.deliver({old});
    device.deliver({future});
    device.deliver({inaccurate});
    device.deliver({unknown});
    EXPECT_TRUE(replies.empty());
    auto almostStale = device.fix(1, 1);
    almostStale.timestamp -= 29'999ms;
    device.deliver({almostStale});
    EXPECT_EQ(replies.size(), 1u);
}

// There is one deadline for all requests. The first sets it to 15 s, the second, made at 10 s,
// moves it to 25 s; at 24.999 s nothing has happened and one millisecond later both are answered.
TEST_F(NativeLocationTest, TimesOutFifteenSecondsAfterTheLastStartWatchesIncluded) {
    location->request(1, true);
    loop.advance(10s);
    location->request(2, false);  // re-arms for both
    loop.advance(14'999ms);
    EXPECT_TRUE(replies.empty());
    loop.advance(1ms);
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& [id, payload] : replies)
        EXPECT_EQ(payload, errorPayload(3, "Location request timed out."));
    EXPECT_EQ(device.updating(), 0u);
    EXPECT_EQ(location->pendingRequests(), 0u);
}

// The dropped fix neither cancels nor extends the deadline, so the error arrives 15 seconds after
// the request.
TEST_F(NativeLocationTest, AStaleFixDoesNotStopTheTimeout) {
    location->request(1, false);
    auto old = device.fix(1, 1);
    old.timestamp -= 31s;
    device.deliver({old});
    loop.advance(15s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].second["error"]["code"], 3);
}

// After its first fix the watch can stay silent for an hour without an error. The later request
// brings the deadline back, and the watch then ends along with it: the second 1 in the list is its
// timeout.
TEST_F(NativeLocationTest, AGoodFixEndsTheTimeoutForRemainingWatches) {
    location->request(1, true);
    device.deliver({device.fix(1, 1)});
    loop.advance(1h);
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(location->pendingRequests(), 1u);
    // A new request re-arms the timeout for the watch as well.
    location->request(2, false);
    loop.advance(15s);
    EXPECT_EQ(repliedIds(), (std::vector<std::int64_t>{1, 1, 2}));
    EXPECT_EQ(replies[1].second, errorPayload(3, "Location request timed out."));
}

// Ids 0 to 15 fill the limit, and the eight even ones are watches. Being full is checked before a
// known id is looked up, so id 3 is refused and remains a one-shot; had its flag changed, nine
// requests would be left after the fix instead of eight.
TEST_F(NativeLocationTest, RefusesTheSeventeenthRequestAlone) {
    for (std::int64_t id = 0; id < 16; ++id)
        location->request(id, id % 2 == 0);
    location->request(100, false);
    location->request(3, true);  // a pending id is refused too, and its entry stays as it was
    EXPECT_EQ(repliedIds(), (std::vector<std::int64_t>{100, 3}));
    for (const auto& [id, payload] : replies)
        EXPECT_EQ(payload, errorPayload(2, "Too many location requests."));
    EXPECT_EQ(location->pendingRequests(), 16u);
    replies.clear();
    device.deliver({device.fix(1, 1)});
    EXPECT_EQ(replies.size(), 16u);
    EXPECT_EQ(location->pendingRequests(), 8u);  // the watches
}

// Below the limit a repeated id replaces the flag of its entry. The watch has become a one-shot,
// so a single fix ends it.
TEST_F(NativeLocationTest, ARepeatedIdKeepsOneEntryWithTheLaterFlag) {
    location->request(5, true);
    location->request(5, false);
    EXPECT_EQ(location->pendingRequests(), 1u);
    device.deliver({device.fix(1, 1)});
    EXPECT_EQ(location->pendingRequests(), 0u);
}

// Clearing sends no reply, and an unknown id changes nothing. Updates go on until the last request
// is gone, and the minute that follows shows that the timeout went too.
TEST_F(NativeLocationTest, ClearingTheLastRequestStopsUpdatesAndTheTimeout) {
    location->request(1, true);
    location->request(2, true);
    location->clear(1);
    EXPECT_EQ(device.updating(), 1u);
    location->clear(99);
    EXPECT_EQ(device.updating(), 1u);
    location->clear(2);
    EXPECT_EQ(device.updating(), 0u);
    loop.advance(1min);
    EXPECT_TRUE(replies.empty());
}

// With nothing pending, stop() is silent. Otherwise watches and one-shots alike get the given text
// and code once, with no timeout reply later.
TEST_F(NativeLocationTest, StopAnswersEveryPendingRequest) {
    location->stop("Location is unavailable while this screen is inactive.", 2);
    EXPECT_TRUE(replies.empty());
    location->request(1, true);
    location->request(2, false);
    location->stop("Location is unavailable while this screen is inactive.", 2);
    EXPECT_EQ(repliedIds(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(replies[0].second,
              errorPayload(2, "Location is unavailable while this screen is inactive."));
    EXPECT_EQ(device.updating(), 0u);
    loop.advance(1min);
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(NativeLocationTest, APlatformFailureEndsEveryRequest) {
    location->request(1, true);
    location->request(2, false);
    device.fail();
    EXPECT_EQ(repliedIds(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(replies[1].second, errorPayload(2, "Location could not be determined."));
    EXPECT_EQ(device.updating(), 0u);
}

// Calling an empty std::function throws, so the service has to check for a callback before
// replying and still remove the finished one-shot.
TEST_F(NativeLocationTest, WithoutAReplyCallbackTheBookkeepingStillRuns) {
    location->reply = nullptr;
    location->request(1, false);
    location->request(2, true);
    device.deliver({device.fix(1, 1)});
    EXPECT_EQ(location->pendingRequests(), 1u);
    location->stop("x", 2);
    EXPECT_EQ(location->pendingRequests(), 0u);
}

// The armed timeout must not own the service, or the weak pointer would not expire. Destruction
// also stops the device, and neither the passing deadline nor a late fix produces a reply.
TEST_F(NativeLocationTest, ADestroyedServiceNeverReplies) {
    location->request(1, true);
    std::weak_ptr<NativeLocation> watch = location;
    location.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(device.updating(), 0u);
    loop.advance(1min);
    device.deliver({device.fix(1, 1)});
    EXPECT_TRUE(replies.empty());
}

// A separate fixture, because the other one grants permission in its constructor. Here each test
// sets the device's status or its answer to the prompt before calling make().
class NativeLocationPermission : public testing::Test {
protected:
    std::shared_ptr<NativeLocation> make() {
        auto created = NativeLocation::create(loop, device.makeManager());
        created->reply = [this](std::int64_t id, const json& payload) {
            replies.emplace_back(id, payload);
        };
        loop.runUntilIdle();
        return created;
    }

    VirtualMainLoop loop;
    SimLocationDevice device{loop};
    std::vector<std::pair<std::int64_t, json>> replies;
};

// The prompt is shown during the request, but its answer comes through the loop. Until then the
// request stays pending and no updates run.
TEST_F(NativeLocationPermission, AsksOnceAndStartsWhenGranted) {
    device.answerPromptsWith(Status::authorizedWhenInUse);
    auto location = make();
    location->request(1, false);
    EXPECT_EQ(device.prompts(), 1u);
    EXPECT_EQ(device.updating(), 0u);
    loop.runUntilIdle();
    EXPECT_EQ(device.updating(), 1u);
    device.deliver({device.fix(1, 1)});
    EXPECT_EQ(replies.size(), 1u);
}

// A denial ends watches as well as one-shots. The third request is answered without running the
// loop, because the status is already known by then.
TEST_F(NativeLocationPermission, DeniedAnswersEveryPendingRequestWithCode1) {
    device.answerPromptsWith(Status::denied);
    auto location = make();
    location->request(1, true);
    location->request(2, false);
    loop.runUntilIdle();
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& [id, payload] : replies)
        EXPECT_EQ(payload, errorPayload(1, "Location permission was denied."));
    // Asked again later, the page is answered at once without a new prompt.
    location->request(3, false);
    EXPECT_EQ(replies.size(), 3u);
    EXPECT_EQ(device.prompts(),
              2u);  // the first request asked; the second found it not yet answered
}

// This status is settled from the start, so the request is refused immediately and no prompt is
// shown.
TEST_F(NativeLocationPermission, RestrictedCountsAsDenied) {
    device.setStatus(Status::restricted);
    auto location = make();
    location->request(1, false);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].second["error"]["code"], 1);
    EXPECT_EQ(device.prompts(), 0u);
}

TEST_F(NativeLocationPermission, UsesHundredMetreAccuracy) {
    // The accuracy is set on the manager at creation; checked through a manager the test holds.
    class Recording final : public LocationManager {
    public:
        // The service takes ownership of the manager, so the value is written to a variable of the
        // test that can be read without reaching into the service.
        explicit Recording(LocationAccuracy& seen) : seen_(seen) {}
        void setDelegate(std::weak_ptr<LocationManagerDelegate>) override {}
        void setDesiredAccuracy(LocationAccuracy accuracy) override { seen_ = accuracy; }
        LocationAuthorizationStatus authorizationStatus() const override {
            return Status::notDetermined;
        }
        void requestWhenInUseAuthorization() override {}
        void startUpdatingLocation() override {}
        void stopUpdatingLocation() override {}

    private:
        LocationAccuracy& seen_;
    };
    // Starts with a different accuracy from the expected one, so the check fails if the service
    // never sets it. It is declared before the service, which holds a manager that refers to it.
    LocationAccuracy seen = LocationAccuracy::best;
    auto location = NativeLocation::create(loop, std::make_unique<Recording>(seen));
    EXPECT_EQ(seen, LocationAccuracy::hundredMeters);
}

}  // namespace
}  // namespace tavrin
