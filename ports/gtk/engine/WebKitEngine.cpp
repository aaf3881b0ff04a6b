#include "ports/gtk/engine/WebKitEngine.h"

#include "ports/gtk/engine/EngineContext.h"
#include "ports/gtk/engine/WebKitView.h"

namespace tavrin::gtk {
namespace {

// Every tab's page lives in one web process. Once it holds more than about one page's worth
// (the conservative share of its limit, 60 MiB) it drops, at every check, what is cheap to rebuild:
// caches of fonts, glyphs and styles, resources no page uses, and free heap memory, given back to
// the system. That is what keeps pages left in background tabs from adding up. Dropping what is
// costly to rebuild (compiled scripts, decoded images of the page on show) waits for the strict
// share, 300 MiB, so that a heavy site is not slowed down at every check. The process is never
// ended for its size.
constexpr unsigned webProcessMemoryLimitMiB = 600;
constexpr double webProcessConservativeShare = 0.1;
constexpr double webProcessStrictShare = 0.5;
// The network process keeps little: 33 MiB and 50 MiB.
constexpr unsigned networkProcessMemoryLimitMiB = 100;
constexpr double networkProcessConservativeShare = 0.33;
constexpr double networkProcessStrictShare = 0.5;
// Each check wakes the process up: often enough to follow a switch of tabs, rarely enough for a
// phone's battery.
constexpr double memoryPollSeconds = 5;

void onDownloadStarted(EngineContext& context, WebKitDownload* download) {
    WebKitWebView* source = webkit_download_get_web_view(download);
    auto found = source ? context.views.find(source) : context.views.end();
    auto view = found != context.views.end() ? found->second.lock() : nullptr;
    if (!view) {
        webkit_download_cancel(download);  // not one of the shell's pages
        return;
    }
    view->downloadStarted(download);
    if (context.downloadObserver)
        context.downloadObserver(download);
}

// The web and network processes answer memory pressure well before the system would.
linux::GObjectPtr<WebKitWebContext> memoryBoundContext() {
    auto* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, webProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(settings,
                                                               webProcessConservativeShare);
    webkit_memory_pressure_settings_set_strict_threshold(settings, webProcessStrictShare);
    webkit_memory_pressure_settings_set_poll_interval(settings, memoryPollSeconds);
    // Once for the whole program, before its first session.
    static const bool networkBound = [settings] {
        auto* network = webkit_memory_pressure_settings_copy(settings);
        webkit_memory_pressure_settings_set_memory_limit(network, networkProcessMemoryLimitMiB);
        webkit_memory_pressure_settings_set_conservative_threshold(network,
                                                                   networkProcessConservativeShare);
        webkit_memory_pressure_settings_set_strict_threshold(network, networkProcessStrictShare);
        webkit_network_session_set_memory_pressure_settings(network);
        webkit_memory_pressure_settings_free(network);
        return true;
    }();
    (void)networkBound;
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    return linux::GObjectPtr<WebKitWebContext>::adopt(context);
}

}  // namespace

void WebKitEngine::setDownloadObserver(std::function<void(WebKitDownload*)> observer) {
    context_->downloadObserver = std::move(observer);
}

std::unique_ptr<WebKitEngine> WebKitEngine::create(Options options, std::string& error) {
    auto context = std::make_shared<EngineContext>();
    if (options.caFile) {
        context->trust = DevelopmentTrust::load(*options.caFile, error);
        if (!context->trust)
            return nullptr;
    }
    context->options = std::move(options);
    const auto& data = context->options.dataDirectory;
    const auto& cache = context->options.cacheDirectory;
    context->webContext = memoryBoundContext();
    context->session = linux::GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(data.c_str(), cache.c_str()));
    const auto cookies = data / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(context->session.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context->downloadStarted = linux::connectSignal<void(WebKitNetworkSession*, WebKitDownload*)>(
        context->session.get(), "download-started", context,
        [raw = context.get()](WebKitDownload* download) { onDownloadStarted(*raw, download); });
    return std::unique_ptr<WebKitEngine>(new WebKitEngine(std::move(context)));
}

WebKitEngine::WebKitEngine(std::shared_ptr<EngineContext> context) : context_(std::move(context)) {}

WebKitEngine::~WebKitEngine() = default;

std::shared_ptr<WebView> WebKitEngine::createWebView(WebViewConfiguration configuration) {
    return createWebKitView(std::move(configuration));
}

std::shared_ptr<WebKitView> WebKitEngine::createWebKitView(WebViewConfiguration configuration) {
    return WebKitView::create(context_, std::move(configuration));
}

void WebKitEngine::prewarm() {
    // A page the app already asked for starts the web process with the work the first screen
    // needs; an empty warm-up page ahead of it would only delay that page.
    if (!context_->views.empty())
        return;
    auto* anchor = context_->ensureAnchor();
    if (!webkit_web_view_get_uri(anchor))
        webkit_web_view_load_uri(anchor, "about:blank");
}

bool WebKitEngine::allowCertificateForHost(const std::filesystem::path& pemFile,
                                           const std::string& host) {
    g_autoptr(GTlsCertificate) certificate =
        g_tls_certificate_new_from_file(pemFile.c_str(), nullptr);
    if (!certificate)
        return false;
    webkit_network_session_allow_tls_certificate_for_host(context_->session.get(), certificate,
                                                          host.c_str());
    return true;
}

}  // namespace tavrin::gtk
