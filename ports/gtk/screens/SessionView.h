#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/WebEngine.h"
#include "screens/GtkSupport.h"
#include "views/SessionScreen.h"

namespace tavrin::gtk {

// The selected tab's screen drawn from SessionScreen's model: the page, with the progress bar,
// loading cover or error panel over it, the offline banner and the bottom navigation bar.
//
// Every live session's web view stays in the page area, hidden while not active, so switching to
// a live tab only flips visibility and never re-parents the web view.
class SessionView {
public:
    struct Actions {
        std::function<void(const SessionScreen::TabButton&)> tapTab;
        std::function<void()> retry;
        // A downward pull at the top of the page on a touch screen.
        std::function<void()> pullToRefresh;
    };
    // The toolkit widget of a web view of the engine.
    using WidgetOf = std::function<GtkWidget*(WebView&)>;

    SessionView(Actions actions, WidgetOf widgetOf);
    ~SessionView();
    GtkWidget* widget() const { return root_.get(); }

    // Shows model for the session whose web view is view (null: no page to show).
    void update(const SessionScreen::Model& model, const std::shared_ptr<WebView>& view,
                bool touchable);
    std::string css() const;

    // A downward drag of at least this many pixels at the top of the page refreshes it.
    static constexpr double pullDistance = 80;

private:
    struct Page {
        std::weak_ptr<WebView> view;
        WidgetRef widget;
    };

    void showPage(const std::shared_ptr<WebView>& view);
    void updateTabs(const std::vector<SessionScreen::TabButton>& tabs);

    std::shared_ptr<int> guard_ = std::make_shared<int>();
    Actions actions_;
    WidgetOf widgetOf_;
    WidgetRef root_;
    GtkWidget* pages_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* cover_ = nullptr;
    GtkWidget* errorPanel_ = nullptr;
    GtkWidget* errorIcon_ = nullptr;
    GtkWidget* errorText_ = nullptr;
    GtkWidget* retry_ = nullptr;
    GtkWidget* banner_ = nullptr;
    GtkWidget* tabBar_ = nullptr;
    std::map<const WebView*, Page> pageWidgets_;
    std::vector<SessionScreen::TabButton> tabs_;
    std::optional<SessionScreen::Model> shown_;
};

}  // namespace tavrin::gtk
