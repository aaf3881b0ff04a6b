#pragma once

#include <memory>

#include "shell/WebSession.h"

namespace tavrin {

// Places a session's own web view on screen. The host never creates, configures or loads a web
// view: the view belongs to the session and keeps its page while the host comes and goes.
struct WebViewHost {
    std::shared_ptr<WebSession> session;

    std::shared_ptr<WebView> makeView() const { return session->webView(); }
    void updateView() const {}
};

}  // namespace tavrin
