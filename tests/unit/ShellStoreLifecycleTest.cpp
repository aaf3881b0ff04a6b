// The shell store across launch, configuration changes and the trips to the background: the
// remembered page, the launch deadline, configurations reaching every session, the lock timer,
// the tab cap and the pending deep link.
#include <gmock/gmock.h>

#include "src/shell/ShellTabs.h"
#include "tests/unit/ShellStoreFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;

class ShellStoreLifecycleTest : public test::ShellStoreFixture {
protected:
    ShellStoreLifecycleTest() {
        config.features.navigationTabs = {{"Home", "house", "/"},
                                          {"A", "a", "/a"},
                                          {"B", "b", "/b"},
                                          {"C", "c", "/c"},
                                          {"D", "d", "/d"}};
    }

    void remember(const std::string& targetUrl, const std::string& tab, const std::string& url) {
        platform.defaults.setString("native_last_tab_" + targetUrl, tab);
        platform.defaults.setString("native_last_url_" + targetUrl, url);
    }
};

TEST_F(ShellStoreLifecycleTest, TheRememberedPageIsUsedOnlyAtTheFirstSelection) {
    remember(site, "/b", "https://shop.example.com/b/detail?id=4");
    store->update(config);
    EXPECT_EQ(*store->selected, "/b");
    EXPECT_EQ(activeAddress(), "https://shop.example.com/b/detail?id=4");

    // The tab's page leaves the site, so its release keeps no snapshot; selected again later, it
    // starts at the tab's own address, not at the remembered page.
    auto b = *store->active;
    b->currentURL = "https://elsewhere.example.net/";
    for (const char* key : {"/a", "/c", "/d"})
        store->select(key);
    ASSERT_EQ(store->sessions().count("/b"), 0u);
    ASSERT_EQ(store->snapshots().count("/b"), 0u);
    store->select("/b");
    EXPECT_EQ(activeAddress(), "https://shop.example.com/b");

    // A new configuration of the same site selects nothing anew.
    store->update(config);
    EXPECT_EQ(activeAddress(), "https://shop.example.com/b");
}

TEST_F(ShellStoreLifecycleTest, TheRememberedPageOfTheNewSiteIsUsedAfterTheSiteChanges) {
    remember(site, "/a", "https://shop.example.com/a/old");
    remember("https://store.example.com", "/c", "https://store.example.com/c/basket");
    store->update(config);
    EXPECT_EQ(activeAddress(), "https://shop.example.com/a/old");

    auto moved = config;
    moved.targetUrl = "https://store.example.com";
    store->update(moved);
    EXPECT_EQ(*store->selected, "/c");
    EXPECT_EQ(activeAddress(), "https://store.example.com/c/basket");

    // Back on the first site: its own remembered page, at its first selection only.
    store->update(config);
    EXPECT_EQ(*store->selected, "/a");
    EXPECT_EQ(activeAddress(), "https://shop.example.com/a/old");
    store->select("/c");
    EXPECT_EQ(activeAddress(), "https://shop.example.com/c");
}

TEST_F(ShellStoreLifecycleTest, LaterSelectionsDoNotPostponeTheLaunchDeadline) {
    store->update(config);
    platform.loop.advance(15s);
    store->select("/a");
    platform.loop.advance(4s);
    store->select("/b");
    store->select("/a");
    EXPECT_FALSE(*store->launchFinished);
    platform.loop.advance(999ms);
    EXPECT_FALSE(*store->launchFinished);
    platform.loop.advance(1ms);  // 20 s after the first selection
    EXPECT_TRUE(*store->launchFinished);
}

TEST_F(ShellStoreLifecycleTest, ANewConfigurationReachesEveryLiveSession) {
    config.features.enableLocation = true;
    store->update(config);
    for (const char* key : {"/a", "/b"})
        store->select(key);
    ASSERT_EQ(store->sessions().size(), 3u);

    auto next = config;
    next.primaryColor = "#123456";
    next.features.enableLocation = false;
    next.features.hiddenNavPaths = {"/checkout"};
    store->update(next);
    for (const auto& [key, session] : store->sessions()) {
        EXPECT_EQ(session->config(), next) << key;
        EXPECT_EQ(session->interactive(), session == *store->active) << key;
    }

    // A background tab whose location switch went off answers its page at once.
    auto home = store->sessions().at("/");
    ready(home, "https://shop.example.com/");
    viewOf(home).postMessage(R"({"version":1,"type":"location","payload":{"id":5}})",
                             SimWebEngine::mainFrame("shop.example.com"));
    home->setInteractive(true);
    viewOf(home).postMessage(R"({"version":1,"type":"location","payload":{"id":6}})",
                             SimWebEngine::mainFrame("shop.example.com"));
    EXPECT_THAT(
        viewOf(home).evaluatedScripts,
        testing::ElementsAre(testing::HasSubstr("__tavrinLocationReply(6,{error:{code:1,")));
}

TEST_F(ShellStoreLifecycleTest, TheTimeAwayIsForgottenOnReturningToTheForeground) {
    config.features.enableBiometrics = true;
    store->update(config);
    store->unlocked = true;
    store->update(*store->config());
    auto session = *store->active;

    store->background();
    platform.loop.advance(10s);
    store->foreground();
    ASSERT_TRUE(*store->unlocked);

    // Long in front, then a foreground event with no trip to the background (an interruption
    // that only made the app inactive): the lock does not come back.
    platform.loop.advance(10min);
    store->foreground();
    EXPECT_TRUE(*store->unlocked);
    EXPECT_TRUE(session->interactive());

    // A real trip away of more than 30 seconds still locks.
    store->background();
    platform.loop.advance(31s);
    store->foreground();
    EXPECT_FALSE(*store->unlocked);
}

TEST_F(ShellStoreLifecycleTest, TheFiveTabCapCountsOnlyUsableDistinctTabs) {
    config.features.navigationTabs = {
        {"Outside", "x", "https://other.example.net/a"},
        {"Insecure", "x", "http://shop.example.com/b"},
        {"A", "a", "/a"},
        {"A again", "a", "/a"},
        {"Spaces", "x", "a b"},
        {"B", "b", "/b"},
        {"B again", "b", "/b"},
        {"C", "c", "/c"},
        {"D", "d", "https://shop.example.com/d"},
        {"E", "e", "/e"},
        {"F", "f", "/f"},
    };
    store->update(config);
    std::vector<std::string> paths;
    for (const auto& tab : store->tabs())
        paths.push_back(tab.label + " " + tab.path);
    EXPECT_THAT(paths, testing::ElementsAre("A /a", "B /b", "C /c", "D https://shop.example.com/d",
                                            "E /e"));
    store->select("/e");
    EXPECT_EQ(*store->selected, "/e");
    store->select("/f");  // the sixth usable tab is not offered
    EXPECT_EQ(*store->selected, "/e");
}

TEST_F(ShellStoreLifecycleTest, APendingDeepLinkIsCutToCharactersNotBytes) {
    const std::string prefix = "https://shop.example.com/";
    // "e" with a combining acute accent: one character of three bytes and two code points.
    std::string accented;
    for (int i = 0; i < 5000; ++i)
        accented += "e\xCC\x81";
    struct Case {
        const char* name;
        std::string address;
        std::string pending;
    };
    std::string expectedAccented = prefix;
    for (std::size_t i = prefix.size(); i < ShellStore::pendingNavigationLimit; ++i)
        expectedAccented += "e\xCC\x81";
    std::string emoji = prefix;
    for (int i = 0; i < 5000; ++i)
        emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // a thumb with a skin tone: one character
    std::string expectedEmoji = prefix;
    for (std::size_t i = prefix.size(); i < ShellStore::pendingNavigationLimit; ++i)
        expectedEmoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string exact = prefix + std::string(4096 - prefix.size(), 'x');
    for (const auto& [name, address, pending] : {
             Case{"combining marks", prefix + accented, expectedAccented},
             Case{"emoji sequences", emoji, expectedEmoji},
             Case{"exactly at the limit", exact, exact},
             Case{"short", prefix + "orders/7", prefix + "orders/7"},
         }) {
        store->navigate(address);  // no configuration yet: kept for later
        ASSERT_TRUE(store->pendingNavigation().has_value()) << name;
        EXPECT_EQ(*store->pendingNavigation(), pending) << name;
    }
}

}  // namespace
}  // namespace tavrin
