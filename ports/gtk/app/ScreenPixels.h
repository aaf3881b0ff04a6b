#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "ports/gtk/app/SwitchPixels.h"

namespace tavrin::gtk {

// What widget's area holds on the screen now, read back from the display server: what the user
// sees there after the last frame, not what the widget would draw. Only on an X11 display
// (elsewhere a client cannot read its window back); nullopt there, and when widget is not on
// screen.
std::optional<SwitchPixels::Area> screenArea(GtkWidget* widget);
// Whether widget's display lets the app read its windows back.
bool screenReadable(GtkWidget* widget);

}  // namespace tavrin::gtk
