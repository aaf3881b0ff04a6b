// The web view's signals, turned into the shell's delegate callbacks.
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include "ports/gtk/engine/EngineContext.h"
#include "ports/gtk/engine/PageBridge.h"
#include "ports/gtk/engine/WebErrors.h"
#include "ports/gtk/engine/WebKitView.h"

namespace tavrin::gtk {
namespace {

// A policy decision held until the shell answers; unanswered, it is ignored.
// Shared by the answer and its fallback, whichever runs.
std::shared_ptr<linux::GObjectPtr<WebKitPolicyDecision>> holdDecision(
    WebKitPolicyDecision* decision) {
    // The signal only lends the decision for the length of the handler. Taking a reference keeps
    // it valid for an answer that comes after the handler has returned.
    return std::make_shared<linux::GObjectPtr<WebKitPolicyDecision>>(
        linux::GObjectPtr<WebKitPolicyDecision>::retain(decision));
}

std::optional<Url> parseUri(const char* uri) {
    // Callers can pass what the engine gives them unchecked: a null or empty address becomes no
    // URL instead of a parse attempt.
    if (!uri || !*uri)
        return std::nullopt;
    return Url::parse(uri);
}

SecurityOrigin originOfUri(const char* uri) {
    // Without an address the origin is left blank; onLoadChanged() takes an origin with an empty
    // protocol as no origin.
    return uri ? PageBridge::origin(uri) : SecurityOrigin{};
}

// A response the server marked as an attachment is meant to be saved, not shown.
bool isAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    // Responses that did not come over HTTP carry no headers and so cannot be attachments.
    if (!headers)
        return false;
    g_autofree char* disposition = nullptr;
    // Splits the header into its type and parameters and fails when the header is absent.
    // "Attachment; filename=a.pdf" gives "Attachment", which matches below because the comparison
    // ignores case; "inline" does not match.
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

}  // namespace

// TRUE tells the engine that the decision is taken over here, whether it is answered during the
// call or later. FALSE, for a type not listed, leaves it to the engine's default.
gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The delegate may let go of the view while it is being asked; this reference keeps it alive
    // until the handler is done.
    auto keep = self->shared_from_this();
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            self->decideNavigationAction(decision, false);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            self->decideNavigationAction(decision, true);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            self->decideResponse(decision);
            return TRUE;
    }
    return FALSE;
}

void WebKitView::decideNavigationAction(WebKitPolicyDecision* decision, bool newWindow) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);

    NavigationAction reported;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A missing request or address leaves the URL empty, and the action is still reported, so the
    // shell has the last word on it.
    reported.url = parseUri(uri);
    // This engine names no target frame for an action. The top frame's own navigations are known
    // from its reports; anything else may be a sub-frame's, and the engine tells main frame from
    // sub-frame again at the response. A new-window action has no target frame at all.
    if (!newWindow) {
        // claim() is asked only when there is an address and the action is not for a new window,
        // so a new-window action leaves the recorded reports alone. An action without a matching
        // report stays unknown rather than being taken for a sub-frame's.
        reported.targetFrame =
            uri && topFrameNavigations_.claim(uri) ? TargetFrame::mainFrame : TargetFrame::unknown;
    }
    // A frame made without a network load (srcdoc, about:blank) gets no response, so it counts
    // from its action on: the page's dialogs are no longer provably its own.
    if (reported.targetFrame == TargetFrame::unknown && reported.url &&
        reported.url->scheme() == "about") {
        attribution_.subFrameLoaded();
    }
    // The action does not carry the link's download attribute; the bridge world reports clicks
    // on such links in the top frame just before their navigation.
    reported.shouldPerformDownload =
        !newWindow && downloadIntent_ && reported.url && *downloadIntent_ == reported.url->text();
    // Cleared whether or not it matched. Otherwise an old click could turn a later ordinary
    // navigation to the same address into a download.
    downloadIntent_.reset();

    auto target = delegate();
    // With no delegate to ask, the navigation is refused rather than let through.
    if (!target) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    auto held = holdDecision(decision);
    // The delegate may answer inside this call or long after it. The lambdas capture only the held
    // decision and not the view, so a late answer works even when the view is gone.
    target->decidePolicyForNavigationAction(
        reported, Once<NavigationActionPolicy>(
                      "navigation action decision",
                      [held](NavigationActionPolicy policy) {
                          // Allow lets the engine go on, download turns the navigation into a
                          // download, which then reaches the shell through downloadStarted(), and
                          // cancel drops it.
                          switch (policy) {
                              case NavigationActionPolicy::allow:
                                  webkit_policy_decision_use(held->get());
                                  break;
                              case NavigationActionPolicy::download:
                                  webkit_policy_decision_download(held->get());
                                  break;
                              case NavigationActionPolicy::cancel:
                                  webkit_policy_decision_ignore(held->get());
                                  break;
                          }
                      },
                      [held] { webkit_policy_decision_ignore(held->get()); }));
}

void WebKitView::decideResponse(WebKitPolicyDecision* decision) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);

    NavigationResponse reported;
    // Here the engine does say whether the main frame's own document is meant, which the
    // navigation action could not tell.
    reported.isForMainFrame =
        webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    reported.url = parseUri(uri);
    // Only http and https responses have a status worth reporting. A parsed URL also implies that
    // the response is not null, so it can be used without another check.
    if (reported.url && (reported.url->scheme() == "https" || reported.url->scheme() == "http")) {
        const guint status = webkit_uri_response_get_status_code(response);
        // Zero means that there is no status, and httpStatus is then left unset.
        if (status > 0)
            reported.httpStatus = static_cast<int>(status);
    }
    // Both conditions must hold. An HTML page sent as an attachment is reported as not showable
    // although the engine could display it, which lets the shell choose a download.
    reported.canShowMimeType =
        webkit_response_policy_decision_is_mime_type_supported(responseDecision) &&
        !(response && isAttachment(response));

    // Done before the delegate is looked up, so the timer and the frame bookkeeping stay right
    // even with nobody to ask. Once a sub-frame has answered, a dialog or capture request can no
    // longer be credited to the main frame with certainty.
    if (reported.isForMainFrame)
        cancelLoadTimeout();  // the server answered
    else
        attribution_.subFrameLoaded();

    auto target = delegate();
    if (!target) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    auto held = holdDecision(decision);
    target->decidePolicyForNavigationResponse(
        reported, Once<NavigationResponsePolicy>(
                      "navigation response decision",
                      [held](NavigationResponsePolicy policy) {
                          // The same three answers as for a navigation action, but the response
                          // has already begun: allow shows it, download saves it, and cancel
                          // discards it.
                          switch (policy) {
                              case NavigationResponsePolicy::allow:
                                  webkit_policy_decision_use(held->get());
                                  break;
                              case NavigationResponsePolicy::download:
                                  webkit_policy_decision_download(held->get());
                                  break;
                              case NavigationResponsePolicy::cancel:
                                  webkit_policy_decision_ignore(held->get());
                                  break;
                          }
                      },
                      [held] { webkit_policy_decision_ignore(held->get()); }));
}

void WebKitView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Each of the notifications below may lead the delegate to release the view, and the handler
    // still touches its fields.
    auto keep = self->shared_from_this();
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // A new load starts with a clean slate, so a failure left over from an earlier one
            // cannot swallow its finish.
            self->loadFailed_ = false;
            if (auto target = self->delegate())
                target->didStartProvisionalNavigation();
            break;
        // A redirect is neither reported nor treated as an answer: the load timer keeps running
        // until a final response or the commit.
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED: {
            // Loads that commit without a main-frame response decision still have their timer
            // running here; for others it has already been cancelled, and cancelling again does
            // nothing.
            self->cancelLoadTimeout();
            const char* uri = webkit_web_view_get_uri(view);
            auto origin = originOfUri(uri);
            // A new document is in the main frame, so attribution starts again from its origin,
            // with no origin given when the address yields no protocol.
            self->attribution_.mainFrameCommitted(
                origin.protocol.empty() ? std::nullopt : std::optional<SecurityOrigin>(origin));
            // Reports from the previous document no longer apply. They are dropped before the
            // delegate hears of the commit, so whatever it does in reply starts from the new
            // page's state.
            self->topFrameNavigations_.clear();
            if (auto target = self->delegate())
                target->didCommitNavigation();
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            // After a failure the engine still sends a finished event. It is used up here, so the
            // delegate hears of the failure only and the next finish counts again.
            if (self->loadFailed_) {
                self->loadFailed_ = false;
                break;
            }
            if (auto target = self->delegate())
                target->didFinishNavigation();
            break;
    }
}

gboolean WebKitView::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                  gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    auto keep = self->shared_from_this();
    // Remembered for the finished event that follows, which onLoadChanged() then skips.
    self->loadFailed_ = true;
    self->cancelLoadTimeout();
    // When the load timer stops a load, the engine reports a cancellation. With timedOut_ set,
    // that cancellation is replaced by a timeout error; any other error is kept, since it tells
    // more about what really went wrong.
    WebError failure = webError(error);
    if (self->timedOut_ && failure.isCancellation())
        failure = WebError{WebError::urlLoadingDomain, -1001, "The request timed out."};
    // Cleared right after use, so a later cancellation by the shell is not reported as a timeout.
    self->timedOut_ = false;
    // Set after the possible replacement above, which would otherwise have lost the address.
    failure.failingUrl = parseUri(uri);
    if (auto target = self->delegate()) {
        // Before commit the load was still provisional.
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
            target->didFailProvisionalNavigation(failure);
        else
            target->didFailNavigation(failure);
    }
    // Handled: the shell shows its own error panel instead of the engine's error page.
    return TRUE;
}

gboolean WebKitView::onTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                                 GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Keeps the view, and through it the context, alive for the whole handler.
    auto keep = self->shared_from_this();
    auto& context = *self->context_;
    // Accepts only a certificate that the configured trust verifies for this address. Without a
    // trust object each certificate error is left to the engine, which rejects the load.
    if (!context.trust || !uri || !certificate || !context.trust->verifies(certificate, uri))
        return FALSE;  // an untrusted certificate: the load fails as usual
    auto url = Url::parse(uri);
    if (!url || !url->host())
        return FALSE;
    g_autofree gchar* pem = nullptr;
    g_object_get(certificate, "certificate-pem", &pem, nullptr);
    // The pair of host and certificate text identifies one exception. The first insert succeeds
    // and leads to a retry; the same pair again returns false below, while a changed certificate
    // on the same host gets a retry of its own.
    auto key = std::make_pair(*url->host(), std::string(pem ? pem : ""));
    if (!context.allowedCertificates.insert(key).second)
        return FALSE;  // allowed once already and still failing: do not loop
    // The exception must be registered before the address is loaded again, or the retry would meet
    // the same error. It covers this one certificate on this one host.
    webkit_network_session_allow_tls_certificate_for_host(context.session.get(), certificate,
                                                          url->host()->c_str());
    // Loads the address directly instead of through load(), so the timer of the original request
    // is not restarted and goes on counting for the retry.
    webkit_web_view_load_uri(view, uri);
    return TRUE;
}

void WebKitView::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    auto keep = self->shared_from_this();
    // The process that was loading is gone, so the timer has nothing left to stop. The reason for
    // the ending is not passed on: a crash and a memory limit look the same to the delegate.
    self->cancelLoadTimeout();
    if (auto target = self->delegate())
        target->webContentProcessDidTerminate();
}

GtkWidget* WebKitView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    auto keep = self->shared_from_this();
    // The request may be missing; the delegate is then told of a new window without an address.
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NavigationAction reported;
    reported.url = parseUri(request ? webkit_uri_request_get_uri(request) : nullptr);
    // The delegate learns which address was wanted and may act on it elsewhere. Whatever it does,
    // the engine is told below that no window was made.
    if (auto target = self->delegate())
        target->createWebView(reported);
    return nullptr;  // the shell never opens another window
}

gboolean WebKitView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    auto keep = self->shared_from_this();
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // The question about leaving a page is left to the engine's own handling; only alert, confirm
    // and prompt go to the shell.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return FALSE;
    auto target = self->delegate();
    if (!target)
        return TRUE;  // closed at once: alert returns, confirm is false, prompt is null

    // An answer given while this handler runs only sets the dialog's result: the engine closes it
    // when the handler returns. Otherwise the dialog is held until the answer, which closes it;
    // dropped unanswered, it closes with its default result.
    struct PendingDialog {
        // Borrowed from the signal. It outlives the handler only if a reference was taken, which
        // held records.
        WebKitScriptDialog* dialog;
        bool inHandler = true;
        bool held = false;
        // Does nothing while the dialog is not held. Once it is, the flag is cleared before
        // closing, so a second call can neither close the dialog again nor release the reference
        // twice.
        void finish() {
            if (held) {
                held = false;
                webkit_script_dialog_close(dialog);
                webkit_script_dialog_unref(dialog);
            }
        }
    };
    auto pending = std::make_shared<PendingDialog>(PendingDialog{dialog});
    // Shared and not a plain local, because the answer may be given after this handler has
    // returned and its locals are gone.
    auto answered = std::make_shared<bool>(false);
    auto fallback = [pending] { pending->finish(); };
    const std::string message = webkit_script_dialog_get_message(dialog);
    // The dialog does not say which frame opened it, so the name shown to the user comes from what
    // attribution_ can prove.
    const FrameInfo frame = self->attribution_.requester();
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            target->runJavaScriptAlertPanel(message, frame,
                                            Once<>(
                                                "alert panel",
                                                [pending, answered] {
                                                    *answered = true;
                                                    pending->finish();
                                                },
                                                fallback));
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            target->runJavaScriptConfirmPanel(message, frame,
                                              Once<bool>(
                                                  "confirm panel",
                                                  [pending, answered](bool confirmed) {
                                                      *answered = true;
                                                      // The result has to be set before finish(), which
                                                      // may close the dialog and release it. The page's
                                                      // confirm() returns this value.
                                                      webkit_script_dialog_confirm_set_confirmed(
                                                          pending->dialog, confirmed);
                                                      pending->finish();
                                                  },
                                                  fallback));
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            // A prompt without a default text is passed on as no value, which the shell can tell
            // from an empty string.
            const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
            target->runJavaScriptTextInputPanel(
                message, defaultText ? std::optional<std::string>(defaultText) : std::nullopt,
                frame,
                Once<std::optional<std::string>>(
                    "prompt panel",
                    [pending, answered](std::optional<std::string> text) {
                        *answered = true;
                        // Without a text the prompt answers null.
                        if (text)
                            webkit_script_dialog_prompt_set_text(pending->dialog, text->c_str());
                        // As with confirm, this comes after the text is set, because closing the
                        // dialog hands the result to the page.
                        pending->finish();
                    },
                    fallback));
            break;
        }
        default:
            break;
    }
    pending->inHandler = false;
    if (!*answered && pending.use_count() > 1) {
        webkit_script_dialog_ref(dialog);
        pending->held = true;
    }
    return TRUE;
}

gboolean WebKitView::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                         gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    auto keep = self->shared_from_this();
    // Only camera, microphone and screen capture are put to the shell. TRUE is returned although
    // the answer may come later, because askMediaCapture() keeps the request alive until then.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        self->askMediaCapture(request);
        return TRUE;
    }
    // Location, notifications and the rest reach the site through the page bridge only.
    webkit_permission_request_deny(request);
    return TRUE;
}

void WebKitView::askMediaCapture(WebKitPermissionRequest* request) {
    auto target = delegate();
    // With nobody to ask, the answer is no.
    if (!target) {
        webkit_permission_request_deny(request);
        return;
    }
    // The request names no frame. It is credited to the main frame, with the main frame's origin,
    // only when no sub-frame could have made it; otherwise it is reported as a sub-frame's and
    // the shell refuses it.
    const FrameInfo frame = attribution_.requester();
    // Shared by the answer and its fallback, whichever runs.
    auto held = std::make_shared<linux::GObjectPtr<WebKitPermissionRequest>>(
        linux::GObjectPtr<WebKitPermissionRequest>::retain(request));
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    // Screen capture counts as video here, so a request to share the screen reaches the question
    // below with video set to true.
    const bool video = webkit_user_media_permission_is_for_video_device(media) ||
                       webkit_user_media_permission_is_for_display_device(media);
    // Copied out of the options so that the answer lambda needs neither the view nor the context,
    // either of which may be gone when the shell decides.
    auto ask = context_->options.askMediaCapture;
    target->requestMediaCapturePermission(
        frame.securityOrigin, frame,
        Once<MediaCaptureDecision>(
            "media capture decision",
            [held, ask, origin = frame.securityOrigin, audio,
             video](MediaCaptureDecision decision) {
                // Access takes two yeses: the shell's decision first, then the configured
                // question. A refusal by the shell ends it without asking further, and so does the
                // lack of a question to ask, which means that capture is denied by default.
                if (decision == MediaCaptureDecision::deny || !ask) {
                    webkit_permission_request_deny(held->get());
                    return;
                }
                // This inner lambda holds the request too, so it stays valid while the question is
                // open. It is passed the origin and the kinds of device wanted.
                ask(origin, audio, video, [held](bool allowed) {
                    if (allowed)
                        webkit_permission_request_allow(held->get());
                    else
                        webkit_permission_request_deny(held->get());
                });
            },
            [held] { webkit_permission_request_deny(held->get()); }));
}

gboolean WebKitView::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                   gpointer) {
    // Files are saved only as the site offers them, through its own links: the menu's "Download
    // Linked File" and its kin would fetch any address, outside ones included.
    for (GList* item = webkit_context_menu_get_items(menu); item;) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        // Moves on before the entry is looked at, because removing an entry frees its list link
        // and the loop could not continue from it.
        item = item->next;
        switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                webkit_context_menu_remove(menu, entry);
                break;
            default:
                break;
        }
    }
    return FALSE;  // the rest of the menu shows as usual
}

void WebKitView::onProgress(GObject* object, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Assigning the progress may notify observers, and one of them may let go of the view.
    auto keep = self->shared_from_this();
    // The estimate runs from 0.0 to 1.0 and is read afresh from the view, as the notification
    // itself carries no value.
    self->progress_ = webkit_web_view_get_estimated_load_progress(WEBKIT_WEB_VIEW(object));
}

void WebKitView::onDownloadIntent(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // Anything but a string is ignored and leaves an earlier intent in place. A newer string
    // replaces the older one, and decideNavigationAction() uses it up at the next action.
    if (jsc_value_is_string(value)) {
        g_autofree char* href = jsc_value_to_string(value);
        self->downloadIntent_ = href ? href : "";
    }
}

void WebKitView::onNavigationReport(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    // The values come from script, so their shape is checked before use: a report that is not an
    // object, or whose url is not a string, is dropped.
    if (!jsc_value_is_object(value))
        return;
    g_autoptr(JSCValue) url = jsc_value_object_get_property(value, "url");
    g_autoptr(JSCValue) anyQuery = jsc_value_object_get_property(value, "anyQuery");
    if (url && jsc_value_is_string(url)) {
        g_autofree char* text = jsc_value_to_string(url);
        // Stored until decideNavigationAction() claims it or a commit clears the list. anyQuery
        // follows JavaScript truthiness, so a report without that property counts as false.
        self->topFrameNavigations_.reported(text ? text : "",
                                            anyQuery && jsc_value_to_boolean(anyQuery));
    }
}

void WebKitView::onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WebKitView*>(data);
    auto keep = self->shared_from_this();
    // The message goes through JSON text to become a value that C++ code can inspect. One without
    // a JSON form is dropped.
    g_autofree char* json = jsc_value_to_json(value, 0);
    if (!json)
        return;
    // Invalid text is marked as discarded instead of throwing, since an exception must not pass
    // through the engine's C frames.
    auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return;
    auto name = parsed.find("handler");
    if (name == parsed.end() || !name->is_string())
        return;
    // One function serves the signals of all configured handlers, so the name inside the message
    // picks the target. A name that was never configured, or has been removed since, finds nothing
    // and the message is dropped.
    auto handler = self->configuration_.scriptMessageHandlers.find(name->get<std::string>());
    if (handler == self->configuration_.scriptMessageHandlers.end() || !handler->second)
        return;
    // The message is moved away here, which is why the handler was looked up first: the name found
    // above must not be used after this. A message that cannot be decoded goes no further.
    if (auto message = PageBridge::decodeValue(std::move(parsed)))
        handler->second->didReceiveScriptMessage(*message);
}

}  // namespace tavrin::gtk
