/*
 * Plays a page and its network against a session's delegates, with nothing really loaded. loadPage
 * and goBack ask the delegate for a policy, then move through a back and forward list kept as
 * history_ and the index current_. Questions to a delegate share one pattern: a Once callback
 * fills a shared optional, which is read back as soon as the call returns or, for dialogs, handed
 * to the caller. Delegates are held weakly and locked for each call. Script results are posted to
 * the loop; the other delegate calls run inside the method that makes them.
 */
#include "ports/sim/SimWebEngine.h"

namespace tavrin::sim {
namespace {

// Responses carry the address that was fetched: the fragment never leaves the engine.
std::optional<Url> withoutFragment(const Url& url) {
    const auto& text = url.text();
    // With no '#', find gives npos and substr keeps the whole text; otherwise "page#top" is cut to
    // "page" before parsing.
    return Url::parse(std::string_view(text).substr(0, text.find('#')));
}

}  // namespace

std::optional<std::filesystem::path> SimDownload::decideDestination(
    const std::string& suggestedFilename) {
    auto delegate = delegate_.lock();
    if (!delegate)
        return std::nullopt;
    // The answer is shared, not a local captured by reference, because the delegate may keep the
    // callback and call it after this method has returned. Such a late answer is stored
    // harmlessly, but this caller has already been given an absent path.
    auto answer = std::make_shared<std::optional<std::filesystem::path>>();
    delegate->decideDestination(
        *this, suggestedFilename,
        Once<std::optional<std::filesystem::path>>(
            "download destination",
            [answer](std::optional<std::filesystem::path> path) { *answer = std::move(path); }));
    return *answer;
}

void SimDownload::finish() {
    if (auto delegate = delegate_.lock())
        delegate->downloadDidFinish(*this);
}

void SimDownload::fail(bool withResumeData) {
    if (auto delegate = delegate_.lock()) {
        delegate->downloadDidFail(*this, WebError{"SimDownload", 1, "failed"}, withResumeData);
    }
}

// Ends through the same callback as fail, so only the error's domain and code tell a cancellation
// from a failure. No resume data is offered.
void SimDownload::cancel() {
    if (auto delegate = delegate_.lock()) {
        delegate->downloadDidFail(
            *this, WebError{WebError::urlLoadingDomain, WebError::cancelledCode, "cancelled"},
            false);
    }
}

SimWebView::SimWebView(MainLoop& loop, WebViewConfiguration configuration)
    : loop_(loop), configuration_(std::move(configuration)) {}

// The offset is recorded at once; the animation flag has no effect here.
void SimWebView::setContentOffset(double x, double y, bool) {
    contentOffset = std::make_pair(x, y);
}

std::optional<Url> SimWebView::url() const {
    if (!current_)
        return std::nullopt;
    return history_[*current_];
}

std::optional<InteractionState> SimWebView::interactionState() const {
    // An index of -1 stands for no current entry. Two entries with the second one shown give a
    // current of 1 and a history of two strings.
    nlohmann::json state = {{"current", current_ ? static_cast<std::int64_t>(*current_) : -1},
                            {"history", nlohmann::json::array()}};
    for (const auto& entry : history_)
        state["history"].push_back(entry.text());
    return InteractionState{state.dump()};
}

void SimWebView::setInteractionState(const InteractionState& state) {
    // Restores the back and forward list; nothing loads until asked.
    // Bytes that are not a state this view wrote are ignored, like an engine ignores them.
    auto parsed = nlohmann::json::parse(state.bytes, nullptr, false);
    // The parse is told not to throw: malformed bytes give a discarded value, which is not an
    // object and so ends here.
    if (!parsed.is_object())
        return;
    const auto history = parsed.find("history");
    const auto currentEntry = parsed.find("current");
    if (history == parsed.end() || !history->is_array() || currentEntry == parsed.end() ||
        !currentEntry->is_number_integer()) {
        return;
    }
    // The shape checks come before this line, so a rejected state leaves the old list and position
    // untouched.
    history_.clear();
    for (const auto& entry : *history) {
        if (!entry.is_string())
            continue;
        if (auto url = Url::parse(entry.get_ref<const std::string&>()))
            history_.push_back(*url);
    }
    const auto current = currentEntry->get<std::int64_t>();
    current_.reset();
    // An index outside the restored list leaves no current entry: 3 with two entries restored
    // makes url() absent, and so does the -1 written for an empty view.
    if (current >= 0 && static_cast<std::size_t>(current) < history_.size()) {
        current_ = static_cast<std::size_t>(current);
    }
}

void SimWebView::evaluateJavaScript(const std::string& source,
                                    std::function<void(ScriptResult)> completion) {
    evaluatedScripts.push_back(source);
    // Without a completion the script is only recorded, and scriptResponder is not asked.
    if (!completion)
        return;
    // The responder runs now, while the completion waits for the loop, so the caller never sees
    // its result before this method returns.
    ScriptResult result = scriptResponder ? scriptResponder(source) : ScriptResult{};
    loop_.post(
        [completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// postMessage looks handlers up in this same map, so later messages to the name are dropped
// without an error.
void SimWebView::removeScriptMessageHandler(const std::string& name) {
    configuration_.scriptMessageHandlers.erase(name);
}

// Gives allow when there is no delegate, and an absent value when the delegate has not answered by
// the time its call returns. Callers that compare with allow therefore treat an unanswered
// question as a refusal.
std::optional<NavigationActionPolicy> SimWebView::navigationAction(const NavigationAction& action) {
    auto target = delegate();
    if (!target)
        return NavigationActionPolicy::allow;
    auto answer = std::make_shared<std::optional<NavigationActionPolicy>>();
    target->decidePolicyForNavigationAction(
        action, Once<NavigationActionPolicy>(
                    "navigation action decision",
                    [answer](NavigationActionPolicy policy) { *answer = policy; }));
    return *answer;
}

std::optional<NavigationResponsePolicy> SimWebView::navigationResponse(
    const NavigationResponse& response) {
    auto target = delegate();
    if (!target)
        return NavigationResponsePolicy::allow;
    // Same pattern as navigationAction: a decision made after the delegate returns is not seen by
    // the caller.
    auto answer = std::make_shared<std::optional<NavigationResponsePolicy>>();
    target->decidePolicyForNavigationResponse(
        response, Once<NavigationResponsePolicy>(
                      "navigation response decision",
                      [answer](NavigationResponsePolicy policy) { *answer = policy; }));
    return *answer;
}

void SimWebView::startProvisionalNavigation() {
    if (auto target = delegate())
        target->didStartProvisionalNavigation();
}

void SimWebView::commit(const Url& url) {
    // A new page drops the entries ahead of the current one. With a, b, c in the list and a shown,
    // committing d leaves a, d and an index of 1.
    if (current_)
        history_.resize(*current_ + 1);
    history_.push_back(url);
    current_ = history_.size() - 1;
    if (auto target = delegate())
        target->didCommitNavigation();
}

void SimWebView::finishNavigation() {
    if (auto target = delegate())
        target->didFinishNavigation();
}

// Only the delegate is told. The list and index stay as they are, so url() still gives the last
// committed page.
void SimWebView::failProvisionalNavigation(const WebError& error) {
    if (auto target = delegate())
        target->didFailProvisionalNavigation(error);
}

void SimWebView::failNavigation(const WebError& error) {
    if (auto target = delegate())
        target->didFailNavigation(error);
}

void SimWebView::crash() {
    if (auto target = delegate())
        target->webContentProcessDidTerminate();
}

std::shared_ptr<SimDownload> SimWebView::loadPage(const Url& url, int status,
                                                  bool canShowMimeType) {
    const auto frame = namesTargetFrames ? TargetFrame::mainFrame : TargetFrame::unknown;
    auto action = navigationAction({url, frame, false});
    if (action == NavigationActionPolicy::download)
        return startDownload();
    // An unanswered action stops here too, before the delegate hears that a navigation started.
    if (action != NavigationActionPolicy::allow)
        return nullptr;
    startProvisionalNavigation();
    auto response = navigationResponse({true, status, withoutFragment(url), canShowMimeType});
    if (response == NavigationResponsePolicy::download)
        return startDownload();
    // The navigation has started but nothing was committed, so url() and the history still
    // describe the previous page.
    if (response != NavigationResponsePolicy::allow)
        return nullptr;
    commit(url);
    finishNavigation();
    return nullptr;
}

std::optional<FrameInfo> SimWebView::pageFrame() const {
    const auto shown = url();
    if (!shown)
        return std::nullopt;
    return SimWebEngine::mainFrame(*shown);
}

// Reports no start, commit or finish and leaves the history alone, since those belong to the main
// frame. A download answer at either step counts as not shown and starts no download.
bool SimWebView::loadFrame(const Url& url, bool canShowMimeType) {
    const auto frame = namesTargetFrames ? TargetFrame::subFrame : TargetFrame::unknown;
    if (navigationAction({url, frame, false}) != NavigationActionPolicy::allow)
        return false;
    return navigationResponse({false, 200, withoutFragment(url), canShowMimeType}) ==
           NavigationResponsePolicy::allow;
}

void SimWebView::requestNewWindow(const Url& url) {
    // The target frame is absent whatever namesTargetFrames says, which sets a new window apart
    // from an unknown target.
    if (auto target = delegate())
        target->createWebView({url, std::nullopt, false});
}

void SimWebView::postMessage(const nlohmann::json& body, const FrameInfo& frame,
                             const std::string& handler) {
    auto found = configuration_.scriptMessageHandlers.find(handler);
    if (found == configuration_.scriptMessageHandlers.end())
        return;
    auto receiver = found->second;  // the handler may be removed while it runs
    receiver->didReceiveScriptMessage({body, frame});
}

void SimWebView::pullToRefresh() {
    // The flag is set before the callback runs, so a session that calls endRefreshing from inside
    // it leaves the flag false.
    refreshing = true;
    if (refreshControl_)
        refreshControl_();
}

bool SimWebView::goBack() {
    if (!current_ || *current_ == 0)
        return false;
    // Copied because the delegate runs before the move is made and the list could change
    // meanwhile.
    auto previous = history_[*current_ - 1];
    const auto frame = namesTargetFrames ? TargetFrame::mainFrame : TargetFrame::unknown;
    auto action = navigationAction({previous, frame, false});
    if (action != NavigationActionPolicy::allow)
        return false;
    startProvisionalNavigation();
    // Moves the index instead of calling commit, which would cut the list and append. With a, b
    // and b shown, the list keeps both entries and the index goes from 1 to 0. No response
    // decision is asked for.
    current_ = *current_ - 1;
    if (auto target = delegate())
        target->didCommitNavigation();
    finishNavigation();
    return true;
}

std::optional<MediaCaptureDecision> SimWebView::requestMediaCapture(const SecurityOrigin& origin,
                                                                    const FrameInfo& frame) {
    // Unlike a navigation, a capture request without a delegate is not allowed by default; it
    // looks the same as an unanswered one.
    auto target = delegate();
    if (!target)
        return std::nullopt;
    auto answer = std::make_shared<std::optional<MediaCaptureDecision>>();
    target->requestMediaCapturePermission(
        origin, frame,
        Once<MediaCaptureDecision>(
            "media capture decision",
            [answer](MediaCaptureDecision decision) { *answer = decision; }));
    return *answer;
}

// The result stays absent until the panel's callback runs, and for good when there is no delegate.
// The caller can hold it and check again after the session closes the panel.
std::shared_ptr<std::optional<bool>> SimWebView::alert(const std::string& message,
                                                       const FrameInfo& frame) {
    auto answer = std::make_shared<std::optional<bool>>();
    if (auto target = delegate()) {
        target->runJavaScriptAlertPanel(message, frame,
                                        Once<>("alert panel", [answer] { *answer = true; }));
    }
    return answer;
}

std::shared_ptr<std::optional<bool>> SimWebView::confirm(const std::string& message,
                                                         const FrameInfo& frame) {
    auto answer = std::make_shared<std::optional<bool>>();
    if (auto target = delegate()) {
        target->runJavaScriptConfirmPanel(
            message, frame, Once<bool>("confirm panel", [answer](bool value) { *answer = value; }));
    }
    return answer;
}

// The two optional levels differ: an absent outer value means no answer yet, while a present outer
// value holding an absent inner one means the panel was answered without text.
std::shared_ptr<std::optional<std::optional<std::string>>> SimWebView::prompt(
    const std::string& message, const std::optional<std::string>& defaultText,
    const FrameInfo& frame) {
    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    if (auto target = delegate()) {
        target->runJavaScriptTextInputPanel(
            message, defaultText, frame,
            Once<std::optional<std::string>>(
                "prompt panel",
                [answer](std::optional<std::string> text) { *answer = std::move(text); }));
    }
    return answer;
}

std::shared_ptr<SimDownload> SimWebView::startDownload() {
    auto download = std::make_shared<SimDownload>();
    // The delegate receives the download before the caller does, so it can attach its own download
    // delegate before the test asks for a destination or finishes it.
    if (auto target = delegate())
        target->navigationDidBecomeDownload(download);
    return download;
}

std::shared_ptr<WebView> SimWebEngine::createWebView(WebViewConfiguration configuration) {
    auto view = std::make_shared<SimWebView>(loop_, std::move(configuration));
    // The engine shares ownership, so a test can still inspect a view after the session has let go
    // of it.
    views_.push_back(view);
    return view;
}

FrameInfo SimWebEngine::mainFrame(const std::string& host, int port, const std::string& protocol) {
    return {true, {protocol, host, port}};
}

FrameInfo SimWebEngine::mainFrame(const Url& url) {
    // Parts the address lacks become empty strings or 0, so a frame is built even for an address
    // without a host.
    return {true, {url.scheme().value_or(""), url.host().value_or(""), url.port().value_or(0)}};
}

FrameInfo SimWebEngine::subFrame(const std::string& host, int port, const std::string& protocol) {
    return {false, {protocol, host, port}};
}

}  // namespace tavrin::sim
