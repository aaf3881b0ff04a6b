/*
 * Maps symbol names to themed icon names and picks the first one that the current icon theme can
 * draw. candidates() looks a symbol up in a fixed table, and resolve() walks the result, asking
 * the caller's hasIcon about each name, so the lookup itself needs no access to a theme.
 */
#include "screens/IconNames.h"

#include <map>

namespace tavrin::gtk {

namespace {

using Names = std::vector<std::string>;

// Symbol names (outline forms) and the symbolic icons that draw them. Adwaita lacks some shapes
// (a cart, a storefront, a map): those name the icon-naming-spec icon first and an Adwaita
// stand-in after it.
const std::map<std::string, Names, std::less<>>& table() {
    static const std::map<std::string, Names, std::less<>> names{
        // Tab symbols.
        {"house", {"go-home-symbolic", "user-home-symbolic"}},
        {"cart", {"shopping-cart-symbolic", "package-x-generic-symbolic"}},
        {"bag", {"shopping-bag-symbolic", "shopping-cart-symbolic", "package-x-generic-symbolic"}},
        {"person", {"avatar-default-symbolic", "system-users-symbolic"}},
        {"person.circle", {"avatar-default-symbolic"}},
        {"storefront", {"shop-symbolic", "shopping-cart-symbolic", "package-x-generic-symbolic"}},
        {"shippingbox", {"package-x-generic-symbolic"}},
        {"square.grid.2x2", {"view-grid-symbolic", "view-app-grid-symbolic"}},
        {"heart", {"emblem-favorite-symbolic"}},
        {"star", {"starred-symbolic"}},
        {"gearshape", {"emblem-system-symbolic", "preferences-system-symbolic"}},
        {"gear", {"emblem-system-symbolic", "preferences-system-symbolic"}},
        {"magnifyingglass", {"system-search-symbolic", "edit-find-symbolic"}},
        {"bell", {"preferences-system-notifications-symbolic", "notifications-symbolic"}},
        {"newspaper", {"x-office-document-symbolic", "text-x-generic-symbolic"}},
        {"map", {"map-symbolic", "mark-location-symbolic"}},
        {"circle", {"media-record-symbolic"}},
        // Error panel.
        {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
        {"wifi.slash", {"network-wireless-offline-symbolic", "network-offline-symbolic"}},
        // Lock screen.
        {"faceid", {"auth-face-symbolic", "avatar-default-symbolic"}},
        {"touchid", {"auth-fingerprint-symbolic", "fingerprint-symbolic"}},
        {"lock.open", {"changes-allow-symbolic"}},
        {"lock", {"changes-prevent-symbolic", "system-lock-screen-symbolic"}},
        // Share sheet.
        {"square.and.arrow.up", {"send-to-symbolic", "emblem-shared-symbolic"}},
    };
    return names;
}

}  // namespace

const std::vector<std::string>& IconNames::candidates(const std::string& symbol) {
    // Static, so that the reference returned for an unknown symbol stays valid after the call.
    static const Names none;
    std::string_view key = symbol;
    // A filled variant shares the outline's entry: "person.circle.fill" is looked up as
    // "person.circle". The size test leaves a bare ".fill" as it is instead of reducing it to an
    // empty key.
    if (constexpr std::string_view fill = ".fill";
        key.size() > fill.size() && key.ends_with(fill)) {
        key.remove_suffix(fill.size());
    }
    auto found = table().find(key);
    return found == table().end() ? none : found->second;
}

// For "bag" in a theme that has only the package icon, the first two names are refused and the
// third is returned.
std::string IconNames::resolve(const std::string& symbol,
                               const std::function<bool(const std::string&)>& hasIcon) {
    const auto& names = candidates(symbol);
    for (const auto& name : names) {
        if (hasIcon(name))
            return name;
    }
    // Reached both for a symbol with no entry and for one whose icons are all absent from the
    // theme.
    return fallback;
}

}  // namespace tavrin::gtk
