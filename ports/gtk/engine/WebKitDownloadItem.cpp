/*
 * Passes three WebKit download signals on to a weakly held delegate. Creation connects the
 * handlers and puts the item in the context's set, which keeps it alive. The destination may be
 * answered later; the first finished or failed signal then settles the outcome, tells the delegate
 * and takes the item out of the set.
 */
#include "ports/gtk/engine/WebKitDownloadItem.h"

#include "ports/gtk/engine/EngineContext.h"
#include "ports/gtk/engine/WebErrors.h"

namespace tavrin::gtk {

// The handlers are connected here and not in the constructor because connectSignal takes the
// shared pointer, which exists only once the item is built.
std::shared_ptr<WebKitDownloadItem> WebKitDownloadItem::create(
    WebKitDownload* download, const std::shared_ptr<EngineContext>& context) {
    auto item = std::make_shared<WebKitDownloadItem>(download, context);
    auto* instance = item->download_.get();
    // The handlers are static members that take the item last, as C handlers take their data;
    // they run only while the item is there.
    auto to = [self = item.get()](auto handler) {
        return [self, handler](auto... args) { return handler(args..., self); };
    };
    item->connections_.push_back(linux::connectSignal<gboolean(WebKitDownload*, gchar*)>(
        instance, "decide-destination", item, to(&WebKitDownloadItem::onDecideDestination)));
    item->connections_.push_back(linux::connectSignal<void(WebKitDownload*)>(
        instance, "finished", item, to(&WebKitDownloadItem::onFinished)));
    item->connections_.push_back(linux::connectSignal<void(WebKitDownload*, GError*)>(
        instance, "failed", item, to(&WebKitDownloadItem::onFailed)));
    context->downloads.insert(item);
    return item;
}

WebKitDownloadItem::WebKitDownloadItem(WebKitDownload* download,
                                       std::weak_ptr<EngineContext> context)
    : download_(linux::GObjectPtr<WebKitDownload>::retain(download)),
      context_(std::move(context)) {}

WebKitDownloadItem::~WebKitDownloadItem() {
    // Disconnects before any member is destroyed, so no handler can reach a partly destroyed item.
    connections_.clear();
}

void WebKitDownloadItem::cancel() {
    webkit_download_cancel(download_.get());
}

gboolean WebKitDownloadItem::onDecideDestination(WebKitDownload*, gchar* suggestedFilename,
                                                 gpointer data) {
    auto* self = static_cast<WebKitDownloadItem*>(data);
    auto keep = self->shared_from_this();
    auto delegate = self->delegate_.lock();
    // With the delegate gone nobody can choose a path, so the download is cancelled; TRUE still
    // marks the signal as handled.
    if (!delegate) {
        self->cancel();
        return TRUE;
    }
    // The callbacks hold the item weakly, so an answer that is still pending does not keep it
    // alive, and one that comes too late does nothing.
    std::weak_ptr<WebKitDownloadItem> weak = keep;
    delegate->decideDestination(*self, suggestedFilename ? suggestedFilename : "",
                                Once<std::optional<std::filesystem::path>>(
                                    "download destination",
                                    [weak](std::optional<std::filesystem::path> destination) {
                                        if (auto item = weak.lock())
                                            item->answerDestination(destination);
                                    },
                                    [weak] {
                                        if (auto item = weak.lock())
                                            item->cancel();
                                    }));
    return TRUE;  // answered through the delegate, now or later
}

void WebKitDownloadItem::answerDestination(
    const std::optional<std::filesystem::path>& destination) {
    // An answer may arrive after the download has already ended, for example when it failed while
    // the user was still choosing.
    if (done_)
        return;
    if (!destination) {
        cancel();
        return;
    }
    // The shell reserves its file before answering, so that name is its own to overwrite.
    webkit_download_set_allow_overwrite(download_.get(), TRUE);
    webkit_download_set_destination(download_.get(), destination->c_str());
}

void WebKitDownloadItem::onFinished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<WebKitDownloadItem*>(data);
    // Holds the item until the handler returns, since ended() may drop the last other reference.
    auto keep = self->shared_from_this();
    if (self->done_)
        return;  // the engine's finished after a failure
    self->done_ = true;
    if (auto delegate = self->delegate_.lock())
        delegate->downloadDidFinish(*self);
    self->ended();
}

void WebKitDownloadItem::onFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitDownloadItem*>(data);
    auto keep = self->shared_from_this();
    if (self->done_)
        return;
    // Set before the delegate is called, so a destination answered from inside that call is
    // ignored, as is the finished signal that follows.
    self->done_ = true;
    if (auto delegate = self->delegate_.lock())
        delegate->downloadDidFail(*self, webError(error), false);
    self->ended();
}

void WebKitDownloadItem::ended() {
    // When the context is already gone, its set went with it and there is nothing to leave.
    if (auto context = context_.lock())
        context->downloads.erase(shared_from_this());
}

}  // namespace tavrin::gtk
