#include <gtest/gtest.h>

#include <vector>

#include "ports/linux/GioPathMonitor.h"
#include "src/utils/NetworkMonitor.h"
#include "tests/linux/DBusTestBed.h"

namespace tavrin {

using namespace tavrin::linux;

namespace {

using test::MockService;
using test::waitFor;

// NetworkManager's global states and connectivity values (NMState, NMConnectivityState).
constexpr guint32 nmDisconnected = 20;
constexpr guint32 nmConnectedGlobal = 70;
constexpr guint32 nmConnectivityNone = 1;
constexpr guint32 nmConnectivityFull = 4;

// GLib's NetworkManager backend, made against the NetworkManager on the private system bus (the
// machine's default monitor is chosen once per process, and not against the mock).
GNetworkMonitor* networkManagerMonitor() {
    g_network_monitor_get_default();  // registers GIO's monitor backends
    auto* point = g_io_extension_point_lookup(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
    auto* extension =
        point ? g_io_extension_point_get_extension_by_name(point, "networkmanager") : nullptr;
    if (!extension)
        return nullptr;
    GError* error = nullptr;
    auto* monitor = g_initable_new(g_io_extension_get_type(extension), nullptr, &error, nullptr);
    if (!monitor) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return nullptr;
    }
    return G_NETWORK_MONITOR(monitor);
}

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

// NetworkManager tells its state through properties alone: no route changes when it goes from
// "disconnected" to "connected", and an app started offline must still learn of it.
TEST_F(GioPathMonitorTest, NetworkManagerConnectingWithoutRouteChangeIsReported) {
    MockService networkManager("networkmanager", G_BUS_TYPE_SYSTEM);
    networkManager.call("SetGlobalConnectionState", g_variant_new("(u)", nmDisconnected));
    networkManager.call("SetConnectivity", g_variant_new("(u)", nmConnectivityNone));
    auto backend = GObjectPtr<GNetworkMonitor>::adopt(networkManagerMonitor());
    if (!backend)
        GTEST_SKIP() << "GIO has no NetworkManager backend here";
    auto monitor = NetworkMonitor::create(
        test::mainLoop(), std::make_unique<GioPathMonitor>(test::mainLoop(), backend.get()));
    std::vector<bool> reports;
    auto subscription =
        monitor->isConnected.subscribe([&](bool connected) { reports.push_back(connected); });
    ASSERT_TRUE(waitFor([&] { return reports.size() == 1; }));
    EXPECT_FALSE(reports[0]);

    networkManager.call("SetGlobalConnectionState", g_variant_new("(u)", nmConnectedGlobal));
    networkManager.call("SetConnectivity", g_variant_new("(u)", nmConnectivityFull));

    ASSERT_TRUE(waitFor([&] { return !reports.empty() && reports.back(); }));
    networkManager.call("SetGlobalConnectionState", g_variant_new("(u)", nmDisconnected));
    ASSERT_TRUE(waitFor([&] { return !reports.back(); }));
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
