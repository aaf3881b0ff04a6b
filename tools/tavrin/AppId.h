#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tool {

// Application ids name the app to the desktop: its D-Bus name, desktop entry, icon, data
// folders and store listing. They must satisfy both the D-Bus name rules and the stricter rules
// of app stores such as Flathub.

// What is wrong with an id, one sentence each; empty for a valid id.
std::vector<std::string> appIdFaults(std::string_view id);

// The id for a site at host: its registrable domain (by the public suffix list) reversed, each
// label made a valid id component, then the app's name in CamelCase, so "shop.fernwood.co.uk"
// and "Fernwood shop" give "uk.co.fernwood.FernwoodShop". Throws Failure when no id can be made:
// an IP address, localhost or a host without a registrable domain, or a name without a letter
// or digit.
std::string makeAppId(std::string_view host, std::string_view name);

// The words of a name joined in CamelCase: only ASCII letters and digits count, every other
// character separates words ("100% off" gives "100Off").
std::string camelCase(std::string_view name);

}  // namespace tavrin::tool
