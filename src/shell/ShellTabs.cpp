/*
 * Works out from a configuration alone which navigation tabs can be shown and which of them the
 * start page belongs to. The last function builds on the other two: it takes the path of the root
 * address and picks the usable tab that contains it.
 */
#include "src/shell/ShellTabs.h"

#include <algorithm>

#include "src/base/Text.h"
#include "src/shell/NavigationPolicy.h"

namespace tavrin::ShellTabs {

std::vector<NavigationTab> usable(const AppConfig& config) {
    NavigationPolicy policy(config.targetUrl);
    std::vector<NavigationTab> tabs;
    for (const auto& tab : config.features.navigationTabs) {
        // The limit counts kept tabs, so a rejected or repeated one does not use up a place.
        if (tabs.size() == maximumTabs)
            break;
        if (!policy.resolve(tab.path))
            continue;
        bool duplicate = std::any_of(tabs.begin(), tabs.end(), [&tab](const NavigationTab& kept) {
            return kept.path == tab.path;
        });
        if (!duplicate)
            tabs.push_back(tab);
    }
    return tabs;
}

std::optional<Url> rootAddress(const AppConfig& config) {
    NavigationPolicy policy(config.targetUrl);
    if (auto root = policy.resolve(config.startUrl.value_or(config.targetUrl)))
        return root;
    return policy.base();
}

std::string home(const AppConfig& config) {
    auto root = rootAddress(config);
    if (!root)
        return homeKey;
    auto rootPath = NavigationPolicy::path(root->text());
    std::string best = homeKey;
    std::optional<std::size_t> bestLength;
    for (const auto& tab : usable(config)) {
        auto tabPath = NavigationPolicy::path(tab.path);
        // The added slash keeps the match on whole segments: "/shop" contains "/shop/cart" but not
        // "/shopping", and "/" contains nothing but itself.
        bool contains =
            tabPath == rootPath || (tabPath != "/" && rootPath.starts_with(tabPath + "/"));
        if (!contains)
            continue;
        // Only a strictly longer path replaces the best so far: the earliest wins among equals.
        auto length = graphemeCount(tabPath);
        if (!bestLength || length > *bestLength) {
            best = tab.path;
            bestLength = length;
        }
    }
    return best;
}

}  // namespace tavrin::ShellTabs
