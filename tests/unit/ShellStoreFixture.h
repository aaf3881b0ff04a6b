/*
 * Builds a shell store over the simulated platform and lets store tests inspect its sessions and
 * drive their pages. Sessions come from a wrapped factory that records each one before handing it
 * to the store. A test updates the store with a configuration before it asks for the active
 * address, because that helper dereferences the active session.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/sim/SimPlatform.h"
#include "src/shell/ShellStore.h"

namespace tavrin::test {

using namespace tavrin::sim;

// A shell store on the simulated device for the site https://shop.example.com, with the sessions
// it creates kept in creation order.
class ShellStoreFixture : public testing::Test {
protected:
    static constexpr const char* site = "https://shop.example.com";

    // The lambda captures this, so the store must not create sessions once the fixture is gone.
    // The created list shares ownership of each session, which lets a test look at one that the
    // store has released.
    std::shared_ptr<ShellStore> makeStore() {
        return ShellStore::create(
            platform.loop, platform.defaults,
            [this, make = platform.sessionFactory(*push)](const AppConfig& c, const Url& url,
                                                          std::optional<InteractionState> state,
                                                          std::optional<ScrollPosition> scroll) {
                created.push_back(make(c, url, std::move(state), std::move(scroll)));
                return created.back();
            });
    }

    // Tabs whose paths are /<prefix>0 … /<prefix>N-1.
    static std::vector<NavigationTab> numberedTabs(const std::string& prefix, int count) {
        std::vector<NavigationTab> tabs;
        for (int i = 0; i < count; ++i) {
            auto path = "/" + prefix + std::to_string(i);
            tabs.push_back({path, "circle", path});
        }
        return tabs;
    }

    static SimWebView& viewOf(const std::shared_ptr<WebSession>& session) {
        return dynamic_cast<SimWebView&>(*session->webView());
    }
    // The page of a session loads and reports readiness.
    static void ready(const std::shared_ptr<WebSession>& session, const std::string& address) {
        auto& view = viewOf(session);
        // The address must parse, since the result is dereferenced. An address that writes no port
        // is passed on as port 0.
        const auto url = *Url::parse(address);
        view.loadPage(url);
        view.postMessage(R"({"version":1,"type":"ready"})",
                         SimWebEngine::mainFrame(url.host().value_or(""), url.port().value_or(0)));
    }
    std::string activeAddress() const { return (*store->active)->currentURL.get(); }

    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    std::vector<std::shared_ptr<WebSession>> created;
    AppConfig config{site};
    // Declared last because makeStore uses platform and push, and its factory appends to created.
    std::shared_ptr<ShellStore> store = makeStore();
};

}  // namespace tavrin::test
