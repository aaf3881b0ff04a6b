/*
 * Checks how NetworkMonitor turns path reports into the published isConnected value. A simulated
 * network sends the reports, which wait on a virtual main loop until the test runs it, so the
 * tests can look at the state before and after delivery. The fixture records the assignments made
 * to isConnected, which also shows repeated ones and those that must not happen.
 */
#include <gtest/gtest.h>

#include "ports/sim/SimPathMonitor.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/utils/NetworkMonitor.h"
#include "tests/support/CaseNames.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

class NetworkMonitorTest : public testing::Test {
protected:
    NetworkMonitorTest() {
        // Subscribing does not deliver the current value, so assignments stays empty until a
        // report has run on the loop.
        subscription = monitor->isConnected.subscribe(
            [this](const bool& connected) { assignments.push_back(connected); });
    }

    // The order matters: monitor is initialised from loop and network, so both must come before
    // it. Destruction runs backwards, which ends the subscription before the vector that its
    // callback writes to.
    VirtualMainLoop loop;
    SimNetwork network;
    std::shared_ptr<NetworkMonitor> monitor = NetworkMonitor::create(loop, network.makeMonitor());
    std::vector<bool> assignments;
    Subscription subscription;
};

TEST_F(NetworkMonitorTest, StartsWatchingAndConnectedBeforeAnyReport) {
    EXPECT_TRUE(network.started());
    EXPECT_FALSE(network.cancelled());
    EXPECT_TRUE(*monitor->isConnected);
}

TEST_F(NetworkMonitorTest, AReportTakesEffectOnlyOnTheMainLoop) {
    network.report(PathStatus::unsatisfied);
    EXPECT_TRUE(*monitor->isConnected);
    EXPECT_TRUE(assignments.empty());
    loop.runUntilIdle();
    EXPECT_FALSE(*monitor->isConnected);
    EXPECT_EQ(assignments, std::vector<bool>{false});
}

struct StatusCase {
    PathStatus status;
    bool connected;
    friend void PrintTo(const StatusCase& c, std::ostream* out) {
        switch (c.status) {
            case PathStatus::satisfied:
                *out << "satisfied";
                break;
            case PathStatus::unsatisfied:
                *out << "unsatisfied";
                break;
            case PathStatus::requiresConnection:
                *out << "requiresConnection";
                break;
        }
    }
};

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one from the fixture.
class NetworkMonitorStatus : public NetworkMonitorTest,
                             public testing::WithParamInterface<StatusCase> {};

TEST_P(NetworkMonitorStatus, OnlyASatisfiedPathCountsAsConnected) {
    // From the opposite state, so that a status that changes nothing would show.
    network.report(GetParam().connected ? PathStatus::unsatisfied : PathStatus::satisfied);
    loop.runUntilIdle();
    network.report(GetParam().status);
    loop.runUntilIdle();
    EXPECT_EQ(*monitor->isConnected, GetParam().connected);
}

INSTANTIATE_TEST_SUITE_P(Statuses, NetworkMonitorStatus,
                         testing::Values(StatusCase{PathStatus::satisfied, true},
                                         StatusCase{PathStatus::unsatisfied, false},
                                         StatusCase{PathStatus::requiresConnection, false}),
                         test::CaseName());

// Reports are neither merged nor compared with the old value. The two satisfied reports wait
// together and still give two assignments, and requiresConnection assigns false again after
// unsatisfied.
TEST_F(NetworkMonitorTest, EveryReportNotifiesAlsoWhenNothingChanged) {
    network.report(PathStatus::satisfied);
    network.report(PathStatus::satisfied);
    loop.runUntilIdle();
    network.report(PathStatus::unsatisfied);
    network.report(PathStatus::requiresConnection);
    loop.runUntilIdle();
    EXPECT_EQ(assignments, (std::vector<bool>{true, true, false, false}));
}

TEST_F(NetworkMonitorTest, DestructionCancelsAndReleasesTheMonitor) {
    std::weak_ptr<NetworkMonitor> weak = monitor;
    monitor.reset();
    EXPECT_TRUE(weak.expired());  // the path monitor's handler does not keep it alive
    EXPECT_TRUE(network.cancelled());
    EXPECT_EQ(network.watching(), 0u);
}

// The subscription is still alive here, so a late assignment would be recorded. The count of 2
// shows that both queued tasks did run and found nothing left to update.
TEST_F(NetworkMonitorTest, AReportInFlightAtDestructionDoesNothing) {
    network.report(PathStatus::unsatisfied);  // handed to the loop, not yet run
    monitor.reset();
    network.reportLate(PathStatus::requiresConnection);  // queued before the cancellation
    EXPECT_EQ(loop.runUntilIdle(), 2u);
    EXPECT_TRUE(assignments.empty());
}

}  // namespace
}  // namespace tavrin
