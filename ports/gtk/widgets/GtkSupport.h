#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>

#include "ports/linux/GLibPtr.h"
#include "src/config/Color.h"

namespace tavrin::gtk {

// "rgba(r,g,b,a)" for CSS.
std::string css(Color color);
// Registers the app's resources for application, before it starts. The application gets no base
// path for them, so that its startup makes no icon theme: see the definition.
void shipResourcesWith(GApplication* application);
// Makes the app's own symbolic icons (a resource compiled into it) part of every icon theme.
// Safe to call again.
void registerShippedIcons();
// Adds the app's fixed style sheet (a resource compiled into it) to display, before any window
// adds the configured colours. Safe to call again.
void addShippedStyle(GdkDisplay* display);
// A symbolic icon for a symbol name of the screens, from the display's icon theme.
std::string iconName(const std::string& symbol);
void setAccessibleLabel(GtkWidget* widget, const std::string& label);
void setClass(GtkWidget* widget, const char* name, bool on);
// Whether widget is drawn. Undrawn, it is styled, laid out, mapped and in the accessibility tree
// as before, so drawing it again changes nothing else: the toolkit leaves a widget of opacity 0
// out of the window's frames.
void setDrawn(GtkWidget* widget, bool drawn);
bool isDrawn(GtkWidget* widget);

}  // namespace tavrin::gtk
