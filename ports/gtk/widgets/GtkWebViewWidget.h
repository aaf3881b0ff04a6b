#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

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

// The engine's own view behind view, for scripted runs that reach past the shell (a capture of
// the page, a crash of its web process); null for a view of another engine.
inline WebKitWebView* engineView(WebView& view) {
    auto* page = GtkWebViewWidget::of(view);
    auto* widget = page ? page->widget() : nullptr;
    return widget && WEBKIT_IS_WEB_VIEW(widget) ? WEBKIT_WEB_VIEW(widget) : nullptr;
}

}  // namespace tavrin::gtk
