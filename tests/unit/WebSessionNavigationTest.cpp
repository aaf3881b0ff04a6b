/*
 * Plays the web engine's part against a session and checks what it decides about navigations,
 * responses, dialogs, camera requests and downloads. A test reports a step through the simulated
 * view, then reads the returned decision, the session's error and loading values, and what the
 * presenter recorded. Decisions come back at once, but page answers and deadlines arrive when the
 * loop is run or advanced. The presenter's lists and the view's loads add up within a test, so
 * later expectations include earlier entries. Many cancelled addresses need both checks: the
 * answer is the same whether an address was dropped or opened elsewhere.
 */
#include <gmock/gmock.h>

#include "tests/unit/WebSessionFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using Action = NavigationActionPolicy;
using Response = NavigationResponsePolicy;

class WebSessionNavigationTest : public test::WebSessionFixture {
protected:
    // The presenter gets its window before the session exists, and the session is ready before a
    // test body runs. That first load is already in the view's loads and history, so tests that
    // count either start from one, not zero.
    void SetUp() override {
        presenter.useSingleWindow();
        make();
        becomeReady();
    }

    // Puts the question the engine asks before a load. A frame of nullopt means the page wants a
    // new window. The answer stays optional, so a missing answer fails a comparison just as a
    // wrong one does. An address that does not parse is passed on as nullopt.
    std::optional<Action> act(const char* address, std::optional<TargetFrame> frame,
                              bool download = false) {
        return view().navigationAction({Url::parse(address), frame, download});
    }
};

TEST_F(WebSessionNavigationTest, ActionDecisions) {
    struct Case {
        const char* url;
        std::optional<TargetFrame> frame;
        bool download;
        Action expected;
    };
    for (const auto& [url, frame, download, expected] : {
             Case{"https://shop.example.com/a", TargetFrame::mainFrame, false, Action::allow},
             Case{"https://shop.example.com/file.zip", TargetFrame::mainFrame, true,
                  Action::download},
             Case{"https://other.example.net/", TargetFrame::mainFrame, false, Action::cancel},
             Case{"mailto:a@b.c", TargetFrame::mainFrame, false, Action::cancel},
             Case{"http://shop.example.com/", TargetFrame::mainFrame, false, Action::cancel},
             Case{"https://any.example.org/embed", TargetFrame::subFrame, false, Action::allow},
             Case{"about:blank", TargetFrame::subFrame, false, Action::allow},
             Case{"HTTPS://any.example.org/", TargetFrame::subFrame, false, Action::cancel},
             Case{"http://any.example.org/", TargetFrame::subFrame, false, Action::cancel},
             Case{"data:text/html,hi", TargetFrame::subFrame, false, Action::cancel},
             Case{"https://shop.example.com/new", std::nullopt, false, Action::cancel},
         }) {
        EXPECT_EQ(act(url, frame, download), expected) << url;
    }
    // Without an address there is nothing to compare with the site, so the answer is cancel even
    // for the main frame.
    EXPECT_EQ(view().navigationAction({std::nullopt, TargetFrame::mainFrame, false}),
              Action::cancel);
}

// A blob address carries the origin that made it, and that inner origin is what gets compared with
// the site. Matching it is not enough: the action must also be marked as a download, or the blob
// would replace the page.
TEST_F(WebSessionNavigationTest, TheSitesOwnBlobIsOnlyEverADownload) {
    struct Case {
        const char* url;
        std::optional<TargetFrame> frame;
        bool download;
        Action expected;
    };
    // The first and third rows differ in the download flag alone and give download and cancel. A
    // blob of another host, one with the origin "null" and a data address are cancelled although
    // they are marked as downloads. For the site's own blob an unknown frame is treated like the
    // main frame.
    for (const auto& [url, frame, download, expected] : {
             Case{"blob:https://shop.example.com/5f0c6e1a", TargetFrame::mainFrame, true,
                  Action::download},
             Case{"blob:https://shop.example.com/5f0c6e1a", TargetFrame::unknown, true,
                  Action::download},
             Case{"blob:https://shop.example.com/5f0c6e1a", TargetFrame::mainFrame, false,
                  Action::cancel},
             Case{"blob:https://shop.example.com/5f0c6e1a", TargetFrame::unknown, false,
                  Action::cancel},
             Case{"blob:https://other.example.net/5f0c6e1a", TargetFrame::mainFrame, true,
                  Action::cancel},
             Case{"blob:https://other.example.net/5f0c6e1a", TargetFrame::subFrame, true,
                  Action::cancel},
             Case{"blob:null/5f0c6e1a", TargetFrame::unknown, true, Action::cancel},
             Case{"data:text/plain,hi", TargetFrame::mainFrame, true, Action::cancel},
         }) {
        EXPECT_EQ(act(url, frame, download), expected) << url << " " << download;
    }
    // A refused blob or data address is dropped altogether. It must not take the route of other
    // outside addresses into the in-app browser or to the system.
    EXPECT_TRUE(presenter.inAppBrowserUrls().empty());
    EXPECT_TRUE(presenter.externalOpens().empty());
}

// Looks at what happens beside the decision. An outside https page goes to the in-app browser, a
// tel address goes to the system, plain http to another host goes nowhere, and an https address in
// a sub-frame just loads in its frame.
TEST_F(WebSessionNavigationTest, OutsideAddressesLeaveTheAppOnlyWhenAllowed) {
    act("https://other.example.net/page", TargetFrame::mainFrame);
    act("tel:+4930123", TargetFrame::mainFrame);
    act("http://other.example.net/", TargetFrame::mainFrame);
    act("https://embed.example.org/", TargetFrame::subFrame);
    EXPECT_EQ(texts(presenter.inAppBrowserUrls()),
              std::vector<std::string>{"https://other.example.net/page"});
    EXPECT_EQ(texts(presenter.externalOpens()), std::vector<std::string>{"tel:+4930123"});
}

TEST_F(WebSessionNavigationTest, NewWindowsForTheSiteOpenHereAfterThePageIsAsked) {
    bool cancelledByPage = false;
    // The flag is captured by reference, so setting it later changes the page's answer without
    // installing another responder.
    view().scriptResponder = [&](const std::string&) {
        return ScriptResult{nlohmann::json(cancelledByPage), {}};
    };
    // Cancel tells the engine not to open a window. The session loads the address in this same
    // view later, once the page's script has answered, so the loop must run before the loads are
    // counted. Index 0 is the load made in SetUp.
    EXPECT_EQ(act("https://shop.example.com/popup", std::nullopt), Action::cancel);
    view().requestNewWindow(*Url::parse("https://shop.example.com/other"));
    loop.runUntilIdle();
    ASSERT_EQ(view().loads.size(), 3u);
    EXPECT_EQ(view().loads[1].url.text(), "https://shop.example.com/popup");
    EXPECT_EQ(view().loads[2].url.text(), "https://shop.example.com/other");

    // From here the page answers true, which stops the site's own third address. The outside https
    // address does not depend on that answer and still reaches the in-app browser, while the ftp
    // address opens nothing. The load count therefore stays at three.
    cancelledByPage = true;
    view().requestNewWindow(*Url::parse("https://shop.example.com/third"));
    view().requestNewWindow(*Url::parse("https://other.example.net/"));
    view().requestNewWindow(*Url::parse("ftp://other.example.net/"));
    loop.runUntilIdle();
    EXPECT_EQ(view().loads.size(), 3u);
    EXPECT_EQ(texts(presenter.inAppBrowserUrls()),
              std::vector<std::string>{"https://other.example.net/"});
}

// What such an engine cannot attribute to the page is most likely a frame's: it follows the frames'
// rule, and nothing of it reaches the system.
TEST_F(WebSessionNavigationTest, AnUnattributedActionFollowsTheFramesRuleAndNeverLeavesTheApp) {
    struct Case {
        const char* url;
        bool download;
        Action expected;
    };
    // An outside https address is allowed here, though the main frame would refuse it, because
    // refusing would break embedded frames. If it turns out to be the page after all, the response
    // step cancels it, since the response does tell the main frame from others.
    for (const auto& [url, download, expected] : {
             Case{"https://shop.example.com/a", false, Action::allow},
             Case{"https://shop.example.com/a.zip", true, Action::download},
             Case{"https://embed.example.org/", false, Action::allow},  // may be a frame
             Case{"about:blank", false, Action::allow},
             Case{"about:srcdoc", false, Action::allow},
             Case{"http://other.example.net/", false, Action::cancel},
             Case{"data:text/html,hi", false, Action::cancel},
             Case{"tel:+4930123", false, Action::cancel},
             Case{"mailto:a@b.c", false, Action::cancel},
             Case{"sms:+4930123", false, Action::cancel},
             Case{"geo:52.5,13.4", false, Action::cancel},
         }) {
        EXPECT_EQ(act(url, TargetFrame::unknown, download), expected) << url;
    }
    // A tel address in the main frame is also answered with cancel but does reach the system.
    // These two checks are what tell the unattributed case from that one.
    EXPECT_TRUE(presenter.externalOpens().empty());
    EXPECT_TRUE(presenter.inAppBrowserUrls().empty());
}

TEST_F(WebSessionNavigationTest, FramesNeverHandAddressesToTheSystem) {
    // A hidden iframe must not start a call or a message, whatever the engine can tell.
    for (bool names : {true, false}) {
        // With names on, the session is told that the target is a sub-frame; with names off, it
        // has to judge an unattributed action. Both paths must refuse these schemes without
        // passing them on.
        view().namesTargetFrames = names;
        for (const char* url : {"tel:+4930123", "mailto:a@b.c", "sms:+4930123", "geo:1,2"})
            EXPECT_FALSE(view().loadFrame(*Url::parse(url))) << url;
    }
    EXPECT_TRUE(presenter.externalOpens().empty());
}

// When the action step cannot tell a frame from the page, the response step has the last word on
// what the main frame may show. This test follows both steps, first for frames and then for the
// page.
TEST_F(WebSessionNavigationTest, ThePageNeverLeavesTheSiteWhenTheEngineCannotNameFrames) {
    view().namesTargetFrames = false;
    // Any number of outside frames load as frames and open nothing.
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(
            view().loadFrame(*Url::parse("https://embed" + std::to_string(i) + ".example.org/#f")));
    }
    EXPECT_TRUE(presenter.inAppBrowserUrls().empty());

    // The top page sent elsewhere, with a fragment the response does not carry: cancelled at the
    // response and opened outside; the site's page stays, settled.
    view().loadPage(*Url::parse("https://other.example.net/offer#top"));
    EXPECT_EQ(texts(presenter.inAppBrowserUrls()),
              std::vector<std::string>{"https://other.example.net/offer"});
    // The load was cancelled before a commit, so the view still has the address of the earlier
    // page.
    EXPECT_EQ(view().url()->text(), "https://shop.example.com/");
    EXPECT_FALSE(*session->loading);
    // The engine reports the load it was told to drop; that is no failure of the page.
    view().failProvisionalNavigation({"WebKitErrorDomain", 102, "Frame load interrupted"});
    // A minute is well past the 15 second page deadline. A deadline left armed by the cancelled
    // navigation would put its message into error here.
    loop.advance(1min);
    EXPECT_FALSE(session->error->has_value());

    // Whatever the action step let through, a main-frame answer from outside is never shown.
    for (const char* url :
         {"https://other.example.net/x", "about:blank", "http://shop.example.com/",
          "https://shop.example.com:8443/", "data:text/html,hi"}) {
        // Status 200 and a type the view can show do not help, since the address decides. Port
        // 8443 makes even the site's own host an outside address.
        EXPECT_EQ(view().navigationResponse({true, 200, Url::parse(url), true}), Response::cancel)
            << url;
    }
    EXPECT_EQ(view().navigationResponse({true, 200, std::nullopt, true}), Response::cancel);
    // All five addresses got the same answer, but just the two https ones were added to the
    // earlier offer page. The about, data and http addresses were dropped without being opened
    // anywhere.
    EXPECT_EQ(
        texts(presenter.inAppBrowserUrls()),
        (std::vector<std::string>{"https://other.example.net/offer", "https://other.example.net/x",
                                  "https://shop.example.com:8443/"}));
    EXPECT_TRUE(presenter.externalOpens().empty());
    EXPECT_EQ(view().history().size(), 1u);
}

TEST_F(WebSessionNavigationTest, AFailedLoadOfAnOutsideAddressLeavesTheSitesPage) {
    // Unreachable, offline, a bad certificate: whatever the reason, the site's page stays and the
    // address goes where the page's outside addresses go.
    for (const char* url : {"https://unreachable.example.net/guides",
                            "https://shop.example.com:8443/", "http://shop.example.com/"}) {
        SCOPED_TRACE(url);
        view().startProvisionalNavigation();
        // Nothing was committed, so the failing address is known from the error itself. The
        // session compares it with the site to choose between opening it elsewhere and showing a
        // failure message.
        view().failProvisionalNavigation(
            {"GTlsCertificateFlags", 2, "bad certificate", Url::parse(url)});
        // The navigation start armed the page deadline. This failure sets no error, yet it must
        // still disarm the deadline, or the timeout message would appear over a page that is fine.
        loop.advance(1min);
        EXPECT_FALSE(session->error->has_value());
        EXPECT_FALSE(*session->loading);
    }
    EXPECT_EQ(texts(presenter.inAppBrowserUrls()),
              (std::vector<std::string>{"https://unreachable.example.net/guides",
                                        "https://shop.example.com:8443/"}));
    EXPECT_TRUE(presenter.externalOpens().empty());
    // The site's own page that cannot be loaded still says so.
    view().startProvisionalNavigation();
    view().failProvisionalNavigation(
        {"GResolverError", 0, "unreachable", Url::parse("https://shop.example.com/account")});
    EXPECT_EQ(session->error.get(), WebSession::loadFailedMessage);
}

TEST_F(WebSessionNavigationTest, ANavigationThatBecomesADownloadLeavesThePageAsItWas) {
    // The last argument says that the view cannot show this type. The session then answers
    // download at the response, and loadPage returns the download instead of committing the
    // address.
    auto download = view().loadPage(*Url::parse("https://shop.example.com/report.zip"), 200, false);
    ASSERT_TRUE(download);
    EXPECT_FALSE(*session->loading);
    // Turning a load into a download interrupts the navigation, and the engine reports that as a
    // failure. The session has already settled the page, so this late report must not set an
    // error.
    view().failProvisionalNavigation({"WebKitErrorDomain", 102, "Frame load interrupted"});
    ASSERT_TRUE(download->decideDestination("report.zip"));
    download->finish();
    EXPECT_EQ(presenter.shareSheets().size(), 1u);
    loop.advance(1min);
    EXPECT_FALSE(session->error->has_value());
    EXPECT_FALSE(*session->loading);
    EXPECT_EQ(view().url()->text(), "https://shop.example.com/");

    // Also when the engine reports the download without the session's answer at the response.
    view().startProvisionalNavigation();
    // No response is asked about here, so the start of the download is the session's one sign that
    // the navigation is over. It has to end loading and disarm the deadline by itself.
    view().startDownload();
    loop.advance(1min);
    EXPECT_FALSE(session->error->has_value());
    EXPECT_FALSE(*session->loading);
}

TEST_F(WebSessionNavigationTest, AnErrorStatusKeepsItsMessageWhenTheEngineReportsTheStop) {
    // A null result means that no download came of the load. The 404 has already been cancelled at
    // the response, with its own message set.
    EXPECT_EQ(view().loadPage(*Url::parse("https://shop.example.com/missing"), 404), nullptr);
    // This failure is the echo of the session's own cancel. Handled as a new one, it would replace
    // the HTTP message with the general message for a failed load.
    view().failProvisionalNavigation({"WebKitErrorDomain", 102, "Frame load interrupted"});
    EXPECT_EQ(session->error.get(), WebSession::httpErrorMessage);
}

TEST_F(WebSessionNavigationTest, ResponseDecisions) {
    // The error is expected separately from the answer, because a cancel can mean two things: a
    // 404 page is cancelled with a message, a ZIP from elsewhere without one.
    struct Case {
        const char* name;
        NavigationResponse response;
        Response expected;
        bool fails;
    };
    auto url = [](const char* text) { return Url::parse(text); };
    // The response holds main frame or not, status, address, and whether the view can show the
    // type. Status comes before type: the 500 page cannot be shown, yet it fails instead of
    // becoming a download. 399 passes and 404 fails, but a 404 inside a frame is left to the
    // frame. A ZIP becomes a download when it is for the main frame and from the site; missing
    // either, it is cancelled quietly.
    for (const auto& [name, response, expected, fails] : {
             Case{"page",
                  {true, 200, url("https://shop.example.com/"), true},
                  Response::allow,
                  false},
             Case{"404 page",
                  {true, 404, url("https://shop.example.com/x"), true},
                  Response::cancel,
                  true},
             Case{"500 page",
                  {true, 500, url("https://shop.example.com/x"), false},
                  Response::cancel,
                  true},
             Case{"399 page",
                  {true, 399, url("https://shop.example.com/x"), true},
                  Response::allow,
                  false},
             Case{"404 frame",
                  {false, 404, url("https://shop.example.com/x"), true},
                  Response::allow,
                  false},
             Case{"PDF shown",
                  {true, 200, url("https://shop.example.com/a.pdf"), true},
                  Response::allow,
                  false},
             Case{"ZIP from the site",
                  {true, 200, url("https://shop.example.com/a.zip"), false},
                  Response::download,
                  false},
             Case{"ZIP in a frame",
                  {false, 200, url("https://shop.example.com/a.zip"), false},
                  Response::cancel,
                  false},
             Case{"ZIP from elsewhere",
                  {true, 200, url("https://other.example.net/a.zip"), false},
                  Response::cancel,
                  false},
             Case{"no URL", {true, std::nullopt, std::nullopt, false}, Response::cancel, false},
         }) {
        // Each case needs a new session, because an error set by one row would still be there when
        // the next row is checked.
        make();
        EXPECT_EQ(view().navigationResponse(response), expected) << name;
        EXPECT_EQ(session->error.get() == WebSession::httpErrorMessage, fails) << name;
    }
}

TEST_F(WebSessionNavigationTest, FailuresShowTheirMessagesButCancellationsDoNot) {
    view().startProvisionalNavigation();
    view().failProvisionalNavigation({"NSURLErrorDomain", -999, "cancelled"});
    EXPECT_FALSE(session->error->has_value());
    // The code is the same as in the cancellation above, but the domain differs. Both must match
    // for a failure to be passed over, so this one shows its message.
    view().failNavigation({"OtherDomain", -999, "not a cancellation"});
    EXPECT_EQ(session->error.get(),
              "This page could not be loaded. Check your connection and try again.");
    EXPECT_FALSE(*session->loading);
    view().startProvisionalNavigation();
    // A crash has its own message and waits for the user. The session does not reload by itself,
    // which is why reloads is still 0 below.
    view().crash();
    EXPECT_EQ(session->error.get(), "The app content was closed. Tap Retry to restore it.");
    EXPECT_EQ(view().reloads, 0);
    EXPECT_TRUE(*session->ready);  // failing leaves readiness as it was
}

TEST_F(WebSessionNavigationTest, CameraAndMicrophoneOnlyForTheSiteInFront) {
    struct Case {
        const char* name;
        SecurityOrigin origin;
        FrameInfo frame;
        bool interactive;
        MediaCaptureDecision expected;
    };
    // An origin with port 0 matches the site's address, which names no port. The row with port 444
    // is therefore another origin although the host is the same.
    const SecurityOrigin siteOrigin{"https", "shop.example.com", 0};
    // Each denied row changes one condition of the first row, so every condition is shown to be
    // needed by itself. Even the best case is a prompt, not a grant: the user still decides.
    for (const auto& [name, origin, frame, interactive, expected] : {
             Case{"site in front", siteOrigin, top(), true, MediaCaptureDecision::prompt},
             Case{"background tab", siteOrigin, top(), false, MediaCaptureDecision::deny},
             Case{"frame", siteOrigin, SimWebEngine::subFrame("shop.example.com"), true,
                  MediaCaptureDecision::deny},
             Case{"other origin",
                  {"https", "evil.example.net", 0},
                  top(),
                  true,
                  MediaCaptureDecision::deny},
             Case{"other port",
                  {"https", "shop.example.com", 444},
                  top(),
                  true,
                  MediaCaptureDecision::deny},
         }) {
        // The rows share one session and the second row turns interaction off, so the state is set
        // anew for each row.
        session->setInteractive(interactive);
        EXPECT_EQ(view().requestMediaCapture(origin, frame), expected) << name;
    }
}

TEST_F(WebSessionNavigationTest, DialogsShowWithTheSiteAsTitleAndAnswerOnce) {
    // The call returns a holder that stays empty until the user taps. The title is the site's host
    // and does not come from the page's text, so the user can see who is asking.
    auto confirmed = view().confirm("Delete?", top());
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.lastAlert()->dialog.title, "shop.example.com");
    EXPECT_EQ(presenter.lastAlert()->dialog.message, "Delete?");
    EXPECT_FALSE(confirmed->has_value());
    presenter.tapAlertAction("OK");
    EXPECT_EQ(*confirmed, true);

    // There are two levels of optional here: the outer one says whether the prompt was answered,
    // the inner one holds the text or nothing if it was dismissed.
    auto text = view().prompt("Name?", std::nullopt, top());
    presenter.tapAlertAction("OK", "Ann");
    EXPECT_EQ(*text, std::optional<std::string>("Ann"));
    // The message is cut before it reaches the presenter: of 5000 characters 4096 are shown and
    // 904 dropped.
    auto alerted = view().alert(std::string(5000, 'm'), top());
    EXPECT_EQ(presenter.lastAlert()->dialog.message.size(), 4096u);
    presenter.tapAlertAction("OK");
    EXPECT_EQ(*alerted, true);
}

// A page's script stands still until its dialog is answered, so a refused dialog needs an answer
// too. It gets the one that agrees to nothing: false for confirm, no text for prompt, and plain
// completion for alert. The loop is not run, which shows that the answer comes at once.
TEST_F(WebSessionNavigationTest, DialogsAreRefusedAtOnceOutsideTheGate) {
    struct Case {
        const char* name;
        FrameInfo frame;
        bool interactive;
        bool screen;
    };
    for (const auto& [name, frame, interactive, screen] : {
             Case{"frame", SimWebEngine::subFrame("shop.example.com"), true, true},
             Case{"other origin", top("evil.example.net"), true, true},
             Case{"background tab", top(), false, true},
             Case{"no screen to present on", top(), true, false},
         }) {
        // Taking the scenes away is not undone, so the row without a screen has to stay last. An
        // earlier place would make the rows after it pass for the wrong reason.
        if (!screen)
            presenter.setScenes({});
        session->setInteractive(interactive);
        EXPECT_EQ(*view().confirm("?", frame), false) << name;
        auto prompted = view().prompt("?", "x", frame);
        // The outer value must be there before the inner one is read. The inner one is empty, so
        // the default text "x" is not returned as if the user had accepted it.
        ASSERT_TRUE(prompted->has_value()) << name;
        EXPECT_FALSE(prompted->value().has_value()) << name;
        EXPECT_EQ(*view().alert("!", frame), true) << name;
    }
    EXPECT_TRUE(presenter.alerts().empty());
}

TEST_F(WebSessionNavigationTest, AFinishedDownloadIsSharedAndAFailedOneRemoved) {
    auto download = view().startDownload();
    EXPECT_TRUE(download->hasDelegate());
    // The suggested name comes from outside the app. Its directory parts are dropped, so
    // "../../report.pdf" ends up as a file directly in TavrinDownloads.
    auto destination = download->decideDestination("../../report.pdf");
    ASSERT_TRUE(destination.has_value());
    EXPECT_EQ(destination->parent_path().filename(), "TavrinDownloads");
    EXPECT_TRUE(destination->filename().string().ends_with("-report.pdf"));
    // A prefix of 36 characters, a hyphen and the 10 characters of "report.pdf" make 47.
    EXPECT_EQ(destination->filename().string().size(), 36 + 1 + 10);
    download->finish();
    ASSERT_EQ(presenter.shareSheets().size(), 1u);
    EXPECT_EQ(std::get<std::filesystem::path>(presenter.shareSheets()[0].sheet.items.at(0)),
              *destination);
    EXPECT_FALSE(*session->loading);

    auto failing = view().startDownload();
    auto partial = failing->decideDestination("");
    ASSERT_TRUE(partial.has_value());
    EXPECT_TRUE(partial->filename().string().ends_with("-download"));
    // The file exists as soon as its destination is decided, before anything has been received.
    // Each way of ending without success therefore has a file to remove.
    EXPECT_TRUE(files.exists(*partial));
    failing->fail(true);
    EXPECT_FALSE(files.exists(*partial));
    EXPECT_EQ(session->error.get(), "The download could not be completed. Please try again.");
    // This is still the sheet of the first download. The failed one must not offer a file that is
    // already gone.
    EXPECT_EQ(presenter.shareSheets().size(), 1u);
}

TEST_F(WebSessionNavigationTest, ADownloadTheUserCancelsLeavesNoFileAndNoError) {
    auto cancelled = view().startDownload();
    auto partial = cancelled->decideDestination("big.iso");
    ASSERT_TRUE(partial.has_value());
    // Cancelling removes the partial file as a failure does, but sets no message, because the user
    // asked for it.
    cancelled->cancel();
    EXPECT_FALSE(files.exists(*partial));
    EXPECT_EQ(session->error.get(), std::nullopt);
    EXPECT_FALSE(*session->loading);
    EXPECT_TRUE(presenter.shareSheets().empty());

    // Cancelled before any file could be made for it: the download could not be written.
    auto unwritable = view().startDownload();
    // Set after the start and before the destination is decided, so that creating the file is the
    // step that fails. The destination is then nullopt.
    files.failures.createNewFile = true;
    EXPECT_EQ(unwritable->decideDestination("big.iso"), std::nullopt);
    // The same call as above must now end in an error. The session has to keep in mind that the
    // file could not be made, or this would look like the user's own cancellation.
    unwritable->cancel();
    EXPECT_EQ(session->error.get(), "The download could not be completed. Please try again.");
}

}  // namespace
}  // namespace tavrin
