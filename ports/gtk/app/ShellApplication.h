#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ports/gtk/app/LinuxPlatform.h"
#include "ports/gtk/app/PageScripts.h"
#include "ports/gtk/app/ScriptedRun.h"
#include "ports/gtk/app/ShellOptions.h"
#include "ports/gtk/widgets/RootWindow.h"

namespace tavrin::gtk {

// The app on AdwApplication: one instance per application id (a second start hands its address
// to the running one over D-Bus and ends), the platform and the core built at startup before the
// window shows, addresses opened by the system and D-Bus activation. The scripted modes
// (--screenshot, --print-events, --control) are a ScriptedRun beside the app.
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

private:
    void startup();
    void addShortcutActions();
    void connectServices();
    void activate();
    void open(const std::string& address);
    void fail(const std::string& reason);

    ShellOptions options_;
    AppIdentity identity_;
    PageScripts scripts_;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    AdwApplication* application_ = nullptr;
    // On the application and its actions.
    std::vector<linux::SignalConnection> connections_;
    // Exported before the application takes its name; outlives the platform.
    std::unique_ptr<linux::PushConnectorExport> pushExport_;
    std::unique_ptr<LinuxPlatform> platform_;
    std::unique_ptr<TavrinApp> app_;
    std::shared_ptr<RootWindow> window_;
    std::shared_ptr<ScriptedRun> scripted_;
    std::optional<std::string> pendingOpen_;
    int status_ = 0;
};

}  // namespace tavrin::gtk
