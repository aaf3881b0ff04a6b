#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ports/gtk/app/LinuxPlatform.h"
#include "ports/gtk/app/PageScripts.h"
#include "ports/gtk/app/RequestsAfterFirstPage.h"
#include "ports/gtk/app/ScriptedRun.h"
#include "ports/gtk/app/ShellOptions.h"
#include "ports/gtk/widgets/EmptyToolkitTheme.h"
#include "ports/gtk/widgets/NextFrame.h"
#include "ports/gtk/widgets/RootWindow.h"

namespace tavrin::gtk {

// The app on GtkApplication, with libadwaita: one instance per application id (a second start hands
// its address to the running one over D-Bus and ends); at startup the window with its splash first,
// then the platform, the core and the first page, then the rest of the window; addresses opened by
// the system and D-Bus activation. The scripted modes (--screenshot, --print-events, --control) are
// a ScriptedRun beside the app.
class ShellApplication {
public:
    ShellApplication(ShellOptions options, AppIdentity identity, PageScripts scripts);
    ~ShellApplication();
    ShellApplication(const ShellApplication&) = delete;
    ShellApplication& operator=(const ShellApplication&) = delete;

    // Runs to the end; the process exit status.
    int run(const char* programName);

    // A D-Bus activated service with no window stays this long after its last call, so a push
    // registration it was woken for can reach the backend.
    static constexpr unsigned serviceIdleMilliseconds = 30000;
    // The launch goes on without the splash's first frame if none is drawn by then.
    static constexpr std::chrono::milliseconds firstFrameLimit{500};
    // The app's own requests go once the first page is on screen, or this long after it is ready.
    static constexpr std::chrono::milliseconds pageOnScreenLimit{500};

private:
    void startup();
    // Builds the platform and the core, which asks for the first page. False when the launch
    // failed (and the app quits).
    bool askForFirstPage();
    // Starts libadwaita and the device services, and builds the window once it is asked for.
    void launch();
    void releaseRequestsOnScreen();
    void addShortcutActions();
    void connectServices();
    void activate();
    void open(const std::string& address);
    void fail(const std::string& reason);

    ShellOptions options_;
    AppIdentity identity_;
    PageScripts scripts_;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    GtkApplication* application_ = nullptr;
    // On the application and its actions.
    std::vector<linux::SignalConnection> connections_;
    // Exported before the application takes its name; outlives the platform.
    std::unique_ptr<linux::PushConnectorExport> pushExport_;
    std::unique_ptr<LinuxPlatform> platform_;
    std::unique_ptr<TavrinApp> app_;
    // Lets the app's own requests go once the first page has loaded.
    std::shared_ptr<RequestsAfterFirstPage> requestsAfterFirstPage_;
    std::shared_ptr<NextFrame> requestsOnScreen_;
    // The window while only its splash is built, until the root window takes it over.
    std::unique_ptr<LaunchWindow> launchWindow_;
    std::shared_ptr<RootWindow> window_;
    std::shared_ptr<ScriptedRun> scripted_;
    // Asked for before there was an app to show or a window to open an address in.
    bool activationPending_ = false;
    bool launched_ = false;  // the window can be built
    EmptyToolkitTheme toolkitTheme_;
    std::optional<std::string> pendingOpen_;
    int status_ = 0;
};

}  // namespace tavrin::gtk
