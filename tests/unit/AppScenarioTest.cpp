// The whole app on the simulated device, driven as a user would, on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/sim/SimPlatform.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using Layer = ContentView::MainLayer;
using Phase = ContentView::ScenePhase;

// Biometrics and screen orientation are not set here. Tests that need them decode this text,
// change the field and encode it again, which keeps the rest of the configuration the same.
const std::string shopConfig = R"({"targetUrl":"https://shop.example.com","primaryColor":"#112233",
    "features":{"enablePushNotifications":true,"showBottomNav":true,
    "navigationTabs":[{"label":"Home","icon":"home","path":"/"},{"label":"Shop","icon":"shop","path":"/shop"},
                      {"label":"Orders","icon":"orders","path":"/orders"},{"label":"Account","icon":"person","path":"/account"}]}})";

// The constructor bundles no site configuration, so each test decides before launch() whether the
// app finds a bundled one, a saved one or none.
class AppScenario : public testing::Test {
protected:
    AppScenario() {
        platform.bundle.setInfoString("API_BASE_URL", "https://api.example.com");
        platform.bundle.setInfoString("APP_TOKEN", "app-token");
        platform.bundle.setResource("tavrinweb-bridge", "js", "/* bridge */");
        platform.assets.setColor("LaunchBackgroundColor", Color{0, 0, 0, 255});
        platform.presenter.useSingleWindow();
    }

    void launch() {
        app = TavrinApp::launch(platform.appPlatform());
        platform.loop.runUntilIdle();
    }
    // Returned by value: a model kept in a variable does not follow later events, so tests fetch
    // it again after each step.
    ContentView::Model screen() { return app->root().model(); }
    ShellStore& store() { return *app->root().store(); }
    SimWebView& page() { return dynamic_cast<SimWebView&>(*(*store().active)->webView()); }

    // The active tab's page loads and its bridge script reports readiness.
    void pageLoads(const std::string& address) {
        page().loadPage(*Url::parse(address));
        page().postMessage(R"({"version":1,"type":"ready"})",
                           SimWebEngine::mainFrame("shop.example.com"));
        platform.loop.runUntilIdle();
    }
    // Answers the pending configuration request, if any.
    void backendAnswers(int status, const std::string& body) {
        // With nothing pending this returns without running the loop. Otherwise one request is
        // answered per call, unlike a helper that answers all of them.
        if (platform.http->unanswered() == 0)
            return;
        platform.http->answer(ScriptedHttpClient::response(status, body));
        platform.loop.runUntilIdle();
    }

    SimPlatform platform;
    // Comes after platform so that it is destroyed first. A test can also reset it and launch
    // again on the same device.
    std::unique_ptr<TavrinApp> app;
};

TEST_F(AppScenario, WithoutAnyConfigurationTheAppSaysItIsNotSetUp) {
    launch();
    auto model = screen();
    EXPECT_EQ(model.main, Layer::notSetUp);
    EXPECT_EQ(model.message, "Configure a valid HTTPS website and rebuild this app.");
    EXPECT_FALSE(model.splash.has_value());
    // White, although the launch colour asset was set to black above.
    EXPECT_EQ(model.background, (Color{255, 255, 255, 255}));

    // "Retry" asks the backend; a usable configuration brings the site without a splash.
    backendAnswers(500, "");
    // A request left from the launch has been failed by now, so the 200 below goes to the one sent
    // by retry().
    app->root().retry();
    backendAnswers(200, shopConfig);
    model = screen();
    EXPECT_EQ(model.main, Layer::session);
    EXPECT_FALSE(model.splash.has_value());
    EXPECT_TRUE(model.sessionTouchable);
    // Without a splash, the session's own loading cover hides the page until it is ready.
    EXPECT_TRUE(model.session->loadingCover);
}

TEST_F(AppScenario, TheBundledSiteOpensBehindTheSplashAndTheOfferFollowsOnce) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    // Set beforehand so that the check after launch() can show that starting the app removes this
    // stored value.
    platform.defaults.setBoolean("webview_local_storage", true);
    launch();
    EXPECT_FALSE(platform.defaults.boolean("webview_local_storage").has_value());
    auto model = screen();
    EXPECT_EQ(model.main, Layer::session);
    ASSERT_TRUE(model.splash.has_value());
    EXPECT_EQ(model.splash->accessibilityLabel, "Opening app");
    // The session already exists under the splash, tab bar included, but takes no touches until
    // the page reports readiness.
    EXPECT_FALSE(model.sessionTouchable);
    ASSERT_EQ(model.session->tabBar.size(), 4u);
    EXPECT_TRUE(model.session->tabBar[0].selected);

    pageLoads("https://shop.example.com/");
    model = screen();
    EXPECT_FALSE(model.splash.has_value());
    EXPECT_TRUE(model.sessionTouchable);
    ASSERT_TRUE(model.notificationOffer.has_value());
    EXPECT_EQ(model.notificationOffer->title, "Stay up to date");
    app->root().answerNotificationOffer(false);  // "Later"
    EXPECT_FALSE(screen().notificationOffer.has_value());
    // Declining is stored too, and the system is not asked for permission. That leaves its
    // permission request for a user who accepts the offer.
    EXPECT_EQ(platform.defaults.boolean("notification_prompted"), true);
    EXPECT_TRUE(platform.notificationCenter.authorizationRequests.empty());

    // Relaunched: never offered again.
    app.reset();
    // The platform outlives the app that was reset, so the new one starts with the defaults the
    // old one wrote, including notification_prompted.
    launch();
    pageLoads("https://shop.example.com/");
    EXPECT_FALSE(screen().notificationOffer.has_value());
}

// Accepting the offer leads to one authorization request and, because userAllows is true, to one
// registration for remote notifications.
TEST_F(AppScenario, AllowingNotificationsAsksTheSystem) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    platform.bundle.setResource("PushClient-Info", "plist", "<plist/>");
    platform.notificationCenter.userAllows = true;
    launch();
    pageLoads("https://shop.example.com/");
    app->root().answerNotificationOffer(true);
    platform.loop.runUntilIdle();
    EXPECT_EQ(platform.notificationCenter.authorizationRequests.size(), 1u);
    EXPECT_EQ(platform.remoteNotifications.registrations, 1);
    EXPECT_FALSE(screen().notificationOffer.has_value());
}

TEST_F(AppScenario, TheSavedConfigurationWinsAndARefreshIsApplied) {
    // The bundled address differs from the saved one, so targetUrl alone tells which of the two
    // configurations was used.
    platform.bundle.setResource("bundled-config", "json",
                                R"({"targetUrl":"https://bundled.example.com"})");
    platform.defaults.setData("native_shell_config_v2", shopConfig);
    launch();
    EXPECT_EQ(app->api().appConfig->targetUrl, "https://shop.example.com");
    ASSERT_EQ(platform.http->exchanges().size(), 1u);  // the refresh at first appearance
    auto refreshed = *AppConfig::decode(shopConfig);
    refreshed.features.screenOrientation = "landscape";
    backendAnswers(200, *refreshed.encode());
    EXPECT_EQ(app->orientation().mask(), 24u);
    EXPECT_EQ(app->delegate().supportedInterfaceOrientations(), 24u);
    // The saved configuration names no orientation, so the launch asks for 2. The refreshed one
    // says landscape and adds 24. The delegate has to report the same mask as the orientation
    // object.
    EXPECT_THAT(platform.scenes.requests(), testing::ElementsAre(2u, 24u));
}

TEST_F(AppScenario, TheSplashGivesWayAfterTwentySecondsWithoutAPage) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    launch();
    // No page event is sent, so the clock alone ends the splash: it is still there at 19,999 ms
    // and gone at 20,000 ms. The loading cover stays, since the page is still not ready.
    platform.loop.advance(19'999ms);
    EXPECT_TRUE(screen().splash.has_value());
    platform.loop.advance(1ms);
    EXPECT_FALSE(screen().splash.has_value());
    EXPECT_TRUE(screen().session->loadingCover);
}

TEST_F(AppScenario, AFailingFirstPageEndsTheSplashWithItsErrorAndReloadsOnReconnection) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    launch();
    backendAnswers(503, "");  // the launch refresh fails: no network
    platform.network.report(PathStatus::unsatisfied);
    platform.loop.runUntilIdle();
    // The failure comes before the navigation commits, so the tab has no page to fall back on.
    // That is why the error panel appears and why reconnecting has to start a fresh load.
    page().startProvisionalNavigation();
    page().failProvisionalNavigation({"NSURLErrorDomain", -1009, "offline"});
    auto model = screen();
    EXPECT_FALSE(model.splash.has_value());
    ASSERT_TRUE(model.session->errorPanel.has_value());
    EXPECT_EQ(model.session->errorPanel->symbol, "wifi.slash");
    // The error panel already tells the user about the connection, so the banner is not shown
    // along with it.
    EXPECT_FALSE(model.session->offlineBanner.has_value());

    auto loadsBefore = page().loads.size();
    platform.network.report(PathStatus::satisfied);
    platform.loop.runUntilIdle();
    EXPECT_EQ(page().loads.size(), loadsBefore + 1);  // nothing was committed: loaded anew
    EXPECT_FALSE(screen().session->errorPanel.has_value());
    // One request came from the launch and was answered with 503; the second was sent on
    // reconnection.
    EXPECT_EQ(platform.http->exchanges().size(), 2u);  // and the configuration refreshed
}

TEST_F(AppScenario, TheOfflineBannerShowsOverAReadyPage) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    launch();
    pageLoads("https://shop.example.com/");
    // A path that still requires a connection counts as offline, just like an unsatisfied one.
    platform.network.report(PathStatus::requiresConnection);
    platform.loop.runUntilIdle();
    EXPECT_EQ(screen().session->offlineBanner, "You're offline. Showing available content.");
    platform.network.report(PathStatus::satisfied);
    platform.loop.runUntilIdle();
    EXPECT_FALSE(screen().session->offlineBanner.has_value());
}

// Turns on biometrics in the bundled configuration. This works from a derived constructor because
// the base constructor launches nothing.
class LockedAppScenario : public AppScenario {
protected:
    LockedAppScenario() {
        auto config = *AppConfig::decode(shopConfig);
        config.features.enableBiometrics = true;
        platform.bundle.setResource("bundled-config", "json", *config.encode());
        platform.auth.setBiometryType(BiometryType::faceID);
    }
};

TEST_F(LockedAppScenario, TheLockShowsAloneThenTheSiteWithoutASplash) {
    launch();
    auto model = screen();
    EXPECT_EQ(model.main, Layer::lock);
    EXPECT_FALSE(model.splash.has_value());
    EXPECT_FALSE(model.session.has_value());
    ASSERT_EQ(platform.auth.evaluations().size(), 1u);  // asked at once

    // A notification tapped while locked, then another: only the later opens after the unlock.
    platform.notificationCenter.tap({{"url", "https://shop.example.com/orders/1"}});
    platform.notificationCenter.tap({{"url", "https://shop.example.com/orders/2"}});
    platform.loop.runUntilIdle();

    platform.auth.succeed();
    platform.loop.runUntilIdle();
    model = screen();
    EXPECT_EQ(model.main, Layer::session);
    EXPECT_FALSE(model.splash.has_value());
    EXPECT_TRUE(model.sessionTouchable);
    EXPECT_TRUE(model.session->loadingCover);
    // Two loads, not three: the tab's first one, then orders/2. The later tap replaced orders/1
    // while the lock was up, so that address was not loaded.
    ASSERT_EQ(page().loads.size(), 2u);
    EXPECT_EQ(page().loads[1].url.text(), "https://shop.example.com/orders/2");
}

TEST_F(LockedAppScenario, TheLockTakesTheRefreshedPrimaryColour) {
    launch();
    EXPECT_EQ(screen().lock->button.background, Color::hex("#112233"));
    auto refreshed = *AppConfig::decode(shopConfig);
    // The shop text has no biometric setting, so it has to be set again, or the refresh would
    // deliver a configuration without the lock.
    refreshed.features.enableBiometrics = true;
    refreshed.primaryColor = "#AA5500";
    backendAnswers(200, *refreshed.encode());
    const auto lock = screen().lock;
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->button.background, Color::hex("#AA5500"));
    EXPECT_EQ(lock->badge.fill, Color::hex("#AA5500"));
    EXPECT_EQ(lock->badge.symbolTint, Color::hex("#AA5500"));
}

TEST_F(LockedAppScenario, TheLockReturnsAfterMoreThanThirtySecondsAway) {
    launch();
    platform.auth.succeed();
    platform.loop.runUntilIdle();
    pageLoads("https://shop.example.com/");
    auto& session = *store().active;

    app->root().setPhase(Phase::active);
    app->root().setPhase(Phase::background);
    // Exactly 30 seconds away does not lock. The second absence lasts 31 seconds and does.
    platform.loop.advance(30s);
    app->root().setPhase(Phase::active);
    EXPECT_EQ(screen().main, Layer::session);

    app->root().setPhase(Phase::background);
    platform.loop.advance(31s);
    app->root().setPhase(Phase::active);
    // The lock is already on screen before the loop runs, so the page is not shown first on
    // return.
    EXPECT_EQ(screen().main, Layer::lock);
    platform.loop.runUntilIdle();
    // One evaluation comes from the launch and one from the return after 31 seconds.
    EXPECT_EQ(platform.auth.evaluations().size(), 2u);
    platform.auth.succeed();
    platform.loop.runUntilIdle();
    EXPECT_EQ(screen().main, Layer::session);
    EXPECT_EQ(*store().active, session);  // the page as it was
    EXPECT_TRUE(session->interactive());
}

// The app is locked again before any page has reported readiness, so that report arrives while the
// session is hidden.
TEST_F(LockedAppScenario, TheHiddenSessionScreenNeitherOffersNorTakesTaps) {
    launch();
    platform.auth.succeed();
    platform.loop.runUntilIdle();
    app->root().setPhase(Phase::active);
    app->root().setPhase(Phase::background);
    platform.loop.advance(31s);
    app->root().setPhase(Phase::active);
    ASSERT_EQ(screen().main, Layer::lock);
    // The session lives on behind the lock, but its screen is null, so callers must check the
    // pointer before using it.
    EXPECT_EQ(app->root().sessionScreen(), nullptr);

    // The page becomes ready behind the lock: no offer over it, and none waiting to ask later.
    pageLoads("https://shop.example.com/");
    EXPECT_FALSE(screen().notificationOffer.has_value());
    // Checked besides the model, because an offer merely held back by the lock would appear after
    // the unlock.
    EXPECT_FALSE(*app->root().offerPush);

    // A refreshed primary colour reaches the lock screen at once.
    platform.loop.advance(1s);
    auto config = *AppConfig::decode(shopConfig);
    config.features.enableBiometrics = true;
    config.primaryColor = "#445566";
    backendAnswers(200, *config.encode());
    ASSERT_TRUE(screen().lock.has_value());
    // "#445566" splits into 0x44, 0x55 and 0x66, with full opacity added.
    EXPECT_EQ(screen().lock->button.background, (Color{0x44, 0x55, 0x66, 255}));

    platform.auth.succeed();
    platform.loop.runUntilIdle();
    EXPECT_EQ(screen().main, Layer::session);
    EXPECT_NE(app->root().sessionScreen(), nullptr);
    EXPECT_TRUE(platform.notificationCenter.authorizationRequests.empty());
}

TEST_F(AppScenario, TapsDuringTheSplashReachNoTab) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    launch();
    ASSERT_TRUE(screen().splash.has_value());
    // A null screen is how taps are kept out during the splash: there is no object to send them
    // to.
    EXPECT_EQ(app->root().sessionScreen(), nullptr);
    const auto selected = *store().selected;
    pageLoads("https://shop.example.com/");
    EXPECT_EQ(*store().selected, selected);
    ASSERT_NE(app->root().sessionScreen(), nullptr);
    app->root().sessionScreen()->tap({"Shop", "shop", "/shop"});
    EXPECT_EQ(*store().selected, "/shop");
}

TEST_F(AppScenario, TabsAreReleasedToSnapshotsAndRestored) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    launch();
    pageLoads("https://shop.example.com/");
    for (const char* path : {"/shop", "/orders", "/account"}) {
        // The label and icon do not match the configured tab. The path is what identifies it, as
        // in store().selected and the snapshot keys.
        app->root().sessionScreen()->tap({path, "x", path});
        pageLoads(std::string("https://shop.example.com") + path);
    }
    EXPECT_EQ(platform.haptics.selectionChanges(), 3u);
    // Visiting three further tabs has made the first one give up its live page for a snapshot,
    // stored under its path.
    EXPECT_EQ(store().snapshots().count("/"), 1u);
    app->root().sessionScreen()->tap({"Home", "home", "/"});
    EXPECT_EQ(page().loads.at(0).url.text(), "https://shop.example.com/");
    // Going back shows the cover while the page loads again, though the tab is already marked as
    // selected.
    EXPECT_TRUE(screen().session->loadingCover);
    auto bar = screen().session->tabBar;
    EXPECT_TRUE(bar[0].selected);
}

TEST_F(AppScenario, LinksFromTheSystemOpenOnlyInsideTheSite) {
    platform.bundle.setResource("bundled-config", "json", shopConfig);
    launch();
    pageLoads("https://shop.example.com/");
    app->root().open(*Url::parse("https://other.example.net/x"));
    app->root().continueBrowsingActivity(std::nullopt);
    app->root().continueBrowsingActivity(Url::parse("https://shop.example.com/account"));
    platform.loop.runUntilIdle();
    // Three links were passed in, but just one load joined the tab's first: the foreign host and
    // the missing address added none.
    ASSERT_EQ(page().loads.size(), 2u);
    EXPECT_EQ(page().loads[1].url.text(), "https://shop.example.com/account");
}

}  // namespace
}  // namespace tavrin
