#include "ports/gtk/engine/PageBridge.h"
#include "ports/gtk/engine/WebKitView.h"

namespace tavrin::gtk {
namespace {

// Resolves two animation frames after the page is visible with its document loaded: the first
// frame after that point has been drawn and handed to the window by then. Animation frames do not
// run while the page is hidden, so asked of a hidden page this answers once it is shown again.
constexpr const char* shownFunction =
    "await new Promise(function(resolve) {\n"
    "  if (document.readyState === 'complete') resolve();\n"
    "  else window.addEventListener('load', function() { resolve(); }, {once: true});\n"
    "});\n"
    "await new Promise(function(resolve) {\n"
    "  requestAnimationFrame(function() { requestAnimationFrame(function() { resolve(); }); });\n"
    "});\n"
    "return performance.now();";

struct ShownQuery {
    std::weak_ptr<WebKitView> view;
    std::function<void(bool)> done;
};

}  // namespace

void WebKitView::whenShown(std::function<void(bool shown)> done) {
    // In the bridge's world, so nothing the page defines can answer in its place.
    webkit_web_view_call_async_javascript_function(
        view_.get(), shownFunction, -1, nullptr, PageBridge::worldName, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ShownQuery> query(static_cast<ShownQuery*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            g_clear_error(&error);
            const bool shown = value != nullptr;
            g_clear_object(&value);
            // Whoever asked keeps the view for as long as the answer matters to it.
            if (query->view.expired())
                return;
            if (query->done)
                query->done(shown);
        },
        new ShownQuery{weak_from_this(), std::move(done)});
}

}  // namespace tavrin::gtk
