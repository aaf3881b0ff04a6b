/*
 * Builds an expanding box with a centred picture and keeps both in step with the splash model. The
 * constructor creates the widgets once; update() copies a model into them and remembers it in
 * shown_. Later update() calls compare against that copy, and css() reads the background colour
 * from it, so css() returns an empty string until the first update().
 */
#include "ports/gtk/widgets/SplashWidget.h"

namespace tavrin::gtk {

SplashWidget::SplashWidget()
    : root_(linux::GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))) {
    auto* box = root_.get();
    gtk_widget_add_css_class(box, "tavrin-splash");
    gtk_widget_set_hexpand(box, TRUE);
    gtk_widget_set_vexpand(box, TRUE);
    // Clicks and touches end here; nothing under the cover reacts.
    auto* swallow = gtk_gesture_click_new();
    // Button 0 makes the gesture react to any mouse button; by default it listens to the primary
    // one only.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(swallow), 0);
    g_signal_connect(swallow, "pressed",
                     G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer) {
                         gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     nullptr);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(swallow));

    logo_ = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(logo_), GTK_CONTENT_FIT_CONTAIN);
    gtk_picture_set_can_shrink(GTK_PICTURE(logo_), TRUE);
    gtk_widget_set_halign(logo_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(logo_, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(logo_, TRUE);
    gtk_box_append(GTK_BOX(box), logo_);
}

void SplashWidget::update(const SplashView::Model& model) {
    // An empty shown_ equals no model, so the first call always gets past this check.
    if (shown_ == model)
        return;
    const auto side = static_cast<int>(model.logoBoxSide);
    gtk_widget_set_size_request(logo_, side, side);
    if (model.logo) {
        gtk_picture_set_filename(GTK_PICTURE(logo_), model.logo->c_str());
    } else {
        gtk_picture_set_paintable(GTK_PICTURE(logo_), nullptr);
    }
    // Without a logo only the picture is hidden; the box stays and still covers what is below.
    gtk_widget_set_visible(logo_, model.logo.has_value());
    setAccessibleLabel(root_.get(), model.accessibilityLabel);
    shown_ = model;
}

std::string SplashWidget::css() const {
    if (!shown_)
        return {};
    return ".tavrin-splash { background-color: " + gtk::css(shown_->background) + "; }\n";
}

}  // namespace tavrin::gtk
