/*
 * Builds one GTK tree for the session screen and keeps it in step with a model. A vertical box
 * holds an expanding overlay, with the banner and tab bar under it; the overlay stacks the
 * snapshot, progress bar, cover and error panel, in that order, above a grid of pages. Each
 * update() first settles which page is on top, then copies the model into the widgets and stores
 * it, which is what css() later builds its colours from. Pages stay in the grid between updates,
 * and one left too early is hidden by a later callback, so callbacks check guard_ before touching
 * the widget.
 */
#include "ports/gtk/widgets/SessionWidget.h"

#include <cmath>

#include "ports/gtk/widgets/GtkWebViewWidget.h"

namespace tavrin::gtk {

namespace {

// Returns its argument so that it can wrap a constructor call. Both expand flags are needed for
// the overlay's layers to take the space the banner and tab bar leave.
GtkWidget* fill(GtkWidget* widget) {
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    return widget;
}

}  // namespace

SessionWidget::SessionWidget(Actions actions)
    : actions_(std::move(actions)),
      root_(linux::GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      tabBar_(TabButtons::Style::bottomBar, [this](const SessionScreen::TabButton& tab) {
          // Calling an empty std::function throws, so each action is tested when it fires and may
          // be left unset.
          if (actions_.tapTab)
              actions_.tapTab(tab);
      }) {
    auto* content = fill(gtk_overlay_new());
    gtk_box_append(GTK_BOX(root_.get()), content);

    // Every page takes the same cell: the shown one is the last child, drawn over any page left
    // in place below it until that one has drawn.
    pages_ = fill(gtk_grid_new());
    gtk_widget_set_name(pages_, "session-page");
    gtk_overlay_set_child(GTK_OVERLAY(content), pages_);

    // The picture is stretched to the page's area without keeping its proportions, and may be
    // given less room than its own size. It takes no input, so touches reach the page beneath it.
    pageSnapshot_ = fill(gtk_picture_new());
    gtk_picture_set_content_fit(GTK_PICTURE(pageSnapshot_), GTK_CONTENT_FIT_FILL);
    gtk_picture_set_can_shrink(GTK_PICTURE(pageSnapshot_), TRUE);
    gtk_widget_set_can_target(pageSnapshot_, FALSE);
    gtk_widget_set_visible(pageSnapshot_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(content), pageSnapshot_);

    progress_ = gtk_progress_bar_new();
    gtk_widget_add_css_class(progress_, "osd");
    gtk_widget_add_css_class(progress_, "tavrin-progress");
    // Aligned to the start, the bar keeps its natural height at the top edge instead of being
    // spread over the page.
    gtk_widget_set_valign(progress_, GTK_ALIGN_START);
    gtk_widget_set_can_target(progress_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(content), progress_);

    // Unlike the snapshot and the progress bar, the cover can be targeted, so while visible it
    // takes input in place of the page.
    cover_ = fill(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(cover_, "tavrin-secondary-background");
    auto* spinner = gtk_spinner_new();
    gtk_widget_add_css_class(spinner, "tavrin-spinner");
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_widget_set_size_request(spinner, 32, 32);
    gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    // The expand flag gives the spinner's slot the cover's whole height; the centre alignment then
    // places the spinner within it.
    gtk_widget_set_vexpand(spinner, TRUE);
    gtk_box_append(GTK_BOX(cover_), spinner);
    gtk_overlay_add_overlay(GTK_OVERLAY(content), cover_);

    errorPanel_ = fill(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(errorPanel_, "tavrin-secondary-background");
    auto* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(stack, TRUE);
    // The four setters share one signature, so a list of function pointers gives the same 24
    // pixels on each side.
    for (auto margin : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom,
                        &gtk_widget_set_margin_start, &gtk_widget_set_margin_end}) {
        margin(stack, 24);
    }
    gtk_widget_add_css_class(errorPanel_, "tavrin-error-panel");
    errorIcon_ = gtk_image_new();
    gtk_widget_set_name(errorIcon_, "error-icon");
    gtk_image_set_pixel_size(GTK_IMAGE(errorIcon_), 34);
    errorText_ = gtk_label_new(nullptr);
    gtk_widget_set_name(errorText_, "error-text");
    gtk_label_set_wrap(GTK_LABEL(errorText_), TRUE);
    gtk_label_set_justify(GTK_LABEL(errorText_), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(errorText_), FALSE);
    retry_ = gtk_button_new();
    gtk_widget_set_name(retry_, "retry");
    gtk_widget_add_css_class(retry_, "tavrin-retry");
    gtk_widget_set_halign(retry_, GTK_ALIGN_CENTER);
    connections_.push_back(
        linux::connectSignal<void(GtkButton*)>(retry_, "clicked", guard_, [this] {
            if (actions_.retry)
                actions_.retry();
        }));
    gtk_box_append(GTK_BOX(stack), errorIcon_);
    gtk_box_append(GTK_BOX(stack), errorText_);
    gtk_box_append(GTK_BOX(stack), retry_);
    gtk_box_append(GTK_BOX(errorPanel_), stack);
    gtk_overlay_add_overlay(GTK_OVERLAY(content), errorPanel_);

    // Pull to refresh: touch screens only, watched before the page sees the touch so the page
    // keeps scrolling as usual. Whether the page is at its top is the session's decision.
    auto* pull = gtk_gesture_drag_new();
    gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(pull), TRUE);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pull), GTK_PHASE_CAPTURE);
    connections_.push_back(linux::connectSignal<void(GtkGestureDrag*, double, double)>(
        pull, "drag-end", guard_, [this](double dx, double dy) {
            // The drag must be long enough and clearly vertical: 90 down and 30 across passes (90
            // >= 80, 90 > 60), while 90 down and 50 across does not (90 < 100). An upward drag has
            // a negative dy and fails the first test.
            if (dy >= pullDistance && dy > 2 * std::abs(dx) && actions_.pullToRefresh)
                actions_.pullToRefresh();
        }));
    // The widget takes ownership of the gesture here, so it is not released separately.
    gtk_widget_add_controller(content, GTK_EVENT_CONTROLLER(pull));

    banner_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(banner_, "caption");
    gtk_widget_add_css_class(banner_, "tavrin-banner");
    gtk_label_set_justify(GTK_LABEL(banner_), GTK_JUSTIFY_CENTER);
    gtk_widget_set_hexpand(banner_, TRUE);
    gtk_box_append(GTK_BOX(root_.get()), banner_);

    gtk_widget_set_name(tabBar_.widget(), "bottom-tabs");
    gtk_box_append(GTK_BOX(root_.get()), tabBar_.widget());
}

// Takes the pages out while root_ still keeps the grid alive. The parent test matters because
// gtk_grid_remove accepts only the grid's own children, and a page may have been moved elsewhere.
SessionWidget::~SessionWidget() {
    for (auto& [key, page] : pageWidgets_) {
        if (gtk_widget_get_parent(page.widget.get()) == pages_)
            gtk_grid_remove(GTK_GRID(pages_), page.widget.get());
    }
}

// Works in three passes: drop stale entries, find or attach the page for view, then set visibility
// and input for every entry. With a null view no page is active, so drawn pages are hidden and an
// undrawn one stays visible without taking input.
void SessionWidget::showPage(const std::shared_ptr<WebView>& view) {
    // Pages of sessions that are gone, or whose view the engine took off screen, leave.
    std::erase_if(pageWidgets_, [this](auto& entry) {
        auto& page = entry.second;
        const bool inPlace = gtk_widget_get_parent(page.widget.get()) == pages_;
        if (!page.view.expired() && inPlace)
            return false;
        if (inPlace)
            gtk_grid_remove(GTK_GRID(pages_), page.widget.get());
        return true;
    });
    GtkWidget* active = nullptr;
    if (view) {
        // The key is a bare address, which a new view can reuse after an old one is freed; erasing
        // expired entries first keeps this lookup from finding the old view's page.
        auto found = pageWidgets_.find(view.get());
        if (found == pageWidgets_.end()) {
            auto* page = GtkWebViewWidget::of(*view);
            GtkWidget* widget = page ? page->widget() : nullptr;
            // A widget can have only one parent, so one already placed elsewhere is neither
            // attached nor entered in the map.
            if (widget && !gtk_widget_get_parent(widget)) {
                fill(widget);
                gtk_grid_attach(GTK_GRID(pages_), widget, 0, 0, 1, 1);
                pageWidgets_.emplace(view.get(),
                                     Page{view, linux::GObjectPtr<GtkWidget>::sink(widget)});
            }
            active = widget;
        } else {
            active = found->second.widget.get();
        }
    }
    for (auto& [key, page] : pageWidgets_) {
        auto* widget = page.widget.get();
        const bool shown = widget == active;
        gtk_widget_set_can_target(widget, shown);
        if (shown) {
            // Inserting before null moves the widget to the end, which is the top of the drawing
            // order: with A, B in the grid, showing A gives B, A. A page that is already last is
            // not moved.
            if (gtk_widget_get_next_sibling(widget))
                gtk_widget_insert_before(widget, pages_, nullptr);
            gtk_widget_set_visible(widget, TRUE);
            askWhenShown(key, page);
        } else if (page.drawn || !gtk_widget_get_visible(widget)) {
            gtk_widget_set_visible(widget, FALSE);
        }
    }
    // The snapshot belongs to the page it was laid over, so it goes only when the page changes;
    // repeated updates for the same page leave it up.
    if (active != shownPage_) {
        shownPage_ = active;
        gtk_widget_set_visible(pageSnapshot_, FALSE);
        gtk_picture_set_paintable(GTK_PICTURE(pageSnapshot_), nullptr);
    }
}

// Asks once per page. Both the page's answer and the time limit run the same callback, and
// whichever comes first sets drawn, making the other a no-op.
void SessionWidget::askWhenShown(const WebView* key, Page& page) {
    auto view = page.view.lock();
    auto* shown = view ? GtkWebViewWidget::of(*view) : nullptr;
    // Returning before asked is set lets a later showPage() try again when there is no widget to
    // ask yet.
    if (page.asked || !shown)
        return;
    page.asked = true;
    auto drawn = [this, guard = std::weak_ptr<int>(guard_), key, widget = page.widget.get()] {
        if (guard.expired())
            return;
        // Looked up again rather than captured, since the entry may be gone by now. Comparing the
        // widget as well rejects a late answer for an old page whose key a new view has reused.
        auto found = pageWidgets_.find(key);
        if (found == pageWidgets_.end() || found->second.widget.get() != widget ||
            found->second.drawn)
            return;
        found->second.drawn = true;
        // The page on top stays visible; with drawn now set, the next showPage() that leaves it
        // can hide it at once.
        if (widget != shownPage_)
            gtk_widget_set_visible(widget, FALSE);
    };
    // A page that cannot answer (or navigates away while asked, and never answers) is not kept
    // in place for longer than this.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, drawnLimitSeconds,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Fires once; removing the source also runs the destroy function below, which frees
            // the heap copy of the callback.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(drawn),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // The answer's value is ignored: a reply of either kind ends the wait.
    shown->whenShown([drawn](bool) { drawn(); });
}

// With no page shown the picture is set but stays hidden. The next change of page in showPage()
// clears it.
void SessionWidget::showPageSnapshot(GdkPaintable* picture) {
    gtk_picture_set_paintable(GTK_PICTURE(pageSnapshot_), picture);
    gtk_widget_set_visible(pageSnapshot_, shownPage_ != nullptr);
}

void SessionWidget::update(const SessionScreen::Model& model, const std::shared_ptr<WebView>& view,
                           bool touchable, bool tabsInBottomBar) {
    showPage(view);
    // Set on the grid, this blocks all pages at once, on top of the per-page flag from showPage().
    // The layers above are not its children, so the retry button still works.
    gtk_widget_set_can_target(pages_, touchable);
    gtk_widget_set_can_focus(pages_, touchable);

    gtk_widget_set_visible(progress_, model.progressBar.has_value());
    if (model.progressBar)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), *model.progressBar);
    gtk_widget_set_visible(cover_, model.loadingCover);
    gtk_widget_set_visible(errorPanel_, model.errorPanel.has_value());
    if (model.errorPanel) {
        gtk_image_set_from_icon_name(GTK_IMAGE(errorIcon_),
                                     iconName(model.errorPanel->symbol).c_str());
        gtk_label_set_text(GTK_LABEL(errorText_), model.errorPanel->text.c_str());
        gtk_button_set_label(GTK_BUTTON(retry_), model.errorPanel->retryTitle.c_str());
    }
    gtk_widget_set_visible(banner_, model.offlineBanner.has_value());
    if (model.offlineBanner)
        gtk_label_set_text(GTK_LABEL(banner_), model.offlineBanner->c_str());
    gtk_widget_set_visible(tabBar_.widget(), model.tabBarShown && tabsInBottomBar);
    tabBar_.update(model.tabBar);
    shown_ = model;
}

// chromeDrawn() reads the tab bar alone, so these five have to change together for its answer to
// hold for the others.
void SessionWidget::setChromeDrawn(bool drawn) {
    for (auto* widget : {progress_, cover_, errorPanel_, banner_, tabBar_.widget()})
        setDrawn(widget, drawn);
}

// Every colour here comes from the model, so nothing of the system's light or dark style shows
// through on the configured colours. The rest of the look is the shipped style sheet's.
std::string SessionWidget::css() const {
    // Before the first update() there is no model to take colours from, so the result is empty.
    if (!shown_)
        return {};
    const auto& model = *shown_;
    const auto secondary = gtk::css(model.secondary);
    const auto foreground = gtk::css(model.foreground);
    Color banner = model.secondary;
    // The cast drops the fraction: an alpha of 255 gives 234.6 and becomes 234. Only the banner's
    // copy changes, not the model's colour.
    banner.alpha = static_cast<std::uint8_t>(banner.alpha * 0.92);
    return ".tavrin-secondary-background, .tavrin-tab-bar { background-color: " + secondary +
           "; color: " + foreground + "; }\n" +
           ".tavrin-retry { background-color: " + gtk::css(model.primary) +
           "; color: " + gtk::css(model.onPrimary) + "; }\n" +
           ".tavrin-progress progress { background-color: " + gtk::css(model.primary) + "; }\n" +
           ".tavrin-spinner { color: " + gtk::css(model.accent) + "; }\n" +
           ".tavrin-tab-bar .tavrin-tab-primary { color: " + gtk::css(model.accent) + "; }\n" +
           ".tavrin-tab-bar .tavrin-tab-secondary { color: " + gtk::css(model.secondaryForeground) +
           "; }\n" + ".tavrin-banner { background-color: " + gtk::css(banner) +
           "; color: " + foreground + "; }\n";
}

}  // namespace tavrin::gtk
