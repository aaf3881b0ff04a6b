#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ports/gtk/engine/DevelopmentTrust.h"
#include "ports/gtk/engine/WebKitEngine.h"
#include "ports/linux/GLibPtr.h"

namespace tavrin::gtk {

class WebKitDownloadItem;

// What the engine and its views share; lives as long as the engine or any of its views.
struct EngineContext {
    WebKitEngine::Options options;
    linux::GObjectPtr<WebKitNetworkSession> session;
    linux::GObjectPtr<WebKitWebContext> webContext;
    // Never shown; every view after the first is related to it, so that all share one web
    // process, which it keeps while any view may come. Made by anchorForNextView().
    linux::GObjectPtr<WebKitWebView> anchor;
    std::unique_ptr<DevelopmentTrust> trust;
    // Certificates allowed after verifying against the development authorities, by host; a host
    // whose allowed certificate still fails is not retried again.
    std::set<std::pair<std::string, std::string>> allowedCertificates;
    std::map<WebKitWebView*, std::weak_ptr<WebKitView>> views;
    // Downloads run until their outcome even when nobody else holds them.
    std::set<std::shared_ptr<WebKitDownloadItem>> downloads;
    // Told of every download a page of the shell starts, after its session took it on.
    std::function<void(WebKitDownload*)> downloadObserver;
    linux::SignalConnection downloadStarted;

    // The view a new view is to be related to; null for the engine's first view, which starts
    // the web process with its own page alone (a page the web process has to make first, as the
    // anchor's, delays the first page's navigation). Once a view exists, the anchor is made
    // related to it.
    WebKitWebView* anchorForNextView();
    // The anchor, made now if it is not there yet (related to a live view, if any).
    WebKitWebView* ensureAnchor();
    // A view of the engine still in use, if any.
    WebKitWebView* liveView() const;
};

}  // namespace tavrin::gtk
