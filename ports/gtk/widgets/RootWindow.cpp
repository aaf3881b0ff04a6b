#include "ports/gtk/widgets/RootWindow.h"

#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include "ports/gtk/widgets/GtkWebViewWidget.h"
#include "src/base/WeakCallback.h"
#include "src/config/Color.h"
#include "src/views/ScreenDescription.h"

namespace tavrin::gtk {

namespace {

// The WebKit view behind a page widget, if it is one.
WebKitWebView* webKitViewOf(GtkWidget* page) {
    return page && WEBKIT_IS_WEB_VIEW(page) ? WEBKIT_WEB_VIEW(page) : nullptr;
}

// Searches depth first and returns the first match. A branch that is not mapped is skipped whole,
// so a name on a hidden page of the stack is not found. A widget that was given no name reports
// its type name, so the comparison has a string in either case.
GtkWidget* findShown(GtkWidget* widget, const std::string& name) {
    if (!gtk_widget_get_mapped(widget))
        return nullptr;
    if (name == gtk_widget_get_name(widget))
        return widget;
    for (auto* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = findShown(child, name))
            return found;
    }
    return nullptr;
}

// A shortcut whose action calls method on the window, while it is there.
GtkShortcut* shortcut(std::weak_ptr<RootWindow> window, GtkShortcutTrigger* trigger,
                      std::function<void(RootWindow&)> method) {
    // The action owns this and frees it through the destroy function passed with it. The weak
    // pointer lets a shortcut outlive the window without keeping it alive.
    struct Target {
        std::weak_ptr<RootWindow> window;
        std::function<void(RootWindow&)> method;
    };
    auto* action = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
            auto* target = static_cast<Target*>(data);
            if (auto self = target->window.lock())
                target->method(*self);
            // The key counts as handled even if the method had nothing to do, such as going back
            // without history, so it does not travel on to the page.
            return TRUE;
        },
        new Target{std::move(window), std::move(method)},
        +[](gpointer data) { delete static_cast<Target*>(data); });
    return gtk_shortcut_new(trigger, action);
}

}  // namespace

std::shared_ptr<RootWindow> RootWindow::create(GtkApplication* application, TavrinApp& app,
                                               MainLoop& loop, GtkPresenter& presenter,
                                               Options options, LaunchWindow::Parts launched) {
    if (!launched.window) {
        launched.window =
            linux::GObjectPtr<GtkWidget>::sink(adw_application_window_new(application));
        launched.splash = std::make_unique<SplashWidget>();
        gtk_window_set_default_size(GTK_WINDOW(launched.window.get()), defaultWidth, defaultHeight);
    }
    auto window =
        std::make_shared<RootWindow>(app, loop, presenter, std::move(options), std::move(launched));
    window->build();
    window->observe();
    window->redraw();
    // Built around a window already on screen: the app is in front from now.
    if (gtk_widget_get_mapped(GTK_WIDGET(window->window())))
        window->updatePhase();
    return window;
}

RootWindow::RootWindow(TavrinApp& app, MainLoop& loop, GtkPresenter& presenter, Options options,
                       LaunchWindow::Parts parts)
    : app_(app),
      loop_(loop),
      presenter_(presenter),
      options_(std::move(options)),
      window_(std::move(parts.window)),
      splash_(std::move(parts.splash)) {}

RootWindow::~RootWindow() {
    // The provider is attached to the display, not to the window, so it would go on styling after
    // the window is gone. It is null if build never ran.
    if (cssProvider_) {
        gtk_style_context_remove_provider_for_display(gtk_widget_get_display(window_.get()),
                                                      GTK_STYLE_PROVIDER(cssProvider_));
        g_clear_object(&cssProvider_);
    }
}

void RootWindow::build() {
    auto* window = window_.get();
    gtk_widget_set_size_request(window, AdaptiveLayout::minimumWidth, -1);
    registerShippedIcons();
    addShippedStyle(gtk_widget_get_display(window));
    gtk_window_set_decorated(GTK_WINDOW(window), !options_.undecorated);
    gtk_widget_add_css_class(window, "tavrin-root");
    cssProvider_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(window),
                                               GTK_STYLE_PROVIDER(cssProvider_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    auto* overlay = gtk_overlay_new();
    main_ = gtk_stack_new();
    // The configured background fills the screens' stack only: the header bar's title keeps the
    // system style its text is drawn for.
    gtk_widget_add_css_class(main_, "tavrin-main");
    gtk_stack_set_transition_type(GTK_STACK(main_), GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_widget_set_hexpand(main_, TRUE);
    gtk_widget_set_vexpand(main_, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), main_);

    auto weak = weak_from_this();
    lock_ = std::make_unique<LockWidget>([weak] {
        if (auto self = weak.lock(); self && self->app_.root().lockView())
            self->app_.root().lockView()->authenticate();
    });
    notSetUp_ = std::make_unique<NotSetUpWidget>([weak] {
        if (auto self = weak.lock())
            self->app_.root().retry();
    });
    session_ = std::make_unique<SessionWidget>(
        SessionWidget::Actions{[weak](const SessionScreen::TabButton& tab) {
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
                               }});
    gtk_stack_add_named(GTK_STACK(main_), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "none");
    gtk_stack_add_named(GTK_STACK(main_), lock_->widget(), "lock");
    gtk_stack_add_named(GTK_STACK(main_), notSetUp_->widget(), "notSetUp");
    gtk_stack_add_named(GTK_STACK(main_), session_->widget(), "session");

    downloads_ = DownloadProgress::create(loop_, [weak](const nlohmann::json& event) {
        if (auto self = weak.lock(); self && self->options_.events)
            self->options_.events(
                event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), downloads_->widget());

    // Short messages about finished actions (a saved file, an address nothing could open).
    auto* toasts = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts), overlay);
    presenter_.setToastOverlay(ADW_TOAST_OVERLAY(toasts));

    header_ = std::make_unique<WindowHeader>(
        GTK_WINDOW(window), WindowHeader::Actions{[weak] {
                                                      if (auto self = weak.lock())
                                                          self->go(-1);
                                                  },
                                                  [weak] {
                                                      if (auto self = weak.lock())
                                                          self->go(1);
                                                  },
                                                  [weak] {
                                                      if (auto self = weak.lock())
                                                          self->reload();
                                                  },
                                                  [weak](const SessionScreen::TabButton& tab) {
                                                      if (auto self = weak.lock())
                                                          self->tapTab(tab.id);
                                                  }});
    // The header shows the shown page's title and history: their changes redraw it.
    auto redrawOnChange = [weak](GParamSpec*) {
        if (auto self = weak.lock())
            self->scheduleRedraw();
    };
    for (const char* property : {"notify::title", "notify::uri"})
        pageSignals_.connect<void(WebKitWebView*, GParamSpec*)>(property, guard_, redrawOnChange);
    auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), header_->widget());
    gtk_widget_set_vexpand(toasts, TRUE);
    gtk_box_append(GTK_BOX(column), toasts);
    // The splash covers the whole window, the header bar too, as it did in the launch window.
    content_ = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(content_), column);
    splashSlot_ = splash_->widget();
    gtk_overlay_add_overlay(GTK_OVERLAY(content_), splashSlot_);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), content_);

    // The window's keys, taken before the page sees them: F5 and Ctrl+R reload the page (the
    // keyboard's pull to refresh), Alt+Left and Alt+Right go back and forward, Ctrl+W closes the
    // window and Ctrl+Q quits the app.
    auto* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                      GTK_SHORTCUT_SCOPE_GLOBAL);
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    auto* controller = GTK_SHORTCUT_CONTROLLER(shortcuts);
    gtk_shortcut_controller_add_shortcut(
        controller,
        shortcut(weak,
                 gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_F5, GdkModifierType{}),
                                             gtk_keyval_trigger_new(GDK_KEY_r, GDK_CONTROL_MASK)),
                 [](RootWindow& self) { self.reload(); }));
    gtk_shortcut_controller_add_shortcut(
        controller, shortcut(weak, gtk_keyval_trigger_new(GDK_KEY_Left, GDK_ALT_MASK),
                             [](RootWindow& self) { self.go(-1); }));
    gtk_shortcut_controller_add_shortcut(
        controller, shortcut(weak, gtk_keyval_trigger_new(GDK_KEY_Right, GDK_ALT_MASK),
                             [](RootWindow& self) { self.go(1); }));
    gtk_shortcut_controller_add_shortcut(
        controller, shortcut(weak, gtk_keyval_trigger_new(GDK_KEY_w, GDK_CONTROL_MASK),
                             [](RootWindow& self) { gtk_window_close(self.window()); }));
    gtk_shortcut_controller_add_shortcut(
        controller,
        shortcut(weak, gtk_keyval_trigger_new(GDK_KEY_q, GDK_CONTROL_MASK), [](RootWindow& self) {
            if (auto* application = gtk_window_get_application(self.window()))
                g_application_quit(G_APPLICATION(application));
        }));
    gtk_widget_add_controller(window, shortcuts);

    // The mouse's back and forward buttons (8 and 9) go back and forward. Their presses end here,
    // before the page. The toolkit still keeps the pointer with the widget such a press began on
    // (it lets go only when one of the first five buttons is released), so the next click anywhere
    // would go to that widget, most often the page: once the button is up, the window lets go of
    // the pointer.
    auto* mouse = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(mouse), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(mouse), GTK_PHASE_CAPTURE);
    connections_.push_back(linux::connectSignal<void(GtkGestureClick*, int, double, double)>(
        mouse, "pressed", guard_, [weak, mouse](int, double, double) {
            const auto button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(mouse));
            if (button != 8 && button != 9) {
                gtk_gesture_set_state(GTK_GESTURE(mouse), GTK_EVENT_SEQUENCE_DENIED);
                return;
            }
            gtk_gesture_set_state(GTK_GESTURE(mouse), GTK_EVENT_SEQUENCE_CLAIMED);
            if (auto self = weak.lock())
                self->go(button == 8 ? -1 : 1);
        }));
    // Only the back and forward buttons' presses are claimed, so only theirs end here.
    connections_.push_back(linux::connectSignal<void(GtkGestureClick*, int, double, double)>(
        mouse, "released", guard_, [weak](int, double, double) {
            if (auto self = weak.lock())
                self->releasePointer();
        }));
    gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(mouse));

    // The window's life: on screen it is the active scene; hidden or minimised, the background.
    connections_.push_back(linux::connectSignal<void(GtkWidget*)>(window, "map", guard_, [weak] {
        if (auto self = weak.lock())
            self->updatePhase();
    }));
    connections_.push_back(linux::connectSignal<void(GtkWidget*)>(window, "unmap", guard_, [weak] {
        if (auto self = weak.lock())
            self->updatePhase();
    }));
    // The surface's handlers follow the window to each surface it is realized on.
    surfaceSignals_.connect<void(GdkSurface*, GParamSpec*)>("notify::state", guard_,
                                                            [weak](GParamSpec*) {
                                                                if (auto self = weak.lock()) {
                                                                    self->updatePhase();
                                                                    self->scheduleRedraw();
                                                                }
                                                            });
    // A new size may move the tabs between the header and the bottom bar.
    // Only a change of width counts: redrawing can itself ask for a new layout.
    surfaceSignals_.connect<void(GdkSurface*, int, int)>(
        "layout", guard_, [weak, width = 0](int newWidth, int) mutable {
            if (newWidth == std::exchange(width, newWidth))
                return;
            if (auto self = weak.lock())
                self->scheduleRedraw();
        });
    connections_.push_back(
        linux::connectSignal<void(GtkWidget*)>(window, "realize", guard_, [weak] {
            if (auto self = weak.lock())
                self->surfaceSignals_.retarget(gtk_native_get_surface(GTK_NATIVE(self->window())));
        }));
    surfaceSignals_.retarget(gtk_native_get_surface(GTK_NATIVE(window)));
    presenter_.setWindow(GTK_WINDOW(window));
}

// A widget that stops taking input loses any hold it has on the pointer; the window's content does
// so for a moment, and the keyboard focus it had goes back where it was.
void RootWindow::releasePointer() {
    auto* window = window_.get();
    // A reference is held because switching the content off makes it lose the focus, and the
    // widget could be freed before the focus is given back.
    auto focus = linux::GObjectPtr<GtkWidget>::retain(gtk_root_get_focus(GTK_ROOT(window)));
    gtk_widget_set_sensitive(content_, FALSE);
    gtk_widget_set_sensitive(content_, TRUE);
    // Focus is returned only if the widget still belongs to this window and does not have it
    // already.
    if (focus && gtk_widget_get_root(focus.get()) == GTK_ROOT(window) &&
        gtk_root_get_focus(GTK_ROOT(window)) != focus.get())
        gtk_widget_grab_focus(focus.get());
}

// Works out whether the window is in front and passes that on. It runs on map, unmap and each
// change of the surface state, so the same phase can be set several times in a row, and
// beforeActive runs each time the window is found in front, not just on a change.
void RootWindow::updatePhase() {
    auto* window = window_.get();
    bool inFront = gtk_widget_get_mapped(window);
    if (auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
        surface && GDK_IS_TOPLEVEL(surface)) {
        // A minimised window may still be mapped, so being mapped is not enough to count as in
        // front.
        inFront = inFront &&
                  !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    }
    presenter_.setWindowInFront(inFront);
    // Runs before the phase is set, so its work is done by the time the app reacts to becoming
    // active.
    if (inFront && options_.beforeActive)
        options_.beforeActive();
    app_.root().setPhase(inFront ? ContentView::ScenePhase::active
                                 : ContentView::ScenePhase::background);
}

// One handler serves values of different types because it ignores the value: redraw reads the
// whole model afresh. So a new value that the model depends on needs no more than a subscription
// here.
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
    // The session and the lock screen come and go; their own values are watched while shown.
    sessionObservations_.observe(changed, &WebSession::currentURL, &WebSession::loading,
                                 &WebSession::ready, &WebSession::error, &WebSession::progress);
    lockObservations_.observe(changed, &BiometricLockView::errorMessage,
                              &BiometricLockView::isAuthenticating);
    // Attaches to a session or lock view that already exists; without a change to trigger it,
    // nothing else would until the next redraw.
    observeScreens();
}

// Points the two observers at the current session and lock view, either of which may be null.
// redraw repeats this each time, since these objects can be replaced between two redraws.
void RootWindow::observeScreens() {
    sessionObservations_.retarget(app_.root().store()->active->get());
    lockObservations_.retarget(app_.root().lockView());
}

// Merges a burst of changes into one redraw: if a page's address, loading state and progress
// change in one turn of the loop, the first posts the redraw and the other two return here.
// Posting also keeps redraw from running in the middle of the code that is still changing the
// values.
void RootWindow::scheduleRedraw() {
    if (redrawPending_)
        return;
    redrawPending_ = true;
    loop_.post(weakCallback(weak_from_this(), [](RootWindow& self) {
        // Cleared before drawing, so a change that happens during redraw posts another one instead
        // of being lost.
        self.redrawPending_ = false;
        self.redraw();
    }));
}

void RootWindow::redraw() {
    observeScreens();
    const auto model = app_.root().model();
    std::string css =
        ".tavrin-root, .tavrin-main { background-color: " + gtk::css(model.background) + "; }\n";
    gtk_stack_set_visible_child_name(GTK_STACK(main_), ScreenDescription::layerName(model.main));
    // A screen's colours stay in the style sheet while it is hidden, so that the sheet changes
    // only when a colour does: loading it again restyles every widget of the display, which would
    // weigh on the frame that brings the page in place of the splash, or takes the lock away.
    if (model.lock)
        lock_->update(*model.lock);
    css += lock_->css();
    if (model.message)
        notSetUp_->update(*model.message);
    css += ".tavrin-not-set-up { color: " + gtk::css(model.foreground) + "; }\n";
    const auto& active = *app_.root().store()->active;
    auto* surface = gtk_native_get_surface(GTK_NATIVE(window_.get()));
    const bool fillsScreen = surface && GDK_IS_TOPLEVEL(surface) &&
                             (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) &
                              (GDK_TOPLEVEL_STATE_MAXIMIZED | GDK_TOPLEVEL_STATE_FULLSCREEN));
    layout_ = AdaptiveLayout::at(gtk_widget_get_width(window_.get()), fillsScreen);
    if (model.session) {
        session_->update(*model.session, active ? active->webView() : nullptr,
                         model.sessionTouchable, !layout_.tabsInHeader);
        css += session_->css();
    } else {
        session_->update(SessionScreen::Model{}, nullptr, false);
    }
    updateChrome(model);
    // Under a splash that hides the window only the page is drawn, so that it has its frames when
    // the splash goes. The header bar and the tab bar would be drawn for nobody, and on a GPU
    // renderer their first frame compiles shaders (on software GL, some 150 ms of this thread)
    // while the page's navigation waits on this thread for the app's decisions.
    const bool chromeDrawn = !(model.splash && model.splash->hidesWindow());
    setDrawn(header_->widget(), chromeDrawn);
    session_->setChromeDrawn(chromeDrawn);
    gtk_widget_set_visible(splashSlot_, model.splash.has_value());
    if (model.splash)
        splash_->update(*model.splash);
    css += splash_->css();
    updateCss(css);
    if (model.notificationOffer && !offerShown_)
        showNotificationOffer(*model.notificationOffer);
    offerShown_ = model.notificationOffer.has_value();
    if (options_.drawn)
        options_.drawn();
}

void RootWindow::updateCss(const std::string& css) {
    // Loading style text makes the toolkit work out the window's styles again. Redraws also come
    // from page progress and titles, where the text is mostly unchanged, so equal text is skipped.
    if (css == cssText_)
        return;
    cssText_ = css;
    gtk_css_provider_load_from_data(cssProvider_, css.c_str(), static_cast<gssize>(css.size()));
}

void RootWindow::showNotificationOffer(const ContentView::NotificationOffer& offer) {
    auto weak = weak_from_this();
    // Makes the handler for one button: answer(true) and answer(false) give two functions that
    // differ in the answer they carry. The string the dialog passes in is not used.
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

// The header bar and the page's keyboard focus follow what the window now shows.
void RootWindow::updateChrome(const ContentView::Model& model) {
    auto* page = model.session ? session_->shownPage() : nullptr;
    watchPage(page);
    WindowHeader::State state;
    if (auto* web = webKitViewOf(page)) {
        state.canGoBack = webkit_web_view_can_go_back(web);
        state.canGoForward = webkit_web_view_can_go_forward(web);
        state.canReload = true;
        // The title is null until the page has one; state.pageTitle then keeps its default.
        if (const char* title = webkit_web_view_get_title(web))
            state.pageTitle = title;
    }
    if (model.session && model.session->tabBarShown && layout_.tabsInHeader)
        state.tabs = model.session->tabBar;
    header_->update(state);
    gtk_widget_set_visible(header_->widget(), layout_.headerBar);
    // A page that comes into view takes the keyboard, so scrolling keys work without a click.
    if (page && model.sessionTouchable && page != focusedPage_ && gtk_widget_get_visible(page)) {
        // Remembered so that a page takes the focus once when it comes into view. Grabbing it on
        // each redraw would pull the keyboard away from a header button the user has moved to.
        focusedPage_ = page;
        gtk_widget_grab_focus(page);
    } else if (!page) {
        // Forgotten when no page is shown, so the same page takes the focus again when it returns.
        focusedPage_ = nullptr;
    }
}

void RootWindow::watchPage(GtkWidget* page) {
    // For no page, or one that is not a WebKit view, the target is null and the old page is let
    // go.
    pageSignals_.retarget(webKitViewOf(page));
}

// Moves one step through the page's history: the sign of step gives the direction and its size
// does not count, so -3 also goes back one page. It refuses until the launch has finished. The
// result tells whether a move was started.
bool RootWindow::go(int step) {
    auto* web = webKitViewOf(session_->shownPage());
    if (!web || !*app_.root().store()->launchFinished)
        return false;
    if (step < 0 && webkit_web_view_can_go_back(web)) {
        webkit_web_view_go_back(web);
        return true;
    }
    if (step > 0 && webkit_web_view_can_go_forward(web)) {
        webkit_web_view_go_forward(web);
        return true;
    }
    return false;
}

// Gives x, y, width and height of a named widget, measured from the top left of content_. There is
// no value if the widget is not on show or its place relative to content_ cannot be worked out.
std::optional<std::array<double, 4>> RootWindow::bounds(const std::string& name) const {
    auto* window = window_.get();
    auto* widget = findShown(window, name);
    graphene_rect_t rect;
    if (!widget || !gtk_widget_compute_bounds(widget, content_, &rect))
        return std::nullopt;
    return std::array<double, 4>{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// Gives what to add to a position from bounds to get one on the window's surface, which can be
// larger than the window because of its shadow. With a surface transform of (20, 18) and content_
// at (0, 0) in the window, a widget at (100, 50) lies at (120, 68) on the surface.
std::array<double, 2> RootWindow::surfaceOffset() const {
    double x = 0, y = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_.get()), &x, &y);
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inWindow;
    if (gtk_widget_compute_point(content_, window_.get(), &origin, &inWindow)) {
        x += inWindow.x;
        y += inWindow.y;
    }
    return {x, y};
}

RootWindow::Chrome RootWindow::chrome() const {
    auto* window = window_.get();
    const bool headerShown = gtk_widget_get_visible(header_->widget());
    const bool bottomShown = findShown(window, "bottom-tabs") != nullptr;
    const bool headerTabs = findShown(window, "header-tabs") != nullptr;
    return {gtk_widget_get_width(window), headerShown,
            headerTabs    ? "header"
            : bottomShown ? "bottom"
                          : "none",
            isDrawn(header_->widget()) || session_->chromeDrawn()};
}

// Taps the tab with this id as a click on it would. True means the tab exists, even if the tap
// changed nothing; false means there is no session screen or no such tab.
bool RootWindow::tapTab(const std::string& id) {
    auto* screen = app_.root().sessionScreen();
    if (!screen)
        return false;
    const auto& store = app_.root().store();
    for (const auto& tab : store->tabs()) {
        if (tab.id() == id) {
            // Kept for comparison and never followed, since the session may be gone after the tap.
            // tabSwitched is thus reported only when another session became active, not for a tap
            // on the current tab.
            const auto* before = store->active->get();
            // Read before the tap, so a duration measured from it includes the work of switching.
            const auto tappedAt = g_get_monotonic_time();
            screen->tap(tab);
            if (options_.tabSwitched && store->active->get() != before)
                options_.tabSwitched(id, tappedAt);
            return true;
        }
    }
    return false;
}

// Retries through the store, for the session's error panel; the notice for a missing site address
// uses the root's own retry instead.
void RootWindow::retry() {
    app_.root().store()->retry();
}

void RootWindow::reload() {
    // There may be no active session, for instance while the notice is shown; the key then does
    // nothing.
    if (const auto& active = *app_.root().store()->active)
        active->reload();
}

void RootWindow::pullToRefresh() {
    const auto& active = *app_.root().store()->active;
    if (!active || !active->webView())
        return;
    // The engine's view runs its refresh control and shows it refreshing.
    if (auto* page = GtkWebViewWidget::of(*active->webView()))
        page->pullToRefresh();
    else
        active->refreshPage();
}

// Runs done after the given number of frames. With 2, the first tick leaves 1 and goes on, and the
// second reaches 0 and queues the work; 0 or less acts like 1. If the window goes before the last
// tick, its tick callback is removed and done is dropped without running; once queued, done runs
// even if the window is gone.
void RootWindow::afterFrames(int frames, std::function<void()> done) {
    struct Wait {
        int left;
        std::function<void()> done;
    };
    // Asks for a frame, so that an otherwise still window draws one.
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
            // Ending the tick callback frees Wait, which is why done was first moved into a
            // function object of its own for the idle callback to own.
            return G_SOURCE_REMOVE;
        },
        new Wait{frames, std::move(done)}, +[](gpointer data) { delete static_cast<Wait*>(data); });
}

}  // namespace tavrin::gtk
