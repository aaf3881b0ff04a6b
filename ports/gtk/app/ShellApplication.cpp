#include "app/ShellApplication.h"

#include <gio/gunixinputstream.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <iostream>
#include <nlohmann/json.hpp>

#include "WebKitView.h"
#include "base/WeakCallback.h"

namespace tavrin::gtk {

ShellApplication::ShellApplication(ShellOptions options, AppIdentity identity, PageScripts scripts)
    : options_(std::move(options)), identity_(std::move(identity)), scripts_(std::move(scripts)) {}

ShellApplication::~ShellApplication() {
    if (controlInput_)
        g_object_unref(controlInput_);
    // The window and the app go before the platform they run on.
    window_.reset();
    launchLimit_.cancel();
    launchCheck_.cancel();
    captureRetry_.cancel();
    app_.reset();
    platform_.reset();
    if (application_)
        g_object_unref(application_);
}

int ShellApplication::run(const char* programName) {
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
    application_ = adw_application_new(identity_.appId.c_str(), flags);
    if (options_.service)
        g_application_set_inactivity_timeout(G_APPLICATION(application_), serviceIdleMilliseconds);
    connectSignal<void(GApplication*)>(application_, "startup", guard_, [this] { startup(); });
    connectSignal<void(GApplication*)>(application_, "activate", guard_, [this] { activate(); });
    connectSignal<void(GApplication*, GFile**, int, const char*)>(
        application_, "open", guard_, [this](GFile** files, int count, const char*) {
            activate();
            for (int i = 0; i < count; ++i) {
                auto* uri = g_file_get_uri(files[i]);
                open(uri);
                g_free(uri);
            }
        });
    // A push distributor that starts the app to hand over a message calls the connector as soon
    // as the name is owned, before startup has built anything: the object is on the session
    // connection (the one GApplication takes the name on) before the name is taken, and holds
    // the calls until the connector answers them.
    if (!options_.screenshot && !options_.profile) {
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            pushExport_ = PushConnectorExport::install(session);
            g_object_unref(session);
        }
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
#ifdef GDK_WINDOWING_X11
    // Both halves of WM_CLASS are the id (the class would otherwise be the id capitalised).
    if (auto* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_program_class(display, identity_.appId.c_str());
#endif
    std::string error;
    platform_ = LinuxPlatform::create(options_, identity_, scripts_, G_APPLICATION(application_),
                                      error, pushExport_.get());
    if (!platform_) {
        fail(error);
        return;
    }
    // The web process starts and the saved configuration is read before the window exists, so
    // the first page loads while the window is being built.
    platform_->engine().prewarm();
    if (options_.printEvents) {
        platform_->presenter().setEventSink([this](const nlohmann::json& line) {
            event(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
    }
    app_ = TavrinApp::launch(platform_->appPlatform());
    addShortcutActions();
    connectServices();
    watchLaunch(0);
    launchLimit_ = platform_->loop().schedule(std::chrono::seconds(launchLimitSeconds), [this] {
        launchEnded(false, "the first page did not become ready within " +
                               std::to_string(launchLimitSeconds) + " seconds");
    });
    if (options_.control) {
        auto* input = g_unix_input_stream_new(0, FALSE);
        controlInput_ = g_data_input_stream_new(input);
        g_object_unref(input);
        readControl();
    }
}

// Each shortcut is the action app.shortcut-N (N from 0, in app.json's order), which the desktop
// entry's actions name: under D-Bus activation the desktop calls the action rather than running a
// command. The address opens as a deep link, as if the system had opened it.
void ShellApplication::addShortcutActions() {
    for (std::size_t i = 0; i < identity_.shortcuts.size(); ++i) {
        const auto name = "shortcut-" + std::to_string(i);
        auto* action = g_simple_action_new(name.c_str(), nullptr);
        connectSignal<void(GSimpleAction*, GVariant*)>(
            action, "activate", guard_, [this, url = identity_.shortcuts[i].url](GVariant*) {
                activate();
                open(url);
            });
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
        g_object_unref(action);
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
                                                  GioNotificationCenter::openAction)) {
        connectSignal<void(GSimpleAction*, GVariant*)>(action, "activate", guard_,
                                                       [this](GVariant*) { activate(); });
    }
    services.auth->setOnChange([this, guard = std::weak_ptr<int>(guard_)] {
        if (!guard.expired() && window_)
            window_->redraw();
    });
}

void ShellApplication::activate() {
    if (!app_)
        return;
    if (!window_) {
        RootWindow::Options windowOptions;
        windowOptions.widgetOf = [](WebView& view) -> GtkWidget* {
            auto* webKitView = dynamic_cast<WebKitView*>(&view);
            return webKitView ? webKitView->widget() : nullptr;
        };
        windowOptions.pullToRefresh = [](WebView& view) {
            if (auto* webKitView = dynamic_cast<WebKitView*>(&view))
                webKitView->pullToRefresh();
        };
        windowOptions.undecorated = options_.screenshot.has_value();
        windowOptions.beforeActive = [auth =
                                          std::weak_ptr<SystemAuth>(platform_->services().auth)] {
            if (auto service = auth.lock())
                service->refresh();
        };
        if (options_.printEvents)
            windowOptions.events = [this](const std::string& line) { event(line); };
        window_ = RootWindow::create(GTK_APPLICATION(application_), *app_, platform_->loop(),
                                     platform_->presenter(), std::move(windowOptions));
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
    if (!app_)
        return;
    if (!window_) {
        pendingOpen_ = address;
        return;
    }
    if (auto url = Url::parse(address))
        app_->root().open(*url);
}

// The launch ends with the first page of the active session ready or failed, with the
// not-set-up notice once no configuration fetch that could bring a site address is running (the
// state holding on two checks, so a fetched configuration has been applied), with the lock
// screen, or at the limit. Checked on the loop until then.
void ShellApplication::watchLaunch(int settledChecks) {
    if (launchReported_ || !app_)
        return;
    if (window_ && gtk_widget_get_mapped(GTK_WIDGET(window_->window()))) {
        const auto model = app_->root().model();
        const auto& active = *app_->root().store()->active;
        if (model.main == ContentView::MainLayer::session && active && *active->ready) {
            launchEnded(true, "");
            return;
        }
        if (model.main == ContentView::MainLayer::session && active && active->error->has_value()) {
            launchEnded(false, **active->error);
            return;
        }
        if (model.main == ContentView::MainLayer::lock && *app_->root().store()->launchFinished) {
            launchEnded(false, "the app is locked");
            return;
        }
        const bool notice =
            model.main == ContentView::MainLayer::notSetUp && !app_->api().fetching();
        settledChecks = notice ? settledChecks + 1 : 0;
        if (settledChecks >= 2) {
            launchEnded(false, *model.message);
            return;
        }
    }
    launchCheck_ = platform_->loop().schedule(
        std::chrono::milliseconds(50), [this, settledChecks] { watchLaunch(settledChecks); });
}

void ShellApplication::launchEnded(bool ready, const std::string& reason) {
    if (launchReported_ || !app_ || !window_)
        return;
    launchReported_ = true;
    launchLimit_.cancel();
    launchCheck_.cancel();
    nlohmann::json line{{"event", "launch"}, {"ready", ready}};
    if (!ready)
        line["error"] = reason;
    event(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!options_.screenshot)
        return;
    captureWhenDrawn(ready, reason, 0);
}

// The window is captured once it is on screen and has drawn the state the launch ended in.
void ShellApplication::captureWhenDrawn(bool ready, const std::string& reason, int attempt) {
    auto* widget = GTK_WIDGET(window_->window());
    if (!gtk_widget_get_mapped(widget) || gtk_widget_get_width(widget) <= 0) {
        if (attempt >= 200) {
            fail("the window was never shown");
            return;
        }
        captureRetry_ = platform_->loop().schedule(
            std::chrono::milliseconds(50),
            [this, ready, reason, attempt] { captureWhenDrawn(ready, reason, attempt + 1); });
        return;
    }
    window_->afterFrames(12, [this, ready, reason] {
        if (ready)
            capturePage(reason);
        else
            finishCapture(false, reason);
    });
}

// The window's own picture does not reliably hold the page: the engine composites it apart from
// the toolkit, and on some renderers the widget draws nothing until the page has painted. So
// the engine renders the page's visible part itself, and that picture is laid over the page's
// place in the window before the window is captured.
void ShellApplication::capturePage(const std::string& reason) {
    const auto& active = *app_->root().store()->active;
    auto* view = active ? dynamic_cast<WebKitView*>(active->webView().get()) : nullptr;
    if (!view) {
        finishCapture(true, reason);
        return;
    }
    struct Pending {
        std::weak_ptr<int> guard;
        ShellApplication* self;
        std::string reason;
    };
    webkit_web_view_get_snapshot(
        view->webKitView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            auto* texture =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (pending->guard.expired()) {
                g_clear_error(&error);
                g_clear_object(&texture);
                return;
            }
            auto* self = pending->self;
            if (!texture) {
                self->fail(std::string("the page could not be captured: ") +
                           (error ? error->message : "no picture"));
                g_clear_error(&error);
                return;
            }
            self->window_->showPageSnapshot(GDK_PAINTABLE(texture));
            g_object_unref(texture);
            self->window_->afterFrames(2, [self, guard = pending->guard, reason = pending->reason] {
                if (!guard.expired())
                    self->finishCapture(true, reason);
            });
        },
        new Pending{guard_, this, reason});
}

void ShellApplication::finishCapture(bool ready, const std::string& reason) {
    std::string error;
    if (!writeScreenshot(*options_.screenshot, error)) {
        fail(error);
        return;
    }
    if (!ready) {
        fail(reason);
        return;
    }
    g_application_quit(G_APPLICATION(application_));
}

bool ShellApplication::writeScreenshot(const std::filesystem::path& file,
                                       std::string& error) const {
    auto* widget = GTK_WIDGET(window_->window());
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    auto* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
    if (width <= 0 || height <= 0 || !renderer) {
        error = "the window was never drawn";
        return false;
    }
    auto* paintable = gtk_widget_paintable_new(widget);
    auto* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    auto* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) {
        error = "the window drew nothing";
        return false;
    }
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
    auto* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    const bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
    if (texture)
        g_object_unref(texture);
    if (!saved) {
        error = "cannot write " + file.string();
        return false;
    }
    event(nlohmann::json{
        {"event", "screenshot"}, {"file", file.string()}, {"width", width}, {"height", height}}
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return true;
}

void ShellApplication::readControl() {
    struct Reader {
        std::weak_ptr<int> guard;
        ShellApplication* self;
    };
    g_data_input_stream_read_line_async(
        controlInput_, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reader> reader(static_cast<Reader*>(data));
            gsize length = 0;
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                              &length, nullptr);
            if (reader->guard.expired()) {
                g_free(line);
                return;
            }
            if (!line)
                return;  // end of input: no more commands
            reader->self->control(std::string(line, length));
            g_free(line);
            reader->self->readControl();
        },
        new Reader{guard_, this});
}

// {"command": NAME, ...}: tap (tab: the tab button's id), retry, reload, pull, back, forward,
// respond (label, text: answers the top dialog), open (url), describe, background, foreground,
// terminate-web-process (ends the active page's web process, as a crash would), resize (width,
// height: the window's size, as its user would set it), bounds (widget: where the named widget
// is shown, in the window's pixels and, as surfaceX and surfaceY, its surface's), screenshot (file:
// a PNG of the window now), cancel-downloads (Cancel on every download progress
// row shown), quit.
void ShellApplication::control(const std::string& line) {
    const auto command = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    auto text = [&command](const char* key) {
        auto found = command.is_object() ? command.find(key) : command.end();
        return found != command.end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
    };
    auto integer = [&command](const char* key) {
        auto found = command.is_object() ? command.find(key) : command.end();
        return found != command.end() && found->is_number_integer() ? found->get<int>() : 0;
    };
    const auto name = text("command");
    bool ok = app_ && window_;
    if (!ok) {
    } else if (name == "tap") {
        ok = window_->tapTab(text("tab"));
    } else if (name == "retry") {
        window_->retry();
    } else if (name == "reload") {
        window_->reload();
    } else if (name == "pull") {
        window_->pullToRefresh();
    } else if (name == "back" || name == "forward") {
        ok = window_->go(name == "back" ? -1 : 1);
    } else if (name == "resize") {
        const int width = integer("width"), height = integer("height");
        ok = width > 0 && height > 0;
        if (ok)
            gtk_window_set_default_size(window_->window(), width, height);
    } else if (name == "bounds") {
        // Answered once the window has laid out what it shows now: a widget that has just come
        // into view has no place of its own before that, and a pointer sent to it would miss.
        window_->afterFrames(
            2, [this, guard = std::weak_ptr<int>(guard_), widget = text("widget")] {
                if (guard.expired() || !window_)
                    return;
                const auto bounds = window_->bounds(widget);
                if (bounds) {
                    const auto [dx, dy] = window_->surfaceOffset();
                    event(nlohmann::json{{"event", "bounds"},
                                         {"widget", widget},
                                         {"x", (*bounds)[0]},
                                         {"y", (*bounds)[1]},
                                         {"width", (*bounds)[2]},
                                         {"height", (*bounds)[3]},
                                         {"surfaceX", (*bounds)[0] + dx},
                                         {"surfaceY", (*bounds)[1] + dy}}
                              .dump());
                }
                nlohmann::json reply{
                    {"event", "reply"}, {"command", "bounds"}, {"ok", bounds.has_value()}};
                std::cout << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          << std::endl;
            });
        return;
    } else if (name == "screenshot") {
        // The window is captured once it has drawn what it shows now: a capture taken while a
        // change is still waiting for its frame draws nothing.
        window_->afterFrames(2, [this, guard = std::weak_ptr<int>(guard_),
                                 file = std::filesystem::path(text("file"))] {
            if (guard.expired())
                return;
            std::string error;
            const bool written = writeScreenshot(file, error);
            nlohmann::json reply{{"event", "reply"}, {"command", "screenshot"}, {"ok", written}};
            if (!written)
                reply["error"] = error;
            std::cout << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << std::endl;
        });
        return;
    } else if (name == "respond") {
        std::optional<std::string> field;
        if (command.contains("text"))
            field = text("text");
        ok = platform_->presenter().respond(text("label"), field);
    } else if (name == "open") {
        open(text("url"));
    } else if (name == "describe") {
        event(window_->describe());
    } else if (name == "background" || name == "foreground") {
        app_->root().setPhase(name == "background" ? ContentView::ScenePhase::background
                                                   : ContentView::ScenePhase::active);
        platform_->presenter().setWindowInFront(name == "foreground");
    } else if (name == "terminate-web-process") {
        const auto& active = *app_->root().store()->active;
        auto* view = active ? dynamic_cast<WebKitView*>(active->webView().get()) : nullptr;
        ok = view != nullptr;
        if (view)
            webkit_web_view_terminate_web_process(view->webKitView());
    } else if (name == "cancel-downloads") {
        ok = window_->downloads().cancelShown() > 0;
    } else if (name == "quit") {
        g_application_quit(G_APPLICATION(application_));
    } else {
        ok = false;
    }
    nlohmann::json reply{{"event", "reply"}, {"command", name}, {"ok", ok}};
    std::cout << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

void ShellApplication::fail(const std::string& reason) {
    std::cerr << "error: " << reason << std::endl;
    status_ = 1;
    if (application_)
        g_application_quit(G_APPLICATION(application_));
}

void ShellApplication::event(const std::string& line) const {
    if (options_.printEvents)
        std::cout << line << std::endl;
}

}  // namespace tavrin::gtk
