#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DirectoryBundle.h"
#include "FileUserDefaults.h"
#include "GLibMainLoop.h"
#include "LinuxDeviceServices.h"
#include "PosixFiles.h"
#include "SoupHttpClient.h"
#include "WebKitEngine.h"
#include "app/DirectoryAssetCatalog.h"
#include "app/PageScripts.h"
#include "app/ShellOptions.h"
#include "app/TavrinApp.h"
#include "presenter/GtkPresenter.h"
#include "screens/GtkWindowScenes.h"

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
                                                 PushConnectorExport* pushExport = nullptr);

    AppPlatform appPlatform();
    GLibMainLoop& loop() { return loop_; }
    GtkPresenter& presenter() { return presenter_; }
    GtkWindowScenes& scenes() { return scenes_; }
    WebKitEngine& engine() { return *engine_; }
    LinuxDeviceServices& services() { return *services_; }

    LinuxPlatform(const ShellOptions& options, const AppIdentity& identity,
                  const PageScripts& scripts, PrivateDirectory cacheDirectory);

private:
    GLibMainLoop loop_;
    AppBundle bundle_;
    DirectoryAssetCatalog assets_;
    FileUserDefaults defaults_;
    PosixFiles files_;
    std::shared_ptr<SoupHttpClient> http_;
    std::unique_ptr<WebKitEngine> engine_;
    GtkPresenter presenter_;
    GtkWindowScenes scenes_;
    // Location, notifications, push, the lock's authentication, haptics and the network path
    // over the system's D-Bus services; each reports itself unavailable when its service is.
    std::unique_ptr<LinuxDeviceServices> services_;
};

}  // namespace tavrin::gtk
