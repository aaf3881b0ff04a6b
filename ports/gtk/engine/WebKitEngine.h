#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

struct EngineContext;
class WebKitView;
}  // namespace tavrin::gtk

typedef struct _WebKitDownload WebKitDownload;

namespace tavrin::gtk {

// The web engine of the Linux port, on WebKitGTK 6.0. One engine serves the whole app: one
// network session with persistent website data and cookies (SQLite), and one web process for all
// tabs: the first view starts it with its own page, and every later view is related to an anchor
// view made then, which keeps it.
class WebKitEngine final : public WebEngine {
public:
    struct Options {
        // Website data (cookies, storage) and cache, kept between launches.
        std::filesystem::path dataDirectory;
        std::filesystem::path cacheDirectory;
        // Development only: authorities trusted in addition to the system's for main-frame
        // loads. A certificate is allowed for a host only after its chain verifies for that host.
        std::optional<std::filesystem::path> caFile;
        // Added to the user agent of views whose configuration names no application.
        std::optional<std::string> applicationName;
        // Asks the user whether the site may use the camera or microphone; the answer comes
        // later. Without it such requests are refused, as there is no system prompt to defer to.
        std::function<void(const SecurityOrigin& origin, bool audio, bool video,
                           std::function<void(bool allowed)> answer)>
            askMediaCapture;
    };

    // Null, with a one-line message in error, when the options cannot be used (an unreadable
    // CA file). Needs GTK initialised on this thread.
    static std::unique_ptr<WebKitEngine> create(Options options, std::string& error);
    ~WebKitEngine() override;

    std::shared_ptr<WebView> createWebView(WebViewConfiguration configuration) override;
    // The same view with its GTK side, for the screens.
    std::shared_ptr<WebKitView> createWebKitView(WebViewConfiguration configuration);

    // Told of every download a page of the shell starts (for showing its progress).
    void setDownloadObserver(std::function<void(WebKitDownload*)> observer);

    // Starts the web process now, so the first load does not wait for it: with an empty page when
    // no view has been created yet; a view already created has started it with its own page.
    void prewarm();

    // Trusts the certificate in pemFile for host, for any load, before the first load (test hosts
    // whose sub-frames would otherwise fail without a chance to verify). False when the file is
    // not a certificate.
    bool allowCertificateForHost(const std::filesystem::path& pemFile, const std::string& host);

private:
    explicit WebKitEngine(std::shared_ptr<EngineContext> context);
    std::shared_ptr<EngineContext> context_;
};

}  // namespace tavrin::gtk
