/*
 * Starts the whole app against a simulated platform and gives derived tests short handles on the
 * screen, the active tab's page and the backend traffic. The constructor only fills the bundle and
 * the presenter, so a derived constructor or a test body can still change the platform until it
 * calls launch(). From then on pageLoads() plays the page's part and backendAnswers() the
 * server's. Both run the shared loop until it is idle, so effects can be checked right after the
 * call. The accessors dereference app, store and active tab unchecked, so they need a launched app
 * with a session.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ports/sim/SimPlatform.h"

namespace tavrin::test {

using namespace tavrin::sim;

// The whole app on the simulated device for the site https://shop.example.com, driven as a user
// would, on virtual time.
class AppFixture : public testing::Test {
protected:
    static constexpr const char* shopConfig =
        R"({"targetUrl":"https://shop.example.com","primaryColor":"#112233",
        "features":{"enablePushNotifications":true,"showBottomNav":true,
        "navigationTabs":[{"label":"Home","icon":"home","path":"/"},
                          {"label":"Shop","icon":"shop","path":"/shop"},
                          {"label":"Orders","icon":"orders","path":"/orders"}]}})";

    AppFixture() {
        platform.bundle.setInfoString("API_BASE_URL", "https://api.example.com");
        platform.bundle.setInfoString("APP_TOKEN", "app-token");
        platform.bundle.setResource("tavrinweb-bridge", "js", "/* bridge */");
        platform.bundle.setResource("bundled-config", "json", shopConfig);
        platform.presenter.useSingleWindow();
    }

    void launch() {
        app = TavrinApp::launch(platform.appPlatform());
        platform.loop.runUntilIdle();
    }
    ContentView& root() { return app->root(); }
    ContentView::Model screen() { return app->root().model(); }
    ShellStore& store() { return *app->root().store(); }
    // The cast is to a reference, so a web view of another type throws std::bad_cast here.
    SimWebView& page() { return dynamic_cast<SimWebView&>(*(*store().active)->webView()); }

    // The active tab's page loads and its bridge script reports readiness.
    void pageLoads(const std::string& address) {
        page().loadPage(*Url::parse(address));
        page().postMessage(R"({"version":1,"type":"ready"})",
                           SimWebEngine::mainFrame("shop.example.com"));
        platform.loop.runUntilIdle();
    }
    // Requests to the backend's configuration endpoint so far.
    std::size_t configurationRequests() const {
        std::size_t count = 0;
        for (const auto& exchange : platform.http->exchanges()) {
            if (exchange->request.url.text() == "https://api.example.com/v1/config")
                ++count;
        }
        return count;
    }
    // Answers every pending configuration request with the document.
    void backendAnswers(int status, const std::string& body) {
        // Held as a separate value, so requests sent in reaction to an answer are left for the
        // next call.
        const auto exchanges = platform.http->exchanges();
        for (const auto& exchange : exchanges) {
            if (!exchange->answered && !exchange->cancelled &&
                exchange->request.url.text() == "https://api.example.com/v1/config") {
                platform.http->answer(exchange, ScriptedHttpClient::response(status, body));
            }
        }
        platform.loop.runUntilIdle();
    }

    SimPlatform platform;
    // Declared after platform and so destroyed before it: the app does not outlive the device it
    // was launched on.
    std::unique_ptr<TavrinApp> app;
};

}  // namespace tavrin::test
