#include "presenter/InAppBrowser.h"

#include <webkit/webkit.h>

#include "presenter/GtkPresenter.h"

namespace tavrin::gtk {

GtkWidget* InAppBrowser::create(GtkWindow* parent, const Url& url) {
    auto* window = adw_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_default_size(GTK_WINDOW(window), std::max(gtk_widget_get_width(GTK_WIDGET(parent)), 360),
                                std::max(gtk_widget_get_height(GTK_WIDGET(parent)), 480));
    gtk_window_set_title(GTK_WINDOW(window), url.text().c_str());

    auto* session = webkit_network_session_new_ephemeral();
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    g_object_unref(session);
    gtk_widget_set_vexpand(view, TRUE);

    auto* address = gtk_label_new(url.text().c_str());
    gtk_label_set_ellipsize(GTK_LABEL(address), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_selectable(GTK_LABEL(address), TRUE);
    gtk_widget_add_css_class(address, "caption");
    gtk_widget_set_name(address, "tavrin-browser-address");
    // The address follows the page as it navigates; it is never editable.
    g_signal_connect_object(view, "notify::uri",
                            G_CALLBACK(+[](WebKitWebView* web, GParamSpec*, gpointer label) {
                                if (const char* uri = webkit_web_view_get_uri(web))
                                    gtk_label_set_text(GTK_LABEL(label), uri);
                            }),
                            address, GConnectFlags{});

    auto* header = adw_header_bar_new();
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), address);
    auto* close = gtk_button_new_with_label("Close");
    g_signal_connect_object(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                                gtk_window_close(GTK_WINDOW(self));
                            }),
                            window, GConnectFlags{});
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), close);
    auto* open = gtk_button_new_with_label("Open in browser");
    g_signal_connect_object(open, "clicked", G_CALLBACK(+[](GtkButton*, gpointer web) {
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
