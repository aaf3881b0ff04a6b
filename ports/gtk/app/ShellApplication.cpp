#include "ports/gtk/app/ShellApplication.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <iostream>

#include "ports/gtk/app/DirectoryAssetCatalog.h"
#include "ports/gtk/engine/WebKitView.h"
#include "ports/gtk/widgets/GtkSupport.h"
#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

ShellApplication::ShellApplication(ShellOptions options, AppIdentity identity, PageScripts scripts)
    : options_(std::move(options)), identity_(std::move(identity)), scripts_(std::move(scripts)) {}

ShellApplication::~ShellApplication() {
    // The scripted run, the window and the app go before the platform they run on.
    scripted_.reset();
    window_.reset();
    requestsOnScreen_.reset();
    requestsAfterFirstPage_.reset();
    // A launch window never handed over (the launch failed) goes with the application still there.
    launchWindow_.reset();
    app_.reset();
    platform_.reset();
    connections_.clear();
    g_clear_object(&application_);
}

int ShellApplication::run(const char* programName) {
    // First: the program has no other thread yet.
    toolkitTheme_ = EmptyToolkitTheme::untilSettingsExist();
    auto flags = G_APPLICATION_HANDLES_OPEN;
    // A screenshot run and a run on its own profile are separate apps, never handed to another
    // running instance.
    if (options_.screenshot || options_.profile)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    // Woken by D-Bus activation (a push distributor calling the app, a notification tapped):
    // GApplication takes the bus name and waits for the call, showing no window by itself.
    if (options_.service)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_IS_SERVICE);
    // The program name is the app id: on X11 the window's WM_CLASS then matches the desktop
    // entry's StartupWMClass, so docks group the window under its launcher.
    g_set_prgname(identity_.appId.c_str());
    g_set_application_name(identity_.name.c_str());
    // A plain GtkApplication: libadwaita is started by the launch once the first page has been
    // asked for, not by the application's startup (see launch()).
    application_ = gtk_application_new(identity_.appId.c_str(), flags);
    shipResourcesWith(G_APPLICATION(application_));
    if (options_.service)
        g_application_set_inactivity_timeout(G_APPLICATION(application_), serviceIdleMilliseconds);
    connections_.push_back(linux::connectSignal<void(GApplication*)>(
        application_, "startup", guard_, [this] { startup(); }));
    connections_.push_back(linux::connectSignal<void(GApplication*)>(
        application_, "activate", guard_, [this] { activate(); }));
    connections_.push_back(linux::connectSignal<void(GApplication*, GFile**, int, const char*)>(
        application_, "open", guard_, [this](GFile** files, int count, const char*) {
            activate();
            for (int i = 0; i < count; ++i) {
                g_autofree char* uri = g_file_get_uri(files[i]);
                open(uri);
            }
        }));
    // A push distributor that starts the app to hand over a message calls the connector as soon
    // as the name is owned, before startup has built anything: the object is on the session
    // connection (the one GApplication takes the name on) before the name is taken, and holds
    // the calls until the connector answers them.
    if (!options_.screenshot && !options_.profile) {
        g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (session)
            pushExport_ = linux::PushConnectorExport::install(session);
    }
    // Only the address reaches GApplication: it forwards it to the running instance, if any.
    std::vector<char*> arguments{const_cast<char*>(programName)};
    if (options_.url)
        arguments.push_back(options_.url->data());
    const int status = g_application_run(G_APPLICATION(application_),
                                         static_cast<int>(arguments.size()), arguments.data());
    return status_ != 0 ? status_ : status;
}

void ShellApplication::startup() {
    toolkitTheme_.settingsMade(gdk_display_get_default());
#ifdef GDK_WINDOWING_X11
    // Both halves of WM_CLASS are the id (the class would otherwise be the id capitalised).
    if (auto* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_program_class(display, identity_.appId.c_str());
#endif
    addShortcutActions();
    // Woken as a service, the app shows no window until it is asked to.
    if (options_.service) {
        if (askForFirstPage())
            launch();
        return;
    }
    // The splash's window is mapped before anything else is built. The first page is asked for
    // before the splash's first frame is drawn, so that the page's request does not wait on that
    // frame; libadwaita and the rest of the window follow the frame.
    LaunchWindow::Options windowOptions;
    windowOptions.width = RootWindow::defaultWidth;
    windowOptions.height = RootWindow::defaultHeight;
    windowOptions.undecorated = options_.screenshot.has_value();
    windowOptions.title = identity_.name;
    launchWindow_ = LaunchWindow::present(
        GTK_APPLICATION(application_),
        SplashView::model(DirectoryAssetCatalog(options_.bundleDirectory)), windowOptions);
    if (!askForFirstPage())
        return;
    launchWindow_->afterFirstFrame(firstFrameLimit, [this, guard = std::weak_ptr<int>(guard_)] {
        if (!guard.expired())
            launch();
    });
}

bool ShellApplication::askForFirstPage() {
    std::string error;
    platform_ = LinuxPlatform::create(options_, identity_, scripts_, G_APPLICATION(application_),
                                      error, pushExport_.get());
    if (!platform_) {
        fail(error);
        return false;
    }
    if (ScriptedRun::wanted(options_)) {
        auto guard = std::weak_ptr<int>(guard_);
        scripted_ = ScriptedRun::create(options_, *platform_,
                                        {[this, guard](const std::string& address) {
                                             if (!guard.expired())
                                                 open(address);
                                         },
                                         [this, guard] {
                                             if (!guard.expired())
                                                 g_application_quit(G_APPLICATION(application_));
                                         },
                                         [this, guard](const std::string& reason) {
                                             if (!guard.expired())
                                                 fail(reason);
                                         }});
    }
    // The first page has the processor to itself: the app's own requests, the configuration
    // refresh asked for at launch among them, wait until it has loaded.
    platform_->http().hold();
    app_ = TavrinApp::launch(platform_->appPlatform());
    return true;
}

void ShellApplication::launch() {
    // libadwaita's start (its style sheet, and the desktop's colour scheme asked of the settings
    // portal) takes 13-15 ms of this thread. Nothing on screen needs it before the rest of the
    // window is built, as the splash is the bundle's launch colour and logo alone: so it starts
    // once the first page has been asked for, while the web process starts.
    adw_init();
    requestsAfterFirstPage_ = RequestsAfterFirstPage::watch(
        *app_, platform_->loop(), [this, guard = std::weak_ptr<int>(guard_)] {
            if (!guard.expired())
                releaseRequestsOnScreen();
        });
    // The first page (when the configuration is at hand) has been asked for before the window
    // exists, so it loads while the window is being built; otherwise the web process starts now.
    platform_->engine().prewarm();
    connectServices();
    if (scripted_)
        scripted_->launched(*app_);
    launched_ = true;
    if (std::exchange(activationPending_, false))
        activate();
}

// The first page is ready: the app's own requests go once the window has drawn the frame that
// brought it in place of the splash, so that their TLS set-up does not compete with that frame.
// Without a window on screen (a service start, a hidden window) they go at once.
void ShellApplication::releaseRequestsOnScreen() {
    auto release = [platform = platform_.get()] { platform->http().release(); };
    auto* window = window_ ? GTK_WIDGET(window_->window()) : nullptr;
    if (!window || !gtk_widget_get_mapped(window)) {
        release();
        return;
    }
    requestsOnScreen_ = NextFrame::after(window, platform_->loop(), pageOnScreenLimit, release);
}

// Each shortcut is the action app.shortcut-N (N from 0, in app.json's order), which the desktop
// entry's actions name: under D-Bus activation the desktop calls the action rather than running a
// command. The address opens as a deep link, as if the system had opened it.
void ShellApplication::addShortcutActions() {
    for (std::size_t i = 0; i < identity_.shortcuts.size(); ++i) {
        const auto name = "shortcut-" + std::to_string(i);
        g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), nullptr);
        connections_.push_back(linux::connectSignal<void(GSimpleAction*, GVariant*)>(
            action, "activate", guard_, [this, url = identity_.shortcuts[i].url](GVariant*) {
                activate();
                open(url);
            }));
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    }
}

// The device services reach the app delegate; a tapped notification (which the notification
// centre has already turned into the app's deep link) brings the window up, also when it started
// the app; what the lock can evaluate is asked again before the lock screen can appear, and the
// lock screen follows when that changes.
void ShellApplication::connectServices() {
    auto& services = platform_->services();
    services.connect(app_->delegate());
    if (auto* action = g_action_map_lookup_action(G_ACTION_MAP(application_),
                                                  linux::GioNotificationCenter::openAction)) {
        connections_.push_back(linux::connectSignal<void(GSimpleAction*, GVariant*)>(
            action, "activate", guard_, [this](GVariant*) { activate(); }));
    }
    services.auth->setOnChange([this, guard = std::weak_ptr<int>(guard_)] {
        if (!guard.expired() && window_)
            window_->redraw();
    });
}

void ShellApplication::activate() {
    if (!launched_) {
        activationPending_ = true;
        return;
    }
    if (!window_) {
        RootWindow::Options windowOptions;
        windowOptions.undecorated = options_.screenshot.has_value();
        windowOptions.beforeActive =
            [auth = std::weak_ptr<linux::SystemAuth>(platform_->services().auth)] {
                if (auto service = auth.lock())
                    service->refresh();
            };
        if (scripted_)
            scripted_->configure(windowOptions);
        LaunchWindow::OnScreen onScreen;
        LaunchWindow::Parts launched;
        if (auto window = std::exchange(launchWindow_, nullptr)) {
            onScreen = window->onScreen();
            launched = std::move(*window).handOver();
        }
        window_ = RootWindow::create(GTK_APPLICATION(application_), *app_, platform_->loop(),
                                     platform_->presenter(), std::move(windowOptions),
                                     std::move(launched));
        if (scripted_)
            scripted_->windowBuilt(window_, onScreen);
        gtk_window_set_title(window_->window(), identity_.name.c_str());
        gtk_window_set_icon_name(window_->window(), identity_.appId.c_str());
        platform_->scenes().setHasWindow(true);
        platform_->engine().setDownloadObserver(
            [window = std::weak_ptr<RootWindow>(window_)](WebKitDownload* download) {
                if (auto shown = window.lock())
                    shown->downloads().track(download);
            });
        if (auto pending = std::exchange(pendingOpen_, std::nullopt))
            open(*pending);
    }
    gtk_window_present(window_->window());
}

void ShellApplication::open(const std::string& address) {
    if (!app_ || !window_) {
        pendingOpen_ = address;
        return;
    }
    if (auto url = Url::parse(address))
        app_->root().open(*url);
}

void ShellApplication::fail(const std::string& reason) {
    std::cerr << "error: " << reason << std::endl;
    status_ = 1;
    if (application_)
        g_application_quit(G_APPLICATION(application_));
}

}  // namespace tavrin::gtk
