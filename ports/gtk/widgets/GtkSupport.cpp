/*
 * Makes the app's bundled icons and style sheet available to GTK and offers small helpers for
 * colours, icon names, accessible labels and CSS classes. The functions that need bundled data
 * register it themselves first, so they can be called in any order. Registering twice is harmless:
 * resources are guarded by a static, the icon path by a search and the style by a mark on the
 * display.
 */
#include "ports/gtk/widgets/GtkSupport.h"

#include <cstdio>

#include "ports/gtk/widgets/IconNames.h"

extern "C" void tavrin_icons_register_resource(void);
extern "C" void tavrin_style_register_resource(void);

namespace tavrin::gtk {

namespace {

void registerResources() {
    // A local static is initialised once, even with several threads, so the registration runs on
    // the first call only.
    static const bool registered = [] {
        tavrin_icons_register_resource();
        tavrin_style_register_resource();
        return true;
    }();
    (void)registered;
}

}  // namespace

void shipResourcesWith(GApplication* application) {
    registerResources();
    g_application_set_resource_base_path(application, shippedResourceBase);
}

void registerShippedIcons(GdkDisplay* display) {
    registerResources();
    if (!display)
        return;
    auto* theme = gtk_icon_theme_get_for_display(display);
    // Adding a path drops whatever the theme has loaded so far, so a path already there (the
    // application adds its base path's icons with a trailing slash) is not added again.
    g_auto(GStrv) paths = gtk_icon_theme_get_resource_path(theme);
    // A string_view makes the comparison below go by text; two char pointers would compare
    // addresses.
    const std::string_view wanted = IconNames::resourcePath;
    for (auto* path = paths; path && *path; ++path) {
        std::string_view known = *path;
        // One trailing slash is ignored, so /a/icons/ counts as the same path as /a/icons.
        if (known.ends_with('/'))
            known.remove_suffix(1);
        if (known == wanted)
            return;
    }
    gtk_icon_theme_add_resource_path(theme, IconNames::resourcePath);
}

void addShippedStyle(GdkDisplay* display) {
    registerResources();
    // The mark is set on the display, not in a static, so each display gets the style sheet once.
    static constexpr const char* key = "tavrin-shipped-style";
    if (!display || g_object_get_data(G_OBJECT(display), key))
        return;
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_resource(provider, "/app/tavrin/Shell/shell.css");
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps the style sheet as long as it lives.
    g_object_set_data_full(G_OBJECT(display), key, provider, g_object_unref);
}

std::string css(Color color) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", unsigned{color.red},
                  unsigned{color.green}, unsigned{color.blue}, color.alphaComponent());
    return text;
}

std::string iconName(const std::string& symbol) {
    auto* display = gdk_display_get_default();
    // With no display there is no theme, and the lookup below then answers no for every name.
    auto* theme = display ? gtk_icon_theme_get_for_display(display) : nullptr;
    return IconNames::resolve(symbol, [theme](const std::string& name) {
        return theme && gtk_icon_theme_has_icon(theme, name.c_str());
    });
}

void setAccessibleLabel(GtkWidget* widget, const std::string& label) {
    // The property list has variable length and must end with -1, or GTK would read past the
    // arguments.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

// Can be called with the same value repeatedly: adding a class already present or removing an
// absent one changes nothing.
void setClass(GtkWidget* widget, const char* name, bool on) {
    if (on)
        gtk_widget_add_css_class(widget, name);
    else
        gtk_widget_remove_css_class(widget, name);
}

}  // namespace tavrin::gtk
