/*
 * Checks what a session's screen shows and does: the icon and hidden-path rules as plain
 * functions, then the view model computed from session, store, configuration and connectivity,
 * then a live screen's taps and effects. The model is a snapshot, so the tests change the
 * simulated page or the configuration and ask for it again. A live screen reacts to changes that
 * come after its construction, so it is built before the page becomes ready or crashes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/sim/SimPlatform.h"
#include "src/views/Contrast.h"
#include "src/views/SessionScreen.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

TEST(SessionScreen, IconKeywordsMapToSymbolsInAnyLetterCase) {
    struct Case {
        const char* icon;
        const char* symbol;
    };
    // Keywords are compared without regard to letter case but are not trimmed, and several share
    // one symbol. An unknown keyword falls back to circle, and so do the empty string and a dotted
    // name such as star.fill.
    for (auto [icon, symbol] : {Case{"home", "house"},
                                Case{"Home", "house"},
                                Case{"HOUSE", "house"},
                                Case{"CART", "cart"},
                                Case{"shopping_cart", "cart"},
                                Case{"bag", "cart"},
                                Case{"profile", "person"},
                                Case{"User", "person"},
                                Case{"storefront", "storefront"},
                                Case{"inventory", "shippingbox"},
                                Case{"grid_view", "square.grid.2x2"},
                                Case{"favorite", "heart"},
                                Case{"Settings", "gearshape"},
                                Case{"search", "magnifyingglass"},
                                Case{"bell", "bell"},
                                Case{"article", "newspaper"},
                                Case{"location", "map"},
                                Case{" home", "circle"},
                                Case{"star.fill", "circle"},
                                Case{"", "circle"},
                                Case{"HÖME", "circle"}}) {
        EXPECT_EQ(SessionScreen::symbol(icon), symbol) << icon;
    }
}

TEST(SessionScreen, HiddenPathsHideTheBarOnThePathAndBelowIt) {
    struct Case {
        const char* currentURL;
        std::vector<std::string> hidden;
        bool hiddenBar;
    };
    // An entry matches whole path segments: /checkout covers /checkout/pay but not /checkouts. The
    // entry / covers just the root, not /a below it, and an empty entry does not hide /a either. A
    // route in the fragment takes the path's place: #/cart/1 matches cart/ in spite of the missing
    // leading slash, while /cart#/home is judged as /home.
    for (const auto& [current, hidden, expected] : {
             Case{"https://s.example/checkout", {"/checkout"}, true},
             Case{"https://s.example/checkout/", {"/checkout"}, true},
             Case{"https://s.example/checkout/pay", {"/checkout"}, true},
             Case{"https://s.example/checkouts", {"/checkout"}, false},
             Case{"https://s.example/check", {"/checkout"}, false},
             Case{"https://s.example/", {"/"}, true},
             Case{"https://s.example", {"/"}, true},
             Case{"https://s.example/a", {"/"}, false},
             Case{"https://s.example/a", {""}, false},
             Case{"https://s.example/#/cart/1", {"cart/"}, true},
             Case{"https://s.example/cart#/home", {"/cart"}, false},
         }) {
        EXPECT_EQ(SessionScreen::navigationHidden(current, hidden), expected) << current;
    }
}

class SessionScreenModelTest : public testing::Test {
protected:
    // The session can be read only after the update, which is what makes the store select one.
    SessionScreenModelTest() {
        config.primaryColor = "#112233";
        config.features.showBottomNav = true;
        config.features.navigationTabs = {{"Home", "home", "/"}, {"Shop", "shop", "/shop"}};
        store->update(config);
        session = *store->active;
    }

    // Passes the fixture's config as it is at each call, so a test can change a feature or a
    // colour and ask again without updating the store.
    SessionScreen::Model model(bool online = true) {
        return SessionScreen::model(*session, *store, config, online);
    }
    SimWebView& view() { return dynamic_cast<SimWebView&>(*session->webView()); }
    void ready() {
        view().loadPage(*Url::parse("https://shop.example.com/"));
        view().postMessage(R"({"version":1,"type":"ready"})",
                           SimWebEngine::mainFrame("shop.example.com"));
    }

    // Declaration order matters: push and store are built from platform, and members are destroyed
    // in reverse, so platform outlives the members below it.
    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    AppConfig config{"https://shop.example.com"};
    std::shared_ptr<ShellStore> store =
        ShellStore::create(platform.loop, platform.defaults, platform.sessionFactory(*push));
    std::shared_ptr<WebSession> session;
};

TEST_F(SessionScreenModelTest, LayersFollowTheSessionsState) {
    // First load while the launch runs: the splash covers it; no cover, bar or banner of its own.
    auto launching = model(false);
    EXPECT_FALSE(launching.loadingCover || launching.progressBar || launching.errorPanel ||
                 launching.offlineBanner);
    store->finishLaunch();
    EXPECT_TRUE(model().loadingCover);
    ready();
    auto readyModel = model();
    EXPECT_FALSE(readyModel.loadingCover || readyModel.progressBar || readyModel.errorPanel);
    view().startProvisionalNavigation();
    view().setProgress(0.3);
    platform.loop.runUntilIdle();
    EXPECT_EQ(model().progressBar, 0.3);
    EXPECT_EQ(model(false).offlineBanner, "You're offline. Showing available content.");
    view().failProvisionalNavigation({"NSURLErrorDomain", -1009, "offline"});
    auto failed = model(false);
    ASSERT_TRUE(failed.errorPanel.has_value());
    EXPECT_EQ(failed.errorPanel->symbol, "wifi.slash");
    EXPECT_EQ(failed.errorPanel->text,
              "This page could not be loaded. Check your connection and try again.");
    EXPECT_EQ(failed.errorPanel->retryTitle, "Retry");
    EXPECT_TRUE(failed.offlineBanner.has_value());  // it was ready before
    EXPECT_FALSE(failed.progressBar.has_value());
    // The same failure gives another symbol once online is true, so the symbol follows the
    // connectivity argument and not the error code.
    EXPECT_EQ(model(true).errorPanel->symbol, "exclamationmark.triangle");
}

TEST_F(SessionScreenModelTest, APageThatNeverBecameReadyShowsNoOfflineBanner) {
    view().failProvisionalNavigation({"NSURLErrorDomain", -1009, "offline"});
    auto failed = model(false);
    EXPECT_EQ(failed.errorPanel->symbol, "wifi.slash");
    // Being offline is not enough for the banner, which speaks of available content: the session
    // must have been ready once, as in the test above.
    EXPECT_FALSE(failed.offlineBanner.has_value());
}

TEST_F(SessionScreenModelTest, TheTabBarMarksTheSelectedTab) {
    auto bar = model().tabBar;
    ASSERT_EQ(bar.size(), 2u);
    // The id joins label and path: "Home" and "/" give "Home/".
    EXPECT_EQ(bar[0].id, "Home/");
    EXPECT_TRUE(bar[0].selected);
    EXPECT_EQ(bar[0].tint, SessionScreen::LabelTint::primary);
    EXPECT_EQ(bar[1].symbol, "storefront");
    EXPECT_FALSE(bar[1].selected);
    EXPECT_EQ(bar[1].tint, SessionScreen::LabelTint::secondaryLabel);

    config.features.showBottomNav = false;
    EXPECT_FALSE(model().tabBarShown);
    config.features.showBottomNav = true;
    // The bar is switched on again first, so this second false can come only from the hidden path:
    // the session is at the root, which the entry / covers.
    config.features.hiddenNavPaths = {"/"};
    EXPECT_FALSE(model().tabBarShown);
}

// Whatever the configured colours and the system's style, what the screen draws on them stands
// out: text and symbols 4.5:1, the selected tab, the spinner and button labels 3:1.
TEST_F(SessionScreenModelTest, ColoursDrawnOnTheConfiguredOnesAreReadable) {
    struct Case {
        const char* primary;
        const char* secondary;
    };
    // Some pairs cannot be used as configured. By the usual WCAG formula #FFEB3B against white is
    // about 1.2:1, so neither that primary as accent nor a white label on it reaches 3:1, and the
    // model has to choose other colours. #111111 on #000000, at about 1.1:1, forces the same
    // choice for the accent on a dark background.
    for (const auto& [primary, secondary] :
         {Case{"#112233", "#FFFFFF"}, Case{"#0F9B9B", "#F2F2F7"}, Case{"#FFEB3B", "#FFFFFF"},
          Case{"#0A84FF", "#1C1C1E"}, Case{"#111111", "#000000"}, Case{"#AA3300", "#8E8E93"}}) {
        config.primaryColor = primary;
        config.secondaryColor = secondary;
        const auto shown = model();
        const auto background = Color::hex(secondary);
        EXPECT_GE(Contrast::ratio(shown.foreground, background), Contrast::text) << secondary;
        EXPECT_GE(Contrast::ratio(shown.secondaryForeground, background), Contrast::text)
            << secondary;
        EXPECT_GE(Contrast::ratio(shown.accent, background), Contrast::largeText) << primary;
        EXPECT_GE(Contrast::ratio(shown.onPrimary, Color::hex(primary)), Contrast::largeText)
            << primary;
    }
    // The configured primary and the usual white label stay where they stand out.
    config.primaryColor = "#112233";
    config.secondaryColor = "#FFFFFF";
    // #112233 and white are about 16:1 apart, so the accent and the label both pass unchanged.
    EXPECT_EQ(model().accent, Color::hex("#112233"));
    EXPECT_EQ(model().onPrimary, Contrast::white);
    EXPECT_EQ(model().secondaryForeground, (Color{0, 0, 0, 153}));
}

TEST_F(SessionScreenModelTest, TapsGiveAHapticAndScrollToTopOrSelect) {
    SessionScreen screen(session, store, config, platform.haptics, platform.defaults, [] {});
    screen.tap({"Home", "home", "/"});
    EXPECT_EQ(platform.haptics.selectionChanges(), 1u);
    EXPECT_THAT(view().evaluatedScripts,
                testing::ElementsAre("window.dispatchEvent(new Event('tavrin:scrollToTop'))"));
    EXPECT_EQ(view().contentOffset, std::make_pair(0.0, 0.0));
    screen.tap({"Shop", "shop", "/shop"});
    EXPECT_EQ(platform.haptics.selectionChanges(), 2u);
    EXPECT_EQ(*store->selected, "/shop");
    // The session member still holds the Home session, so this shows that choosing Shop sent the
    // Home page no second scroll event.
    EXPECT_EQ(view().evaluatedScripts.size(), 1u);
}

TEST_F(SessionScreenModelTest, ReadinessEndsTheLaunchAndOffersNotificationsOnce) {
    config.features.enablePushNotifications = true;
    int offers = 0;
    // Built before ready() so that the screen sees the change to ready, which both ends the launch
    // and makes the offer.
    SessionScreen screen(session, store, config, platform.haptics, platform.defaults,
                         [&] { ++offers; });
    ready();
    EXPECT_TRUE(*store->launchFinished);
    EXPECT_EQ(offers, 1);
    // Later readiness of the same session is no change; a screen built for a ready page raises
    // nothing either.
    SessionScreen again(session, store, config, platform.haptics, platform.defaults,
                        [&] { ++offers; });
    ready();
    EXPECT_EQ(offers, 1);
}

TEST_F(SessionScreenModelTest, NoOfferOnceAnsweredOrWithPushOff) {
    // Each round leaves one obstacle: first the question is already answered while push is on,
    // then push is off with nothing answered.
    for (bool prompted : {true, false}) {
        // A new store gives a session that has not been ready yet. With a session that was ready
        // before, readiness would be no change and the count would stay 0 for the wrong reason.
        auto fresh =
            ShellStore::create(platform.loop, platform.defaults, platform.sessionFactory(*push));
        config.features.enablePushNotifications = prompted;  // answered already, or push off
        platform.defaults.setBoolean("notification_prompted", prompted);
        fresh->update(config);
        session = *fresh->active;
        int offers = 0;
        SessionScreen screen(session, fresh, config, platform.haptics, platform.defaults,
                             [&] { ++offers; });
        ready();
        EXPECT_EQ(offers, 0) << prompted;
    }
}

TEST_F(SessionScreenModelTest, AnErrorEndsTheLaunch) {
    SessionScreen screen(session, store, config, platform.haptics, platform.defaults, [] {});
    // Neither ready() nor finishLaunch() runs here, so the crash alone has to end the launch.
    view().crash();
    EXPECT_TRUE(*store->launchFinished);
}

}  // namespace
}  // namespace tavrin
