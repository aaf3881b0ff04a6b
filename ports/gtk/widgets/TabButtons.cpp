/*
 * Turns a list of tabs into a row of GTK buttons and reports clicks on them through onTap_.
 * update() stores the new list, rebuilds the row only if sameButtons() finds a difference, and
 * restyles in either case. tabs_ and buttons_ run parallel by index, which is how restyle() and
 * the click handlers match a button to its tab.
 */
#include "ports/gtk/widgets/TabButtons.h"

#include <algorithm>

namespace tavrin::gtk {

namespace {

// Whether two bars hold the same buttons, whichever of them is selected.
bool sameButtons(const std::vector<SessionScreen::TabButton>& a,
                 const std::vector<SessionScreen::TabButton>& b) {
    // Passing both end iterators makes lists of different length unequal, so an added or removed
    // tab forces a rebuild. Tint and selection are not compared, because restyle() applies them to
    // the existing buttons.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.path == y.path && x.label == y.label && x.symbol == y.symbol;
    });
}

}  // namespace

TabButtons::TabButtons(Style style, Tap onTap)
    : style_(style),
      onTap_(std::move(onTap)),
      row_(linux::GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0))) {
    auto* row = row_.get();
    if (style_ == Style::bottomBar) {
        gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
        gtk_widget_add_css_class(row, "tavrin-tab-bar");
    } else {
        gtk_box_set_spacing(GTK_BOX(row), 4);
        gtk_widget_add_css_class(row, "tavrin-header-tabs");
    }
}

void TabButtons::update(const std::vector<SessionScreen::TabButton>& tabs) {
    // Compared before tabs_ is overwritten; afterwards the old list is gone and no change could be
    // found.
    const bool rebuild = !sameButtons(tabs, tabs_);
    tabs_ = tabs;
    if (rebuild)
        build();
    restyle();
}

void TabButtons::build() {
    auto* row = row_.get();
    // Removing a child drops the box's reference to it, so the raw pointers in buttons_ have to be
    // cleared along with the row.
    while (auto* child = gtk_widget_get_first_child(row))
        gtk_box_remove(GTK_BOX(row), child);
    buttons_.clear();
    connections_.clear();
    const bool bar = style_ == Style::bottomBar;
    for (std::size_t index = 0; index < tabs_.size(); ++index) {
        const auto& tab = tabs_[index];
        auto* button = gtk_button_new();
        gtk_widget_add_css_class(button, "flat");
        gtk_widget_add_css_class(button, "tavrin-tab");
        gtk_widget_set_name(button, tab.id.c_str());
        auto* content =
            gtk_box_new(bar ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, bar ? 4 : 6);
        gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
        gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
        auto* icon = gtk_image_new_from_icon_name(iconName(tab.symbol).c_str());
        auto* text = gtk_label_new(tab.label.c_str());
        gtk_label_set_single_line_mode(GTK_LABEL(text), TRUE);
        gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
        if (bar) {
            gtk_widget_add_css_class(text, "caption");
            // -1 leaves the width to the layout, and 52 is a minimum height, so larger text can
            // still make the button taller.
            gtk_widget_set_size_request(button, -1, 52);
            gtk_widget_set_hexpand(button, TRUE);
        }
        gtk_box_append(GTK_BOX(content), icon);
        gtk_box_append(GTK_BOX(content), text);
        gtk_button_set_child(GTK_BUTTON(button), content);
        setAccessibleLabel(button, tab.label);
        // The tab as it is when tapped: the button outlives selection changes.
        connections_.push_back(
            linux::connectSignal<void(GtkButton*)>(button, "clicked", guard_, [this, index] {
                // The handler holds an index, not a copy of the tab, and the bounds check keeps it
                // from reading past the end of tabs_.
                if (index < tabs_.size() && onTap_)
                    onTap_(tabs_[index]);
            }));
        gtk_box_append(GTK_BOX(row), button);
        buttons_.push_back(button);
    }
}

void TabButtons::restyle() {
    for (std::size_t index = 0; index < buttons_.size() && index < tabs_.size(); ++index) {
        auto* button = buttons_[index];
        const auto& tab = tabs_[index];
        // Both tint classes are set on each pass, so a change of tint turns one off as it turns
        // the other on. A tint that is neither of the two gets false for both.
        setClass(button, "tavrin-tab-primary", tab.tint == SessionScreen::LabelTint::primary);
        setClass(button, "tavrin-tab-secondary",
                 tab.tint == SessionScreen::LabelTint::secondaryLabel);
        setClass(button, "tavrin-tab-selected", tab.selected);
        // The property list ends with -1. An unselected tab returns to the state's default instead
        // of being set to FALSE.
        if (tab.selected)
            gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_SELECTED, TRUE,
                                        -1);
        else
            gtk_accessible_reset_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_SELECTED);
    }
}

}  // namespace tavrin::gtk
