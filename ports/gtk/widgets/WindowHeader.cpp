#include "ports/gtk/widgets/WindowHeader.h"

namespace tavrin::gtk {

namespace {

GtkWidget* iconButton(const char* icon, const char* name, const char* tooltip) {
    auto* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_name(button, name);
    gtk_widget_set_tooltip_text(button, tooltip);
    return button;
}

}  // namespace

WindowHeader::WindowHeader(GtkWindow* window, Actions actions)
    : actions_(std::move(actions)),
      header_(linux::GObjectPtr<GtkWidget>::sink(adw_header_bar_new())),
      tabs_(TabButtons::Style::header, [this](const SessionScreen::TabButton& tab) {
          if (actions_.tapTab)
              actions_.tapTab(tab);
      }) {
    auto* header = header_.get();
    gtk_widget_set_name(header, "header-bar");
    back_ = iconButton("go-previous-symbolic", "back", "Back");
    forward_ = iconButton("go-next-symbolic", "forward", "Forward");
    reload_ = iconButton("view-refresh-symbolic", "reload", "Reload");
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), back_);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), forward_);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), reload_);
    using Action = std::function<void()> Actions::*;
    // Pairs each button with a pointer to its Actions member, so one handler body serves all
    // three. An empty callback is skipped at the click.
    for (const auto& entry : {std::pair<GtkWidget*, Action>{back_, &Actions::back},
                              std::pair<GtkWidget*, Action>{forward_, &Actions::forward},
                              std::pair<GtkWidget*, Action>{reload_, &Actions::reload}}) {
        const Action action = entry.second;
        connections_.push_back(
            linux::connectSignal<void(GtkButton*)>(entry.first, "clicked", guard_, [this, action] {
                if (actions_.*action)
                    (actions_.*action)();
            }));
    }

    titles_ = adw_window_title_new("", "");
    // G_BINDING_SYNC_CREATE copies the current title at once; without it the label would stay
    // empty until the title next changed.
    g_object_bind_property(window, "title", titles_, "title", G_BINDING_SYNC_CREATE);
    gtk_widget_set_name(tabs_.widget(), "header-tabs");
    // Only the shown child counts for the width, so the tabs never make a narrow window wider.
    middle_ = gtk_stack_new();
    gtk_stack_set_hhomogeneous(GTK_STACK(middle_), FALSE);
    gtk_stack_add_named(GTK_STACK(middle_), titles_, "titles");
    gtk_stack_add_named(GTK_STACK(middle_), tabs_.widget(), "tabs");
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), middle_);
}

void WindowHeader::update(const State& state) {
    gtk_widget_set_visible(back_, state.canGoBack || state.canGoForward);
    gtk_widget_set_sensitive(back_, state.canGoBack);
    gtk_widget_set_visible(forward_, state.canGoForward);
    gtk_widget_set_visible(reload_, state.canReload);
    adw_window_title_set_subtitle(ADW_WINDOW_TITLE(titles_), state.pageTitle.c_str());
    // The toolkit takes every tooltip given as new: it tells assistive technologies the widget's
    // description changed and asks the display server where the pointer is. The header is
    // updated at every change of the page, most of which leave the title as it was.
    const char* tooltip = gtk_widget_get_tooltip_text(titles_);
    if (state.pageTitle != (tooltip ? tooltip : ""))
        gtk_widget_set_tooltip_text(titles_,
                                    state.pageTitle.empty() ? nullptr : state.pageTitle.c_str());
    tabs_.update(state.tabs);
    gtk_stack_set_visible_child_name(GTK_STACK(middle_), state.tabs.empty() ? "titles" : "tabs");
}

}  // namespace tavrin::gtk
