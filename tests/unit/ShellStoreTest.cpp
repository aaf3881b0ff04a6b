/*
 * Drives a ShellStore against a simulated platform whose clock, event loop and stored defaults are
 * controlled by the test. Each test hands the store a configuration through update(), then selects
 * tabs, navigates or moves the app to the background, and reads the result from the store's
 * observable values. Sessions are built through a recording factory, so a test can count creations
 * and look into the simulated web view behind a session. Work posted to the loop becomes visible
 * after advance() or runUntilIdle(), so checks on navigation must follow one of these. The limits
 * on live sessions, snapshots and time away are tested from the outside, by what survives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/sim/SimPlatform.h"
#include "src/shell/ShellStore.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Pair;

class ShellStoreTest : public testing::Test {
protected:
    // The store member already exists when this body runs, but it has not seen the config: each
    // test may still alter the tabs or the site before its first update(). The home tab "/" is
    // listed last, so a test that lands on it shows that home is found by path and not by
    // position.
    ShellStoreTest() {
        config.features.navigationTabs = {{"A", "a", "/a"},
                                          {"B", "b", "/b"},
                                          {"C", "c", "/c"},
                                          {"D", "d", "/d"},
                                          {"Home", "house", "/"}};
    }

    // Each call gives an independent store over the same loop and defaults. A second call
    // therefore acts as a relaunch of the app: nothing in memory carries over, but the remembered
    // values do.
    std::shared_ptr<ShellStore> makeStore() {
        return ShellStore::create(
            platform.loop, platform.defaults,
            [this, make = platform.sessionFactory(*push)](const AppConfig& c, const Url& url,
                                                          std::optional<InteractionState> state,
                                                          std::optional<ScrollPosition> scroll) {
                // The shared pointer is kept here as well as returned, so a session stays alive
                // for inspection after the store has released it, and created.size() tells how
                // many sessions were ever built.
                created.push_back(make(c, url, std::move(state), std::move(scroll)));
                return created.back();
            });
    }

    // The page of a session loads and reports readiness.
    void ready(const std::shared_ptr<WebSession>& session, const std::string& address) {
        // The cast to a reference throws std::bad_cast if the view is not a simulated one, which
        // fails the test at once. The address must parse, because the optional is dereferenced
        // unchecked.
        auto& view = dynamic_cast<SimWebView&>(*session->webView());
        view.loadPage(*Url::parse(address));
        view.postMessage(R"({"version":1,"type":"ready"})",
                         SimWebEngine::mainFrame("shop.example.com"));
    }
    SimWebView& viewOf(const std::shared_ptr<WebSession>& session) {
        return dynamic_cast<SimWebView&>(*session->webView());
    }
    // Keys come in the order in which sessions() iterates. The expectations below list them sorted
    // by path, so this order says nothing about which tab was used last.
    std::vector<std::string> liveKeys() const {
        std::vector<std::string> keys;
        for (const auto& [key, session] : store->sessions())
            keys.push_back(key);
        return keys;
    }

    // Declaration order matters from here on: makeStore() uses platform and push while the store
    // member is being initialised, and the factory writes to created. In reverse, the store is
    // destroyed before all of them.
    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    std::vector<std::shared_ptr<WebSession>> created;
    AppConfig config{"https://shop.example.com"};
    std::shared_ptr<ShellStore> store = makeStore();
};

TEST_F(ShellStoreTest, TheFirstConfigurationSelectsHomeAndArmsTheLaunchDeadline) {
    EXPECT_TRUE(store->tabs().empty());
    // Home is placed second here, so choosing the first tab in the list would fail the test.
    config.features.navigationTabs = {{"Shop", "bag", "/shop"}, {"Home", "house", "/"}};
    store->update(config);
    EXPECT_TRUE(*store->unlocked);
    EXPECT_EQ(*store->selected, "/");
    ASSERT_TRUE(*store->active);
    // Without a start page the session opens the target address as written, with no slash added.
    EXPECT_EQ((*store->active)->currentURL.get(), "https://shop.example.com");
    EXPECT_TRUE((*store->active)->interactive());
    // No page reports readiness in this test, so the deadline alone ends the launch: 19,999 ms is
    // still too early, and one more millisecond completes the 20 seconds.
    platform.loop.advance(19'999ms);
    EXPECT_FALSE(*store->launchFinished);
    platform.loop.advance(1ms);
    EXPECT_TRUE(*store->launchFinished);
}

TEST_F(ShellStoreTest, ReadinessEndsTheLaunchOnceAndTheDeadlineIsCancelled) {
    int notifications = 0;
    // Subscribing before the first update() makes the counter see the change to true. The
    // subscription object is held in a variable so that it lasts for the whole test.
    auto subscription = store->launchFinished.subscribe([&](bool) { ++notifications; });
    store->update(config);
    ready(*store->active, "https://shop.example.com/");
    EXPECT_TRUE(*store->launchFinished);
    // A second explicit finish and a minute well past the 20 second deadline must both leave the
    // counter at 1.
    store->finishLaunch();
    platform.loop.advance(1min);
    EXPECT_EQ(notifications, 1);
}

TEST_F(ShellStoreTest, HomeAlwaysOpensTheStartPageAndReselectingScrollsToTheTop) {
    config.startUrl = "/a/welcome";
    store->update(config);
    EXPECT_EQ(*store->selected, "/a");  // the longest tab containing the start page
    auto home = *store->active;
    EXPECT_EQ(home->currentURL.get(), "https://shop.example.com/a/welcome");
    auto& view = viewOf(home);
    // The tab is already selected, so this scrolls the existing page: the script tells the page,
    // the content offset moves the native view, and no second session is created.
    store->select("/a");
    EXPECT_THAT(view.evaluatedScripts,
                ElementsAre("window.dispatchEvent(new Event('tavrin:scrollToTop'))"));
    EXPECT_EQ(view.contentOffset, std::make_pair(0.0, 0.0));
    EXPECT_EQ(created.size(), 1u);
    // The key "home" leads to the tab that holds the start page, here "/a". As that tab is active,
    // this counts as another reselection and adds a second script.
    store->select("home");
    EXPECT_EQ(view.evaluatedScripts.size(), 2u);
}

TEST_F(ShellStoreTest, SelectingANamelessKeyDoesNothing) {
    store->update(config);
    auto before = *store->active;
    // "a" is the icon of the first tab and also its path without the slash; neither is accepted as
    // a key.
    for (const char* key : {"/nowhere", "a", ""})
        store->select(key);
    EXPECT_EQ(*store->active, before);
    EXPECT_EQ(created.size(), 1u);
}

// Follows one tab through its whole cycle with three live sessions at most. Selecting "/c" as the
// fourth tab pushes out "/", and "/d" pushes out "/a", each time the one unused for longest.
TEST_F(ShellStoreTest, AFourthTabReleasesTheLeastRecentIntoASnapshotAndComesBackFromIt) {
    store->update(config);  // home is "/"
    store->select("/a");
    auto a = *store->active;
    ready(a, "https://shop.example.com/a");
    viewOf(a).loadPage(*Url::parse("https://shop.example.com/a/item"));
    viewOf(a).postMessage(R"({"version":1,"type":"scrollPosition","payload":{"x":0,"y":420}})",
                          SimWebEngine::mainFrame("shop.example.com"));
    // Taken while the session is still live, to compare with what the snapshot holds after the
    // release.
    const auto history = viewOf(a).interactionState();
    store->select("/b");
    store->select("/c");
    EXPECT_THAT(liveKeys(), ElementsAre("/a", "/b", "/c"));  // "/" was released first
    store->select("/d");
    EXPECT_THAT(liveKeys(), ElementsAre("/b", "/c", "/d"));
    EXPECT_TRUE(viewOf(a).removedFromSuperview);
    ASSERT_EQ(store->snapshots().count("/a"), 1u);
    const auto& snapshot = store->snapshots().at("/a");
    EXPECT_EQ(snapshot.url.text(), "https://shop.example.com/a/item");
    EXPECT_EQ(snapshot.state, history);
    EXPECT_EQ(snapshot.scroll, (ScrollPosition{{"x", 0}, {"y", 420}}));

    // Coming back uses up the snapshot and needs a place among the three, so "/b", now the least
    // recent, has to go.
    store->select("/a");
    EXPECT_THAT(liveKeys(), ElementsAre("/a", "/c", "/d"));
    EXPECT_EQ(store->snapshots().count("/a"), 0u);
    auto rebuilt = *store->active;
    EXPECT_NE(rebuilt, a);
    EXPECT_EQ(viewOf(rebuilt).loads.at(0).url.text(), "https://shop.example.com/a/item");
    // The two entries, "/a" and "/a/item", come from the saved interaction state: the new view
    // itself was asked to load the item page.
    EXPECT_EQ(viewOf(rebuilt).history().size(), 2u);
    // The saved offset is applied by a script in the new page, so the check follows its readiness
    // message. The script ends with the x and y from the snapshot, 0 and 420.
    ready(rebuilt, "https://shop.example.com/a/item");
    EXPECT_THAT(viewOf(rebuilt).evaluatedScripts, ElementsAre(testing::EndsWith("(0,420);")));
}

TEST_F(ShellStoreTest, APageThatLeftTheSiteIsReleasedWithoutASnapshot) {
    store->update(config);
    store->select("/a");
    auto a = *store->active;
    viewOf(a).loadPage(*Url::parse("https://shop.example.com/a"));
    // Setting the address directly stands for a page that has moved to another host. The tab key
    // stays "/a", so the decision about a snapshot must look at the current address.
    a->currentURL = "https://elsewhere.example.net/";
    store->select("/b");
    store->select("/c");
    // The contrast to "/a": this tab was released in the same way while still on the site and did
    // leave a snapshot.
    EXPECT_TRUE(store->snapshots().count("/"));
    store->select("/d");
    EXPECT_FALSE(store->snapshots().count("/a"));
    // With no snapshot to restore, the tab starts again at its own address.
    store->select("/a");
    EXPECT_EQ((*store->active)->currentURL.get(), "https://shop.example.com/a");
}

TEST_F(ShellStoreTest, AtMostFiveSnapshotsAreKept) {
    config.features.navigationTabs.clear();
    // Nine tabs are offered, but ShellTabs::usable keeps the first five distinct paths, so the
    // selections below stop at "/t4".
    for (int i = 0; i < 9; ++i) {
        auto path = "/t" + std::to_string(i);
        config.features.navigationTabs.push_back({path, "i", path});
    }
    store->update(config);
    for (int i = 0; i < 5; ++i)
        store->select("/t" + std::to_string(i));
    EXPECT_EQ(store->sessions().size(), 3u);
    EXPECT_LE(store->snapshots().size(), 5u);
    // The second round starts with "/t2", "/t3" and "/t4" live. Each selection then asks for a tab
    // that has already been released, so every step both restores one session and releases
    // another.
    for (int i = 0; i < 5; ++i)
        store->select("/t" + std::to_string(i));
    EXPECT_LE(store->snapshots().size(), 5u);
    EXPECT_EQ(store->sessions().size(), 3u);
    // The record of use must shrink with the sessions: an entry left behind for a released tab
    // would make this larger than 3.
    EXPECT_EQ(store->usage().size(), 3u);
}

TEST_F(ShellStoreTest, TheRememberedTabAndPageComeBackAfterARelaunch) {
    store->update(config);
    store->select("/b");
    // The page differs from the tab's own address and carries a query, so the test can tell a
    // remembered page from a freshly opened tab.
    ready(*store->active, "https://shop.example.com/b/detail?id=4");
    store->background();
    store->rememberSelection();
    // The site's origin is part of both keys, which keeps the values of different sites apart in
    // the same defaults.
    EXPECT_EQ(platform.defaults.string("native_last_tab_https://shop.example.com"), "/b");
    EXPECT_EQ(platform.defaults.string("native_last_url_https://shop.example.com"),
              "https://shop.example.com/b/detail?id=4");

    // The new store shares only the loop and the defaults with the old one, so the tab and page
    // must come from the stored values.
    auto relaunched = makeStore();
    relaunched->update(config);
    EXPECT_EQ(*relaunched->selected, "/b");
    EXPECT_EQ((*relaunched->active)->currentURL.get(), "https://shop.example.com/b/detail?id=4");
}

TEST_F(ShellStoreTest, RememberedValuesAreUsedOnlyForTheSameSiteInsideIt) {
    struct Case {
        const char* name;
        std::string tab;
        std::string url;
        std::string selected;
        std::string address;
    };
    // The two values are judged separately. A foreign page is dropped while its tab "/b" is kept
    // and opens at its own address; a tab that is gone takes its page with it, although that page
    // is inside the site.
    for (const auto& [name, tab, url, expectedTab, expectedAddress] : {
             Case{"remembered page outside the site", "/b", "https://other.example.net/b", "/b",
                  "https://shop.example.com/b"},
             Case{"tab no longer offered", "/gone", "https://shop.example.com/gone", "/",
                  "https://shop.example.com"},
         }) {
        platform.defaults.setString("native_last_tab_https://shop.example.com", tab);
        platform.defaults.setString("native_last_url_https://shop.example.com", url);
        auto fresh = makeStore();
        fresh->update(config);
        EXPECT_EQ(*fresh->selected, expectedTab) << name;
        EXPECT_EQ((*fresh->active)->currentURL.get(), expectedAddress) << name;
    }
    // Another site's keys are never read.
    platform.defaults.setString("native_last_tab_https://old.example.com", "/b");
    // With this site's tab key removed, a "/b" read from the other site's key would show up as the
    // selection below.
    platform.defaults.remove("native_last_tab_https://shop.example.com");
    auto fresh = makeStore();
    fresh->update(config);
    EXPECT_EQ(*fresh->selected, "/");
}

TEST_F(ShellStoreTest, NothingIsRememberedForAPageOutsideTheSite) {
    store->update(config);
    (*store->active)->currentURL = "https://other.example.net/";
    // Tab "/" is selected and valid, yet even the tab key must stay unset while the page is
    // elsewhere.
    store->rememberSelection();
    EXPECT_FALSE(platform.defaults.string("native_last_tab_https://shop.example.com").has_value());
}

// Covers the pending address from before the first configuration until it is opened. There is a
// single slot: each later call replaces the earlier address, and opening it empties the slot.
TEST_F(ShellStoreTest, DeepLinksWaitForTheUnlockAndOnlyTheLaterIsOpened) {
    config.features.enableBiometrics = true;
    store->navigate("https://shop.example.com/early");  // before any configuration
    store->update(config);
    EXPECT_FALSE(*store->unlocked);
    EXPECT_TRUE(*store->launchFinished);  // the lock screen replaces the splash
    EXPECT_FALSE(*store->active);
    store->navigate("https://shop.example.com/orders/7");
    EXPECT_EQ(store->pendingNavigation(), "https://shop.example.com/orders/7");
    // An overlong address is cut to 4096 characters and still takes the slot, replacing the one
    // before it.
    store->navigate(std::string(5000, 'x'));
    EXPECT_EQ(store->pendingNavigation()->size(), 4096u);
    store->navigate("https://shop.example.com/orders/8");

    // Setting the value stands for a successful unlock. The update() with the unchanged config
    // that follows lets the store create the session it held back.
    store->unlocked = true;
    store->update(*store->config());
    ASSERT_TRUE(*store->active);
    auto& view = viewOf(*store->active);
    platform.loop.runUntilIdle();
    // The first load is the tab's own start, the second the deep link. A third would mean that one
    // of the replaced addresses was opened too.
    ASSERT_EQ(view.loads.size(), 2u);
    EXPECT_EQ(view.loads[1].url.text(), "https://shop.example.com/orders/8");
    EXPECT_FALSE(store->pendingNavigation().has_value());
}

TEST_F(ShellStoreTest, NavigationStaysInTheActiveTabAndInsideTheSite) {
    store->update(config);
    store->select("/a");
    auto& view = viewOf(*store->active);
    // Of the three requests, one leads to a load. The first is resolved against the site and opens
    // in "/a", although a tab "/b" exists; the second is on another host, and the third is no
    // valid reference because of its space.
    store->navigate("/b/item");
    store->navigate("https://other.example.net/");
    store->navigate("a b");
    platform.loop.runUntilIdle();
    EXPECT_EQ(*store->selected, "/a");
    ASSERT_EQ(view.loads.size(), 2u);
    EXPECT_EQ(view.loads[1].url.text(), "https://shop.example.com/b/item");
}

TEST_F(ShellStoreTest, ASiteOfItsOwnCanAskTheShellToNavigate) {
    store->update(config);
    auto& view = viewOf(*store->active);
    view.loadPage(*Url::parse("https://shop.example.com/"));
    // The request comes from the page as a message of the main frame and carries a path, which is
    // resolved against the site before it is loaded.
    view.postMessage(R"({"version":1,"type":"navigate","payload":{"path":"/c/9"}})",
                     SimWebEngine::mainFrame("shop.example.com"));
    platform.loop.runUntilIdle();
    EXPECT_EQ(view.loads.back().url.text(), "https://shop.example.com/c/9");
}

TEST_F(ShellStoreTest, ANewConfigurationKeepsSessionsUnlessTheSiteMoves) {
    store->update(config);
    store->select("/a");
    auto a = *store->active;
    auto recoloured = config;
    recoloured.primaryColor = "#123456";
    // Upper case in the host, the explicit default port 443 and another path still give the same
    // https origin, so the sessions must survive and take over the new config in place.
    recoloured.targetUrl = "https://SHOP.example.com:443/other-path";
    store->update(recoloured);
    EXPECT_EQ(*store->active, a);
    EXPECT_EQ(a->config().primaryColor, "#123456");
    // Two sessions were built before the update, for "/" and "/a"; a third would mean that one had
    // been rebuilt.
    EXPECT_EQ(created.size(), 2u);

    auto moved = config;
    // Another port makes another site. Old sessions are then removed without snapshots, since a
    // snapshot would bring back a page of the former site.
    moved.targetUrl = "https://shop.example.com:8443";
    store->update(moved);
    EXPECT_TRUE(viewOf(a).removedFromSuperview);
    EXPECT_TRUE(store->snapshots().empty());
    EXPECT_EQ(*store->selected, "/");
    EXPECT_EQ((*store->active)->currentURL.get(), "https://shop.example.com:8443");
}

TEST_F(ShellStoreTest, AnUnusableSiteEndsTheLaunchAndSelectsNothing) {
    // Plain http gives no usable site. The launch must still end, or the splash would wait for a
    // page that is never opened.
    config.targetUrl = "http://shop.example.com";
    store->update(config);
    EXPECT_TRUE(*store->launchFinished);
    EXPECT_FALSE(*store->active);
}

TEST_F(ShellStoreTest, TheLockReturnsOnlyAfterMoreThanThirtySecondsAway) {
    config.features.enableBiometrics = true;
    store->update(config);
    store->unlocked = true;
    store->update(*store->config());
    auto session = *store->active;
    // The order of the cases matters: 30 seconds away must leave the store unlocked, so that the
    // second round starts unlocked and 31 seconds can lock it.
    for (auto [away, locked] : {std::pair{30s, false}, std::pair{31s, true}}) {
        store->background();
        // The session stops being interactive as soon as the app goes to the background, before it
        // is known how long it will stay there.
        EXPECT_FALSE(session->interactive());
        platform.loop.advance(away);
        store->foreground();
        EXPECT_EQ(*store->unlocked, !locked) << away.count();
        EXPECT_EQ(session->interactive(), !locked);
    }
    // Switching biometrics off unlocks; switching it on again locks.
    auto off = config;
    // The store is locked at this point, after the 31 second round. The same session becomes
    // interactive again, so a lock hides a session without ending it.
    off.features.enableBiometrics = false;
    store->update(off);
    EXPECT_TRUE(*store->unlocked);
    EXPECT_TRUE(session->interactive());
    store->update(config);
    EXPECT_FALSE(*store->unlocked);
    EXPECT_FALSE(session->interactive());
}

TEST_F(ShellStoreTest, OnlyTheActiveSessionIsInteractive) {
    store->update(config);
    store->select("/a");
    auto a = *store->active;
    store->select("/b");
    EXPECT_FALSE(a->interactive());
    EXPECT_TRUE((*store->active)->interactive());
    // Applying the same config again passes over all live sessions and must not make the hidden
    // ones interactive.
    store->update(config);
    EXPECT_FALSE(a->interactive());
    EXPECT_TRUE((*store->active)->interactive());
}

TEST_F(ShellStoreTest, RetryAfterTheWebProcessEndedRestoresEveryTabItTookDown) {
    store->update(config);
    ready(*store->active, "https://shop.example.com/");
    auto home = *store->active;
    store->select("/a");
    auto a = *store->active;
    ready(a, "https://shop.example.com/a");
    store->select("/b");
    auto b = *store->active;
    ready(b, "https://shop.example.com/b");
    // The shared web process ends under two tabs; the third has failed for another reason.
    viewOf(b).failNavigation({WebError::urlLoadingDomain, -1001, "timed out"});
    // Both crashes happen while "/b" is active, so the tabs are hidden when they fail. Selecting
    // "/a" afterwards makes a crashed tab the one on which Retry is pressed.
    viewOf(home).crash();
    viewOf(a).crash();
    store->select("/a");

    store->retry();
    // The count is exactly 1, so selecting the crashed tab did not reload it already; Retry did.
    EXPECT_EQ(viewOf(a).reloads, 1);
    EXPECT_EQ(viewOf(home).reloads, 1);
    EXPECT_FALSE(a->error->has_value());
    EXPECT_FALSE(home->error->has_value());
    EXPECT_EQ(viewOf(b).reloads, 0) << "a tab that failed otherwise waits for its own Retry";
    EXPECT_TRUE(b->error->has_value());

    // A Retry of any other error reloads its own tab only.
    viewOf(home).crash();
    // Now the active tab is the one with the timeout. Its Retry reloads "/b" alone, and home keeps
    // both its new error and its count of 1.
    store->select("/b");
    store->retry();
    EXPECT_EQ(viewOf(b).reloads, 1);
    EXPECT_EQ(viewOf(home).reloads, 1);
    EXPECT_TRUE(home->error->has_value());
}

TEST_F(ShellStoreTest, CallbacksAfterTheStoreIsGoneDoNothing) {
    store->update(config);
    auto session = *store->active;
    // The local pointer and the created list keep the session alive beyond its store. The launch
    // deadline on the loop and the page's messages can then still fire, and neither may touch the
    // destroyed store.
    store.reset();
    platform.loop.advance(1min);
    ready(session, "https://shop.example.com/");
    // There is no value to compare: the test passes if the calls above return without a crash.
    SUCCEED();
}

}  // namespace
}  // namespace tavrin
