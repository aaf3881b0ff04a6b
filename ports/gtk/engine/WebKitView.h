#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/gtk/engine/FrameAttribution.h"
#include "ports/gtk/engine/TopFrameNavigations.h"
#include "ports/gtk/widgets/GtkWebViewWidget.h"
#include "ports/linux/GLibPtr.h"
#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

struct EngineContext;

// A web view of the Linux port: one WebKitWebView, its script world and its signals turned into
// the shell's web view interface. Main thread only. Signal handlers are disconnected when this
// goes, and each keeps this alive while it runs, so a delegate may drop the view from a callback.
class WebKitView final : public WebView,
                         public gtk::GtkWebViewWidget,
                         public std::enable_shared_from_this<WebKitView> {
public:
    static std::shared_ptr<WebKitView> create(std::shared_ptr<EngineContext> context,
                                              WebViewConfiguration configuration);
    ~WebKitView() override;
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    WebKitWebView* webKitView() const { return view_.get(); }

    // GtkWebViewWidget
    GtkWidget* widget() const override { return GTK_WIDGET(view_.get()); }
    bool pullToRefresh() override;
    bool hasRefreshControl() const { return static_cast<bool>(refreshAction_); }
    // True from a pull until the shell ends the refreshing.
    Published<bool>& refreshing() { return refreshing_; }
    bool allowsBackForwardNavigationGestures() const;
    bool automaticContentInsets() const { return automaticContentInsets_; }
    // How the host takes the widget out of its container; without it the view unparents itself
    // from the usual containers.
    std::function<void()> onRemoveFromSuperview;

    // WebView
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void clearDelegate() override { delegate_.reset(); }
    void setAllowsBackForwardNavigationGestures(bool allowed) override;
    void setOpaque(bool opaque) override;
    void setBackgroundColor(Color color) override;
    // Desktop windows have no safe-area insets; the flag is kept for the host.
    void setAutomaticContentInsets(bool automatic) override { automaticContentInsets_ = automatic; }
    void setRefreshControl(std::function<void()> onRefresh) override;
    void endRefreshing() override { refreshing_ = false; }
    void setContentOffset(double x, double y, bool animated) override;
    void load(const UrlRequest& request) override;
    void reload() override;
    void stopLoading() override;
    std::optional<Url> url() const override;
    Published<double>& estimatedProgress() override { return progress_; }
    std::optional<InteractionState> interactionState() const override;
    void setInteractionState(const InteractionState& state) override;
    void evaluateJavaScript(const std::string& source,
                            std::function<void(ScriptResult)> completion = {}) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void removeFromSuperview() override;

    // Runs done(true) once the page has drawn two frames while visible with its document loaded
    // (at once if it already is on screen, else when it comes into view), or done(false) when
    // the page cannot answer (it navigated away, its process ended). Asked in the bridge's world.
    void whenShown(std::function<void(bool shown)> done) override;

    // From the engine: a download of this view started (a navigation turned into a download, a
    // link with a download attribute, a blob).
    void downloadStarted(WebKitDownload* download);

    WebKitView(std::shared_ptr<EngineContext> context, WebViewConfiguration configuration);

private:
    void setUp();
    void applyBackground();
    void startLoadTimeout(std::chrono::seconds timeout);
    void cancelLoadTimeout();
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

    // Signal handlers (WebKitViewSignals.cpp).
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                 gpointer self);
    static gboolean onTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                    gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*,
                                  gpointer self);
    static void onProgress(GObject*, GParamSpec*, gpointer self);
    static void onScriptMessage(WebKitUserContentManager*, JSCValue*, gpointer self);
    static void onDownloadIntent(WebKitUserContentManager*, JSCValue*, gpointer self);
    static void onNavigationReport(WebKitUserContentManager*, JSCValue*, gpointer self);
    static gboolean onLoadTimeout(gpointer self);

    void decideNavigationAction(WebKitPolicyDecision* decision, bool newWindow);
    void decideResponse(WebKitPolicyDecision* decision);
    void askMediaCapture(WebKitPermissionRequest* request);

    std::shared_ptr<EngineContext> context_;
    WebViewConfiguration configuration_;
    linux::GObjectPtr<WebKitWebView> view_;
    linux::GObjectPtr<WebKitUserContentManager> contentManager_;
    std::weak_ptr<WebViewDelegate> delegate_;
    std::vector<linux::SignalConnection> connections_;
    std::map<std::string, linux::SignalConnection> messageConnections_;

    Published<double> progress_{0.0};
    Published<bool> refreshing_{false};
    std::function<void()> refreshAction_;
    bool automaticContentInsets_ = true;
    bool opaque_ = true;
    Color background_{255, 255, 255, 255};

    FrameAttribution attribution_;
    TopFrameNavigations topFrameNavigations_;
    // The address of a link with a download attribute the user (or page) just clicked in the top
    // frame; it qualifies the next navigation action only.
    std::optional<std::string> downloadIntent_;
    // load-failed is followed by a finished load event, which is not a finished navigation.
    bool loadFailed_ = false;
    bool restoredPending_ = false;  // history restored, its current page not loaded yet
    // A load waiting for the development trust of its host to be registered; a newer load
    // replaces it.
    std::optional<UrlRequest> waitingForTrust_;
    GSource* loadTimeout_ = nullptr;
    bool timedOut_ = false;
};

}  // namespace tavrin::gtk
