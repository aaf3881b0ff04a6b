#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

// What the window needs of a web view beyond the shell's web view interface: its toolkit widget
// and the pull to refresh. The engine's web views implement it.
class GtkWebViewWidget {
public:
    // The toolkit side of view; null for a view of another engine.
    static GtkWebViewWidget* of(WebView& view) { return dynamic_cast<GtkWebViewWidget*>(&view); }

    virtual ~GtkWebViewWidget() = default;

    // The widget to place in a window.
    virtual GtkWidget* widget() const = 0;
    // The user pulled down at the top of the page, or pressed the refresh key: runs the refresh
    // control's action and shows it refreshing. False when no control is installed.
    virtual bool pullToRefresh() = 0;
    // Calls back once the view has drawn its loaded page on screen, or with false when it
    // cannot tell (the page went away while asked). A page is kept in place until then, so that
    // coming back to its tab never finds it blank.
    virtual void whenShown(std::function<void(bool shown)> done) = 0;
};

}  // namespace tavrin::gtk
