#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ports/gtk/widgets/GtkSupport.h"
#include "ports/gtk/widgets/TabButtons.h"

namespace tavrin::gtk {

// The window's header bar: back and forward while the page has somewhere to go, reload, the
// window's title with the page's title under it, or, on a wide window, the tabs in its middle.
class WindowHeader {
public:
    struct Actions {
        std::function<void()> back;
        std::function<void()> forward;
        std::function<void()> reload;
        TabButtons::Tap tapTab;
    };
    struct State {
        bool canGoBack = false;
        bool canGoForward = false;
        bool canReload = false;
        std::string pageTitle;
        // Shown in place of the titles when not empty.
        std::vector<SessionScreen::TabButton> tabs;
    };

    // The title follows window's own title.
    WindowHeader(GtkWindow* window, Actions actions);
    GtkWidget* widget() const { return header_.get(); }

    void update(const State& state);

private:
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    Actions actions_;
    linux::GObjectPtr<GtkWidget> header_;
    std::vector<linux::SignalConnection> connections_;
    GtkWidget* back_ = nullptr;
    GtkWidget* forward_ = nullptr;
    GtkWidget* reload_ = nullptr;
    GtkWidget* middle_ = nullptr;
    GtkWidget* titles_ = nullptr;
    TabButtons tabs_;
};

}  // namespace tavrin::gtk
