// The root screen's reactions to the app's life: going to the background and back, links from
// the system and from notifications, reconnection, the notification offer and refreshed
// configurations.
#include <gmock/gmock.h>

#include "tests/unit/AppFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using Phase = ContentView::ScenePhase;

// Adds nothing to AppFixture; it gives these tests a suite name of their own.
class RootScreenLifecycleTest : public test::AppFixture {};

TEST_F(RootScreenLifecycleTest, GoingToTheBackgroundRemembersTheTabAndPage) {
    launch();
    pageLoads("https://shop.example.com/");
    root().sessionScreen()->tap({"Shop", "shop", "/shop"});
    pageLoads("https://shop.example.com/shop/item?id=3");
    root().setPhase(Phase::active);
    // Leaving the active phase is not enough to store the position, so the keys are still missing
    // after this step.
    root().setPhase(Phase::inactive);  // only the background writes
    EXPECT_FALSE(platform.defaults.string("native_last_tab_https://shop.example.com"));
    root().setPhase(Phase::background);
    // The tab and the address are stored under separate keys, each ending in the site's origin, so
    // positions saved for different sites do not mix.
    EXPECT_EQ(platform.defaults.string("native_last_tab_https://shop.example.com"), "/shop");
    EXPECT_EQ(platform.defaults.string("native_last_url_https://shop.example.com"),
              "https://shop.example.com/shop/item?id=3");

    // The next launch opens there.
    app.reset();
    // The stored values belong to the simulated platform, which outlives the app object. The new
    // app selects the saved tab and makes the saved address its first load, instead of the start
    // page.
    launch();
    EXPECT_EQ(*store().selected, "/shop");
    EXPECT_EQ(page().loads.at(0).url.text(), "https://shop.example.com/shop/item?id=3");
}

TEST_F(RootScreenLifecycleTest, BecomingActiveRefreshesTheConfiguration) {
    launch();
    EXPECT_EQ(configurationRequests(), 1u);  // at first appearance
    backendAnswers(200, shopConfig);
    struct Step {
        Phase phase;
        std::size_t requests;
    };
    // A request is made on each change into the active phase and on no other step. From 1 at
    // launch the count goes 2, stays at 2 for the repeated phase and for inactive, then 3, stays
    // for background, and ends at 4.
    for (const auto& [phase, requests] : {
             Step{Phase::active, 2},
             Step{Phase::active, 2},  // no change of phase
             Step{Phase::inactive, 2},
             Step{Phase::active, 3},
             Step{Phase::background, 3},
             Step{Phase::active, 4},
         }) {
        root().setPhase(phase);
        EXPECT_EQ(configurationRequests(), requests) << static_cast<int>(phase);
        // Answers after every step, so no refresh is still open when the next phase is set.
        backendAnswers(200, shopConfig);
    }
}

TEST_F(RootScreenLifecycleTest, OnlyAbsoluteLinksInsideTheSiteOpenAndThePendingLinkIsCleared) {
    launch();
    pageLoads("https://shop.example.com/");
    // Each link breaks one part of the rule: no scheme and host, another host, http in place of
    // https, another port, or text that is no address.
    for (const char* link : {
             "/orders/1",
             "orders/1",
             "https://other.example.net/orders/1",
             "http://shop.example.com/orders/1",
             "https://shop.example.com:8443/orders/1",
             "not a link",
         }) {
        platform.notificationCenter.tap({{"url", link}});
        platform.loop.runUntilIdle();
        EXPECT_EQ(page().loads.size(), 1u) << link;
        // A refused link must be cleared too, or it would stay behind as the pending one.
        EXPECT_FALSE(app->push().pendingDeepLinkUrl->has_value()) << link;
    }
    // Addresses the system opens follow the same rule.
    for (const char* address : {"https://other.example.net/x", "http://shop.example.com/x",
                                "https://shop.example.com:8443/x"}) {
        // The two ways the system hands over an address are both tried, since each must apply the
        // check. One takes a parsed address, the other is given the parse result as it is.
        root().open(*Url::parse(address));
        root().continueBrowsingActivity(Url::parse(address));
    }
    platform.loop.runUntilIdle();
    EXPECT_EQ(page().loads.size(), 1u);

    // An accepted link after all the refused ones shows that they did not block later links. It is
    // the second load, after the one made at launch.
    platform.notificationCenter.tap({{"url", "https://shop.example.com/orders/2"}});
    platform.loop.runUntilIdle();
    ASSERT_EQ(page().loads.size(), 2u);
    EXPECT_EQ(page().loads[1].url.text(), "https://shop.example.com/orders/2");
    EXPECT_FALSE(app->push().pendingDeepLinkUrl->has_value());
}

TEST_F(RootScreenLifecycleTest, WhileLockedOnlyALinkInsideTheSiteWaitsForTheUnlock) {
    auto locked = *AppConfig::decode(shopConfig);
    // The lock appears only if the bundled configuration asks for biometrics and the device offers
    // them, so both are arranged before launch.
    locked.features.enableBiometrics = true;
    platform.bundle.setResource("bundled-config", "json", *locked.encode());
    platform.auth.setBiometryType(BiometryType::faceID);
    launch();
    ASSERT_EQ(screen().main, ContentView::MainLayer::lock);
    // Behind the lock nothing may load yet; the link is held as the pending navigation until the
    // unlock.
    root().open(*Url::parse("https://shop.example.com/orders/1"));
    // Nothing outside the site replaces the link that waits.
    for (const char* address : {"https://other.example.net/x", "http://shop.example.com/x",
                                "https://shop.example.com:8443/x"}) {
        // Every bad address goes through all three entrances: open, the browsing activity and a
        // notification. The site check has to come before the pending link is written, or any of
        // these would overwrite it.
        root().open(*Url::parse(address));
        root().continueBrowsingActivity(Url::parse(address));
        platform.notificationCenter.tap({{"url", address}});
        platform.loop.runUntilIdle();
    }
    platform.notificationCenter.tap({{"url", "/orders/2"}});
    platform.loop.runUntilIdle();
    EXPECT_EQ(store().pendingNavigation(), "https://shop.example.com/orders/1");

    platform.auth.succeed();
    platform.loop.runUntilIdle();
    // The unlock opens the link that waited, as the second load.
    ASSERT_EQ(page().loads.size(), 2u);
    EXPECT_EQ(page().loads[1].url.text(), "https://shop.example.com/orders/1");
}

TEST_F(RootScreenLifecycleTest, ReconnectionReloadsOnlyAFailedPage) {
    launch();
    backendAnswers(200, shopConfig);
    pageLoads("https://shop.example.com/");
    auto connection = [&](PathStatus status) {
        platform.network.report(status);
        platform.loop.runUntilIdle();
    };
    // Going offline and back with a healthy page must not disturb it: neither a reload nor a new
    // load, only a configuration refresh, which brings the requests from one to two.
    connection(PathStatus::unsatisfied);
    connection(PathStatus::satisfied);
    EXPECT_EQ(page().reloads, 0);
    EXPECT_EQ(page().loads.size(), 1u);
    EXPECT_EQ(configurationRequests(), 2u);  // the configuration is refreshed in any case

    // The page fails while offline: back online, it reloads once.
    connection(PathStatus::unsatisfied);
    page().startProvisionalNavigation();
    page().failProvisionalNavigation({"NSURLErrorDomain", -1009, "offline"});
    connection(PathStatus::satisfied);
    EXPECT_EQ(page().reloads, 1);
    connection(PathStatus::satisfied);  // still online: no change, no reload
    EXPECT_EQ(page().reloads, 1);

    // A background tab's failure is not the active page's.
    root().sessionScreen()->tap({"Shop", "shop", "/shop"});
    pageLoads("https://shop.example.com/shop");
    auto home = store().sessions().at("/");
    // Gives the background tab an error of its own. The reference cast throws if the view is not
    // the simulated one, so a wrong setup shows up here.
    dynamic_cast<SimWebView&>(*home->webView()).crash();
    ASSERT_TRUE(home->error->has_value());
    connection(PathStatus::unsatisfied);
    connection(PathStatus::satisfied);
    EXPECT_EQ(page().reloads, 0);
    EXPECT_EQ(dynamic_cast<SimWebView&>(*home->webView()).reloads, 1);  // only the earlier one
}

TEST_F(RootScreenLifecycleTest, EitherAnswerToTheNotificationOfferIsRemembered) {
    for (bool allow : {true, false}) {
        // Both rounds share one platform, so the stored answer and the recorded prompts of the
        // first must be removed. Otherwise the second round would get no offer.
        platform.defaults.remove("notification_prompted");
        platform.notificationCenter.authorizationRequests.clear();
        launch();
        pageLoads("https://shop.example.com/");
        ASSERT_TRUE(screen().notificationOffer.has_value()) << allow;
        root().answerNotificationOffer(allow);
        platform.loop.runUntilIdle();
        EXPECT_FALSE(screen().notificationOffer.has_value()) << allow;
        EXPECT_EQ(platform.defaults.boolean("notification_prompted"), true) << allow;
        // Allowing leads on to the system's own prompt, once. Declining is remembered but must not
        // bring the prompt up.
        EXPECT_EQ(platform.notificationCenter.authorizationRequests.size(), allow ? 1u : 0u)
            << allow;

        // Relaunched: not offered again.
        app.reset();
        launch();
        pageLoads("https://shop.example.com/");
        EXPECT_FALSE(screen().notificationOffer.has_value()) << allow;
        // Ends this round's app before the next launch on the same platform.
        app.reset();
    }
}

TEST_F(RootScreenLifecycleTest, AConfigurationIsAppliedOnlyWhenItChanged) {
    // With permission already given, applying a configuration shows up as a device registration,
    // which makes it countable here.
    platform.notificationCenter.status = NotificationAuthorizationStatus::authorized;
    launch();
    pageLoads("https://shop.example.com/");
    // The baseline after launch is one orientation request and one registration. Both counts are
    // copied so that later ones can be compared with them.
    const auto requests = platform.scenes.requests().size();
    const auto registrations = platform.remoteNotifications.registrations;
    ASSERT_EQ(requests, 1u);
    ASSERT_EQ(registrations, 1);

    // The same document again, at the launch refresh, on return to the front and reconnecting.
    backendAnswers(200, shopConfig);
    root().setPhase(Phase::active);
    backendAnswers(200, shopConfig);
    platform.network.report(PathStatus::unsatisfied);
    platform.network.report(PathStatus::satisfied);
    platform.loop.runUntilIdle();
    backendAnswers(200, shopConfig);
    // Launch, return to the front and reconnection each asked the backend, so the answers did come
    // in; they changed nothing because the document was the same.
    EXPECT_EQ(configurationRequests(), 3u);
    EXPECT_EQ(platform.scenes.requests().size(), requests);
    EXPECT_EQ(platform.remoteNotifications.registrations, registrations);

    // A changed one is applied once.
    auto landscape = *AppConfig::decode(shopConfig);
    landscape.features.screenOrientation = "landscape";
    root().setPhase(Phase::background);
    // The app was already active, so it has to leave that phase first; setting active again would
    // not ask for the configuration.
    root().setPhase(Phase::active);
    backendAnswers(200, *landscape.encode());
    // The 2 is from launch and the 24 from the landscape document. Registrations rise as well
    // although only the orientation changed: a new configuration is applied as a whole, not by the
    // differing field.
    EXPECT_THAT(platform.scenes.requests(), testing::ElementsAre(2u, 24u));
    EXPECT_EQ(platform.remoteNotifications.registrations, registrations + 1);
}

}  // namespace
}  // namespace tavrin
