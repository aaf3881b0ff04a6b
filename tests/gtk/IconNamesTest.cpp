// The table from the screens' symbol names to the desktop's symbolic icons.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ports/gtk/widgets/GtkSupport.h"
#include "ports/gtk/widgets/IconNames.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

// An icon theme holding exactly these names.
auto theme(std::set<std::string> names) {
    return [names = std::move(names)](const std::string& name) { return names.contains(name); };
}

// The app ships its own icon for every symbol the screens name (what SessionScreen::symbol gives
// for the configured keywords, the lock and error symbols), each drawing a shape of its own.
TEST(IconNamesTest, EverySymbolOfTheScreensHasItsOwnShippedIcon) {
    registerShippedIcons();
    std::map<std::string, std::string> drawings;  // drawing -> symbol
    for (const char* symbol : {"house",
                               "cart",
                               "bag",
                               "person",
                               "person.circle",
                               "storefront",
                               "shippingbox",
                               "square.grid.2x2",
                               "heart",
                               "gearshape",
                               "magnifyingglass",
                               "bell",
                               "newspaper",
                               "map",
                               "circle",
                               "star",
                               "exclamationmark.triangle",
                               "wifi.slash",
                               "faceid",
                               "touchid",
                               "lock",
                               "lock.open",
                               "square.and.arrow.up"}) {
        const auto& names = IconNames::candidates(symbol);
        ASSERT_FALSE(names.empty()) << symbol;
        const auto path =
            std::string(IconNames::resourcePath) + "/scalable/actions/" + names.front() + ".svg";
        auto* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        ASSERT_TRUE(bytes) << symbol << ": nothing at " << path;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string drawing(data, size);
        g_bytes_unref(bytes);
        EXPECT_NE(drawing.find("<svg"), std::string::npos) << path;
        const auto [same, added] = drawings.emplace(drawing, symbol);
        EXPECT_TRUE(added) << symbol << " draws like " << same->second;
    }
    // The plain circle is shipped too: what an unknown symbol shows.
    EXPECT_EQ(IconNames::candidates("circle").front(), IconNames::fallback);
}

TEST(IconNamesTest, FillVariantsMapLikeTheirOutlines) {
    for (const char* symbol : {"house", "cart", "person", "bag", "gear", "magnifyingglass", "bell",
                               "heart", "star", "lock"}) {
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
        {"house", {"tavrin-house-symbolic", "go-home-symbolic"}, "tavrin-house-symbolic"},
        {"cart.fill", {"shopping-cart-symbolic"}, "shopping-cart-symbolic"},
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
