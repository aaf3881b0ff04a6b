#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/AppProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin::test {

using namespace std::chrono_literals;

// Whether a line the app printed is the event of this kind.
inline bool isEvent(const nlohmann::json& line, const std::string& kind) {
    return line.value("event", "") == kind;
}

// tavrin-shell driven through --control and --print-events against a local HTTPS site. One
// server answers every test name: the backend at https://api.localhost:PORT (GET /v1/config with
// the bundle's token), the site at https://site.localhost:PORT, another site on
// other.localhost; a second server is the site's host on another port. Pages report what they
// see with beacons: POST /beacon with a JSON body, which the server records.
class AppTest : public testing::Test {
protected:
    static constexpr const char* siteHost = "site.localhost";
    static constexpr const char* otherHost = "other.localhost";
    static constexpr const char* apiHost = "api.localhost";
    static constexpr const char* token = "e2e-app-token";

    AppTest();

    // The configuration the backend answers: the site, start page "/" and the given tabs
    // (label, icon, path).
    void setTabs(std::vector<std::array<std::string, 3>> tabs) { tabs_ = std::move(tabs); }
    // The paths on which the configuration hides the tabs.
    void setHiddenPaths(std::vector<std::string> paths) { hiddenPaths_ = std::move(paths); }

    // Starts the app on a fresh profile. With trustEverywhere, inside a private mount namespace
    // whose system CA bundle also holds the test CA (sub-frames of other test hosts load);
    // otherwise trust comes from --ca-file alone, as a developer runs it.
    AppProcess& launch(bool trustEverywhere = false);
    // Starts the app as D-Bus activation starts it (--gapplication-service, owning its app id on
    // the session bus) on a fresh home of its own, trusting the test CA through --ca-file, with
    // the configuration also in the bundle (the one in force before the first fetch). Returns
    // once the app owns its name, or fails the test.
    AppProcess& launchAsService();
    static constexpr const char* appId = "app.tavrin.EndToEnd";
    // Waits for the screen of a ready page without an error; the screen event.
    nlohmann::json waitForReadyScreen(std::size_t from = 0);

    std::string site(const std::string& path) const { return server->url(path, siteHost); }
    std::filesystem::path downloadFolder() const { return temp / "profile/cache/TavrinDownloads"; }

    // Pages: the body, with beacon(object) defined before it (adds the page's path and serial).
    static std::string page(const std::string& body, int serial = 0);
    // Beacons received so far, from both servers.
    std::vector<nlohmann::json> beacons() const;
    // Waits until a beacon satisfies predicate; the beacon.
    std::optional<nlohmann::json> waitForBeacon(
        const std::function<bool(const nlohmann::json&)>& predicate,
        std::chrono::milliseconds limit = 30s) const;
    std::size_t requestsFor(const TestServer& from, const std::string& target) const;

    // Screen events have this shape: {"event":"screen","session":{...}}.
    static bool isScreen(const nlohmann::json& line) { return line.value("event", "") == "screen"; }
    static const nlohmann::json& sessionOf(const nlohmann::json& screen);

    // The configuration the backend answers, as JSON text.
    std::string configuration() const;
    bool pushNotifications = false;  // the configuration's enablePushNotifications
    // Given to the app after the fixture's own options.
    std::vector<std::string> extraArguments;

    TempDir temp;
    TestCertificate certificate;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<TestServer> otherPort;
    std::unique_ptr<AppProcess> app;

private:
    std::vector<std::array<std::string, 3>> tabs_;
    std::vector<std::string> hiddenPaths_;
};

}  // namespace tavrin::test
