/*
 * Makes one WebKitWebView and presents it to the shell as a WebView. create builds the object and
 * then runs setUp, which prepares settings, scripts and message handlers, makes the widget from
 * them and connects its signals. A load passes through up to three stages: trust for the host, the
 * restored history item, then a reload or a plain request, with a timer armed once WebKit has it.
 * The timer, the signal connections and the context's table of views all refer back to this
 * object, so the destructor undoes them in a fixed order.
 */
#include "ports/gtk/engine/WebKitView.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "ports/gtk/engine/EngineContext.h"
#include "ports/gtk/engine/PageBridge.h"
#include "ports/gtk/engine/WebKitDownloadItem.h"

namespace tavrin::gtk {
namespace {

// With a null world the script runs in the page's own world; with a name it runs in that isolated
// world, sharing the DOM but not the page's variables. The caller owns the returned reference.
WebKitUserScript* topFrameScript(const std::string& source, const char* world) {
    if (!world) {
        return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                      nullptr);
    }
    return webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                            nullptr, nullptr);
}

// Consumes the caller's reference: the manager takes its own, so the unref here leaves the manager
// as the holder. The script must not be used after this call.
void addScript(WebKitUserContentManager* manager, WebKitUserScript* script) {
    if (!script)
        return;
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// A number as script text: finite, in plain decimal.
std::string scriptNumber(double value) {
    // The JSON library writes NaN and infinity as null, so they become 0 first. It also ignores
    // the locale: 12.5 is written with a point even where the decimal sign is a comma, which would
    // break the script.
    if (!std::isfinite(value))
        value = 0;
    return nlohmann::json(value).dump();
}

}  // namespace

// The way to get a working view. setUp cannot move into the constructor: weak_from_this is empty
// until a shared_ptr owns the object, and setUp guards every signal with it.
std::shared_ptr<WebKitView> WebKitView::create(std::shared_ptr<EngineContext> context,
                                               WebViewConfiguration configuration) {
    auto view = std::make_shared<WebKitView>(std::move(context), std::move(configuration));
    view->setUp();
    return view;
}

// Only stores its arguments. view_ stays null until setUp has run, and methods such as load pass
// it to WebKit unchecked.
WebKitView::WebKitView(std::shared_ptr<EngineContext> context, WebViewConfiguration configuration)
    : context_(std::move(context)), configuration_(std::move(configuration)) {}

// Called once, by create. Handlers and scripts go into the content manager before the widget
// exists, so the first document already finds them; the view's own signals can only be connected
// after it is made.
void WebKitView::setUp() {
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    // A name in the configuration wins over the engine's, even when it is empty: an empty one
    // leaves the standard user agent as it is, while no name at all falls back to the engine's.
    const auto& name = configuration_.applicationNameForUserAgent
                           ? configuration_.applicationNameForUserAgent
                           : context_->options.applicationName;
    // The name already carries its version, and the engine's own "with application details"
    // appends a version of its own (refusing a name that has one): so the name is appended to the
    // engine's default user agent as is.
    if (name && !name->empty()) {
        // This string belongs to the settings object, so the new agent is built as a copy before
        // the setter replaces it.
        const char* standard = webkit_settings_get_user_agent(settings);
        const std::string agent = std::string(standard ? standard : "") + " " + *name;
        webkit_settings_set_user_agent(settings, agent.c_str());
    }
    // The same flag also chooses the autoplay policy further down; the two have to agree.
    webkit_settings_set_media_playback_requires_user_gesture(
        settings, configuration_.mediaPlaybackRequiresUserAction);
    webkit_settings_set_media_playback_allows_inline(settings,
                                                     configuration_.allowsInlineMediaPlayback);
    // Pages restored from the back-forward cache bring their frames back without a load, which
    // would let a frame's dialog pass for the main frame's (see FrameAttribution).
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Off until the shell asks for it through setAllowsBackForwardNavigationGestures.
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    contentManager_ =
        linux::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The handlers are static members that take the view last, as C handlers take their data;
    // they run only while the view is there.
    const auto guard = weak_from_this();
    // Adapts a static handler to its signal by adding this as the last argument: decide-policy's
    // (view, decision, type) arrives at onDecidePolicy as (view, decision, type, this). The
    // pointer is raw, so every such connection needs guard beside it.
    auto to = [this](auto handler) {
        return [this, handler](auto... args) { return handler(args..., this); };
    };
    using ScriptMessage = void(WebKitUserContentManager*, JSCValue*);
    std::vector<std::string> names;
    for (const auto& [handlerName, handler] : configuration_.scriptMessageHandlers) {
        // The signal's detail is the handler's name, so a handler called "x" hears only messages
        // posted to "x". Connecting before registering leaves no moment in which a message could
        // arrive unheard.
        const std::string signal = "script-message-received::" + handlerName;
        // Kept by name, apart from connections_, so that removeScriptMessageHandler can end this
        // one alone.
        messageConnections_[handlerName] = linux::connectSignal<ScriptMessage>(
            contentManager_.get(), signal.c_str(), guard, to(&WebKitView::onScriptMessage));
        webkit_user_content_manager_register_script_message_handler(
            contentManager_.get(), handlerName.c_str(), PageBridge::worldName);
        names.push_back(handlerName);
    }
    // The bridge's own handlers go into connections_, out of reach of removeScriptMessageHandler,
    // and last as long as the view.
    connections_.push_back(linux::connectSignal<ScriptMessage>(
        contentManager_.get(),
        (std::string("script-message-received::") + PageBridge::downloadIntentHandler).c_str(),
        guard, to(&WebKitView::onDownloadIntent)));
    webkit_user_content_manager_register_script_message_handler(
        contentManager_.get(), PageBridge::downloadIntentHandler, PageBridge::worldName);
    addScript(contentManager_.get(),
              topFrameScript(PageBridge::downloadIntentScript(), PageBridge::worldName));
    connections_.push_back(linux::connectSignal<ScriptMessage>(
        contentManager_.get(),
        (std::string("script-message-received::") + PageBridge::navigationHandler).c_str(), guard,
        to(&WebKitView::onNavigationReport)));
    webkit_user_content_manager_register_script_message_handler(
        contentManager_.get(), PageBridge::navigationHandler, PageBridge::worldName);
    addScript(contentManager_.get(),
              topFrameScript(PageBridge::navigationScript(), PageBridge::worldName));
    // The handlers are registered in the bridge's world only, so the page's world cannot post to
    // them directly. The listener therefore goes into the bridge's world of the top frame, and the
    // shim into the page's own world in every frame. With no names neither is needed.
    if (!names.empty()) {
        addScript(
            contentManager_.get(),
            topFrameScript(PageBridge::listenerScript(names, configuration_.scriptMessageTextLimit),
                           PageBridge::worldName));
        addScript(contentManager_.get(),
                  webkit_user_script_new(
                      PageBridge::shimScript(names).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    }
    // The shell's scripts run in the page's own world, where the page can see what they define,
    // and are added after the bridge's.
    for (const auto& script : configuration_.userScripts)
        addScript(contentManager_.get(), topFrameScript(script.source, nullptr));

    // Passed at construction below, because a view's website policies cannot be replaced
    // afterwards.
    g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies(
        "autoplay",
        configuration_.mediaPlaybackRequiresUserAction ? WEBKIT_AUTOPLAY_DENY
                                                       : WEBKIT_AUTOPLAY_ALLOW,
        nullptr);
    // A related view takes its web process, context and network session from the anchor, so only a
    // view without an anchor names the session and context itself.
    auto* related = context_->anchorForNextView();
    auto* view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                               "user-content-manager", contentManager_.get(), "website-policies",
                               policies, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", context_->session.get(),
                               "web-context", context_->webContext.get(), "settings", settings,
                               "user-content-manager", contentManager_.get(), "website-policies",
                               policies, nullptr));
    // A new widget starts with a floating reference; sinking it makes view_ a real owner, so the
    // widget outlives removal from a container.
    view_ = linux::GObjectPtr<WebKitWebView>::sink(view);
    // A weak entry, so the table does not keep the view alive. The destructor erases it under the
    // same key.
    context_->views[view_.get()] = weak_from_this();

    auto* instance = view_.get();
    connections_.push_back(linux::connectSignal<gboolean(WebKitWebView*, WebKitPolicyDecision*,
                                                         WebKitPolicyDecisionType)>(
        instance, "decide-policy", guard, to(&WebKitView::onDecidePolicy)));
    connections_.push_back(linux::connectSignal<void(WebKitWebView*, WebKitLoadEvent)>(
        instance, "load-changed", guard, to(&WebKitView::onLoadChanged)));
    connections_.push_back(
        linux::connectSignal<gboolean(WebKitWebView*, WebKitLoadEvent, gchar*, GError*)>(
            instance, "load-failed", guard, to(&WebKitView::onLoadFailed)));
    connections_.push_back(linux::connectSignal<gboolean(WebKitWebView*, gchar*, GTlsCertificate*,
                                                         GTlsCertificateFlags)>(
        instance, "load-failed-with-tls-errors", guard, to(&WebKitView::onTlsErrors)));
    connections_.push_back(
        linux::connectSignal<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
            instance, "web-process-terminated", guard, to(&WebKitView::onProcessTerminated)));
    connections_.push_back(
        linux::connectSignal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
            instance, "create", guard, to(&WebKitView::onCreate)));
    connections_.push_back(linux::connectSignal<gboolean(WebKitWebView*, WebKitScriptDialog*)>(
        instance, "script-dialog", guard, to(&WebKitView::onScriptDialog)));
    connections_.push_back(linux::connectSignal<gboolean(WebKitWebView*, WebKitPermissionRequest*)>(
        instance, "permission-request", guard, to(&WebKitView::onPermissionRequest)));
    connections_.push_back(
        linux::connectSignal<gboolean(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*)>(
            instance, "context-menu", guard, to(&WebKitView::onContextMenu)));
    connections_.push_back(linux::connectSignal<void(GObject*, GParamSpec*)>(
        instance, "notify::estimated-load-progress", guard, to(&WebKitView::onProgress)));
}

// The order matters. The timer holds a raw pointer to this, so it goes first; the signals go next,
// so that stopping the load cannot call handlers on an object being destroyed. view_ is null if
// setUp never got as far as making it.
WebKitView::~WebKitView() {
    cancelLoadTimeout();
    connections_.clear();
    messageConnections_.clear();
    if (view_) {
        context_->views.erase(view_.get());
        webkit_web_view_stop_loading(view_.get());
    }
}

// Returns false when there is no control to pull. refreshing_ is set before the action runs, so an
// action that calls endRefreshing at once leaves it false rather than stuck at true.
bool WebKitView::pullToRefresh() {
    if (!refreshAction_)
        return false;
    refreshing_ = true;
    auto action = refreshAction_;  // the action may replace the control
    action();
    return true;
}

// WebKit's settings object holds the state and no copy is kept here. setUp makes one settings
// object per view, so a change does not reach other views.
bool WebKitView::allowsBackForwardNavigationGestures() const {
    return webkit_settings_get_enable_back_forward_navigation_gestures(
        webkit_web_view_get_settings(view_.get()));
}

void WebKitView::setAllowsBackForwardNavigationGestures(bool allowed) {
    webkit_settings_set_enable_back_forward_navigation_gestures(
        webkit_web_view_get_settings(view_.get()), allowed);
}

// Opacity and colour may be set in either order: both are kept, and applyBackground works from the
// pair.
void WebKitView::setOpaque(bool opaque) {
    opaque_ = opaque;
    applyBackground();
}

void WebKitView::setBackgroundColor(Color color) {
    background_ = color;
    applyBackground();
}

// For example, alpha 128 gives 128 / 255, about 0.5, when the view is not opaque, and 1.0 when it
// is.
void WebKitView::applyBackground() {
    // A non-opaque view lets the colour's own transparency through; an opaque one never does.
    GdkRGBA rgba{static_cast<float>(background_.redComponent()),
                 static_cast<float>(background_.greenComponent()),
                 static_cast<float>(background_.blueComponent()),
                 opaque_ ? 1.0f : static_cast<float>(background_.alpha / 255.0)};
    webkit_web_view_set_background_color(view_.get(), &rgba);
}

// An empty function removes the control: hasRefreshControl and pullToRefresh then return false.
void WebKitView::setRefreshControl(std::function<void()> onRefresh) {
    refreshAction_ = std::move(onRefresh);
}

// An offset of 0 and 120.5, animated, becomes
// window.scrollTo({left:0.0,top:120.5,behavior:'smooth'}). "instant" is spelled out because the
// default would follow a smooth scroll-behavior in the page's style. Nothing waits for the result.
void WebKitView::setContentOffset(double x, double y, bool animated) {
    // In the bridge's world, so the page's own scrollTo cannot intercept it.
    const std::string script = "window.scrollTo({left:" + scriptNumber(x) +
                               ",top:" + scriptNumber(y) + ",behavior:'" +
                               (animated ? "smooth" : "instant") + "'});";
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, PageBridge::worldName,
                                        nullptr, nullptr, nullptr, nullptr);
}

// May run twice for one request: first to ask for the host's trust, then again from the callback
// once that is settled. The request's timeout starts only when WebKit is given the load, so time
// spent waiting for trust does not count.
void WebKitView::load(const UrlRequest& request) {
    // With development authorities, a host's certificate is registered with the network session
    // before the first load from it: the web process must never meet it unverified.
    if (auto& trust = context_->trust;
        trust && request.url.scheme() == "https" && request.url.host()) {
        const auto& host = *request.url.host();
        // Trust is looked up by host and port; an https address without a port counts as 443.
        const int port = request.url.port().value_or(443);
        if (!trust->prepared(host, port)) {
            // One preparation runs for the waiting slot. If a load of host A waits and B is asked
            // for, B takes its place without a second prepare; when A's preparation ends, load(B)
            // runs and prepares B if it needs to.
            const bool asked = waitingForTrust_.has_value();
            waitingForTrust_ = request;
            if (!asked) {
                trust->prepare(context_->session.get(), host, port, [weak = weak_from_this()] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    // The slot is emptied before load is called, so that load can fill it and
                    // start a preparation again. An empty slot means stopLoading or another load
                    // came in between, and nothing is left to do.
                    if (auto waiting = std::exchange(self->waitingForTrust_, std::nullopt))
                        self->load(*waiting);
                });
            }
            return;
        }
    }
    // This load goes ahead now, so an older one still waiting must not start later and replace it.
    waitingForTrust_.reset();
    // The first load after a restore that asks for the restored page goes to its history item:
    // a new load would put the page on top of the history a second time.
    if (std::exchange(restoredPending_, false) &&
        request.cachePolicy != CachePolicy::reloadIgnoringLocalCache) {
        // The flag is already cleared, so the restored item gets one chance: if the addresses
        // differ, this load and later ones take the ordinary path.
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_.get());
        WebKitBackForwardListItem* item =
            list ? webkit_back_forward_list_get_current_item(list) : nullptr;
        const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
        const auto restored = uri ? Url::parse(uri) : std::nullopt;
        if (restored && restored->text() == request.url.text()) {
            webkit_web_view_go_to_back_forward_list_item(view_.get(), item);
            startLoadTimeout(request.timeout);
            return;
        }
    }
    // Ignoring the cache for the address already shown is a reload, which adds no history entry.
    // For another address the same wish is expressed through request headers.
    const char* current = webkit_web_view_get_uri(view_.get());
    if (request.cachePolicy == CachePolicy::reloadIgnoringLocalCache && current &&
        request.url.text() == current) {
        webkit_web_view_reload_bypass_cache(view_.get());
    } else {
        g_autoptr(WebKitURIRequest) uriRequest = webkit_uri_request_new(request.url.text().c_str());
        if (request.cachePolicy == CachePolicy::reloadIgnoringLocalCache) {
            // Null when the address is not an HTTP one, where these headers have no meaning.
            if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
                soup_message_headers_replace(headers, "Cache-Control", "no-cache");
                soup_message_headers_replace(headers, "Pragma", "no-cache");
            }
        }
        webkit_web_view_load_request(view_.get(), uriRequest);
    }
    startLoadTimeout(request.timeout);
}

// Arms no timer; only load does.
void WebKitView::reload() {
    webkit_web_view_reload(view_.get());
}

// Also drops a load still waiting for trust, which would otherwise start after the stop.
void WebKitView::stopLoading() {
    waitingForTrust_.reset();
    cancelLoadTimeout();
    webkit_web_view_stop_loading(view_.get());
}

// Nothing, rather than an empty address, before the first load.
std::optional<Url> WebKitView::url() const {
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (!uri || !*uri)
        return std::nullopt;
    return Url::parse(uri);
}

// The history as opaque bytes, to be handed back to setInteractionState. They may contain zeros,
// so they are copied by size and not as a C string.
std::optional<InteractionState> WebKitView::interactionState() const {
    WebKitWebViewSessionState* state = webkit_web_view_get_session_state(view_.get());
    if (!state)
        return std::nullopt;
    g_autoptr(GBytes) bytes = webkit_web_view_session_state_serialize(state);
    webkit_web_view_session_state_unref(state);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return InteractionState{std::string(data ? data : "", data ? size : 0)};
}

// Restores the history and marks its current page as still to be loaded. The next load decides
// whether to go to that history item or to make a new request.
void WebKitView::setInteractionState(const InteractionState& state) {
    g_autoptr(GBytes) bytes = g_bytes_new(state.bytes.data(), state.bytes.size());
    WebKitWebViewSessionState* sessionState = webkit_web_view_session_state_new(bytes);
    if (!sessionState)
        return;  // not a state this engine wrote: the history stays as it is
    webkit_web_view_restore_session_state(view_.get(), sessionState);
    webkit_web_view_session_state_unref(sessionState);
    restoredPending_ = true;
}

namespace {

// Carries the completion through WebKit's C callback. evaluateJavaScript allocates it and
// evaluationFinished frees it.
struct Evaluation {
    std::function<void(ScriptResult)> completion;
};

// Turns the outcome into a ScriptResult. A script that throws sets error; one ending in 1 + 1 sets
// value to 2; undefined, or a result without a JSON form, sets neither, which counts as success
// without a value.
void evaluationFinished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership first, so the box is freed on every path.
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult outcome;
    if (!value) {
        outcome.error = error ? error->message : "The script could not be evaluated.";
    } else if (!jsc_value_is_undefined(value)) {
        g_autofree char* json = jsc_value_to_json(value, 0);
        if (json) {
            auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
            if (!parsed.is_discarded())
                outcome.value = std::move(parsed);
        }
    }
    if (evaluation->completion)
        evaluation->completion(std::move(outcome));
}

}  // namespace

// The completion may be empty. Nothing ties it to this object's life, so whatever it captures must
// guard itself against the view being gone.
void WebKitView::evaluateJavaScript(const std::string& source,
                                    std::function<void(ScriptResult)> completion) {
    // The page's own world: the shell's scripts call the page's functions and events.
    webkit_web_view_evaluate_javascript(
        view_.get(), source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        &evaluationFinished, new Evaluation{std::move(completion)});
}

// Unknown names, and names already removed, are ignored. The world must be the one used when
// registering, or WebKit would not find the handler.
void WebKitView::removeScriptMessageHandler(const std::string& name) {
    auto found = messageConnections_.find(name);
    if (found == messageConnections_.end())
        return;
    webkit_user_content_manager_unregister_script_message_handler(
        contentManager_.get(), name.c_str(), PageBridge::worldName);
    messageConnections_.erase(found);
    configuration_.scriptMessageHandlers.erase(name);
}

// A host that set onRemoveFromSuperview does the whole removal itself. Otherwise the parent's type
// decides, and a view without a parent is left alone.
void WebKitView::removeFromSuperview() {
    if (onRemoveFromSuperview) {
        onRemoveFromSuperview();
        return;
    }
    GtkWidget* child = widget();
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (!parent)
        return;
    // Each container has its own way to release a child, which keeps its bookkeeping right. An
    // overlay has two: its main child is cleared, while a widget laid on top is removed.
    if (GTK_IS_BOX(parent))
        gtk_box_remove(GTK_BOX(parent), child);
    else if (GTK_IS_STACK(parent))
        gtk_stack_remove(GTK_STACK(parent), child);
    else if (GTK_IS_OVERLAY(parent) && gtk_overlay_get_child(GTK_OVERLAY(parent)) == child)
        gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
    else if (GTK_IS_OVERLAY(parent))
        gtk_overlay_remove_overlay(GTK_OVERLAY(parent), child);
    else if (GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    else
        gtk_widget_unparent(child);
}

// Replaces any running timer, so at most one exists. Zero or less means no limit; 30 gives one
// call after 30 seconds.
void WebKitView::startLoadTimeout(std::chrono::seconds timeout) {
    cancelLoadTimeout();
    timedOut_ = false;
    if (timeout.count() <= 0)
        return;
    // loadTimeout_ owns this reference, and attaching gives the main context another. That is why
    // cancelling needs both a destroy and an unref.
    loadTimeout_ = g_timeout_source_new_seconds(static_cast<guint>(timeout.count()));
    g_source_set_callback(loadTimeout_, &WebKitView::onLoadTimeout, this, nullptr);
    g_source_attach(loadTimeout_, nullptr);
}

void WebKitView::cancelLoadTimeout() {
    if (loadTimeout_) {
        g_source_destroy(loadTimeout_);
        g_source_unref(loadTimeout_);
        loadTimeout_ = nullptr;
    }
}

// Runs on the main loop when the time is up, with this as a raw pointer; cancelLoadTimeout in the
// destructor keeps that pointer valid.
gboolean WebKitView::onLoadTimeout(gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Stopping the load can reach the delegate, which may drop its last reference to the view;
    // this one holds it until the function returns.
    auto keep = self->shared_from_this();
    // No answer from the server in time: end the load; its failure reports the timeout.
    g_source_unref(self->loadTimeout_);
    // Cleared before the load is stopped, so that a cancelLoadTimeout called on the way does not
    // release the source a second time.
    self->loadTimeout_ = nullptr;
    // A load that has already finished is left alone. Otherwise the flag is set before the stop,
    // so that the failure it causes can be told from an ordinary one.
    if (webkit_web_view_is_loading(self->view_.get())) {
        self->timedOut_ = true;
        webkit_web_view_stop_loading(self->view_.get());
    }
    // Makes GLib drop its own reference to the source, so the timer does not repeat.
    return G_SOURCE_REMOVE;
}

// Hands the download to the delegate as an item. With no delegate there is nobody to follow it, so
// it is cancelled rather than left running.
void WebKitView::downloadStarted(WebKitDownload* download) {
    auto item = WebKitDownloadItem::create(download, context_);
    auto target = delegate();
    if (!target) {
        item->cancel();
        return;
    }
    target->navigationDidBecomeDownload(item);
}

}  // namespace tavrin::gtk
