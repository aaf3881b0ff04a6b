/*
 * Runs one web page from creation to disposal and publishes its address, progress, readiness and
 * errors. Creation fills a configuration with the bridge scripts, builds the web view from it and
 * starts the first load. Navigation callbacks then drive a few shared flags: a start clears them
 * and arms a deadline, and the page counts as ready once the document flag and the navigation flag
 * are both set. Callbacks hold the session weakly, and after disposal its loading calls do
 * nothing.
 */
#include "src/shell/WebSession.h"

#include <algorithm>
#include <utility>

#include "src/base/ScriptCall.h"
#include "src/base/Text.h"
#include "src/base/WeakCallback.h"
#include "src/config/Color.h"
#include "src/services/PushNotificationService.h"
#include "src/shell/SessionScripts.h"

namespace tavrin {
namespace {

// The site's origin as the page's location.origin gives it: scheme and host lowercased, the port
// only when it is not 443.
std::string originOf(const Url& base) {
    auto host = asciiLowercased(base.host().value_or(""));
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";  // an IPv6 literal
    std::string origin = asciiLowercased(base.scheme().value_or("")) + "://" + host;
    if (base.port() && *base.port() != 443)
        origin += ":" + std::to_string(*base.port());
    return origin;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text. When "/" becomes "\/" the new text contains the
    // old, so resuming at the match itself would never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<std::string> WebSession::scriptJson(const nlohmann::json& value) {
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8. Such a value yields no script text, which
        // json turns into an empty literal.
        text = value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // Slashes and line separators may stand only inside strings; escaped they keep their value
    // and cannot end a script element or a string literal early.
    replaceAll(text, "/", "\\/");
    replaceAll(text, "\xE2\x80\xA8", "\\u2028");
    replaceAll(text, "\xE2\x80\xA9", "\\u2029");
    return text;
}

std::string WebSession::json(std::string_view text) {
    return scriptJson(nlohmann::json(std::string(text))).value_or("\"\"");
}

std::optional<std::string> WebSession::bootstrapScript(const NavigationPolicy& policy,
                                                       const AppConfig& config,
                                                       const Bundle& bundle, bool hasIdentity) {
    auto bridge = bundle.resource("tavrinweb-bridge", "js");
    if (!bridge || !policy.base())
        return std::nullopt;
    auto version = bundle.infoString("CFBundleShortVersionString").value_or("1.0");
    // The bridge is the app's own file (or the bundle's copy of it), never page content.
    std::string function(scripts::sessionBootstrap);
    auto marker = function.find(scripts::bootstrapBridgeMarker);
    if (marker != std::string::npos)
        function.replace(marker, scripts::bootstrapBridgeMarker.size(), *bridge);
    return scriptCall(function,
                      {json(originOf(*policy.base())), config.appModeEnabled ? "true" : "false",
                       json(version), hasIdentity ? "true" : "false"});
}

std::shared_ptr<WebSession> WebSession::create(WebSessionEnvironment environment, AppConfig config,
                                               const Url& url,
                                               std::optional<InteractionState> interactionState,
                                               std::optional<ScrollPosition> scroll) {
    // weak_from_this gives an empty pointer until a shared_ptr owns the object, so the callbacks
    // are wired in construct, after make_shared, and not in the constructor.
    auto session = std::make_shared<WebSession>(std::move(environment), std::move(config));
    session->construct(url, std::move(interactionState), std::move(scroll));
    return session;
}

// The parameters are moved from first, so policy_ and location_ read the members instead. This
// relies on environment_ and config_ being declared before them in the class.
WebSession::WebSession(WebSessionEnvironment environment, AppConfig config)
    : environment_(std::move(environment)),
      config_(std::move(config)),
      policy_(config_.targetUrl),
      location_(NativeLocation::create(environment_.loop, environment_.makeLocationManager())) {}

WebSession::~WebSession() {
    deadline_.cancel();
}

void WebSession::construct(const Url& url, std::optional<InteractionState> interactionState,
                           std::optional<ScrollPosition> scroll) {
    WebViewConfiguration configuration;
    configuration.persistentDataStore = true;
    configuration.allowsInlineMediaPlayback = true;
    configuration.mediaPlaybackRequiresUserAction = true;
    if (config_.userAgentSuffix) {
        configuration.applicationNameForUserAgent =
            prefixGraphemes(*config_.userAgentSuffix, userAgentLimit);
    }
    configuration.scriptMessageHandlers[messageHandlerName] =
        std::make_shared<WeakBridge>(weak_from_this());
    configuration.scriptMessageTextLimit = messageLimit;
    // Both scripts must be added before the configuration is moved into createWebView below.
    if (auto bootstrap = bootstrapScript(policy_, config_, environment_.bundle,
                                         environment_.push.hasIdentity())) {
        configuration.userScripts.push_back({std::move(*bootstrap)});
    }
    if (auto locationBridge = environment_.bundle.resource("location-bridge", "js")) {
        configuration.userScripts.push_back({std::move(*locationBridge)});
    }
    location_->reply = weakCallback(
        weak_from_this(), [](WebSession& self, std::int64_t id, const nlohmann::json& payload) {
            self.replyToLocation(id, payload);
        });

    webView_ = environment_.engine.createWebView(std::move(configuration));
    webView_->setDelegate(weak_from_this());
    webView_->setAllowsBackForwardNavigationGestures(true);
    webView_->setOpaque(false);
    webView_->setBackgroundColor(Color::hex(config_.secondaryColor));
    webView_->setAutomaticContentInsets(false);
    webView_->setRefreshControl(
        weakCallback(weak_from_this(), [](WebSession& self) { self.refreshPage(); }));
    // The update is posted to the loop, so the session may be gone or disposed by the time it
    // runs, hence the second check. It reads the progress anew, so a delayed step publishes the
    // latest value, not the one that triggered it.
    progressObservation_ = webView_->estimatedProgress().subscribe(
        [weak = weak_from_this(), &loop = environment_.loop](double) {
            loop.post(weakCallback(weak, [](WebSession& self) {
                if (self.webView_ && !self.disposed_)
                    self.progress = self.webView_->estimatedProgress().get();
            }));
        });
    if (interactionState)
        webView_->setInteractionState(*interactionState);
    restoreScroll_ = std::move(scroll);
    // Set before the load so that reload has an address to fall back on if nothing is ever
    // committed.
    currentURL = url.text();
    webView_->load({url, CachePolicy::useProtocolCachePolicy, firstLoadTimeout});
}

void WebSession::setInteractive(bool interactive) {
    interactive_ = interactive;
    if (!interactive)
        location_->stop(NativeLocation::inactive, 2);
}

// policy_ and the injected scripts keep their values from construction, so a new target URL needs
// a new session.
void WebSession::setConfig(AppConfig config) {
    config_ = std::move(config);
    if (!config_.features.enableLocation)
        location_->stop(NativeLocation::disabled, 1);
}

// Clearing both readiness flags keeps what the outgoing page reported from completing the new one;
// ready itself is not reset here. The deadline covers more than the transfer: a page that finishes
// loading but never gets its document flag set still ends in slowMessage.
void WebSession::didStartProvisionalNavigation() {
    provisional_ = true;
    endedByDecision_ = false;
    location_->stop(NativeLocation::inactive, 2);
    loading = true;
    error = std::nullopt;
    progress = 0.0;
    documentReady_ = false;
    navigationFinished_ = false;
    deadline_ = environment_.loop.schedule(
        loadDeadline,
        weakCallback(weak_from_this(), [](WebSession& self) { self.fail(slowMessage); }));
}

void WebSession::didCommitNavigation() {
    provisional_ = false;
}

void WebSession::didFinishNavigation() {
    auto url = webView_->url();
    // A page outside the site neither changes currentURL nor counts as finished, so the deadline
    // keeps running for it.
    if (!url || !policy_.isInternal(*url))
        return;
    currentURL = url->text();
    navigationFinished_ = true;
    finishReady();
    webView_->endRefreshing();
}

void WebSession::finishReady() {
    if (!documentReady_ || !navigationFinished_)
        return;
    deadline_.cancel();
    ready = true;
    loading = false;
    error = std::nullopt;
    // Taking the value out makes the restore happen once, so later navigations do not jump.
    // Missing or negative coordinates become 0: with x absent and y 840 the page scrolls to 0,
    // 840.
    if (auto scroll = std::exchange(restoreScroll_, std::nullopt)) {
        auto coordinate = [&scroll](const char* key) {
            auto found = scroll->find(key);
            return found == scroll->end() ? std::int64_t{0}
                                          : std::max<std::int64_t>(found->second, 0);
        };
        evaluate(scriptCall(scripts::restoreScroll,
                            {std::to_string(coordinate("x")), std::to_string(coordinate("y"))}));
    }
    if (onReady)
        onReady();
}

// Publishes the failure without stopping the web view, so a page that becomes ready after the
// deadline still clears the error in finishReady.
void WebSession::fail(const std::string& message) {
    deadline_.cancel();
    loading = false;
    error = message;
    webView_->endRefreshing();
}

void WebSession::endNavigationByDecision() {
    provisional_ = false;
    endedByDecision_ = true;
    deadline_.cancel();
    loading = false;
    webView_->endRefreshing();
}

void WebSession::reload() {
    if (disposed_)
        return;
    error = std::nullopt;
    if (webView_->url()) {
        webView_->reload();
        return;
    }
    // Nothing was ever committed (the first load failed early): load the address anew.
    if (auto url = policy_.resolve(*currentURL)) {
        webView_->load({*url, CachePolicy::useProtocolCachePolicy, laterLoadTimeout});
    } else {
        webView_->reload();
    }
}

// A path that does not resolve is dropped silently. Otherwise the page is asked first, and the
// load waits for its answer; an absent value, a string or a number leads to the load just as false
// does.
void WebSession::navigate(std::string_view path) {
    auto url = policy_.resolve(path);
    if (!url || disposed_)
        return;
    error = std::nullopt;
    auto script = scriptCall(scripts::beforeNavigate, {json(url->text())});
    webView_->evaluateJavaScript(
        script, weakCallback(weak_from_this(), [url = *url](WebSession& self, ScriptResult result) {
            // Only a plain true means the page took the navigation over.
            if (self.disposed_)
                return;
            if (result.value && result.value->is_boolean() && result.value->get<bool>())
                return;
            self.webView_->load({url, CachePolicy::useProtocolCachePolicy, laterLoadTimeout});
        }));
}

// The order matters: location_ is stopped while disposed_ is still false, because evaluate drops
// scripts once it is set. A repeated call returns at once.
void WebSession::dispose() {
    if (disposed_)
        return;
    deadline_.cancel();
    location_->stop(NativeLocation::inactive, 2);  // its last replies still reach the page
    progressObservation_.reset();
    webView_->stopLoading();
    webView_->removeScriptMessageHandler(messageHandlerName);
    webView_->clearDelegate();
    webView_->removeFromSuperview();
    // From here on the session does nothing, whoever still holds it.
    disposed_ = true;
}

void WebSession::refreshPage() {
    if (disposed_)
        return;
    // When innerAtTop_ is false the pull does not reload, but the refresh control still has to be
    // told to end.
    if (innerAtTop_) {
        reload();
    } else {
        webView_->endRefreshing();
    }
}

// A script sent after disposal is dropped silently, so callers need no check of their own.
void WebSession::evaluate(const std::string& script) {
    if (disposed_)
        return;
    webView_->evaluateJavaScript(script);
}

}  // namespace tavrin
