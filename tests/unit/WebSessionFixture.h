/*
 * Sets up a session with simulated engine, push, presenter, files and location device, for tests
 * to drive from the page's side. A test first adjusts config or the platform, then calls make(),
 * then acts through view() and send() and reads the results from the session, scripts() or the
 * simulated parts. Reports to the OnceViolations handler are collected throughout and fail the
 * test in TearDown.
 */
#pragma once

#include <gtest/gtest.h>

#include "ports/sim/SimPlatform.h"

namespace tavrin::test {

using namespace tavrin::memory;

using namespace tavrin::sim;

// One web session on the simulated platform, for the site https://shop.example.com.
class WebSessionFixture : public testing::Test {
protected:
    static constexpr const char* site = "https://shop.example.com";

    // These values are in place before a session exists, so a test that wants other features or
    // another permission changes them before calling make().
    WebSessionFixture() {
        bundle.setInfoString("CFBundleShortVersionString", "2.4.1");
        bundle.setResource("tavrinweb-bridge", "js", "/* bridge */");
        bundle.setResource("location-bridge", "js", "/* location */");
        bundle.setInfoString("API_BASE_URL", "https://api.example.com");
        bundle.setInfoString("APP_TOKEN", "app-token");
        config.features.enableLocation = true;
        config.features.enablePushNotifications = true;
        device.setStatus(LocationAuthorizationStatus::authorizedWhenInUse);
        OnceViolations::handler() = [this](OnceViolations::Kind, const char* what) {
            onceViolations.push_back(what);
        };
    }
    // The handler is global and captures this, so it is replaced before the members go. Whatever
    // is reported while they are destroyed is therefore ignored.
    ~WebSessionFixture() override {
        OnceViolations::handler() = [](OnceViolations::Kind, const char*) {};
    }
    // front() is evaluated only when the expectation fails, which is exactly when the list is not
    // empty.
    void TearDown() override { EXPECT_TRUE(onceViolations.empty()) << onceViolations.front(); }

    WebSessionEnvironment environment() {
        return {
            loop, engine, bundle, *push, presenter, files, [this] { return device.makeManager(); }};
    }

    // Uses config as it stands at the call. The new session is created before the fixture lets go
    // of the previous one, as the assignment comes last.
    std::shared_ptr<WebSession> make(const std::string& address = "https://shop.example.com/",
                                     std::optional<InteractionState> state = {},
                                     std::optional<ScrollPosition> scroll = {}) {
        session = WebSession::create(environment(), config, *Url::parse(address), std::move(state),
                                     std::move(scroll));
        return session;
    }

    // Gives the engine's latest view, so after another make() it should be called again rather
    // than keeping an old reference.
    SimWebView& view() { return engine.lastView(); }

    static FrameInfo top(const std::string& host = "shop.example.com", int port = 0) {
        return SimWebEngine::mainFrame(host, port);
    }

    // The page posts a bridge message as JSON text from the site's top frame.
    void sendMessage(const nlohmann::json& message, const FrameInfo& frame = top()) {
        view().postMessage(message.dump(), frame);
    }
    void send(const std::string& type, const nlohmann::json& payload = nlohmann::json::object()) {
        sendMessage({{"version", 1}, {"type", type}, {"payload", payload}});
    }

    // Loads the first page and reports readiness, as a page with the bridge script does.
    void becomeReady(const std::string& address = "https://shop.example.com/") {
        // The page must be loaded before it can post, so the order of these two steps matters.
        view().loadPage(*Url::parse(address));
        send("ready");
    }

    std::vector<std::string> scripts() { return view().evaluatedScripts; }

    static std::vector<std::string> texts(const std::vector<Url>& urls) {
        std::vector<std::string> result;
        for (const auto& url : urls)
            result.push_back(url.text());
        return result;
    }

    // Declared first, because the references below and the push service are initialised from it.
    // Members are destroyed in reverse, so the session goes before the platform it uses.
    SimPlatform platform;
    VirtualMainLoop& loop = platform.loop;
    SimWebEngine& engine = platform.engine;
    MemoryBundle& bundle = platform.bundle;
    SimNotificationCenter& center = platform.notificationCenter;
    SimRemoteNotifications& remote = platform.remoteNotifications;
    SimPushTokenClient& client = platform.pushClient;
    std::shared_ptr<ScriptedHttpClient>& http = platform.http;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    SimPresenter& presenter = platform.presenter;
    SimFiles& files = platform.files;
    SimLocationDevice& device = platform.location;
    AppConfig config{site};
    std::shared_ptr<WebSession> session;
    std::vector<std::string> onceViolations;
};

}  // namespace tavrin::test
