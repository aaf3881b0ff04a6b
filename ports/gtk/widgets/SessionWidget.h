#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ports/gtk/widgets/GtkSupport.h"
#include "ports/gtk/widgets/TabButtons.h"
#include "src/platform/WebEngine.h"
#include "src/views/SessionScreen.h"

namespace tavrin::gtk {

// The selected tab's screen drawn from SessionScreen's model: the page, with the progress bar,
// loading cover or error panel over it, the offline banner and the bottom navigation bar.
//
// Every live session's web view stays in the page area, hidden while not active, so switching to
// a live tab only flips visibility and never re-parents the web view. A page is never hidden
// before it has drawn its content once: one left before that stays in place under the shown page
// until it has, so that coming back to it never finds an empty area waiting for its first frame.
class SessionWidget {
public:
    struct Actions {
        std::function<void(const SessionScreen::TabButton&)> tapTab;
        std::function<void()> retry;
        // A downward pull at the top of the page on a touch screen.
        std::function<void()> pullToRefresh;
    };
    explicit SessionWidget(Actions actions);
    ~SessionWidget();
    GtkWidget* widget() const { return root_.get(); }

    // Shows model for the session whose web view is view (null: no page to show). The bottom bar
    // shows the tabs unless they are in the header bar.
    void update(const SessionScreen::Model& model, const std::shared_ptr<WebView>& view,
                bool touchable, bool tabsInBottomBar = true);
    // Whether what the screen shows around and over the page (its progress bar, loading cover,
    // error panel, offline banner and tab bar) is drawn; the page always is.
    void setChromeDrawn(bool drawn);
    bool chromeDrawn() const { return isDrawn(tabBar_.widget()); }
    // The page's widget now shown, if any.
    GtkWidget* shownPage() const { return shownPage_; }
    std::string css() const;
    // Lays picture over the page's place until another page shows (a capture of the page that
    // the engine rendered itself).
    void showPageSnapshot(GdkPaintable* picture);

    // A downward drag of at least this many pixels at the top of the page refreshes it.
    static constexpr double pullDistance = 80;
    // A page left before it has drawn is hidden after this at the latest.
    static constexpr guint drawnLimitSeconds = 5;

private:
    struct Page {
        std::weak_ptr<WebView> view;
        linux::GObjectPtr<GtkWidget> widget;
        bool asked = false;  // whether it was drawn has been asked
        bool drawn = false;  // it has drawn its page on screen once
    };

    void showPage(const std::shared_ptr<WebView>& view);
    void askWhenShown(const WebView* key, Page& page);

    std::shared_ptr<int> guard_ = std::make_shared<int>();
    Actions actions_;
    linux::GObjectPtr<GtkWidget> root_;
    std::vector<linux::SignalConnection> connections_;
    GtkWidget* pages_ = nullptr;
    GtkWidget* pageSnapshot_ = nullptr;
    GtkWidget* shownPage_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* cover_ = nullptr;
    GtkWidget* errorPanel_ = nullptr;
    GtkWidget* errorIcon_ = nullptr;
    GtkWidget* errorText_ = nullptr;
    GtkWidget* retry_ = nullptr;
    GtkWidget* banner_ = nullptr;
    TabButtons tabBar_;
    std::map<const WebView*, Page> pageWidgets_;
    std::optional<SessionScreen::Model> shown_;
};

}  // namespace tavrin::gtk
