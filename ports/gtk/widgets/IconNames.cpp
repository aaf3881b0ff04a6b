/*
 * Turns the symbol name a screen uses into the name of an icon to draw. A fixed table gives known
 * symbols an ordered list of icon names; candidates looks a symbol up there, and resolve walks
 * that list, asking the caller's hasIcon about one name after another until it accepts one. The
 * icon theme is reached through hasIcon alone, so the mapping itself needs no toolkit or display.
 * Results of candidates are references to static data, so callers need not copy them.
 */
#include "ports/gtk/widgets/IconNames.h"

#include <map>

namespace tavrin::gtk {

namespace {

using Names = std::vector<std::string>;

// Symbol names (outline forms) and the symbolic icons that draw them: the app's own icon first
// (shipped with it, see registerShippedIcons), then icon-naming-spec and Adwaita stand-ins.
const std::map<std::string, Names, std::less<>>& table() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The transparent comparator std::less<> lets find take a string_view without making a
    // std::string of it.
    static const std::map<std::string, Names, std::less<>> names{
        // Tab symbols.
        {"house", {"tavrin-house-symbolic", "go-home-symbolic"}},
        {"cart", {"tavrin-cart-symbolic", "shopping-cart-symbolic"}},
        {"bag", {"tavrin-bag-symbolic", "shopping-bag-symbolic"}},
        {"person", {"tavrin-person-symbolic", "avatar-default-symbolic"}},
        {"person.circle", {"tavrin-person.circle-symbolic", "avatar-default-symbolic"}},
        {"storefront", {"tavrin-storefront-symbolic", "shop-symbolic"}},
        {"shippingbox", {"tavrin-shippingbox-symbolic", "package-x-generic-symbolic"}},
        {"square.grid.2x2", {"tavrin-square.grid.2x2-symbolic", "view-grid-symbolic"}},
        {"heart", {"tavrin-heart-symbolic", "emblem-favorite-symbolic"}},
        {"star", {"tavrin-star-symbolic", "starred-symbolic"}},
        {"gearshape", {"tavrin-gearshape-symbolic", "emblem-system-symbolic"}},
        {"gear", {"tavrin-gearshape-symbolic", "emblem-system-symbolic"}},
        {"magnifyingglass", {"tavrin-magnifyingglass-symbolic", "system-search-symbolic"}},
        {"bell", {"tavrin-bell-symbolic", "preferences-system-notifications-symbolic"}},
        {"newspaper", {"tavrin-newspaper-symbolic", "x-office-document-symbolic"}},
        {"map", {"tavrin-map-symbolic", "map-symbolic"}},
        {"circle", {"tavrin-circle-symbolic", "media-record-symbolic"}},
        // Error panel.
        {"exclamationmark.triangle",
         {"tavrin-exclamationmark.triangle-symbolic", "dialog-warning-symbolic"}},
        {"wifi.slash", {"tavrin-wifi.slash-symbolic", "network-wireless-offline-symbolic"}},
        // Lock screen.
        {"faceid", {"tavrin-faceid-symbolic", "auth-face-symbolic"}},
        {"touchid", {"tavrin-touchid-symbolic", "auth-fingerprint-symbolic"}},
        {"lock.open", {"tavrin-lock.open-symbolic", "changes-allow-symbolic"}},
        {"lock", {"tavrin-lock-symbolic", "changes-prevent-symbolic"}},
        // Share sheet.
        {"square.and.arrow.up", {"tavrin-square.and.arrow.up-symbolic", "send-to-symbolic"}},
    };
    return names;
}

}  // namespace

const std::vector<std::string>& IconNames::candidates(const std::string& symbol) {
    static const Names none;
    std::string_view key = symbol;
    // The size must be greater, not equal, so a bare ".fill" is looked up as it stands instead of
    // as an empty key. "cart.fill" has 9 characters, loses 5 and becomes "cart".
    if (constexpr std::string_view fill = ".fill";
        key.size() > fill.size() && key.ends_with(fill)) {
        key.remove_suffix(fill.size());
    }
    auto found = table().find(key);
    return found == table().end() ? none : found->second;
}

std::string IconNames::resolve(const std::string& symbol,
                               const std::function<bool(const std::string&)>& hasIcon) {
    const auto& names = candidates(symbol);
    // Order decides: for "gear", a theme without tavrin-gearshape-symbolic but with
    // emblem-system-symbolic gives the latter. An unknown symbol has no candidates, so fallback
    // comes back without hasIcon being asked.
    for (const auto& name : names) {
        if (hasIcon(name))
            return name;
    }
    return fallback;
}

}  // namespace tavrin::gtk
