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

// With a base path, the toolkit's application makes the display's icon theme in its startup to add
// the path's icons, and the theme starts reading itself on a thread at once. libadwaita adds its
// own icons' path when it starts, after the splash is drawn: that drops what the thread has read,
// and the first icon the window shows then reads the whole theme again on the main thread (5 ms at
// launch). Without one, the theme is first made when libadwaita starts, which adds its path before
// the thread has begun, and the theme is read once, on that thread. The app's icons need no path
// of their own (see IconNames::resourcePath), and it has no menus or help overlay in its resources.
void shipResourcesWith(GApplication* application) {
    registerResources();
    g_application_set_resource_base_path(application, nullptr);
}

void registerShippedIcons() {
    registerResources();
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

void setDrawn(GtkWidget* widget, bool drawn) {
    gtk_widget_set_opacity(widget, drawn ? 1.0 : 0.0);
}

bool isDrawn(GtkWidget* widget) {
    return gtk_widget_get_opacity(widget) > 0.0;
}

}  // namespace tavrin::gtk
