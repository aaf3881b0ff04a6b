#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ports/gtk/app/DirectoryAssetCatalog.h"
#include "ports/gtk/app/PageScripts.h"
#include "ports/gtk/app/ShellOptions.h"
#include "ports/gtk/engine/WebKitEngine.h"
#include "ports/gtk/presenter/GtkPresenter.h"
#include "ports/gtk/widgets/GtkWindowScenes.h"
#include "ports/linux/GLibMainLoop.h"
#include "ports/linux/LinuxDeviceServices.h"
#include "ports/linux/SoupHttpClient.h"
#include "ports/posix/DirectoryBundle.h"
#include "ports/posix/FileUserDefaults.h"
#include "ports/posix/PosixFiles.h"
#include "src/app/TavrinApp.h"

namespace tavrin::gtk {

// Every platform piece the app runs on, on this Linux desktop or phone: the one place where the
// port's parts are chosen and built. Members are declared in the order they must be built and
// outlive the app built on them.
class LinuxPlatform {
public:
    // Null, with a one-line reason in error, when the options cannot be used. application is
    // registered (it owns the app id on the session bus) and outlives the platform; so does
    // pushExport, the push connector object exported before the application took its name.
    static std::unique_ptr<LinuxPlatform> create(const ShellOptions& options,
                                                 const AppIdentity& identity,
                                                 const PageScripts& scripts,
                                                 GApplication* application, std::string& error,
                                                 linux::PushConnectorExport* pushExport = nullptr);

    AppPlatform appPlatform();
    linux::GLibMainLoop& loop() { return loop_; }
    GtkPresenter& presenter() { return presenter_; }
    GtkWindowScenes& scenes() { return scenes_; }
    WebKitEngine& engine() { return *engine_; }
    linux::SoupHttpClient& http() { return *http_; }
    linux::LinuxDeviceServices& services() { return *services_; }

    LinuxPlatform(const ShellOptions& options, const AppIdentity& identity,
                  const PageScripts& scripts, posix::PrivateDirectory cacheDirectory);

private:
    linux::GLibMainLoop loop_;
    AppBundle bundle_;
    DirectoryAssetCatalog assets_;
    posix::FileUserDefaults defaults_;
    posix::PosixFiles files_;
    std::shared_ptr<linux::SoupHttpClient> http_;
    std::unique_ptr<WebKitEngine> engine_;
    GtkPresenter presenter_;
    GtkWindowScenes scenes_;
    // Location, notifications, push, the lock's authentication, haptics and the network path
    // over the system's D-Bus services; each reports itself unavailable when its service is.
    std::unique_ptr<linux::LinuxDeviceServices> services_;
};

}  // namespace tavrin::gtk
