#include "ports/gtk/engine/EngineContext.h"

#include "ports/gtk/engine/WebKitView.h"

namespace tavrin::gtk {

WebKitWebView* EngineContext::anchorForNextView() {
    if (anchor)
        return anchor.get();
    for (const auto& [webView, view] : views) {
        if (!view.expired())
            return ensureAnchor();
    }
    return nullptr;
}

WebKitWebView* EngineContext::ensureAnchor() {
    if (anchor)
        return anchor.get();
    WebKitWebView* live = nullptr;
    for (const auto& [webView, view] : views) {
        if (!view.expired()) {
            live = webView;
            break;
        }
    }
    auto* made =
        WEBKIT_WEB_VIEW(live ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", live, nullptr)
                             : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(),
                                            "web-context", webContext.get(), nullptr));
    anchor = linux::GObjectPtr<WebKitWebView>::sink(made);
    return anchor.get();
}

}  // namespace tavrin::gtk
