#include "ports/gtk/widgets/EmptyToolkitTheme.h"

#include <gtk/gtk.h>

namespace tavrin::gtk {
namespace {

constexpr const char* themeVariable = "GTK_THEME";
// The toolkit's own empty theme, the one libadwaita names in the settings.
constexpr const char* emptyTheme = "Adwaita-empty";

}  // namespace

EmptyToolkitTheme EmptyToolkitTheme::untilSettingsExist() {
    EmptyToolkitTheme theme;
    // A theme the user names stays theirs, as libadwaita would leave it.
    if (!g_getenv(themeVariable))
        theme.named_ = g_setenv(themeVariable, emptyTheme, FALSE);
    return theme;
}

void EmptyToolkitTheme::settingsMade(GdkDisplay* display) {
    if (!named_)
        return;
    named_ = false;
    if (display)
        gtk_settings_get_for_display(display);
    g_unsetenv(themeVariable);
}

}  // namespace tavrin::gtk
