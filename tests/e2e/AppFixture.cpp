/*
 * Sets up what an end-to-end test of the app needs and watches the app from outside. The
 * constructor starts two HTTPS servers and writes an app bundle that points to the first; a launch
 * method then starts the app on that bundle and stores it in app, which waitForReadyScreen()
 * needs. Evidence comes from two places: the events the app prints, and the beacons its pages
 * post, which the servers record. The waiting methods poll or block up to a time limit.
 */
#include "tests/e2e/AppFixture.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin::test {

// The initializers build on one another: the certificate is written into temp, and both servers
// use it. It has to name every host the tests address, or TLS verification fails.
AppTest::AppTest()
    : certificate(
          TestCertificate::create(temp.path(), {siteHost, otherHost, apiHost, "localhost"})),
      server(std::make_unique<TestServer>(certificate)),
      otherPort(std::make_unique<TestServer>(certificate)) {
    // The configuration is built for each request, so tabs, hidden paths and pushNotifications set
    // after construction still reach the app.
    server->Get("/v1/config", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("X-App-Token") != token) {
            response.status = 401;
            return;
        }
        response.set_content(configuration(), "application/json");
    });
    for (auto* each : {server.get(), otherPort.get()}) {
        each->Post("/beacon", [](const httplib::Request&, httplib::Response& response) {
            response.status = 204;
        });
    }
    // Written only once the server exists, because its origin contains the port.
    temp.write("bundle/Info.json", nlohmann::json{{"API_BASE_URL", server->origin(apiHost) + "/"},
                                                  {"APP_TOKEN", token},
                                                  {"APP_ID", appId}}
                                       .dump());
    // copy_file creates no folders, so it relies on the bundle folder that writing Info.json has
    // made.
    for (const char* script : {"tavrinweb-bridge.js", "location-bridge.js"}) {
        std::filesystem::copy_file(std::filesystem::path(TAVRIN_RESOURCES_DIR) / script,
                                   temp / "bundle" / script);
    }
    tabs_ = {{"Home", "house", "/"}};
}

std::string AppTest::configuration() const {
    // Starts as an explicit array, so that a test without tabs sends [] and not null.
    auto tabs = nlohmann::json::array();
    for (const auto& [label, icon, path] : tabs_)
        tabs.push_back({{"label", label}, {"icon", icon}, {"path", path}});
    const auto origin = server->origin(siteHost);
    return nlohmann::json{{"targetUrl", origin},
                          {"startUrl", origin + "/"},
                          {"features",
                           {{"enablePushNotifications", pushNotifications},
                            // Location requests are answered at once: a reply the page sees.
                            {"enableLocation", false},
                            {"showBottomNav", true},
                            {"hiddenNavPaths", hiddenPaths_},
                            {"navigationTabs", tabs}}}}
        .dump();
}

AppProcess& AppTest::launch(bool trustEverywhere) {
    AppProcess::Options options;
    if (trustEverywhere) {
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
        std::ifstream ca(certificate.caFile);
        std::stringstream combined;
        // The line break keeps the first PEM marker of the test CA on a line of its own, even if
        // the system file does not end with one.
        combined << system.rdbuf() << "\n" << ca.rdbuf();
        options.systemCaBundle = temp.write("trust/ca-certificates.crt", combined.str());
    }
    std::vector<std::string> arguments{"--ca-file", certificate.caFile.string(), "--profile",
                                       (temp / "profile").string(), "--print-events", "--control"};
    // Extra options go before the bundle path, which stays the last argument.
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    arguments.push_back((temp / "bundle").string());
    // On a second launch the new AppProcess is constructed before the old one is destroyed, and
    // both get the same profile folder. References returned earlier are then invalid.
    app = std::make_unique<AppProcess>(TAVRIN_SHELL_PATH, arguments, options);
    return *app;
}

// No --profile is passed here; the fresh home comes from the XDG variables, which the app reads
// from the environment it inherits. They must therefore be set before the process is constructed
// and are removed again after it.
AppProcess& AppTest::launchAsService() {
    temp.write("bundle/bundled-config.json", configuration());
    for (const auto& [variable, folder] :
         {std::pair{"XDG_CONFIG_HOME", "home/config"}, std::pair{"XDG_DATA_HOME", "home/data"},
          std::pair{"XDG_CACHE_HOME", "home/cache"}}) {
        std::filesystem::create_directories(temp / folder);
        setenv(variable, (temp / folder).c_str(), 1);  // inherited by the app only
    }
    app = std::make_unique<AppProcess>(
        TAVRIN_SHELL_PATH,
        std::vector<std::string>{"--ca-file", certificate.caFile.string(), "--print-events",
                                 "--control", "--gapplication-service", (temp / "bundle").string()},
        AppProcess::Options{});
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        unsetenv(variable);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool owned = false;
    // NameHasOwner only asks and does not activate the service, so a true reply comes from the
    // process started above. Without a session bus the loop is not entered and the expectation
    // below fails.
    while (bus && !owned && std::chrono::steady_clock::now() < deadline) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", appId), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // A gboolean and not a bool, because the format "b" makes g_variant_get write a gboolean.
        // A failed call gives no reply, counts as not owned and is tried again.
        gboolean has = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        owned = has == TRUE;
        if (!owned)
            std::this_thread::sleep_for(20ms);
    }
    if (bus)
        g_object_unref(bus);
    // Not an ASSERT, since GoogleTest allows those only in functions returning void.
    EXPECT_TRUE(owned) << "the app never owned its name; stderr:\n" << app->err();
    return *app;
}

nlohmann::json AppTest::waitForReadyScreen(std::size_t from) {
    auto screen = app->waitFor(
        [](const nlohmann::json& line) {
            // The defaults count a missing field as not ready: without "ready" or "loadingCover"
            // the screen is passed over, as is one with an "error" key of whatever value.
            return isScreen(line) && sessionOf(line).value("ready", false) &&
                   !sessionOf(line).contains("error") &&
                   !sessionOf(line).value("loadingCover", true);
        },
        30s, from);
    EXPECT_TRUE(screen) << "no ready page; stderr:\n" << app->err();
    // After a timeout the caller gets an empty object, for which sessionOf() returns an empty
    // session.
    return screen.value_or(nlohmann::json::object());
}

// The result refers into screen, or to a static empty object, so screen must outlive it. Store the
// screen in a variable before calling this.
const nlohmann::json& AppTest::sessionOf(const nlohmann::json& screen) {
    static const nlohmann::json none = nlohmann::json::object();
    auto found = screen.find("session");
    return found != screen.end() && found->is_object() ? *found : none;
}

std::string AppTest::page(const std::string& body, int serial) {
    // beacon() comes before the body, so scripts there can call it at once. It overwrites path,
    // host and serial in the object it is given.
    return "<!doctype html><html><head><meta charset='utf-8'>"
           "<meta name='viewport' content='width=device-width'></head><body><script>"
           "function beacon(o){o.path=location.pathname;o.host=location.host;o.serial=" +
           std::to_string(serial) +
           ";fetch('/beacon',{method:'POST',body:JSON.stringify(o)});}</script>" + body +
           "</body></html>";
}

std::vector<nlohmann::json> AppTest::beacons() const {
    std::vector<nlohmann::json> found;
    // The list is ordered by server, then by request, so it does not show which of two servers was
    // reached first.
    for (const auto* each : {server.get(), otherPort.get()}) {
        for (const auto& request : each->requests()) {
            if (request.path != "/beacon")
                continue;
            // A body that is not JSON parses to a discarded value, which is no object and is
            // dropped.
            auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (body.is_object())
                found.push_back(std::move(body));
        }
    }
    return found;
}

std::optional<nlohmann::json> AppTest::waitForBeacon(
    const std::function<bool(const nlohmann::json&)>& predicate,
    std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looks before checking the time, so a beacon already received is found even with a limit
        // of zero. Earlier beacons match again on later calls; a page's serial can tell them
        // apart.
        for (const auto& beacon : beacons()) {
            if (predicate(beacon))
                return beacon;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Compares the target including its query, so "/a" and "/a?x=1" are counted separately. Only GET
// counts, which leaves beacons out.
std::size_t AppTest::requestsFor(const TestServer& from, const std::string& target) const {
    std::size_t count = 0;
    for (const auto& request : from.requests())
        count += request.method == "GET" && request.target == target ? 1u : 0u;
    return count;
}

}  // namespace tavrin::test
