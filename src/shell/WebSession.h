#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/MainLoop.h"
#include "src/base/Published.h"
#include "src/config/AppConfig.h"
#include "src/platform/Bundle.h"
#include "src/platform/Files.h"
#include "src/platform/LocationManager.h"
#include "src/platform/Presenter.h"
#include "src/platform/WebEngine.h"
#include "src/shell/NativeLocation.h"
#include "src/shell/NavigationPolicy.h"

namespace tavrin {

class PushNotificationService;

// What a web session needs of the platform and of the app's services. All must outlive it.
struct WebSessionEnvironment {
    MainLoop& loop;
    WebEngine& engine;
    const Bundle& bundle;
    PushNotificationService& push;
    Presenter& presenter;
    Files& files;
    std::function<std::unique_ptr<LocationManager>()> makeLocationManager;
};

using ScrollPosition = std::map<std::string, std::int64_t>;

// One tab's live web page: owns its web view, loads the tab's address, injects the page bridge,
// and publishes what the screens show. It is the web view's navigation, UI and download delegate.
class WebSession final : public WebViewDelegate,
                         public DownloadDelegate,
                         public std::enable_shared_from_this<WebSession> {
public:
    static constexpr const char* messageHandlerName = "TavrinWeb";
    static constexpr std::size_t messageLimit = 16384;
    static constexpr std::size_t userAgentLimit = 128;
    static constexpr std::size_t shareTextLimit = 4096;
    static constexpr std::chrono::seconds loadDeadline{15};
    static constexpr std::chrono::seconds firstLoadTimeout{15};
    static constexpr std::chrono::seconds laterLoadTimeout{60};

    static constexpr const char* slowMessage =
        "This is taking longer than expected. Please try again.";
    static constexpr const char* loadFailedMessage =
        "This page could not be loaded. Check your connection and try again.";
    static constexpr const char* httpErrorMessage =
        "The website returned an error. Please try again.";
    static constexpr const char* processEndedMessage =
        "The app content was closed. Tap Retry to restore it.";
    static constexpr const char* downloadFailedMessage =
        "The download could not be completed. Please try again.";

    static std::shared_ptr<WebSession> create(WebSessionEnvironment environment, AppConfig config,
                                              const Url& url,
                                              std::optional<InteractionState> interactionState = {},
                                              std::optional<ScrollPosition> scroll = {});
    ~WebSession() override;

    Published<std::string> currentURL;
    Published<bool> loading{true};
    Published<bool> ready{false};
    Published<std::optional<std::string>> error;
    Published<double> progress{0.0};

    std::function<void(const std::string&)> onNativeNavigate;
    std::function<void()> onReady;

    bool interactive() const { return interactive_; }
    void setInteractive(bool interactive);
    const AppConfig& config() const { return config_; }
    void setConfig(AppConfig config);
    const NavigationPolicy& policy() const { return policy_; }
    const std::shared_ptr<WebView>& webView() const { return webView_; }
    const ScrollPosition& scrollPosition() const { return scrollPosition_; }

    void reload();
    void navigate(std::string_view path);
    void dispose();
    // The pull-to-refresh action.
    void refreshPage();

    // One page bridge message.
    void receive(const ScriptMessage& message);
    bool trusted(const SecurityOrigin& origin) const;

    // The text as a script string literal, quotes included; "\"\"" when it has no JSON form.
    static std::string json(std::string_view text);
    // A JSON value as script text; absent when it has no JSON form.
    static std::optional<std::string> scriptJson(const nlohmann::json& value);
    // The script that defines the bridge in the site's own top-level page; absent without the
    // bridge resource or without a site base address.
    static std::optional<std::string> bootstrapScript(const NavigationPolicy& policy,
                                                      const AppConfig& config, const Bundle& bundle,
                                                      bool hasIdentity);

    // WebViewDelegate
    void decidePolicyForNavigationAction(const NavigationAction& action,
                                         Once<NavigationActionPolicy> decision) override;
    void decidePolicyForNavigationResponse(const NavigationResponse& response,
                                           Once<NavigationResponsePolicy> decision) override;
    void didStartProvisionalNavigation() override;
    void didCommitNavigation() override;
    void didFinishNavigation() override;
    void didFailProvisionalNavigation(const WebError& failure) override;
    void didFailNavigation(const WebError& failure) override;
    void webContentProcessDidTerminate() override;
    void createWebView(const NavigationAction& action) override;
    void requestMediaCapturePermission(const SecurityOrigin& origin, const FrameInfo& frame,
                                       Once<MediaCaptureDecision> decision) override;
    void navigationDidBecomeDownload(std::shared_ptr<Download> download) override;
    void runJavaScriptAlertPanel(const std::string& message, const FrameInfo& frame,
                                 Once<> completion) override;
    void runJavaScriptConfirmPanel(const std::string& message, const FrameInfo& frame,
                                   Once<bool> completion) override;
    void runJavaScriptTextInputPanel(const std::string& prompt,
                                     const std::optional<std::string>& defaultText,
                                     const FrameInfo& frame,
                                     Once<std::optional<std::string>> completion) override;

    // DownloadDelegate
    void decideDestination(Download& download, const std::string& suggestedFilename,
                           Once<std::optional<std::filesystem::path>> completion) override;
    void downloadDidFinish(Download& download) override;
    void downloadDidFail(Download& download, const WebError& failure, bool hasResumeData) override;

    WebSession(WebSessionEnvironment environment, AppConfig config);

private:
    void construct(const Url& url, std::optional<InteractionState> interactionState,
                   std::optional<ScrollPosition> scroll);
    void finishReady();
    void fail(const std::string& message);
    // The main-frame navigation under way ends here by the session's own answer (cancelled or
    // turned into a download): the page on screen stays and nothing is loading any more.
    void endNavigationByDecision();
    void navigationFailed(const WebError& failure);
    void replyToLocation(std::int64_t id, const nlohmann::json& payload);
    void dispatch(const std::string& type, const nlohmann::json& payload);
    void evaluate(const std::string& script);
    bool dialogAllowed(const FrameInfo& frame) const;

    WebSessionEnvironment environment_;
    bool interactive_ = true;
    AppConfig config_;
    NavigationPolicy policy_;
    std::shared_ptr<NativeLocation> location_;
    std::shared_ptr<WebView> webView_;
    Subscription progressObservation_;
    TimerHandle deadline_;
    bool documentReady_ = false;
    bool navigationFinished_ = false;
    bool innerAtTop_ = true;
    ScrollPosition scrollPosition_;
    std::optional<ScrollPosition> restoreScroll_;
    std::map<const Download*, std::filesystem::path> downloads_;
    std::map<const Download*, std::shared_ptr<Download>> runningDownloads_;
    // A main-frame navigation has started and not yet committed: the page that talks to the
    // bridge meanwhile is still the outgoing one.
    bool provisional_ = false;
    // The navigation under way was ended by the session's own decision; the engine's report that
    // it did not complete is expected and says nothing about the page.
    bool endedByDecision_ = false;
    bool disposed_ = false;
};

// Stands between the web view's message registry and the session, so the registry never keeps
// the session alive.
class WeakBridge final : public ScriptMessageHandler {
public:
    explicit WeakBridge(std::weak_ptr<WebSession> session) : session_(std::move(session)) {}
    void didReceiveScriptMessage(const ScriptMessage& message) override {
        if (auto session = session_.lock())
            session->receive(message);
    }

private:
    std::weak_ptr<WebSession> session_;
};

}  // namespace tavrin
