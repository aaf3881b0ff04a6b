#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ports/linux/GLibPtr.h"
#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

struct EngineContext;

// A download the engine runs, for the shell. Its destination is asked of the delegate, which may
// answer later. It reports exactly one outcome: the engine signals finished also after a
// failure, which is not passed on. Until the outcome the engine's context keeps it alive.
class WebKitDownloadItem final : public Download,
                                 public std::enable_shared_from_this<WebKitDownloadItem> {
public:
    static std::shared_ptr<WebKitDownloadItem> create(
        WebKitDownload* download, const std::shared_ptr<EngineContext>& context);
    ~WebKitDownloadItem() override;

    void setDelegate(std::weak_ptr<DownloadDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void cancel();
    WebKitDownload* download() const { return download_.get(); }

    WebKitDownloadItem(WebKitDownload* download, std::weak_ptr<EngineContext> context);

private:
    static gboolean onDecideDestination(WebKitDownload*, gchar* suggestedFilename, gpointer self);
    static void onFinished(WebKitDownload*, gpointer self);
    static void onFailed(WebKitDownload*, GError* error, gpointer self);
    void answerDestination(const std::optional<std::filesystem::path>& destination);
    void ended();

    linux::GObjectPtr<WebKitDownload> download_;
    std::weak_ptr<EngineContext> context_;
    std::weak_ptr<DownloadDelegate> delegate_;
    std::vector<linux::SignalConnection> connections_;
    bool done_ = false;
};

}  // namespace tavrin::gtk
