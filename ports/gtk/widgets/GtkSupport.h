#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>

#include "ports/linux/GLibPtr.h"
#include "src/config/Color.h"

namespace tavrin::gtk {

// "rgba(r,g,b,a)" for CSS.
std::string css(Color color);
// Where the app's own resources live. The application's base path: the toolkit adds its icons to
// the icon theme while the theme first loads (on a thread of its own), so looking an icon up when
// the first window is built finds the theme ready instead of loading it again.
inline constexpr const char* shippedResourceBase = "/app/tavrin/Shell";
// Registers the app's resources and makes their place application's base path; before it starts.
void shipResourcesWith(GApplication* application);
// Makes the app's own symbolic icons (a resource compiled into it) part of display's icon theme.
// Safe to call again.
void registerShippedIcons(GdkDisplay* display);
// Adds the app's fixed style sheet (a resource compiled into it) to display, before any window
// adds the configured colours. Safe to call again.
void addShippedStyle(GdkDisplay* display);
// A symbolic icon for a symbol name of the screens, from the display's icon theme.
std::string iconName(const std::string& symbol);
void setAccessibleLabel(GtkWidget* widget, const std::string& label);
void setClass(GtkWidget* widget, const char* name, bool on);

}  // namespace tavrin::gtk
