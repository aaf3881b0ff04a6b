#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ports/gtk/app/EventLines.h"
#include "ports/gtk/app/LaunchWatch.h"
#include "ports/gtk/app/LinuxPlatform.h"
#include "ports/gtk/app/ShellOptions.h"
#include "ports/gtk/app/TabShownTiming.h"
#include "ports/gtk/app/WindowCapture.h"
#include "ports/gtk/widgets/LaunchWindow.h"
#include "ports/gtk/widgets/RootWindow.h"
#include "ports/linux/GLibPtr.h"

namespace tavrin::gtk {

class ControlCommands;

// A run of the app that a script or a test drives and reads: the JSON event lines
// (--print-events), the commands read from standard input (--control), and the end of the launch
// with the picture taken then (--screenshot). The app builds one only for such runs; the app
// itself is the same either way.
class ScriptedRun : public std::enable_shared_from_this<ScriptedRun> {
public:
    // What only the application can do.
    struct Application {
        std::function<void(const std::string&)> open;  // an address, as the system opens it
        std::function<void()> quit;
        std::function<void(const std::string&)> fail;  // quit with an error
    };

    // A launch that never ends otherwise ends after this long (the store's own deadline is 20).
    static constexpr std::chrono::seconds launchLimit{25};
    // A screenshot run ends once its picture is written and the app's own requests (the
    // configuration refresh of the launch among them) have ended, or this long after the picture.
    static constexpr std::chrono::seconds requestsLimit{10};

    // Whether options ask for a scripted run at all.
    static bool wanted(const ShellOptions& options);

    // Built before the app launches, so what the presenter shows from the start is printed.
    static std::shared_ptr<ScriptedRun> create(const ShellOptions& options, LinuxPlatform& platform,
                                               Application application);
    ~ScriptedRun();
    ScriptedRun(const ScriptedRun&) = delete;
    ScriptedRun& operator=(const ScriptedRun&) = delete;

    // The app has launched: its launch is watched and commands are read from now on.
    void launched(TavrinApp& app);
    // Hooks of the window about to be built that report what it draws, its downloads and taps.
    void configure(RootWindow::Options& options);
    // The app's window, built; launched says when it was on screen already, as the launch window.
    void windowBuilt(std::shared_ptr<RootWindow> window, LaunchWindow::OnScreen launched = {});

    // For the control commands.
    TavrinApp* app() const { return app_; }
    RootWindow* window() const { return window_.get(); }
    const std::shared_ptr<RootWindow>& sharedWindow() const { return window_; }
    LinuxPlatform& platform() const { return platform_; }
    const EventLines& lines() const { return lines_; }
    const Application& application() const { return application_; }
    // The screen as one JSON object: the core's description and where the window's chrome is.
    nlohmann::json describe() const;

    ScriptedRun(const ShellOptions& options, LinuxPlatform& platform, Application application);

private:
    void drawn();
    void tabSwitched(const std::string& id, gint64 tappedAt);
    void launchEnded(const LaunchWatch::Outcome& outcome);
    void timeFirstPageShown();
    void endOnceRequestsHaveEnded(const LaunchWatch::Outcome& outcome);

    ShellOptions options_;
    LinuxPlatform& platform_;
    Application application_;
    EventLines lines_;
    TavrinApp* app_ = nullptr;
    std::shared_ptr<RootWindow> window_;
    std::shared_ptr<LaunchWatch> launch_;
    std::shared_ptr<WindowCapture> capture_;
    std::shared_ptr<TabShownTiming> tabShown_;
    // The first page's pixels once the splash has gone, timed as a switch to it is.
    std::shared_ptr<TabShownTiming> launchShown_;
    std::shared_ptr<ControlCommands> control_;
    TimerHandle requestsLimit_;
    bool ended_ = false;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    linux::SignalConnection mapped_;
    std::string lastScreen_;
    double launchEndedMs_ = 0;  // monotonic
};

}  // namespace tavrin::gtk
