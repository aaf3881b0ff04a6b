/*
 * Draws the lock screen in two halves that must be kept together. The constructor builds the
 * widget tree once; update then copies texts, icons, sizes and visibility from a model into it,
 * while css writes the colours and fonts of that same model as style rules. The two meet in the
 * CSS class names set in the constructor, which the selectors in css must match. A caller runs
 * update first and then loads the text from css into a style provider, since without a shown model
 * there are no rules.
 */
#include "ports/gtk/widgets/LockWidget.h"

namespace tavrin::gtk {

namespace {

using Text = BiometricLockView::Text;

// Gives one CSS rule for a label. The opacity scales the colour's own alpha and the fraction is
// cut off: alpha 255 at opacity 0.5 gives 127. The opacity must lie between 0 and 1 for the
// product to fit in 8 bits.
std::string textCss(const std::string& selector, const Text& text) {
    static constexpr std::pair<BiometricLockView::TextStyle, const char*> sizes[] = {
        {BiometricLockView::TextStyle::largeTitle, "26pt"},
        {BiometricLockView::TextStyle::title3, "15pt"},
        {BiometricLockView::TextStyle::subheadline, "11.5pt"},
        {BiometricLockView::TextStyle::caption, "9pt"},
    };
    // Used for a text style that is missing from the list; the same size as subheadline.
    const char* size = "11.5pt";
    for (const auto& [style, points] : sizes) {
        if (style == text.style)
            size = points;
    }
    Color color = text.color;
    color.alpha = static_cast<std::uint8_t>(color.alpha * text.opacity);
    return selector + " { color: " + css(color) + "; font-size: " + size + "; font-weight: " +
           (text.weight == BiometricLockView::FontWeight::bold ? "bold" : "normal") + "; }\n";
}

// The colour is taken by value, so the model it came from keeps its alpha.
Color withOpacity(Color color, double opacity) {
    color.alpha = static_cast<std::uint8_t>(color.alpha * opacity);
    return color;
}

}  // namespace

// root_ owns the tree. The other widget members are plain pointers that stay valid because their
// widgets are children below root_.
LockWidget::LockWidget(std::function<void()> onUnlockTapped)
    : onUnlockTapped_(std::move(onUnlockTapped)),
      root_(linux::GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))) {
    gtk_widget_add_css_class(root_.get(), "tavrin-lock");
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_valign(column_, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(column_, GTK_ALIGN_CENTER);
    // The column is given the full height, and its centre alignment then places it in the middle
    // of that; without the expansion it would sit at the top.
    gtk_widget_set_vexpand(column_, TRUE);
    gtk_box_append(GTK_BOX(root_.get()), column_);

    badge_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(badge_, "tavrin-lock-badge");
    gtk_widget_set_halign(badge_, GTK_ALIGN_CENTER);
    badgeIcon_ = gtk_image_new();
    gtk_widget_add_css_class(badgeIcon_, "tavrin-lock-badge-icon");
    gtk_widget_set_valign(badgeIcon_, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(badgeIcon_, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(badgeIcon_, TRUE);
    gtk_box_append(GTK_BOX(badge_), badgeIcon_);
    gtk_box_append(GTK_BOX(column_), badge_);

    headings_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    heading_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(heading_, "tavrin-lock-heading");
    subheading_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(subheading_, "tavrin-lock-subheading");
    gtk_box_append(GTK_BOX(headings_), heading_);
    gtk_box_append(GTK_BOX(headings_), subheading_);
    gtk_box_append(GTK_BOX(column_), headings_);

    error_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(error_, "tavrin-lock-error");
    gtk_label_set_wrap(GTK_LABEL(error_), TRUE);
    gtk_label_set_justify(GTK_LABEL(error_), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(column_), error_);

    button_ = gtk_button_new();
    gtk_widget_add_css_class(button_, "tavrin-lock-button");
    gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
    // The row is not kept in a member: update reaches it as the parent of buttonIcon_, so the icon
    // must stay its direct child.
    auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
    buttonIcon_ = gtk_image_new();
    buttonLabel_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(buttonLabel_, "tavrin-lock-button-label");
    gtk_box_append(GTK_BOX(row), buttonIcon_);
    gtk_box_append(GTK_BOX(row), buttonLabel_);
    gtk_button_set_child(GTK_BUTTON(button_), row);
    connections_.push_back(
        linux::connectSignal<void(GtkButton*)>(button_, "clicked", guard_, [this] {
            if (onUnlockTapped_)
                onUnlockTapped_();
        }));
    gtk_box_append(GTK_BOX(column_), button_);
}

void LockWidget::update(const BiometricLockView::Model& model) {
    // Redraws come for many reasons that do not touch the lock screen, so an equal model changes
    // nothing. An empty shown_ equals no model, so the first call goes through.
    if (shown_ == model)
        return;
    // Model sizes are cut to whole pixels here and below: 12.7 becomes 12.
    gtk_box_set_spacing(GTK_BOX(column_), static_cast<int>(model.spacing));
    gtk_box_set_spacing(GTK_BOX(headings_), static_cast<int>(model.headingSpacing));
    const auto diameter = static_cast<int>(model.badge.diameter);
    gtk_widget_set_size_request(badge_, diameter, diameter);
    gtk_image_set_from_icon_name(GTK_IMAGE(badgeIcon_), iconName(model.badge.symbol).c_str());
    gtk_image_set_pixel_size(GTK_IMAGE(badgeIcon_), static_cast<int>(model.badge.symbolSize));
    gtk_label_set_text(GTK_LABEL(heading_), model.heading.content.c_str());
    gtk_label_set_text(GTK_LABEL(subheading_), model.subheading.content.c_str());
    // A hidden label takes neither room nor spacing in the column. Its old text stays in it unseen
    // until the next error replaces it.
    gtk_widget_set_visible(error_, model.error.has_value());
    if (model.error)
        gtk_label_set_text(GTK_LABEL(error_), model.error->content.c_str());
    const auto padding = static_cast<int>(model.errorHorizontalPadding);
    gtk_widget_set_margin_start(error_, padding);
    gtk_widget_set_margin_end(error_, padding);
    gtk_image_set_from_icon_name(GTK_IMAGE(buttonIcon_), iconName(model.button.symbol).c_str());
    gtk_box_set_spacing(GTK_BOX(gtk_widget_get_parent(buttonIcon_)),
                        static_cast<int>(model.button.symbolSpacing));
    gtk_label_set_text(GTK_LABEL(buttonLabel_), model.button.label.content.c_str());
    gtk_widget_set_sensitive(button_, model.button.enabled);
    shown_ = model;
}

std::string LockWidget::css() const {
    if (!shown_)
        return {};
    const auto& model = *shown_;
    std::string text = ".tavrin-lock { background-color: " + gtk::css(model.background) + "; }\n";
    text += ".tavrin-lock-badge { background-color: " +
            gtk::css(withOpacity(model.badge.fill, model.badge.fillOpacity)) + "; }\n";
    text += ".tavrin-lock-badge-icon { color: " + gtk::css(model.badge.symbolTint) + "; }\n";
    text += textCss(".tavrin-lock-heading", model.heading);
    text += textCss(".tavrin-lock-subheading", model.subheading);
    if (model.error)
        text += textCss(".tavrin-lock-error", *model.error);
    const auto& button = model.button;
    // The disabled state shares the rule, so the theme's own look for disabled buttons does not
    // replace these colours. The "background" shorthand also clears a background image from the
    // theme. Vertical padding 14 and horizontal padding 32 are written as "14px 32px".
    text += ".tavrin-lock-button, .tavrin-lock-button:disabled { background: " +
            gtk::css(withOpacity(button.background, button.backgroundOpacity)) +
            "; border-radius: " + std::to_string(static_cast<int>(button.cornerRadius)) +
            "px; padding: " + std::to_string(static_cast<int>(button.verticalPadding)) + "px " +
            std::to_string(static_cast<int>(button.horizontalPadding)) +
            "px; color: " + gtk::css(button.label.color) + "; }\n";
    text += textCss(".tavrin-lock-button-label", button.label);
    return text;
}

}  // namespace tavrin::gtk
