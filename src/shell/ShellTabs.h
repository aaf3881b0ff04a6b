#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/base/Url.h"
#include "src/config/AppConfig.h"

namespace tavrin {

// The tab rules of the shell, pure functions of a configuration.
namespace ShellTabs {

inline constexpr std::size_t maximumTabs = 5;
// The key of the tab that contains the start page, when no configured tab does.
inline constexpr const char* homeKey = "home";

// The usable bottom-navigation tabs: those whose path resolves inside the site, the first of
// each path only, at most five, in configured order.
std::vector<NavigationTab> usable(const AppConfig& config);

// The start page: startUrl (or targetUrl) resolved on the site, else the site's base address.
std::optional<Url> rootAddress(const AppConfig& config);

// The key the "home" selection stands for: the path of the usable tab that contains the start
// page with the longest normalised path (the earliest among equals), else "home". Also "home"
// when there is no root address.
std::string home(const AppConfig& config);

}  // namespace ShellTabs
}  // namespace tavrin
