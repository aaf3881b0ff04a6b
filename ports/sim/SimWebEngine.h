#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/WebEngine.h"

namespace tavrin::sim {

class SimWebView;

// A download the simulated engine runs; the test finishes or fails it.
class SimDownload final : public Download, public std::enable_shared_from_this<SimDownload> {
public:
    void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }

    // Asks the delegate where to write; gives the answer (absent: cancelled or unanswered).
    std::optional<std::filesystem::path> decideDestination(const std::string& suggestedFilename);
    void finish();
    void fail(bool withResumeData = false);
    // The user stopped it: it ends with the engine's cancellation error.
    void cancel();
    bool hasDelegate() const { return !delegate_.expired(); }

private:
    std::weak_ptr<DownloadDelegate> delegate_;
};

// A scripted web view: records what the session asks of it, and lets the test play the page and
// the network: navigations with their decisions, bridge messages from any frame, readiness,
// failures, crashes, script results, history, progress, dialogs and downloads.
class SimWebView : public WebView {
public:
    SimWebView(MainLoop& loop, WebViewConfiguration configuration);

    // WebView
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void clearDelegate() override { delegate_.reset(); }
    void setAllowsBackForwardNavigationGestures(bool allowed) override {
        backForwardGestures = allowed;
    }
    void setOpaque(bool value) override { opaque = value; }
    void setBackgroundColor(Color color) override { backgroundColor = color; }
    void setAutomaticContentInsets(bool automatic) override { automaticContentInsets = automatic; }
    void setRefreshControl(std::function<void()> onRefresh) override {
        refreshControl_ = std::move(onRefresh);
    }
    void endRefreshing() override { refreshing = false; }
    void setContentOffset(double x, double y, bool animated) override;
    void load(const UrlRequest& request) override { loads.push_back(request); }
    void reload() override { ++reloads; }
    void stopLoading() override { ++stops; }
    std::optional<Url> url() const override;
    Published<double>& estimatedProgress() override { return progress_; }
    std::optional<InteractionState> interactionState() const override;
    void setInteractionState(const InteractionState& state) override;
    void evaluateJavaScript(const std::string& source,
                            std::function<void(ScriptResult)> completion) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void removeFromSuperview() override { removedFromSuperview = true; }

    // What the session set up.
    const WebViewConfiguration& configuration() const { return configuration_; }
    // Like engines that learn only at the response whether a navigation is the page's own: every
    // action then targets TargetFrame::unknown (new windows aside).
    bool namesTargetFrames = true;
    bool hasDelegate() const { return !delegate_.expired(); }
    bool backForwardGestures = false;
    bool opaque = true;
    std::optional<Color> backgroundColor;
    bool automaticContentInsets = true;
    std::vector<UrlRequest> loads;
    int reloads = 0;
    int stops = 0;
    bool removedFromSuperview = false;
    std::vector<std::string> evaluatedScripts;
    std::optional<std::pair<double, double>> contentOffset;
    bool refreshing = false;

    // Answers script evaluations; by default no value. Answers are posted, as from the engine.
    std::function<ScriptResult(const std::string& source)> scriptResponder;

    // The test's side: the page and the network.
    // Asks the delegate about a navigation action; gives its answer.
    std::optional<NavigationActionPolicy> navigationAction(const NavigationAction& action);
    std::optional<NavigationResponsePolicy> navigationResponse(const NavigationResponse& response);
    void startProvisionalNavigation();
    // The main frame now shows url; it joins the history after the current entry.
    void commit(const Url& url);
    void finishNavigation();
    void failProvisionalNavigation(const WebError& error);
    void failNavigation(const WebError& error);
    void crash();
    // A whole main-frame load as the engine runs it: action, start, response (its address without
    // the fragment, as engines give it), commit, finish. Stops where the session cancels; a load
    // the session turns into a download starts it and gives it.
    std::shared_ptr<SimDownload> loadPage(const Url& url, int status = 200,
                                          bool canShowMimeType = true);
    // A sub-frame load: action, then the response when allowed. True when the frame shows it.
    bool loadFrame(const Url& url, bool canShowMimeType = true);
    void requestNewWindow(const Url& url);
    // The main frame of the page now shown: its origin is the page's scheme, host and port, as
    // an engine fills it in. Absent before the first commit.
    std::optional<FrameInfo> pageFrame() const;
    // Posts a bridge message to the named handler, as a script in that frame would.
    void postMessage(const nlohmann::json& body, const FrameInfo& frame,
                     const std::string& handler = "TavrinWeb");
    void setProgress(double value) { progress_ = value; }
    void pullToRefresh();
    bool goBack();
    std::optional<MediaCaptureDecision> requestMediaCapture(const SecurityOrigin& origin,
                                                            const FrameInfo& frame);
    // Dialogs: the answer when given at once, else the answer arrives later through the result.
    std::shared_ptr<std::optional<bool>> alert(const std::string& message, const FrameInfo& frame);
    std::shared_ptr<std::optional<bool>> confirm(const std::string& message,
                                                 const FrameInfo& frame);
    std::shared_ptr<std::optional<std::optional<std::string>>> prompt(
        const std::string& message, const std::optional<std::string>& defaultText,
        const FrameInfo& frame);
    std::shared_ptr<SimDownload> startDownload();

    const std::vector<Url>& history() const { return history_; }

private:
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

    MainLoop& loop_;
    WebViewConfiguration configuration_;
    std::weak_ptr<WebViewDelegate> delegate_;
    std::function<void()> refreshControl_;
    Published<double> progress_{0.0};
    std::vector<Url> history_;
    std::optional<std::size_t> current_;
};

class SimWebEngine final : public WebEngine {
public:
    explicit SimWebEngine(MainLoop& loop) : loop_(loop) {}
    std::shared_ptr<WebView> createWebView(WebViewConfiguration configuration) override;

    // Every view created, in order.
    const std::vector<std::shared_ptr<SimWebView>>& views() const { return views_; }
    SimWebView& lastView() const { return *views_.back(); }

    // The frame of the site's own top-level page, and variations of it.
    static FrameInfo mainFrame(const std::string& host, int port = 0,
                               const std::string& protocol = "https");
    static FrameInfo subFrame(const std::string& host, int port = 0,
                              const std::string& protocol = "https");
    // The main frame of a document at url: its scheme, host and port (0 when the address names
    // none).
    static FrameInfo mainFrame(const Url& url);

private:
    MainLoop& loop_;
    std::vector<std::shared_ptr<SimWebView>> views_;
};

}  // namespace tavrin::sim
