#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/base/Once.h"
#include "src/base/Published.h"
#include "src/base/Url.h"
#include "src/config/Color.h"

namespace tavrin {

// Where a frame's document comes from. The port fills it from the engine, never from page content.
struct SecurityOrigin {
    std::string protocol;  // e.g. "https"
    std::string host;
    int port = 0;  // 0: the protocol's default port
};

struct FrameInfo {
    bool isMainFrame = false;
    SecurityOrigin securityOrigin;
};

// A message a page script posted to a named handler. The body is any script value; a string
// arrives as a JSON string.
struct ScriptMessage {
    nlohmann::json body;
    FrameInfo frame;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
};

// A script injected at document start into the main frame only.
struct UserScript {
    std::string source;
};

struct WebViewConfiguration {
    // The default persistent store: cookies and web storage shared by all views and kept.
    bool persistentDataStore = true;
    bool allowsInlineMediaPlayback = true;
    // Audio and video start only after a user action.
    bool mediaPlaybackRequiresUserAction = true;
    // Added by the engine to its own user agent.
    std::optional<std::string> applicationNameForUserAgent;
    std::vector<UserScript> userScripts;
    std::map<std::string, std::shared_ptr<ScriptMessageHandler>> scriptMessageHandlers;
    // When set, the handlers take only text bodies of at most this many bytes: the engine may
    // drop anything else before it reaches the app, so a flood of large messages costs it nothing.
    std::optional<std::size_t> scriptMessageTextLimit;
};

enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCache };

struct UrlRequest {
    Url url;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    std::chrono::seconds timeout{60};
};

// The navigation history of a view, as the engine hands it out and takes it back.
struct InteractionState {
    std::string bytes;
    friend bool operator==(const InteractionState&, const InteractionState&) = default;
};

struct ScriptResult {
    std::optional<nlohmann::json> value;  // absent when the script gave no value
    std::optional<std::string> error;
};

struct WebError {
    // The domain and code of a load that was cancelled (for instance by a newer navigation).
    static constexpr const char* urlLoadingDomain = "NSURLErrorDomain";
    static constexpr long cancelledCode = -999;

    std::string domain;
    long code = 0;
    std::string description;
    // The address whose load failed, when the engine names it.
    std::optional<Url> failingUrl{};

    bool isCancellation() const { return domain == urlLoadingDomain && code == cancelledCode; }
};

// Which frame a navigation action targets. Absent: the action asks for a new window. Some engines
// cannot tell main frame from sub-frame at action time; they report the main frame's navigations
// they can attribute (the page's own links and forms) as mainFrame and the rest as unknown, and
// tell main frame from sub-frame again at the response (isForMainFrame).
enum class TargetFrame { mainFrame, subFrame, unknown };

struct NavigationAction {
    std::optional<Url> url;
    std::optional<TargetFrame> targetFrame;
    bool shouldPerformDownload = false;
};

struct NavigationResponse {
    bool isForMainFrame = false;
    std::optional<int> httpStatus;  // absent when the response is not HTTP
    std::optional<Url> url;
    bool canShowMimeType = true;
};

enum class NavigationActionPolicy { cancel, allow, download };
enum class NavigationResponsePolicy { cancel, allow, download };
enum class MediaCaptureDecision { prompt, deny };

class Download;

class DownloadDelegate {
public:
    virtual ~DownloadDelegate() = default;
    // Answer with the file to write, or absent to cancel the download.
    virtual void decideDestination(Download& download, const std::string& suggestedFilename,
                                   Once<std::optional<std::filesystem::path>> completion) = 0;
    virtual void downloadDidFinish(Download& download) = 0;
    virtual void downloadDidFail(Download& download, const WebError& error, bool hasResumeData) = 0;
};

// A download the engine runs; its identity is the object itself.
class Download {
public:
    virtual ~Download() = default;
    virtual void setDelegate(std::weak_ptr<DownloadDelegate> delegate) = 0;
};

// The web view's navigation, UI and download-start callbacks, on the main thread. Every
// decision and panel completion is a Once: answered exactly once.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;

    virtual void decidePolicyForNavigationAction(const NavigationAction& action,
                                                 Once<NavigationActionPolicy> decision) = 0;
    virtual void decidePolicyForNavigationResponse(const NavigationResponse& response,
                                                   Once<NavigationResponsePolicy> decision) = 0;
    virtual void didStartProvisionalNavigation() = 0;
    // The main frame began to show the new page: from here on its scripts run.
    virtual void didCommitNavigation() = 0;
    virtual void didFinishNavigation() = 0;
    virtual void didFailProvisionalNavigation(const WebError& error) = 0;
    virtual void didFailNavigation(const WebError& error) = 0;
    virtual void webContentProcessDidTerminate() = 0;
    // A link or script asks for a new window; the shell never creates one.
    virtual void createWebView(const NavigationAction& action) = 0;
    virtual void requestMediaCapturePermission(const SecurityOrigin& origin, const FrameInfo& frame,
                                               Once<MediaCaptureDecision> decision) = 0;
    virtual void navigationDidBecomeDownload(std::shared_ptr<Download> download) = 0;

    virtual void runJavaScriptAlertPanel(const std::string& message, const FrameInfo& frame,
                                         Once<> completion) = 0;
    virtual void runJavaScriptConfirmPanel(const std::string& message, const FrameInfo& frame,
                                           Once<bool> completion) = 0;
    virtual void runJavaScriptTextInputPanel(const std::string& prompt,
                                             const std::optional<std::string>& defaultText,
                                             const FrameInfo& frame,
                                             Once<std::optional<std::string>> completion) = 0;
};

class WebView {
public:
    virtual ~WebView() = default;

    virtual void setDelegate(std::weak_ptr<WebViewDelegate> delegate) = 0;
    virtual void clearDelegate() = 0;
    virtual void setAllowsBackForwardNavigationGestures(bool allowed) = 0;
    virtual void setOpaque(bool opaque) = 0;
    virtual void setBackgroundColor(Color color) = 0;
    // The page gets no automatic safe-area insets when false.
    virtual void setAutomaticContentInsets(bool automatic) = 0;
    // Installs a pull-to-refresh control; onRefresh runs when the user pulls.
    virtual void setRefreshControl(std::function<void()> onRefresh) = 0;
    virtual void endRefreshing() = 0;
    virtual void setContentOffset(double x, double y, bool animated) = 0;

    virtual void load(const UrlRequest& request) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual std::optional<Url> url() const = 0;
    // 0 to 1; every change is published on the main thread.
    virtual Published<double>& estimatedProgress() = 0;
    virtual std::optional<InteractionState> interactionState() const = 0;
    virtual void setInteractionState(const InteractionState& state) = 0;
    virtual void evaluateJavaScript(const std::string& source,
                                    std::function<void(ScriptResult)> completion = {}) = 0;
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
    virtual void removeFromSuperview() = 0;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    virtual std::shared_ptr<WebView> createWebView(WebViewConfiguration configuration) = 0;
};

}  // namespace tavrin
