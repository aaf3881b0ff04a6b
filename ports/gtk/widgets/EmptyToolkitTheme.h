#pragma once

#include <gdk/gdk.h>

namespace tavrin::gtk {

// libadwaita replaces the toolkit's own theme with an empty one when it starts, unless GTK_THEME
// names a theme (then it leaves the toolkit's styling alone). The toolkit reads and parses its
// theme's style sheet, about 7 ms of the main thread, as soon as it makes its settings for the
// display: for the app that is the splash's window, before libadwaita has started, so that work
// was thrown away. Until those settings exist the empty theme is the one named; from then on the
// environment is as the user left it, for libadwaita and for every program the app starts.
class EmptyToolkitTheme {
public:
    // Before the toolkit starts, and before the program has threads that read the environment.
    static EmptyToolkitTheme untilSettingsExist();

    // Makes the display's settings, with the empty theme, and takes the name back.
    void settingsMade(GdkDisplay* display);

private:
    bool named_ = false;
};

}  // namespace tavrin::gtk
