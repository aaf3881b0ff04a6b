#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/gtk/presenter/GtkPresenter.h"
#include "ports/gtk/widgets/AdaptiveLayout.h"
#include "ports/gtk/widgets/DownloadProgress.h"
#include "ports/gtk/widgets/LaunchWindow.h"
#include "ports/gtk/widgets/LockWidget.h"
#include "ports/gtk/widgets/NotSetUpWidget.h"
#include "ports/gtk/widgets/SessionWidget.h"
#include "ports/gtk/widgets/SplashWidget.h"
#include "ports/gtk/widgets/WindowHeader.h"
#include "src/app/TavrinApp.h"

namespace tavrin::gtk {

// The app window: draws the root screen's model (lock, not-set-up notice, session screen, the
// splash above them, the notification offer) and forwards taps, keys and the window's life to
// the core. It redraws whenever something the root screen shows from changes.
class RootWindow : public std::enable_shared_from_this<RootWindow> {
public:
    static constexpr int defaultWidth = 400;
    static constexpr int defaultHeight = 720;

    struct Options {
        // Without the window frame: the window is exactly its content (headless captures).
        bool undecorated = false;
        // Runs before the app becomes the active scene (when the lock screen may come on).
        std::function<void()> beforeActive;
        // One JSON line per change of a download's progress; empty: no output.
        std::function<void(const std::string&)> events;
        // Runs after every redraw: the window then shows the root screen's current model.
        std::function<void()> drawn;
        // A tap switched the shown tab to the one with this id; tappedAt is when, in monotonic
        // microseconds.
        std::function<void(const std::string& id, gint64 tappedAt)> tabSwitched;
    };

    // Builds the window, or builds around the launch window's window and splash when given.
    static std::shared_ptr<RootWindow> create(GtkApplication* application, TavrinApp& app,
                                              MainLoop& loop, GtkPresenter& presenter,
                                              Options options, LaunchWindow::Parts launched = {});
    ~RootWindow();
    RootWindow(const RootWindow&) = delete;
    RootWindow& operator=(const RootWindow&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
    // Everything the window shows inside its frame: what a picture of the window holds.
    GtkWidget* content() const { return content_; }
    // Draws the current model now.
    void redraw();

    // Where the window's chrome is, as drawn: what only the window knows of the screen.
    struct Chrome {
        int width = 0;
        bool headerBar = false;
        std::string tabs;  // "header", "bottom" or "none"
        // Whether any of it is drawn: none while a splash that hides the window covers it.
        bool drawn = true;
    };
    Chrome chrome() const;

    // What a user can do, for scripted runs as well as for the widgets.
    bool tapTab(const std::string& id);
    void retry();
    void reload();
    void pullToRefresh();
    // Back (-1) or forward (1) in the shown page's history; false when it has nowhere to go.
    bool go(int step);
    // Where the shown widget named name is in the window's content: x, y, width, height. Absent
    // when no such widget is shown.
    std::optional<std::array<double, 4>> bounds(const std::string& name) const;
    // Where the window's own area begins in its surface (past any client-side shadow).
    std::array<double, 2> surfaceOffset() const;

    // Lays picture over the active page's place (see SessionWidget::showPageSnapshot).
    void showPageSnapshot(GdkPaintable* picture) { session_->showPageSnapshot(picture); }

    // The progress rows of running downloads.
    DownloadProgress& downloads() const { return *downloads_; }

    // Runs done once frames have been drawn after now (so the window shows the current state).
    void afterFrames(int frames, std::function<void()> done);

    RootWindow(TavrinApp& app, MainLoop& loop, GtkPresenter& presenter, Options options,
               LaunchWindow::Parts parts);

private:
    void build();
    void observe();
    void observeScreens();
    void scheduleRedraw();
    void updatePhase();
    // Ends the toolkit's hold of the pointer by the widget a press began on.
    void releasePointer();
    void updateCss(const std::string& css);
    void showNotificationOffer(const ContentView::NotificationOffer& offer);
    void watchPage(GtkWidget* page);
    void updateChrome(const ContentView::Model& model);

    TavrinApp& app_;
    MainLoop& loop_;
    GtkPresenter& presenter_;
    Options options_;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    linux::GObjectPtr<GtkWidget> window_;
    // The window's own handlers, and those that follow it to each surface it is realized on.
    std::vector<linux::SignalConnection> connections_;
    linux::SignalGroup surfaceSignals_;
    GtkCssProvider* cssProvider_ = nullptr;
    std::string cssText_;
    GtkWidget* content_ = nullptr;
    GtkWidget* main_ = nullptr;
    std::unique_ptr<WindowHeader> header_;
    AdaptiveLayout layout_;
    // On the page whose title and history the header shows.
    linux::SignalGroup pageSignals_;
    GtkWidget* focusedPage_ = nullptr;
    GtkWidget* splashSlot_ = nullptr;
    std::unique_ptr<SplashWidget> splash_;
    std::unique_ptr<LockWidget> lock_;
    std::unique_ptr<NotSetUpWidget> notSetUp_;
    std::unique_ptr<SessionWidget> session_;
    std::shared_ptr<DownloadProgress> downloads_;
    bool redrawPending_ = false;
    bool offerShown_ = false;
    // Observations of the whole app, and of the screens now shown (moved when they change).
    std::vector<Subscription> subscriptions_;
    SubscriptionGroup<WebSession> sessionObservations_;
    SubscriptionGroup<BiometricLockView> lockObservations_;
};

}  // namespace tavrin::gtk
