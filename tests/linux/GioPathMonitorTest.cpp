#include <gtest/gtest.h>

#include <vector>

#include "DBusTestBed.h"
#include "GioPathMonitor.h"
#include "utils/NetworkMonitor.h"

namespace tavrin {
namespace {

using test::waitFor;

// The connectivity monitor of the core on the machine's own network monitor: what it reports is
// what GIO sees here, first soon after the start and again on every change GIO announces.
class GioPathMonitorTest : public testing::Test {
protected:
    GNetworkMonitor* system = g_network_monitor_get_default();
    bool expected() const { return GioPathMonitor::status(system) == PathStatus::satisfied; }
};

TEST_F(GioPathMonitorTest, FirstReportAndChangesReachTheConnectivityMonitor) {
    auto monitor = NetworkMonitor::create(test::mainLoop(),
                                          std::make_unique<GioPathMonitor>(test::mainLoop()));
    std::vector<bool> reports;
    auto subscription =
        monitor->isConnected.subscribe([&](bool connected) { reports.push_back(connected); });

    ASSERT_TRUE(waitFor([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], expected());

    g_signal_emit_by_name(system, "network-changed",
                          g_network_monitor_get_network_available(system));
    ASSERT_TRUE(waitFor([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], expected());
}

TEST_F(GioPathMonitorTest, NothingArrivesAfterCancelOrDestruction) {
    int reports = 0;
    {
        GioPathMonitor monitor(test::mainLoop());
        monitor.start([&](PathStatus) { ++reports; });
        // Gone before its first report ran.
    }
    GioPathMonitor cancelled(test::mainLoop());
    cancelled.start([&](PathStatus) { ++reports; });
    cancelled.cancel();

    g_signal_emit_by_name(system, "network-changed", TRUE);
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace tavrin
