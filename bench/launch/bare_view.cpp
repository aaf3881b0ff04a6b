// The lower bound a shell is measured against: a GTK 4 window holding one WebKitGTK web view (or
// K related views stacked like tabs, only the first shown) that loads one address. No screens,
// no bridge, no configuration: what any app built on this engine has to pay.
//
// Built with BARE_ADWAITA (tavrin-bare-adwaita-view), the same view sits under a header bar in a
// libadwaita window, libadwaita's style sheet and all: what any libadwaita app on this engine pays
// for its look. The plain build does not even load libadwaita.
//
//   tavrin-bare-view [--views K] URL   (tavrin-bare-adwaita-view takes the same)
#ifdef BARE_ADWAITA
#include <adwaita.h>
#endif
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

int views = 1;
const char* address = nullptr;

void activate(GtkApplication* application, gpointer) {
    GtkWidget* stack = gtk_stack_new();
#ifdef BARE_ADWAITA
    GtkWidget* window = adw_application_window_new(application);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), adw_header_bar_new());
    gtk_widget_set_vexpand(stack, TRUE);
    gtk_box_append(GTK_BOX(box), stack);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), box);
#else
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_child(GTK_WINDOW(window), stack);
#endif
    // The app's own default window size, so that both windows cover the same pixels.
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);

    WebKitWebView* first = nullptr;
    for (int i = 0; i < views; ++i) {
        auto* view = WEBKIT_WEB_VIEW(
            first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr)
                  : webkit_web_view_new());
        if (!first)
            first = view;
        gtk_stack_add_child(GTK_STACK(stack), GTK_WIDGET(view));
        std::string url = address;
        url += (std::strchr(address, '?') ? "&view=" : "?view=") + std::to_string(i);
        webkit_web_view_load_uri(view, url.c_str());
    }
    gtk_stack_set_visible_child(GTK_STACK(stack), GTK_WIDGET(first));
    // The same line the shell prints with --print-events, for the window-on-screen figure.
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         g_print("{\"event\": \"window-mapped\", \"monotonicMs\": %.3f}\n",
                                 static_cast<double>(g_get_monotonic_time()) / 1000.0);
                         fflush(stdout);
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(window));
    // And when it first drew, as the shell's window-first-frame line.
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         static bool printed = false;
                         if (std::exchange(printed, true))
                             return;
                         g_print("{\"event\": \"window-first-frame\", \"monotonicMs\": %.3f}\n",
                                 static_cast<double>(g_get_monotonic_time()) / 1000.0);
                         fflush(stdout);
                     }),
                     nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--views") == 0 && i + 1 < argc)
            views = std::max(1, std::atoi(argv[++i]));
        else
            address = argv[i];
    }
    if (!address) {
        g_printerr("usage: tavrin-bare-view [--views K] URL\n");
        return 1;
    }
#ifdef BARE_ADWAITA
    // AdwApplication starts libadwaita in its startup, as a libadwaita app does.
    GtkApplication* application =
        GTK_APPLICATION(adw_application_new("app.tavrin.BareView", G_APPLICATION_NON_UNIQUE));
#else
    GtkApplication* application =
        gtk_application_new("app.tavrin.BareView", G_APPLICATION_NON_UNIQUE);
#endif
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    char* programOnly[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, programOnly);
    g_object_unref(application);
    return status;
}
