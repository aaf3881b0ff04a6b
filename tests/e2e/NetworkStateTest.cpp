// The network as NetworkManager reports it: the app on a machine whose NetworkManager (a mock on a
// private system bus) says it is offline, then connected again without any change of routes.
#include <atomic>
#include <thread>

#include "tests/e2e/AppFixture.h"
#include "tests/linux/DBusTestBed.h"
#include "tests/support/ScopedEnvironment.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

// NetworkManager's global states and connectivity values (NMState, NMConnectivityState).
constexpr guint32 nmDisconnected = 20;
constexpr guint32 nmConnectedGlobal = 70;
constexpr guint32 nmConnectivityNone = 1;
constexpr guint32 nmConnectivityFull = 4;

class NetworkStateTest : public AppTest {
protected:
    void SetUp() override { ASSERT_TRUE(networkManager.ready()); }

    // Tells the state and connectivity as NetworkManager does, with no change of routes.
    void setConnected(bool connected) {
        networkManager.call("SetGlobalConnectionState",
                            g_variant_new("(u)", connected ? nmConnectedGlobal : nmDisconnected));
        networkManager.call(
            "SetConnectivity",
            g_variant_new("(u)", connected ? nmConnectivityFull : nmConnectivityNone));
    }

    // The next screen (at or after from) that satisfies predicate.
    std::optional<nlohmann::json> screen(const std::function<bool(const nlohmann::json&)>& is,
                                         std::size_t from) {
        return app->waitFor([&](const nlohmann::json& line) { return isScreen(line) && is(line); },
                            30s, from);
    }

    ScopedEnvironment systemBus{"DBUS_SYSTEM_BUS_ADDRESS", startPrivateBus(G_BUS_TYPE_SYSTEM)};
    MockService networkManager{"networkmanager", G_BUS_TYPE_SYSTEM};
};

// Started while NetworkManager says "disconnected", the app shows the offline banner over its page;
// when NetworkManager says "connected" again, the banner goes and the configuration is fetched
// again. A page that failed while offline reloads by itself once the connection is back.
TEST_F(NetworkStateTest, TheOfflineBannerGoesWhenNetworkManagerConnectsAndAFailedPageReloads) {
    setConnected(false);
    std::atomic<int> served = 0;
    std::atomic<bool> reachable = true;
    server->Get("/", [&](const Request&, Response& response) {
        response.set_header("Cache-Control", "no-store");
        if (!reachable) {
            response.status = 503;
            return;
        }
        response.set_content(page("<script>beacon({event:'load'});</script>", ++served),
                             "text/html");
    });
    launch();
    auto shown = screen(
        [](const auto& line) {
            return sessionOf(line).value("ready", false) &&
                   sessionOf(line).contains("offlineBanner");
        },
        0);
    ASSERT_TRUE(shown) << "no offline banner; stderr:\n" << app->err();
    const auto configFetches = requestsFor(*server, "/v1/config");

    auto from = app->printed();
    setConnected(true);
    shown =
        screen([](const auto& line) { return !sessionOf(line).contains("offlineBanner"); }, from);
    ASSERT_TRUE(shown) << "the offline banner stayed after NetworkManager connected";
    EXPECT_TRUE(sessionOf(*shown).value("ready", false));
    EXPECT_FALSE(sessionOf(*shown).contains("error"));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (requestsFor(*server, "/v1/config") == configFetches &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(requestsFor(*server, "/v1/config"), configFetches)
        << "the configuration was not fetched again";

    // Offline again, the page fails to reload; back online, it reloads without a Retry.
    setConnected(false);
    reachable = false;
    from = app->printed();
    app->send({{"command", "reload"}});
    ASSERT_TRUE(screen([](const auto& line) { return sessionOf(line).contains("error"); }, from));
    reachable = true;
    from = app->printed();
    setConnected(true);
    const auto reloaded = waitForReadyScreen(from);
    EXPECT_FALSE(sessionOf(reloaded).contains("offlineBanner")) << reloaded;
    EXPECT_TRUE(waitForBeacon([](const auto& beacon) { return beacon.value("serial", 0) == 2; }))
        << "the failed page did not reload";
}

}  // namespace
}  // namespace tavrin::test
