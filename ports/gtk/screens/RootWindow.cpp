/*
 * Builds the main window and keeps it in step with the app's model. create() runs build(),
 * observe() and redraw() in that order: widgets first, then subscriptions, then the first drawing.
 * After that, a watched value that changes goes through scheduleRedraw() to redraw(), which reads
 * a fresh model and passes its parts to the lock, not-set-up, session and splash views. Taps and
 * pulls travel the other way, from the views' callbacks into app_.root() and its store. When
 * options_.events is set, it receives a JSON text for each change of the described screen, for
 * download events and for the time a tab switch took to appear.
 */
#include "screens/RootWindow.h"

#include <nlohmann/json.hpp>

#include "base/WeakCallback.h"

namespace tavrin::gtk {

namespace {

// The names must match those build() gives the stack's children, since redraw() picks the visible
// child by this text; describe() prints the same names.
const char* layerName(ContentView::MainLayer layer) {
    switch (layer) {
        case ContentView::MainLayer::lock:
            return "lock";
        case ContentView::MainLayer::notSetUp:
            return "notSetUp";
        case ContentView::MainLayer::session:
            return "session";
        case ContentView::MainLayer::none:
            break;
    }
    return "none";
}

}  // namespace

// Building happens here and not in the constructor because build() and observe() call
// weak_from_this(), which yields an empty pointer until make_shared has finished. A window made
// without create() has no content.
std::shared_ptr<RootWindow> RootWindow::create(GtkApplication* application, TavrinApp& app,
                                               MainLoop& loop, GtkPresenter& presenter,
                                               Options options) {
    auto window =
        std::make_shared<RootWindow>(application, app, loop, presenter, std::move(options));
    window->build();
    window->observe();
    window->redraw();
    return window;
}

RootWindow::RootWindow(GtkApplication* application, TavrinApp& app, MainLoop& loop,
                       GtkPresenter& presenter, Options options)
    : app_(app),
      loop_(loop),
      presenter_(presenter),
      options_(std::move(options)),
      window_(adw_application_window_new(application)) {}

RootWindow::~RootWindow() {
    // The display holds its own reference to the provider, so without the removal this window's
    // rules would outlive it. The unref then gives back the reference from gtk_css_provider_new().
    // The pointer is tested because only build() sets it.
    if (cssProvider_) {
        gtk_style_context_remove_provider_for_display(gtk_widget_get_display(window_.get()),
                                                      GTK_STYLE_PROVIDER(cssProvider_));
        g_object_unref(cssProvider_);
    }
}

void RootWindow::build() {
    auto* window = window_.get();
    gtk_window_set_default_size(GTK_WINDOW(window), defaultWidth, defaultHeight);
    gtk_window_set_decorated(GTK_WINDOW(window), !options_.undecorated);
    gtk_widget_add_css_class(window, "tavrin-root");
    cssProvider_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(window),
                                               GTK_STYLE_PROVIDER(cssProvider_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // From the back to the front: the stack of main layers, the download rows, then the splash. An
    // overlay draws later children above earlier ones, so adding the splash last lets it cover the
    // rest. The toast overlay wraps them all.
    auto* overlay = gtk_overlay_new();
    main_ = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(main_), GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_widget_set_hexpand(main_, TRUE);
    gtk_widget_set_vexpand(main_, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), main_);

    // Callbacks stored in the views capture a weak pointer. A strong one would form a cycle,
    // window to view to callback to window, and the destructor would never run.
    auto weak = weak_from_this();
    lock_ = std::make_unique<LockScreen>([weak] {
        if (auto self = weak.lock(); self && self->app_.root().lockView())
            self->app_.root().lockView()->authenticate();
    });
    notSetUp_ = std::make_unique<NotSetUpScreen>([weak] {
        if (auto self = weak.lock())
            self->app_.root().retry();
    });
    session_ = std::make_unique<SessionView>(
        SessionView::Actions{[weak](const SessionScreen::TabButton& tab) {
                                 if (auto self = weak.lock())
                                     self->tapTab(tab.id);
                             },
                             [weak] {
                                 if (auto self = weak.lock())
                                     self->retry();
                             },
                             [weak] {
                                 if (auto self = weak.lock())
                                     self->pullToRefresh();
                             }},
        options_.widgetOf);
    // An empty page for the state in which no layer is shown, so that each name layerName() can
    // return has a child in the stack.
    gtk_stack_add_named(GTK_STACK(main_), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "none");
    gtk_stack_add_named(GTK_STACK(main_), lock_->widget(), "lock");
    gtk_stack_add_named(GTK_STACK(main_), notSetUp_->widget(), "notSetUp");
    gtk_stack_add_named(GTK_STACK(main_), session_->widget(), "session");

    // Download events reach the same sink as the screen events. The replace handler turns invalid
    // UTF-8, possible in a file name, into the replacement character, where the default handler
    // would throw.
    downloads_ = DownloadProgress::create(loop_, [weak](const nlohmann::json& event) {
        if (auto self = weak.lock(); self && self->options_.events)
            self->options_.events(
                event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), downloads_->widget());

    splash_ = std::make_unique<SplashScreen>();
    splashSlot_ = splash_->widget();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), splashSlot_);
    // Short messages about finished actions (a saved file, an address nothing could open).
    auto* toasts = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts), overlay);
    presenter_.setToastOverlay(ADW_TOAST_OVERLAY(toasts));
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), toasts);

    // F5 and Ctrl+R reload the page, the keyboard's pull to refresh.
    auto* shortcuts = gtk_shortcut_controller_new();
    // With the global scope the keys work wherever the focus is inside the window.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                      GTK_SHORTCUT_SCOPE_GLOBAL);
    // The C callback can carry only a raw pointer, so a weak_ptr on the heap travels with the
    // action and the second lambda deletes it when the action goes. Returning TRUE marks the key
    // as handled, even if the window is already gone.
    auto* reload = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
            auto* weakSelf = static_cast<std::weak_ptr<RootWindow>*>(data);
            if (auto self = weakSelf->lock())
                self->reload();
            return TRUE;
        },
        new std::weak_ptr<RootWindow>(weak),
        +[](gpointer data) { delete static_cast<std::weak_ptr<RootWindow>*>(data); });
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(
            gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_F5, GdkModifierType{}),
                                        gtk_keyval_trigger_new(GDK_KEY_r, GDK_CONTROL_MASK)),
            reload));
    gtk_widget_add_controller(window, shortcuts);

    // The window's life: on screen it is the active scene; hidden or minimised, the background.
    connectSignal<void(GtkWidget*)>(window, "map", guard_, [weak] {
        if (auto self = weak.lock())
            self->updatePhase();
    });
    connectSignal<void(GtkWidget*)>(window, "unmap", guard_, [weak] {
        if (auto self = weak.lock())
            self->updatePhase();
    });
    // The minimised state belongs to the GdkSurface, not to the widget, and a window has no
    // surface until it is realized, so this signal can't be connected earlier.
    connectSignal<void(GtkWidget*)>(window, "realize", guard_, [weak, this] {
        auto* surface = gtk_native_get_surface(GTK_NATIVE(window_.get()));
        connectSignal<void(GdkSurface*, GParamSpec*)>(surface, "notify::state", guard_,
                                                      [weak](GParamSpec*) {
                                                          if (auto self = weak.lock())
                                                              self->updatePhase();
                                                      });
    });
    presenter_.setWindow(GTK_WINDOW(window));
}

// In front means mapped and not minimised. A window that is mapped but has the minimised bit set
// counts as background; without a surface only the mapped flag decides.
void RootWindow::updatePhase() {
    auto* window = window_.get();
    bool inFront = gtk_widget_get_mapped(window);
    if (auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
        surface && GDK_IS_TOPLEVEL(surface)) {
        inFront = inFront &&
                  !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    }
    // The order matters to whoever depends on it: the presenter learns the new state first, then
    // beforeActive runs, and only then does the root turn active. Any change of the surface's
    // state comes here, gaining focus included, so beforeActive and setPhase(active) can run again
    // while the window simply stays in front.
    presenter_.setWindowInFront(inFront);
    if (inFront && options_.beforeActive)
        options_.beforeActive();
    app_.root().setPhase(inFront ? ContentView::ScenePhase::active
                                 : ContentView::ScenePhase::background);
}

// Watches the values that live as long as the root and its store. The handler ignores the value it
// gets, because redraw() reads the whole model again.
void RootWindow::observe() {
    auto changed = [weak = weak_from_this()](const auto&) {
        if (auto self = weak.lock())
            self->scheduleRedraw();
    };
    auto& root = app_.root();
    const auto& store = root.store();
    subscriptions_.push_back(app_.api().appConfig.subscribe(changed));
    subscriptions_.push_back(app_.network().isConnected.subscribe(changed));
    subscriptions_.push_back(root.offerPush.subscribe(changed));
    subscriptions_.push_back(store->active.subscribe(changed));
    subscriptions_.push_back(store->selected.subscribe(changed));
    subscriptions_.push_back(store->launchFinished.subscribe(changed));
    subscriptions_.push_back(store->unlocked.subscribe(changed));
    observeScreens();
}

// The session and the lock screen come and go; their own values are watched while shown.
void RootWindow::observeScreens() {
    const auto& active = *app_.root().store()->active;
    auto* lock = app_.root().lockView();
    // redraw() calls this every time, so the usual case is that nothing was replaced and the
    // subscriptions stay. The two stored pointers serve only for this comparison.
    if (active.get() == observedSession_ && lock == observedLock_)
        return;
    observedSession_ = active.get();
    observedLock_ = lock;
    // Drops the subscriptions to the previous session and lock screen before adding new ones;
    // otherwise a tab in the background would go on causing redraws.
    screenSubscriptions_.clear();
    auto changed = [weak = weak_from_this()](const auto&) {
        if (auto self = weak.lock())
            self->scheduleRedraw();
    };
    if (active) {
        screenSubscriptions_.push_back(active->currentURL.subscribe(changed));
        screenSubscriptions_.push_back(active->loading.subscribe(changed));
        screenSubscriptions_.push_back(active->ready.subscribe(changed));
        screenSubscriptions_.push_back(active->error.subscribe(changed));
        screenSubscriptions_.push_back(active->progress.subscribe(changed));
    }
    if (lock) {
        screenSubscriptions_.push_back(lock->errorMessage.subscribe(changed));
        screenSubscriptions_.push_back(lock->isAuthenticating.subscribe(changed));
    }
}

// Merges a burst of changes into one redraw. If a tab switch changes active, selected and loading
// in one go, the first posts the work and the other two find redrawPending_ set and return.
void RootWindow::scheduleRedraw() {
    if (redrawPending_)
        return;
    redrawPending_ = true;
    loop_.post(weakCallback(weak_from_this(), [](RootWindow& self) {
        // Cleared before drawing, so that a change raised during redraw() posts another one.
        // Cleared afterwards, that change would be swallowed and the window would stay out of
        // date.
        self.redrawPending_ = false;
        self.redraw();
    }));
}

void RootWindow::redraw() {
    // Comes first so that a session or lock screen that has just appeared is already watched when
    // it is drawn.
    observeScreens();
    const auto model = app_.root().model();
    // The style sheet is put together anew each time: the background, then the rules of the layers
    // present in this model. A layer that is gone takes its rules with it, because updateCss()
    // replaces the whole text.
    std::string css =
        ".tavrin-root, .tavrin-root stack { background-color: " + gtk::css(model.background) +
        "; }\n";
    gtk_stack_set_visible_child_name(GTK_STACK(main_), layerName(model.main));
    if (model.lock) {
        lock_->update(*model.lock);
        css += lock_->css();
    }
    if (model.message)
        notSetUp_->update(*model.message);
    const auto& active = *app_.root().store()->active;
    if (model.session) {
        session_->update(*model.session, active ? active->webView() : nullptr,
                         model.sessionTouchable);
        css += session_->css();
    } else {
        // An empty model and a null view clear the session view, so the last page and tabs don't
        // linger behind another layer.
        session_->update(SessionScreen::Model{}, nullptr, false);
    }
    gtk_widget_set_visible(splashSlot_, model.splash.has_value());
    if (model.splash) {
        splash_->update(*model.splash);
        css += splash_->css();
    }
    updateCss(css);
    // The offer is presented only when it appears, not on each redraw while it stands. Three
    // redraws with the offer present show one dialog; once a model comes without it, offerShown_
    // falls back to false and a later offer is shown again.
    if (model.notificationOffer && !offerShown_)
        showNotificationOffer(*model.notificationOffer);
    offerShown_ = model.notificationOffer.has_value();

    // Arming has to follow session_->update() above, so that the frame being timed really contains
    // the new tab.
    if (tabShown_ && !tabShown_->armed)
        armTabShown();
    if (options_.events) {
        auto description = describe();
        // Many redraws change nothing that describe() reports. Comparing texts works because a
        // json object keeps its keys sorted, so equal states give equal strings.
        if (description != lastDescription_) {
            lastDescription_ = description;
            options_.events(description);
        }
    }
}

void RootWindow::updateCss(const std::string& css) {
    // Loading a style sheet makes GTK parse it and restyle widgets, so an unchanged text, as
    // during progress updates, stops here.
    if (css == cssText_)
        return;
    cssText_ = css;
    gtk_css_provider_load_from_data(cssProvider_, css.c_str(), static_cast<gssize>(css.size()));
}

void RootWindow::showNotificationOffer(const ContentView::NotificationOffer& offer) {
    auto weak = weak_from_this();
    // Makes one handler per button, differing only in the captured flag: answer(true) for allow,
    // answer(false) for later. The optional string a dialog action receives has no use here.
    auto answer = [weak](bool allow) {
        return [weak, allow](std::optional<std::string>) {
            if (auto self = weak.lock())
                self->app_.root().answerNotificationOffer(allow);
        };
    };
    presenter_.presentOnTop(
        AlertDialog{offer.title,
                    offer.message,
                    std::nullopt,
                    {{offer.allow, AlertActionStyle::defaultStyle, answer(true)},
                     {offer.later, AlertActionStyle::cancel, answer(false)}}});
}

// Describes the current state as one line of compact JSON. Optional parts such as message, lock,
// session and error get a key only when present, so a reader must test for them. It takes its own
// model from the root and can be called at any time.
std::string RootWindow::describe() const {
    const auto model = app_.root().model();
    nlohmann::json screen{{"event", "screen"},
                          {"main", layerName(model.main)},
                          {"splash", model.splash.has_value()},
                          {"notificationOffer", model.notificationOffer.has_value()}};
    if (model.message)
        screen["message"] = *model.message;
    if (model.lock) {
        screen["lock"] = {{"button", model.lock->button.label.content},
                          {"enabled", model.lock->button.enabled}};
        if (model.lock->error)
            screen["lock"]["error"] = model.lock->error->content;
    }
    if (model.session) {
        const auto& session = *model.session;
        const auto& active = *app_.root().store()->active;
        auto& out = screen["session"];
        out = {{"url", active ? *active->currentURL : ""},
               {"touchable", model.sessionTouchable},
               {"ready", active && *active->ready},
               {"loadingCover", session.loadingCover},
               {"progressBar", session.progressBar.has_value()}};
        if (session.errorPanel)
            out["error"] = {{"symbol", session.errorPanel->symbol},
                            {"text", session.errorPanel->text}};
        if (session.offlineBanner)
            out["offlineBanner"] = *session.offlineBanner;
        auto tabs = nlohmann::json::array();
        // With the tab bar hidden, tabs is still written, as an empty array.
        if (session.tabBarShown) {
            for (const auto& tab : session.tabBar) {
                tabs.push_back({{"id", tab.id},
                                {"label", tab.label},
                                {"symbol", tab.symbol},
                                {"selected", tab.selected}});
            }
        }
        out["tabs"] = tabs;
    }
    return screen.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns whether a tab with this id was found, not whether the tap switched to it. It is false
// without a session screen or for an unknown id.
bool RootWindow::tapTab(const std::string& id) {
    auto* screen = app_.root().sessionScreen();
    if (!screen)
        return false;
    const auto& store = app_.root().store();
    for (const auto& tab : store->tabs()) {
        if (tab.id() == id) {
            // Both values are taken before the tap: the pointer to tell a real switch from a tap
            // that leaves the same session active, the time so that the measurement includes the
            // switching itself. A second tap before the paint replaces the first measurement, so
            // only the later tab is reported.
            const auto* before = store->active->get();
            const auto tappedAt = g_get_monotonic_time();
            screen->tap(tab);
            if (options_.events && store->active->get() != before)
                tabShown_ = TabShown{id, tappedAt};
            return true;
        }
    }
    return false;
}

// The window now holds the tab the tap switched to; the end of the next painted frame is when
// the user sees it. Under --print-events only.
void RootWindow::armTabShown() {
    auto* clock = gtk_widget_get_frame_clock(window_.get());
    // A window that isn't realized has no frame clock and will paint nothing, so the measurement
    // is dropped.
    if (!clock) {
        tabShown_.reset();
        return;
    }
    // The handler stays connected and is shared by later taps, so it is added once per clock. A
    // window realized anew can have a different clock and then needs its own connection.
    if (clock != paintClock_) {
        paintClock_ = clock;
        auto weak = weak_from_this();
        connectSignal<void(GdkFrameClock*)>(clock, "after-paint", guard_, [weak] {
            auto self = weak.lock();
            // Runs after every painted frame. A frame painted between the tap and its redraw finds
            // the measurement not yet armed and is passed over, since it still shows the old tab.
            if (!self || !self->tabShown_ || !self->tabShown_->armed)
                return;
            // Emptying tabShown_ first gives one event per switch. The clock counts microseconds:
            // a tap at 5,000,000 and a paint ending at 5,048,000 give a frameMs of 48.0.
            const auto shown = *std::exchange(self->tabShown_, std::nullopt);
            const double frameMs =
                static_cast<double>(g_get_monotonic_time() - shown.tappedAt) / 1000.0;
            // Needs no test for a sink, because tapTab() fills tabShown_ only when there is one.
            self->options_.events(
                nlohmann::json{{"event", "tab-shown"}, {"tab", shown.id}, {"frameMs", frameMs}}
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
    }
    tabShown_->armed = true;
    // Requests a frame even if the switch left nothing else to draw; without one, after-paint
    // might not come.
    gtk_widget_queue_draw(window_.get());
}

// Goes to the store's retry, whereas the callback given to NotSetUpScreen calls the root's.
void RootWindow::retry() {
    app_.root().store()->retry();
}

void RootWindow::reload() {
    if (const auto& active = *app_.root().store()->active)
        active->reload();
}

void RootWindow::pullToRefresh() {
    const auto& active = *app_.root().store()->active;
    // A session can be active without a web view yet; the pull then does nothing, and the option
    // below can take a reference without a test.
    if (!active || !active->webView())
        return;
    if (options_.pullToRefresh)
        options_.pullToRefresh(*active->webView());
    else
        active->refreshPage();
}

// Runs done once, after the given number of frame ticks. With frames = 2 the first tick leaves 1
// and continues, the second leaves 0 and queues the work. Zero or less acts like 1, since the
// count is tested after the decrement. If the window is destroyed before the last tick, Wait is
// deleted and done never runs.
void RootWindow::afterFrames(int frames, std::function<void()> done) {
    struct Wait {
        int left;
        std::function<void()> done;
    };
    gtk_widget_queue_draw(window_.get());
    gtk_widget_add_tick_callback(
        window_.get(),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            if (--wait->left > 0)
                return G_SOURCE_CONTINUE;
            // Ticks come before the frame's layout; the work runs once this frame is drawn.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                +[](gpointer pending) -> gboolean {
                    auto* finished = static_cast<std::function<void()>*>(pending);
                    (*finished)();
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>(std::exchange(wait->done, nullptr)),
                +[](gpointer pending) { delete static_cast<std::function<void()>*>(pending); });
            return G_SOURCE_REMOVE;
        },
        new Wait{frames, std::move(done)}, +[](gpointer data) { delete static_cast<Wait*>(data); });
}

}  // namespace tavrin::gtk
