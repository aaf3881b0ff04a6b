/*
 * Picks the web view a new one is related to, reusing a single anchor once it is made.
 */
#include "ports/gtk/engine/EngineContext.h"

#include "ports/gtk/engine/WebKitView.h"

namespace tavrin::gtk {

WebKitWebView* EngineContext::liveView() const {
    for (const auto& [webView, view] : views) {
        if (!view.expired())
            return webView;
    }
    return nullptr;
}

WebKitWebView* EngineContext::anchorForNextView() {
    // An anchor made earlier by prewarm() counts too, even with no live view.
    return anchor || liveView() ? ensureAnchor() : nullptr;
}

WebKitWebView* EngineContext::ensureAnchor() {
    if (anchor)
        return anchor.get();
    auto* live = liveView();
    // A related view takes its session and context from the live one, so only the other branch
    // names them.
    auto* made =
        WEBKIT_WEB_VIEW(live ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", live, nullptr)
                             : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(),
                                            "web-context", webContext.get(), nullptr));
    anchor = linux::GObjectPtr<WebKitWebView>::sink(made);
    return anchor.get();
}

}  // namespace tavrin::gtk
