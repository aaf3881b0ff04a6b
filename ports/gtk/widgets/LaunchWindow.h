#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ports/gtk/widgets/SplashWidget.h"

namespace tavrin::gtk {

// The app window as it first reaches the screen: nothing in it but the splash, so the launch
// colour and logo are drawn before the engine, the first page and the rest of the window are
// built. The window and its splash are then handed to the root window, which builds around them.
class LaunchWindow {
public:
    struct Options {
        int width = 0;
        int height = 0;
        bool undecorated = false;
        std::string title;
        // No icon: looking it up when the window is realized waits for the icon theme, 5 ms
        // before the splash's first frame; the root window names it once the first page is
        // asked for.
    };

    // Builds the window with the splash drawn from model and presents it.
    static std::unique_ptr<LaunchWindow> present(GtkApplication* application,
                                                 const SplashView::Model& model,
                                                 const Options& options);
    ~LaunchWindow();
    LaunchWindow(const LaunchWindow&) = delete;
    LaunchWindow& operator=(const LaunchWindow&) = delete;

    // Runs done once the window's first frame has been drawn, or after limit if no frame comes
    // (a surface the system never draws), and never after this window is gone or handed over.
    void afterFirstFrame(std::chrono::milliseconds limit, std::function<void()> done);
    // When the window reached the screen, in monotonic microseconds: mapped, and its first frame
    // drawn (none if no frame came before it was handed over).
    struct OnScreen {
        std::optional<gint64> mappedAt;
        std::optional<gint64> firstFrameAt;
    };
    OnScreen onScreen() const { return {mappedAt_, firstFrameAt_}; }

    struct Parts {
        linux::GObjectPtr<GtkWidget> window;
        std::unique_ptr<SplashWidget> splash;
    };
    // The window, out of which the splash has been taken, and the splash; the colour this window
    // gave the splash goes with it, so the new owner styles it before the next frame.
    Parts handOver() &&;

    LaunchWindow(linux::GObjectPtr<GtkWidget> window, std::unique_ptr<SplashWidget> splash);

private:
    void finishWaiting(bool drawn);

    linux::GObjectPtr<GtkWidget> window_;
    std::unique_ptr<SplashWidget> splash_;
    linux::GObjectPtr<GtkCssProvider> css_;
    std::optional<gint64> mappedAt_;
    std::optional<gint64> firstFrameAt_;
    std::function<void()> waiting_;
    linux::SignalConnection mapped_;
    linux::SignalConnection firstFrame_;
    guint limit_ = 0;
    guint idle_ = 0;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
};

}  // namespace tavrin::gtk
