#pragma once

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/base/Url.h"

namespace tavrin::gtk {

// A window of its own for an outside page: a plain web view on a private, throwaway network
// session (no bridge, no scripts of the app, no cookies shared with the site's pages), the
// address shown read-only above it, "Close" and "Open in browser". It saves no files.
class InAppBrowser {
public:
    static GtkWidget* create(GtkWindow* parent, const Url& url);

private:
    // Shows uri in the header's title: its host whole, the full address below.
    static void showAddress(GtkWidget* title, const char* uri);
};

}  // namespace tavrin::gtk
