// Snapshots of released sessions: their five-entry bound across configurations of one site, and
// their end when the site moves.
#include <gmock/gmock.h>

#include "tests/unit/ShellStoreFixture.h"

namespace tavrin {
namespace {

class ShellStoreSnapshotsTest : public test::ShellStoreFixture {
protected:
    // Selects each tab in turn; after every selection the snapshots number the releases so far,
    // up to five.
    void selectEachExpectingTheBound(const std::vector<NavigationTab>& tabs, int& releases) {
        for (const auto& tab : tabs) {
            const bool wasLive = store->sessions().count(tab.path) > 0;
            const auto liveBefore = store->sessions().size();
            store->select(tab.path);
            if (!wasLive && liveBefore == ShellStore::maximumLiveSessions)
                ++releases;
            EXPECT_EQ(store->sessions().size(),
                      std::min<std::size_t>(liveBefore + (wasLive ? 0 : 1),
                                            ShellStore::maximumLiveSessions))
                << tab.path;
            EXPECT_EQ(store->snapshots().size(), static_cast<std::size_t>(std::min(releases, 5)))
                << tab.path;
        }
    }
};

TEST_F(ShellStoreSnapshotsTest, AtMostFiveSnapshotsWhileTheTabsChangeBetweenConfigurations) {
    int releases = 0;
    config.features.navigationTabs = numberedTabs("t", 5);
    store->update(config);  // selects home: no tab holds "/", so the key is "home"
    selectEachExpectingTheBound(config.features.navigationTabs, releases);
    ASSERT_EQ(store->snapshots().size(), 3u);

    // Same site, other tabs: the live sessions and their snapshots stay, the bound still holds.
    for (const auto& [prefix, count] : {std::pair{"u", 5}, std::pair{"v", 4}, std::pair{"w", 6}}) {
        auto next = config;
        next.features.navigationTabs = numberedTabs(prefix, count);
        const auto snapshotsBefore = store->snapshots().size();
        const auto liveBefore = store->sessions().size();
        store->update(next);
        EXPECT_EQ(store->snapshots().size(), snapshotsBefore) << prefix;
        EXPECT_EQ(store->sessions().size(), liveBefore) << prefix;
        auto usable = store->tabs();
        selectEachExpectingTheBound(usable, releases);
    }
    EXPECT_GE(releases, 12);
    EXPECT_EQ(store->snapshots().size(), 5u);
}

TEST_F(ShellStoreSnapshotsTest, SnapshotsEndWhenTheSiteMovesToAnotherHostOrPort) {
    struct Case {
        const char* name;
        const char* targetUrl;
        bool moved;
    };
    for (const auto& [name, targetUrl, moved] : {
             Case{"another path", "https://shop.example.com/shop", false},
             Case{"same host written otherwise", "https://SHOP.example.com:443", false},
             Case{"another host", "https://store.example.com", true},
             Case{"another port", "https://shop.example.com:8443", true},
             Case{"a subdomain", "https://m.shop.example.com", true},
         }) {
        created.clear();
        store = makeStore();
        config = AppConfig(site);
        config.features.navigationTabs = numberedTabs("t", 5);
        store->update(config);
        for (const auto& tab : config.features.navigationTabs)
            store->select(tab.path);
        ASSERT_EQ(store->snapshots().size(), 3u) << name;  // home, /t0, /t1
        const auto before = created.size();

        auto next = config;
        next.targetUrl = targetUrl;
        store->update(next);
        if (moved) {
            EXPECT_TRUE(store->snapshots().empty()) << name;
            // Every session goes, and the new site starts at its home page.
            for (std::size_t i = 0; i < before; ++i)
                EXPECT_TRUE(viewOf(created[i]).removedFromSuperview) << name;
            ASSERT_TRUE(*store->active) << name;
            EXPECT_EQ(activeAddress(), NavigationPolicy(targetUrl).base()->text()) << name;
            // A tab selected again starts afresh on the new site, not from an old snapshot.
            store->select("/t0");
            EXPECT_EQ(activeAddress(), NavigationPolicy(targetUrl).resolve("/t0")->text()) << name;
        } else {
            EXPECT_EQ(store->snapshots().size(), 3u) << name;
            EXPECT_THAT(store->usage(), testing::ElementsAre("/t2", "/t3", "/t4")) << name;
            store->select("/t0");
            EXPECT_EQ(activeAddress(), "https://shop.example.com/t0") << name;
            EXPECT_EQ(store->snapshots().count("/t0"), 0u) << name;  // rebuilt from it
        }
    }
}

}  // namespace
}  // namespace tavrin
