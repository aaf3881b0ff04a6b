/*
 * Builds a transient window around a web view, loads the given address and keeps a two-line title
 * in step with the page. create() wires the signals before it starts the load; after that the
 * window runs on its handlers alone, with no InAppBrowser object behind it. Both functions rely on
 * the title box holding the host label first and the address label second. The window is returned
 * without being presented, so showing it is left to the caller.
 */
#include "ports/gtk/presenter/InAppBrowser.h"

#include <webkit/webkit.h>

#include "ports/gtk/presenter/GtkPresenter.h"

namespace tavrin::gtk {

// Finds the two labels by their position in the box, so a widget put before or between them would
// receive the wrong text. With fewer than two children nothing is changed.
void InAppBrowser::showAddress(GtkWidget* title, const char* uri) {
    GtkWidget* host = gtk_widget_get_first_child(title);
    GtkWidget* address = host ? gtk_widget_get_next_sibling(host) : nullptr;
    if (!host || !address)
        return;
    const auto url = Url::parse(uri);
    // An address that does not parse, or has no host, empties and hides the host label, so it
    // takes no line in the title; the full address below is still set.
    gtk_label_set_text(GTK_LABEL(host), url && url->host() ? url->host()->c_str() : "");
    gtk_widget_set_visible(host, url && url->host() && !url->host()->empty());
    gtk_label_set_text(GTK_LABEL(address), uri);
}

GtkWidget* InAppBrowser::create(GtkWindow* parent, const Url& url) {
    auto* window = adw_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    // The window copies the parent's current size but never starts below 360 by 480: a parent of
    // 300 by 900 gives 360 by 900, and one not yet laid out (0 by 0) gives 360 by 480.
    gtk_window_set_default_size(GTK_WINDOW(window),
                                std::max(gtk_widget_get_width(GTK_WIDGET(parent)), 360),
                                std::max(gtk_widget_get_height(GTK_WIDGET(parent)), 480));
    gtk_window_set_title(GTK_WINDOW(window), url.text().c_str());

    g_autoptr(WebKitNetworkSession) session = webkit_network_session_new_ephemeral();
    // Without handling, the engine would save a download into the user's own folders, unasked.
    // Nothing from an outside page is saved: every download ends before it chooses a file.
    g_signal_connect(session, "download-started",
                     G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                         g_signal_connect(
                             download, "decide-destination",
                             G_CALLBACK(+[](WebKitDownload* refused, gchar*, gpointer) {
                                 webkit_download_cancel(refused);
                                 // TRUE marks the question as answered, so the default handler
                                 // does not go on to pick a file.
                                 return TRUE;
                             }),
                             nullptr);
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    // The session can only be set while the view is being constructed, hence g_object_new with the
    // property.
    auto* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    // The view holds its own reference by now. Clearing also nulls the pointer, so the automatic
    // cleanup at the end of the function does not release it twice.
    g_clear_object(&session);
    gtk_widget_set_vexpand(view, TRUE);

    // The host says whose page this is: it is shown whole, never cut; the full address below it
    // may be cut at its end. Neither is editable.
    auto* host = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(host), TRUE);
    // Breaking inside a word is needed because a host name has no spaces to wrap at.
    gtk_label_set_wrap_mode(GTK_LABEL(host), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(GTK_LABEL(host), GTK_JUSTIFY_CENTER);
    gtk_widget_add_css_class(host, "heading");
    gtk_widget_set_name(host, "tavrin-browser-host");
    auto* address = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(address), PANGO_ELLIPSIZE_END);
    gtk_label_set_selectable(GTK_LABEL(address), TRUE);
    gtk_widget_add_css_class(address, "caption");
    gtk_widget_set_name(address, "tavrin-browser-address");
    auto* title = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_valign(title, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(title), host);
    gtk_box_append(GTK_BOX(title), address);
    showAddress(title, url.text().c_str());
    // The address follows the page as it navigates.
    g_signal_connect_object(view, "notify::uri",
                            G_CALLBACK(+[](WebKitWebView* web, GParamSpec*, gpointer box) {
                                // The view has no address until a load gives it one; the title
                                // then keeps its last text. Tying the handler to the title box
                                // disconnects it when the box goes.
                                if (const char* uri = webkit_web_view_get_uri(web))
                                    showAddress(GTK_WIDGET(box), uri);
                            }),
                            title, GConnectFlags{});

    auto* header = adw_header_bar_new();
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), title);
    auto* close = gtk_button_new_with_label("Close");
    g_signal_connect_object(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                                gtk_window_close(GTK_WINDOW(self));
                            }),
                            window, GConnectFlags{});
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), close);
    auto* open = gtk_button_new_with_label("Open in browser");
    g_signal_connect_object(open, "clicked", G_CALLBACK(+[](GtkButton*, gpointer web) {
                                // Reads the address at the moment of the click, so after following
                                // links it is the current page that opens, not the one create()
                                // was given.
                                if (const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(web)))
                                    GtkPresenter::launchUri(uri, nullptr);
                            }),
                            view, GConnectFlags{});
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), open);

    auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), header);
    gtk_box_append(GTK_BOX(column), view);
    adw_window_set_content(ADW_WINDOW(window), column);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.text().c_str());
    return window;
}

}  // namespace tavrin::gtk
