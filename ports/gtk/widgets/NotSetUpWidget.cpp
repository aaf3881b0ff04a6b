#include "ports/gtk/widgets/NotSetUpWidget.h"

namespace tavrin::gtk {

NotSetUpWidget::NotSetUpWidget(std::function<void()> onRetry)
    : onRetry_(std::move(onRetry)),
      root_(linux::GObjectPtr<GtkWidget>::sink(adw_status_page_new())) {
    // The message and its button alone, in the text colour the root screen gives it.
    gtk_widget_add_css_class(root_.get(), "tavrin-not-set-up");
    auto* retry = gtk_button_new_with_label("Retry");
    gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(retry, "pill");
    gtk_widget_add_css_class(retry, "suggested-action");
    connections_.push_back(linux::connectSignal<void(GtkButton*)>(retry, "clicked", guard_, [this] {
        if (onRetry_)
            onRetry_();
    }));
    adw_status_page_set_child(ADW_STATUS_PAGE(root_.get()), retry);
}

void NotSetUpWidget::update(const std::string& message) {
    // The page reads its description as markup.
    g_autofree char* escaped = g_markup_escape_text(message.c_str(), -1);
    adw_status_page_set_description(ADW_STATUS_PAGE(root_.get()), escaped);
}

}  // namespace tavrin::gtk
