/*
 * Checks how ShellTabs turns a configuration into tabs: which entries are usable, which address
 * the shell starts at, and which tab counts as home. The functions are called statically on
 * configs built by site(), so no store, session or platform is needed. Expected addresses are
 * compared as text, which also pins down details such as a missing slash.
 */
#include <gtest/gtest.h>

#include "src/shell/ShellTabs.h"

namespace tavrin {
namespace {

// Each label is "L" plus the path, so a test can tell from a label which entry was kept.
AppConfig site(std::vector<std::string> paths, std::optional<std::string> startUrl = std::nullopt,
               std::string targetUrl = "https://example.com") {
    AppConfig config(std::move(targetUrl));
    config.startUrl = std::move(startUrl);
    for (auto& path : paths)
        config.features.navigationTabs.push_back({"L" + path, "icon", path});
    return config;
}

// Reduces tabs to their paths in order, since most expectations concern which entries remain and
// in what sequence.
std::vector<std::string> paths(const std::vector<NavigationTab>& tabs) {
    std::vector<std::string> result;
    for (const auto& tab : tabs)
        result.push_back(tab.path);
    return result;
}

TEST(ShellTabs, KeepsTheFirstFiveDistinctPathsInsideTheSite) {
    // Of six entries two remain: the second "/a" is a duplicate, and the others have a foreign
    // host, plain http or no web address. The duplicate gets its own label below, to show which of
    // the two is kept.
    auto config =
        site({"/a", "/b", "/a", "https://other.com/c", "http://example.com/d", "mailto:x@y.z"});
    config.features.navigationTabs[2].label = "another label";
    auto tabs = ShellTabs::usable(config);
    EXPECT_EQ(paths(tabs), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(tabs[0].label, "L/a");  // the first of a path wins

    EXPECT_EQ(paths(ShellTabs::usable(site({"/1", "/2", "/3", "/4", "/5", "/6", "/7"}))),
              (std::vector<std::string>{"/1", "/2", "/3", "/4", "/5"}));
    // Paths are compared as written: "/a" and "a" are two tabs.
    EXPECT_EQ(paths(ShellTabs::usable(site({"/a", "a", "https://example.com/a"}))),
              (std::vector<std::string>{"/a", "a", "https://example.com/a"}));
}

TEST(ShellTabs, ASiteWithoutASecureAddressHasNoTabsAndNoRoot) {
    // The three targets fail in different ways: not https, empty, and unparsable. With no tab to
    // point at, home() falls back to the key "home".
    for (const char* target : {"http://example.com", "", "not an address"}) {
        auto config = site({"/a", "/b"}, std::nullopt, target);
        EXPECT_TRUE(ShellTabs::usable(config).empty()) << target;
        EXPECT_FALSE(ShellTabs::rootAddress(config).has_value()) << target;
        EXPECT_EQ(ShellTabs::home(config), "home") << target;
    }
}

TEST(ShellTabs, RootAddressIsTheStartPageElseTheSite) {
    struct Case {
        std::optional<std::string> startUrl;
        std::string targetUrl;
        std::string root;
    };
    // A start page is resolved like a link on the target: "welcome" against "/app/" gives
    // "/app/welcome", while "/shop/item" replaces the whole path. A start page on another host or
    // one that does not parse is ignored, and the target is used as written.
    for (const auto& [startUrl, targetUrl, root] : {
             Case{std::nullopt, "https://example.com/app", "https://example.com/app"},
             Case{"/shop/item", "https://example.com/app", "https://example.com/shop/item"},
             Case{"welcome", "https://example.com/app/", "https://example.com/app/welcome"},
             Case{"https://other.com/", "https://example.com/app", "https://example.com/app"},
             Case{"not a url", "https://example.com/", "https://example.com/"},
         }) {
        auto address = ShellTabs::rootAddress(site({}, startUrl, targetUrl));
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->text(), root);
    }
}

TEST(ShellTabs, HomeIsTheLongestTabContainingTheStartPage) {
    struct Case {
        std::vector<std::string> tabs;
        std::optional<std::string> startUrl;
        std::string home;
    };
    // Containment goes by whole segments, and a closing slash adds no length: "shop/" and "/shop"
    // tie, and "/shop/item/" contains "/shop/item". With no start page the site's root is looked
    // up, which "/" matches but "/a" and "/b" do not.
    for (const auto& [tabs, startUrl, home] : {
             Case{{"/", "/shop"}, std::nullopt, "/"},
             Case{{"/", "/shop"}, "/shop/item", "/shop"},
             Case{{"/shop", "/"}, "/shop/item", "/shop"},
             Case{{"/shop", "/shop/item/"}, "/shop/item", "/shop/item/"},
             Case{{"/", "/shop"}, "/account", "home"},  // "/" contains only the root itself
             Case{{"/a", "/b"}, std::nullopt, "home"},
             Case{{"/shop"}, "/shopping", "home"},              // a prefix must end at a segment
             Case{{"shop/", "/shop"}, "/shop", "shop/"},        // equally long: the earliest wins
             Case{{"/", "/orders"}, "/#/orders/7", "/orders"},  // hash routes count
             Case{{}, std::nullopt, "home"},
         }) {
        EXPECT_EQ(ShellTabs::home(site(tabs, startUrl)), home) << startUrl.value_or("(none)");
    }
}

}  // namespace
}  // namespace tavrin
