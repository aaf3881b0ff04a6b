#include "WebKitEngine.h"

#include "EngineContext.h"
#include "WebKitView.h"

namespace tavrin {
namespace {

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* context = static_cast<EngineContext*>(data);
    WebKitWebView* source = webkit_download_get_web_view(download);
    auto found = source ? context->views.find(source) : context->views.end();
    auto view = found != context->views.end() ? found->second.lock() : nullptr;
    if (!view) {
        webkit_download_cancel(download);  // not one of the shell's pages
        return;
    }
    view->downloadStarted(download);
    if (context->downloadObserver)
        context->downloadObserver(download);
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
    context->session = adoptObject(webkit_network_session_new(data.c_str(), cache.c_str()));
    const auto cookies = data / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(context->session.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context->downloadStarted = connectSignal(context->session.get(), "download-started",
                                             G_CALLBACK(&onDownloadStarted), context.get());
    auto* anchor = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", context->session.get(), nullptr));
    context->anchor = adoptObject(WEBKIT_WEB_VIEW(g_object_ref_sink(anchor)));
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
    if (!webkit_web_view_get_uri(context_->anchor.get()))
        webkit_web_view_load_uri(context_->anchor.get(), "about:blank");
}

bool WebKitEngine::allowCertificateForHost(const std::filesystem::path& pemFile,
                                           const std::string& host) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(pemFile.c_str(), &error);
    if (!certificate) {
        g_clear_error(&error);
        return false;
    }
    webkit_network_session_allow_tls_certificate_for_host(context_->session.get(), certificate,
                                                          host.c_str());
    g_object_unref(certificate);
    return true;
}

}  // namespace tavrin
