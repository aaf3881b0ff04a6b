// The app started by the system for a notification: D-Bus activation, then the notification's
// action at once, while the first page is still loading.
#include <gio/gio.h>

#include <chrono>
#include <thread>

#include "tests/e2e/AppFixture.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

// The user taps a notification of the app while it is not running: the system starts the app
// through its D-Bus service and activates the notification's action straight away. The tapped
// page is what shows, also with the site's certificate trusted only through --ca-file: no load
// meets the certificate untrusted, which is what lets a navigation overlapping the first load fail
// or be lost. Every handshake with the site is seen through, whatever the timing of the race.
TEST_F(AppTest, ANotificationTappedWhileTheAppWasNotRunningOpensItsPage) {
    pushNotifications = true;
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(page("<p>home</p><script>beacon({page:'home'})</script>"),
                             "text/html");
    });
    server->Get("/offers", [](const Request&, Response& response) {
        response.set_content(page("<p>offers</p><script>beacon({page:'offers'})</script>"),
                             "text/html");
    });
    launchAsService();
    const auto target = nlohmann::json{{"url", site("/offers")}}.dump();

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", g_variant_new_string(target.c_str()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, appId, "/app/tavrin/EndToEnd", "org.freedesktop.Application", "ActivateAction",
        g_variant_new("(sava{sv})", "open-push-notification", &parameter, nullptr), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);

    EXPECT_TRUE(waitForBeacon([](const nlohmann::json& beacon) {
        return beacon.value("page", "") == "offers";
    })) << "stderr:\n"
        << app->err();
    const auto shown = app->waitFor(
        [this](const nlohmann::json& line) {
            return isScreen(line) && sessionOf(line).value("ready", false) &&
                   sessionOf(line).value("url", "") == site("/offers");
        },
        30s);
    EXPECT_TRUE(shown) << "stderr:\n" << app->err();
    // The app's own requests, let go once the first page is there, may be shaking hands right
    // now; a handshake that met the certificate untrusted never finishes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server->unfinishedHandshakes() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server->unfinishedHandshakes(), 0) << "a load met the certificate untrusted";
}

}  // namespace
}  // namespace tavrin::test
