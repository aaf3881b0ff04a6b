// The app's own symbolic icons as the toolkit finds them: pre-rendered where a screen asks for a
// common size, so that drawing them needs no SVG renderer, and drawn from the SVG at any other.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/gtk/widgets/GtkSupport.h"
#include "ports/gtk/widgets/IconNames.h"

namespace tavrin::gtk {
namespace {

std::string fileOf(GtkIconTheme* theme, const char* name, int size, int scale) {
    g_autoptr(GtkIconPaintable) icon = gtk_icon_theme_lookup_icon(
        theme, name, nullptr, size, scale, GTK_TEXT_DIR_NONE, GtkIconLookupFlags{});
    g_autoptr(GFile) file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
    g_autofree char* uri = file ? g_file_get_uri(file) : nullptr;
    return uri ? uri : "";
}

TEST(ShippedIconsTest, CommonSizesArePreRenderedAndOthersDrawnFromTheSvg) {
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    auto* display = gdk_display_get_default();
    // As in the app: libadwaita adds its own icons to the theme beside the shipped ones.
    registerShippedIcons();
    adw_init();
    auto* theme = gtk_icon_theme_get_for_display(display);
    const std::string base = std::string("resource://") + IconNames::resourcePath;
    struct Case {
        int size;
        int scale;
        std::string file;
    };
    for (const auto& [size, scale, file] : {
             Case{16, 1, "/16x16/actions/tavrin-house-symbolic.symbolic.png"},
             Case{16, 2, "/32x32/actions/tavrin-house-symbolic.symbolic.png"},
             Case{16, 3, "/48x48/actions/tavrin-house-symbolic.symbolic.png"},
             Case{24, 1, "/24x24/actions/tavrin-house-symbolic.symbolic.png"},
             Case{32, 2, "/64x64/actions/tavrin-house-symbolic.symbolic.png"},
             Case{34, 1, "/scalable/actions/tavrin-house-symbolic.svg"},
             Case{200, 1, "/scalable/actions/tavrin-house-symbolic.svg"},
         }) {
        EXPECT_EQ(fileOf(theme, "tavrin-house-symbolic", size, scale), base + file)
            << size << "@" << scale;
    }
    // The loading cover's spinner turns the app's own ring (the desktop's is SVG alone).
    for (int scale : {1, 2}) {
        EXPECT_EQ(fileOf(theme, "tavrin-spinner-symbolic", 16, scale),
                  base + "/" + std::to_string(16 * scale) + "x" + std::to_string(16 * scale) +
                      "/actions/tavrin-spinner-symbolic.symbolic.png");
    }
    g_autoptr(GtkIconPaintable) icon = gtk_icon_theme_lookup_icon(
        theme, "tavrin-house-symbolic", nullptr, 16, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags{});
    ASSERT_TRUE(icon);
    EXPECT_TRUE(gtk_icon_paintable_is_symbolic(icon)) << "not recoloured like the SVG";
}

// The app's startup makes no icon theme and adds no path to it: libadwaita makes the theme and adds
// its own path before the theme is first read (on a thread of its own), and a path added after
// that read would have the first icon shown read the whole theme again on the main thread.
TEST(ShippedIconsTest, TheAppAddsNoIconPathOfItsOwnAndItsIconsAreFound) {
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    g_autoptr(GtkApplication) application =
        gtk_application_new("app.tavrin.IconsTest", G_APPLICATION_NON_UNIQUE);
    shipResourcesWith(G_APPLICATION(application));
    EXPECT_EQ(g_application_get_resource_base_path(G_APPLICATION(application)), nullptr);
    ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));  // startup
    adw_init();
    auto* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    g_auto(GStrv) paths = gtk_icon_theme_get_resource_path(theme);
    std::vector<std::string> searched(paths, paths + g_strv_length(paths));
    EXPECT_EQ(searched, (std::vector<std::string>{IconNames::resourcePath + std::string("/"),
                                                  "/org/gnome/Adwaita/icons"}));
    registerShippedIcons();
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "tavrin-house-symbolic"));
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, IconNames::fallback));
}

}  // namespace
}  // namespace tavrin::gtk
