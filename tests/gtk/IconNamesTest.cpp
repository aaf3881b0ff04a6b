// The table from the screens' symbol names to the desktop's symbolic icons.
#include <gtest/gtest.h>

#include <set>

#include "screens/IconNames.h"

namespace tavrin::gtk {
namespace {

// An icon theme holding exactly these names.
auto theme(std::set<std::string> names) {
    return [names = std::move(names)](const std::string& name) { return names.contains(name); };
}

TEST(IconNamesTest, EveryTabSymbolOfTheScreensHasAnIcon) {
    // What SessionScreen::symbol gives for the configured keywords, and the lock and error
    // symbols; each must map to something other than the fallback.
    for (const char* symbol :
         {"house", "cart", "person", "storefront", "shippingbox", "square.grid.2x2", "heart",
          "gearshape", "magnifyingglass", "bell", "newspaper", "map", "circle", "star", "bag",
          "gear", "exclamationmark.triangle", "wifi.slash", "faceid", "touchid", "lock",
          "lock.open"}) {
        EXPECT_FALSE(IconNames::candidates(symbol).empty()) << symbol;
    }
}

TEST(IconNamesTest, FillVariantsMapLikeTheirOutlines) {
    for (const char* symbol : {"house", "cart", "person", "bag", "gear", "magnifyingglass",
                               "bell", "heart", "star", "lock"}) {
        EXPECT_EQ(IconNames::candidates(std::string(symbol) + ".fill"),
                  IconNames::candidates(symbol))
            << symbol;
    }
}

TEST(IconNamesTest, ResolvesToTheFirstIconTheThemeHas) {
    struct Case {
        std::string symbol;
        std::set<std::string> themeIcons;
        std::string expected;
    };
    const Case cases[] = {
        {"house", {"go-home-symbolic", "user-home-symbolic"}, "go-home-symbolic"},
        {"house", {"user-home-symbolic"}, "user-home-symbolic"},
        // Adwaita has no cart: the stand-in is used.
        {"cart", {"package-x-generic-symbolic"}, "package-x-generic-symbolic"},
        {"cart.fill", {"shopping-cart-symbolic", "package-x-generic-symbolic"},
         "shopping-cart-symbolic"},
        {"heart.fill", {"emblem-favorite-symbolic"}, "emblem-favorite-symbolic"},
        {"star", {"starred-symbolic"}, "starred-symbolic"},
        // Nothing of the symbol's in the theme, or an unknown symbol: the plain circle.
        {"house", {}, IconNames::fallback},
        {"rocket", {"go-home-symbolic"}, IconNames::fallback},
        {"", {"go-home-symbolic"}, IconNames::fallback},
        {".fill", {}, IconNames::fallback},
        {"House", {"go-home-symbolic"}, IconNames::fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IconNames::resolve(c.symbol, theme(c.themeIcons)), c.expected)
            << "symbol \"" << c.symbol << "\"";
    }
}

}  // namespace
}  // namespace tavrin::gtk
