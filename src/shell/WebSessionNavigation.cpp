#include "src/shell/DownloadFolder.h"
#include "src/shell/NativePresentation.h"
#include "src/shell/ScriptDialog.h"
#include "src/shell/WebSession.h"

namespace tavrin {
namespace {

// Sub-frames may embed any secure page and blank frames, as written in the address.
bool subFrameMayLoad(const Url& url) {
    return url.scheme() == "https" || url.scheme() == "about";
}

}  // namespace

void WebSession::decidePolicyForNavigationAction(const NavigationAction& action,
                                                 Once<NavigationActionPolicy> decision) {
    if (!action.url)
        return decision(NavigationActionPolicy::cancel);
    const Url& url = *action.url;
    // A file a page of the site made in script (blob: of the site's origin) may be saved, and
    // only saved: it is never shown, opened or handed on.
    if (action.shouldPerformDownload && policy_.isOwnBlob(url))
        return decision(NavigationActionPolicy::download);
    if (action.targetFrame == TargetFrame::subFrame) {
        return decision(subFrameMayLoad(url) ? NavigationActionPolicy::allow
                                             : NavigationActionPolicy::cancel);
    }
    if (policy_.isInternal(url)) {
        if (action.targetFrame) {
            return decision(action.shouldPerformDownload ? NavigationActionPolicy::download
                                                         : NavigationActionPolicy::allow);
        }
        // A new window for a page of the site opens here, after the page's before-navigate event.
        decision(NavigationActionPolicy::cancel);
        navigate(url.text());
        return;
    }
    if (action.targetFrame == TargetFrame::unknown) {
        // Not known to be the page's own navigation: engines that cannot name frames report the
        // page's own navigations as such (see TargetFrame), so this is most likely a frame's. It
        // is held to the frames' rule; a main-frame page from outside is still never shown
        // (decidePolicyForNavigationResponse) and one that fails leaves the site's page as it is
        // (didFailProvisionalNavigation). Nothing goes to the system: a hidden frame must not
        // start a call or a message.
        return decision(subFrameMayLoad(url) ? NavigationActionPolicy::allow
                                             : NavigationActionPolicy::cancel);
    }
    decision(NavigationActionPolicy::cancel);
    if (NavigationPolicy::externalAllowed(url))
        NativePresentation::open(environment_.presenter, url);
}

void WebSession::createWebView(const NavigationAction& action) {
    if (!action.url)
        return;
    if (policy_.isInternal(*action.url)) {
        navigate(action.url->text());
    } else if (NavigationPolicy::externalAllowed(*action.url)) {
        NativePresentation::open(environment_.presenter, *action.url);
    }
}

void WebSession::decidePolicyForNavigationResponse(const NavigationResponse& response,
                                                   Once<NavigationResponsePolicy> decision) {
    if (response.isForMainFrame && (!response.url || !policy_.isInternal(*response.url))) {
        // The page itself would leave the site: it is never shown inside the app. Engines that
        // cannot name frames at action time let such navigations through to here.
        decision(NavigationResponsePolicy::cancel);
        endNavigationByDecision();
        if (response.url && NavigationPolicy::externalAllowed(*response.url))
            NativePresentation::open(environment_.presenter, *response.url);
        return;
    }
    if (response.isForMainFrame && response.httpStatus && *response.httpStatus >= 400) {
        decision(NavigationResponsePolicy::cancel);
        endNavigationByDecision();
        fail(httpErrorMessage);
        return;
    }
    if (response.canShowMimeType)
        return decision(NavigationResponsePolicy::allow);
    if (response.isForMainFrame) {
        // A file from the site: it becomes a download and the page on screen stays.
        decision(NavigationResponsePolicy::download);
        endNavigationByDecision();
        return;
    }
    decision(NavigationResponsePolicy::cancel);
}

void WebSession::didFailProvisionalNavigation(const WebError& failure) {
    // The engine reports the end of a load that this session cancelled or turned into a download.
    if (endedByDecision_)
        return;
    if (!failure.isCancellation() && failure.failingUrl &&
        !policy_.isInternal(*failure.failingUrl)) {
        // The page set out for an address outside the site that could not be reached: the site's
        // page stays, and the address goes where any outside address the page leaves for goes.
        endNavigationByDecision();
        if (NavigationPolicy::externalAllowed(*failure.failingUrl))
            NativePresentation::open(environment_.presenter, *failure.failingUrl);
        return;
    }
    if (!failure.isCancellation())
        provisional_ = false;
    navigationFailed(failure);
}

void WebSession::didFailNavigation(const WebError& failure) {
    navigationFailed(failure);
}

void WebSession::navigationFailed(const WebError& failure) {
    if (failure.isCancellation())
        return;
    fail(loadFailedMessage);
}

void WebSession::webContentProcessDidTerminate() {
    fail(processEndedMessage);
}

void WebSession::requestMediaCapturePermission(const SecurityOrigin& origin, const FrameInfo& frame,
                                               Once<MediaCaptureDecision> decision) {
    bool allowed = interactive_ && frame.isMainFrame && trusted(origin);
    decision(allowed ? MediaCaptureDecision::prompt : MediaCaptureDecision::deny);
}

void WebSession::navigationDidBecomeDownload(std::shared_ptr<Download> download) {
    // A main-frame load that became this download ends here: the page on screen stays, without
    // a deadline that would cover it with an error.
    if (provisional_)
        endNavigationByDecision();
    download->setDelegate(weak_from_this());
    runningDownloads_[download.get()] = std::move(download);
}

void WebSession::decideDestination(Download& download, const std::string& suggestedFilename,
                                   Once<std::optional<std::filesystem::path>> completion) {
    auto destination =
        DownloadFolder(environment_.files, environment_.loop).prepareDestination(suggestedFilename);
    if (destination)
        downloads_[&download] = *destination;
    completion(destination);
}

void WebSession::downloadDidFinish(Download& download) {
    auto entry = downloads_.find(&download);
    if (entry != downloads_.end()) {
        auto file = entry->second;
        downloads_.erase(entry);
        NativePresentation::share(environment_.presenter, {file});
    }
    runningDownloads_.erase(&download);
    loading = false;
}

void WebSession::downloadDidFail(Download& download, const WebError& failure, bool) {
    auto entry = downloads_.find(&download);
    const bool hadFile = entry != downloads_.end();
    if (hadFile) {
        environment_.files.remove(entry->second);
        downloads_.erase(entry);
    }
    runningDownloads_.erase(&download);
    // The user stopped a download that was under way: nothing went wrong, nothing to report.
    // A download cancelled before it had a file could not be written, which is a failure.
    if (hadFile && failure.isCancellation()) {
        loading = false;
        return;
    }
    fail(downloadFailedMessage);
}

bool WebSession::dialogAllowed(const FrameInfo& frame) const {
    return interactive_ && frame.isMainFrame && trusted(frame.securityOrigin);
}

void WebSession::runJavaScriptAlertPanel(const std::string& message, const FrameInfo& frame,
                                         Once<> completion) {
    auto controller =
        dialogAllowed(frame) ? NativePresentation::controller(environment_.presenter) : nullptr;
    if (!controller)
        return completion();
    environment_.presenter.presentAlert(*controller,
                                        makeAlertDialog(policy_, message, std::move(completion)));
}

void WebSession::runJavaScriptConfirmPanel(const std::string& message, const FrameInfo& frame,
                                           Once<bool> completion) {
    auto controller =
        dialogAllowed(frame) ? NativePresentation::controller(environment_.presenter) : nullptr;
    if (!controller)
        return completion(false);
    environment_.presenter.presentAlert(*controller,
                                        makeConfirmDialog(policy_, message, std::move(completion)));
}

void WebSession::runJavaScriptTextInputPanel(const std::string& prompt,
                                             const std::optional<std::string>& defaultText,
                                             const FrameInfo& frame,
                                             Once<std::optional<std::string>> completion) {
    auto controller =
        dialogAllowed(frame) ? NativePresentation::controller(environment_.presenter) : nullptr;
    if (!controller)
        return completion(std::nullopt);
    environment_.presenter.presentAlert(
        *controller, makePromptDialog(policy_, prompt, defaultText, std::move(completion)));
}

}  // namespace tavrin
