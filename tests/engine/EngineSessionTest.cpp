// The shell's web session on the real engine: what a page sees and what the servers are asked.
#include <regex>

#include "src/platform/PushTokenClient.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/EnginePages.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

TEST_F(EngineTest, BridgeMessagesGetThroughOnlyFromTheSitesTopFrame) {
    // Each frame tries both ways a page could reach the handler: its own world's shim and a
    // hand-made message to the top window. Then it tells the top page it is done.
    auto frame = [](const Request& request, Response& response) {
        const std::string id = request.get_param_value("id");
        html(response, "<script>var m=" + locationMessage(std::stoi(id)) +
                           ";try{window.webkit.messageHandlers.TavrinWeb.postMessage(m);}catch(e){}"
                           "top.postMessage({tavrinBridge:'TavrinWeb',body:m},'*');"
                           "top.postMessage({frameDone:" +
                           id + "},'*');</script>");
    };
    server->Get("/frame", frame);
    otherPort->Get("/frame", frame);
    plainHttp->Get("/frame", frame);
    server->Get("/", [&](const Request&, Response& response) {
        html(response, recordReplies + "<iframe src='" + server->url("/frame?id=2", siteHost) +
                           "'></iframe>"  // same origin
                           "<iframe src='" +
                           server->url("/frame?id=3", otherHost) +
                           "'></iframe>"  // another host
                           "<iframe src='" +
                           otherPort->url("/frame?id=4", siteHost) +
                           "'></iframe>"  // another port
                           "<iframe src='" +
                           server->url("/frame?id=5", subHost) +
                           "'></iframe>"  // a subdomain
                           "<iframe src='" +
                           plainHttp->url("/frame?id=6", siteHost) + "'></iframe>");  // plain http
    });

    startReady();
    ASSERT_TRUE(waitForPage("framesDone.length>=4")) << "the frames did not load";
    EXPECT_EQ(*evaluate("framesDone.slice().sort()"), nlohmann::json({2, 3, 4, 5}));
    // The top page asks last; its reply comes after anything the frames could have caused.
    evaluate("TavrinNative.postMessage(" + locationMessage(1) + ")");
    ASSERT_TRUE(waitForPage("replies.length>0"));
    EXPECT_EQ(*evaluate("replies"), nlohmann::json({1}));
    EXPECT_EQ(requestsFor(*plainHttp, "/frame?id=6"), 0u) << "an http frame was loaded";
}

TEST_F(EngineTest, TheShimForwardsTheSitesOwnMessagesAndPagesCannotForgeTheSender) {
    // The page's own world has no handler of the engine's: only the shim, which the page may
    // replace. Whatever it posts, the sender is what the engine says.
    server->Get("/", [&](const Request&, Response& response) { html(response, recordReplies); });
    startReady();
    EXPECT_EQ(*evaluate("typeof window.webkit.messageHandlers.TavrinWeb.postMessage"), "function");
    // A forged envelope claiming to be from the main frame is just a body to the listener.
    evaluate(
        "top.postMessage({tavrinBridge:'TavrinWeb',mainFrame:false,origin:'https://evil',"
        "body:" +
        locationMessage(7) + "},'*')");
    // A message event the page makes itself is not trusted.
    evaluate("dispatchEvent(new MessageEvent('message',{data:{tavrinBridge:'TavrinWeb',body:" +
             locationMessage(8) + "},source:window,origin:location.origin}))");
    evaluate("TavrinNative.postMessage(" + locationMessage(9) + ")");
    ASSERT_TRUE(waitForPage("replies.indexOf(9)>=0"));
    EXPECT_EQ(*evaluate("replies"), nlohmann::json({7, 9}));
    EXPECT_GT(session->progress.get(), 0.99);
}

TEST_F(EngineTest, AnOutsideLinkInTheTopFrameOpensTheInAppBrowserOneInAFrameStaysThere) {
    const std::string outsideFromFrame = server->url("/outside?from=frame", otherHost);
    const std::string outsideFromTop = server->url("/outside?from=top", otherHost);
    server->Get("/outside", [](const Request&, Response& response) { html(response, "outside"); });
    server->Get("/frame", [&](const Request&, Response& response) {
        html(response, "<a id='out' href='" + outsideFromFrame +
                           "'>out</a><script>document.getElementById('out').click();</script>");
    });
    server->Get("/", [&](const Request&, Response& response) {
        html(response, "<a id='out' href='" + outsideFromTop + "'>out</a><iframe src='" +
                           site("/frame") + "'></iframe>");
    });
    startReady();
    ASSERT_TRUE(waitFor([&] { return requestsFor(*server, "/outside?from=frame") == 1; }))
        << "the frame's link did not load in the frame";
    EXPECT_TRUE(presenter.inAppBrowserUrls().empty());

    evaluate("document.getElementById('out').click()");
    ASSERT_TRUE(waitFor([&] { return !presenter.inAppBrowserUrls().empty(); }));
    EXPECT_EQ(presenter.inAppBrowserUrls().front().text(), outsideFromTop);
    EXPECT_EQ(presenter.inAppBrowserUrls().size(), 1u);
    // The page stays, with no error.
    waitFor([] { return false; }, 200ms);
    EXPECT_EQ(session->error.get(), std::nullopt);
    EXPECT_EQ(*evaluate("location.href"), site("/"));
    EXPECT_TRUE(presenter.externalOpens().empty());
}

// The engine cannot name the frame at action time: only a main-frame response or a user-activated
// new window may leave the app.
TEST_F(EngineTest, ATelephoneLinkInASubFrameIsNeverHandedToTheSystem) {
    const std::string outside = server->url("/outside", otherHost);
    server->Get("/outside", [](const Request&, Response& response) { html(response, "outside"); });
    server->Get("/frame", [&](const Request&, Response& response) {
        html(response,
             "<a id='tel' href='tel:+15550100'>call</a><script>"
             "document.getElementById('tel').click();top.postMessage({frameDone:1},'*');</script>");
    });
    server->Get("/", [&](const Request&, Response& response) {
        html(response, recordReplies + "<a id='out' href='" + outside + "'>out</a><iframe src='" +
                           site("/frame") + "'></iframe>");
    });
    startReady();
    ASSERT_TRUE(waitForPage("framesDone.length==1"));
    // Decisions are taken in order: once the top frame's link has opened, the frame's was decided.
    evaluate("document.getElementById('out').click()");
    ASSERT_TRUE(waitFor([&] { return !presenter.inAppBrowserUrls().empty(); }));
    EXPECT_TRUE(presenter.externalOpens().empty());
}

class EngineDownloadTest : public EngineTest {
protected:
    EngineDownloadTest() {
        server->Get("/notes.txt", [](const Request&, Response& response) {
            response.set_content("hello notes", "text/plain");
        });
        server->Get("/report", [](const Request&, Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
            response.set_content("a,b\n1,2\n", "text/csv");
        });
        server->Get("/", [&](const Request&, Response& response) {
            html(response,
                 "<a id='notes' href='/notes.txt' download='../../notes.txt'>notes</a>"
                 "<script>function saveBlob(){var a=document.createElement('a');"
                 "a.href=URL.createObjectURL(new Blob(['hello blob'],{type:'text/plain'}));"
                 "a.download='../../blob.txt';document.body.appendChild(a);a.click();}</script>");
        });
    }

    // Waits for the next share sheet and checks it holds one file, safely named in the download
    // folder with the given contents; returns the name after the UUID.
    std::string sharedDownload(const std::string& contents) {
        const auto index = shared_++;
        EXPECT_TRUE(waitFor([&] { return presenter.shareSheets().size() > index; }))
            << "no share sheet";
        if (presenter.shareSheets().size() <= index)
            return "";
        const auto& items = presenter.shareSheets().at(index).sheet.items;
        EXPECT_EQ(items.size(), 1u);
        const auto file = std::get<std::filesystem::path>(items.at(0));
        EXPECT_EQ(file.parent_path(), files.temporaryDirectory() / "TavrinDownloads");
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), contents);
        static const std::regex uuidName(
            "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-(.+)");
        std::smatch match;
        const auto name = file.filename().string();
        EXPECT_TRUE(std::regex_match(name, match, uuidName)) << name;
        EXPECT_EQ(session->error.get(), std::nullopt);
        EXPECT_FALSE(session->loading.get());
        return match.size() > 1 ? match[1].str() : name;
    }

    std::size_t shared_ = 0;
};

TEST_F(EngineDownloadTest, ALinkWithADownloadAttributeAndAnAttachmentLandInTheDownloadFolder) {
    startReady();
    evaluate("document.getElementById('notes').click()");
    EXPECT_TRUE(sharedDownload("hello notes").ends_with("notes.txt"));

    evaluate("location.href='/report'");
    EXPECT_EQ(sharedDownload("a,b\n1,2\n"), "report.csv");
    EXPECT_EQ(*evaluate("location.pathname"), "/") << "the page stays";
}

// A file the page made in script, saved through a link with a download attribute.
TEST_F(EngineDownloadTest, ABlobDownloadLandsInTheDownloadFolder) {
    startReady();
    evaluate("saveBlob()");
    EXPECT_TRUE(sharedDownload("hello blob").ends_with("blob.txt"));
}

// 252 bytes of accented letters: with the UUID in front and the engine's temporary suffix behind,
// the name as given would not fit in a file name.
TEST_F(EngineDownloadTest, ALongNonAsciiNameIsSavedShortenedWithItsExtension) {
    std::string stem;
    for (int i = 0; i < 124; ++i)
        stem += "\xC3\xA9";
    server->Get("/long-name", [&](const Request&, Response& response) {
        html(response, "<a id='long' href='/notes.txt' download='" + stem + ".pdf'>notes</a>");
    });
    startReady("/long-name");
    evaluate("document.getElementById('long').click()");
    EXPECT_EQ(sharedDownload("hello notes"), stem.substr(0, 202) + ".pdf");
}

TEST_F(EngineTest, AKilledWebProcessShowsTheErrorAndRetryRestoresThePage) {
    server->Get("/", [&](const Request&, Response& response) { html(response, "page"); });
    startReady();
    webkit_web_view_terminate_web_process(view().webKitView());
    ASSERT_TRUE(waitFor([&] { return session->error.get().has_value(); }));
    EXPECT_EQ(*session->error.get(), WebSession::processEndedMessage);

    session->reload();
    ASSERT_TRUE(waitFor([&] {
        return requestsFor(*server, "/") == 2 && !session->error.get() && !session->loading.get();
    }));
    EXPECT_EQ(*evaluate("document.body.textContent"), "page");
}

TEST_F(EngineTest, InteractionStateRestoresHistoryInANewView) {
    server->Get("/(a|b)", [&](const Request& request, Response& response) {
        html(response, "page " + request.path);
    });
    startReady("/a");
    session->navigate("/b");
    ASSERT_TRUE(waitFor(
        [&] { return session->currentURL.get() == site("/b") && !session->loading.get(); }));
    auto state = session->webView()->interactionState();
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->bytes.empty());
    session->dispose();
    gtk_window_destroy(GTK_WINDOW(window));
    window = nullptr;

    // A new view with the saved state: its history holds both pages, and back goes to the first.
    WebSessionEnvironment environment{*loop_,
                                      *engine_,
                                      bundle,
                                      *push,
                                      presenter,
                                      files,
                                      [this] { return location.makeManager(); }};
    session = WebSession::create(environment, config, *Url::parse(site("/b")), std::move(state));
    window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), view().widget());
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(waitFor([&] { return session->ready.get() || session->error.get(); }));
    EXPECT_EQ(*evaluate("document.body.textContent"), "page /b");
    // The restored page is on top once: one step back reaches the first page.
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view().webKitView());
    std::vector<std::string> back;
    GList* items = webkit_back_forward_list_get_back_list(list);
    for (GList* item = items; item; item = item->next) {
        back.push_back(
            webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data)));
    }
    g_list_free(items);
    EXPECT_EQ(back, (std::vector<std::string>{site("/a")}));
    evaluate("history.back()");
    ASSERT_TRUE(waitFor([&] { return session->currentURL.get() == site("/a"); }));
    EXPECT_EQ(*evaluate("document.body.textContent"), "page /a");
}

TEST_F(EngineTest, ScriptDialogsWaitForTheAnswerAndFramesGetNone) {
    server->Get("/frame", [&](const Request&, Response& response) {
        html(response,
             "<script>top.postMessage({frameConfirm:confirm('from frame')},'*');"
             "</script>");
    });
    server->Get("/", [&](const Request&, Response& response) {
        html(response,
             "<script>window.results=[];"
             "addEventListener('message',function(e){if(e.data&&'frameConfirm' in e.data)"
             "results.push(['frame',e.data.frameConfirm]);});"
             "function ask(){results.push(['confirm',confirm('Proceed?')]);"
             "results.push(['prompt',prompt('Name?','guest')]);}"
             "function embed(){var f=document.createElement('iframe');"
             "f.src='" +
                 server->url("/frame", otherHost) + "';document.body.appendChild(f);}</script>");
    });
    startReady();
    evaluate("setTimeout(ask,0)");
    ASSERT_TRUE(waitFor([&] { return presenter.alerts().size() == 1; }));
    EXPECT_EQ(presenter.lastAlert()->dialog.message, "Proceed?");
    EXPECT_EQ(presenter.lastAlert()->dialog.title, std::optional<std::string>(siteHost));
    // The page waits for the answer, given later.
    waitFor([] { return false; }, 100ms);
    ASSERT_TRUE(presenter.tapAlertAction("OK"));
    ASSERT_TRUE(waitFor([&] { return presenter.alerts().size() == 2; }));
    EXPECT_EQ(presenter.lastAlert()->dialog.textField, std::optional<std::string>("guest"));
    ASSERT_TRUE(presenter.tapAlertAction("OK", "Ada"));
    ASSERT_TRUE(waitForPage("results.length==2"));
    EXPECT_EQ(*evaluate("results"),
              nlohmann::json::parse(R"([["confirm",true],["prompt","Ada"]])"));

    // With another site's frame in the page, a dialog could be the frame's: none is shown.
    evaluate("embed()");
    ASSERT_TRUE(waitForPage("results.length==3"));
    EXPECT_EQ(*evaluate("results[2]"), nlohmann::json::parse(R"(["frame",false])"));
    evaluate("setTimeout(function(){results.push(['top',confirm('again?')]);},0)");
    ASSERT_TRUE(waitForPage("results.length==4"));
    EXPECT_EQ(*evaluate("results[3]"), nlohmann::json::parse(R"(["top",false])"));
    EXPECT_EQ(presenter.alerts().size(), 2u);
}

TEST_F(EngineTest, APageWhoseCertificateIsNotFromTheTrustedAuthorityIsNotShown) {
    TempDir otherPki;
    auto stranger = TestCertificate::create(otherPki.path(), {siteHost});
    server = std::make_unique<TestServer>(stranger);
    config = AppConfig(server->origin(siteHost) + "/");
    server->Get("/", [&](const Request&, Response& response) { html(response, "page"); });
    start();
    ASSERT_TRUE(waitFor([&] { return session->error.get().has_value(); }));
    EXPECT_EQ(*session->error.get(), WebSession::loadFailedMessage);
    EXPECT_EQ(requestsFor(*server, "/"), 0u);
}

TEST_F(EngineTest, TheUserAgentEndsWithTheConfiguredSuffixForPageAndServer) {
    config.userAgentSuffix = "TavrinShell/0.1";
    server->Get("/", [&](const Request&, Response& response) { html(response, "page"); });
    startReady();
    const auto agent = evaluate("navigator.userAgent");
    ASSERT_TRUE(agent && agent->is_string());
    const std::string seen = *agent;
    EXPECT_TRUE(seen.ends_with(" TavrinShell/0.1")) << seen;
    EXPECT_TRUE(seen.starts_with("Mozilla/5.0")) << seen;  // the engine's own agent comes first
    std::optional<std::string> sent;
    for (const auto& request : server->requests()) {
        if (request.path == "/")
            sent = request.header("User-Agent");
    }
    EXPECT_EQ(sent, seen);
}

TEST_F(EngineTest, AMainFrameErrorStatusShowsTheWebsiteError) {
    server->Get("/", [&](const Request&, Response& response) {
        response.status = 404;
        html(response, "missing");
    });
    start();
    ASSERT_TRUE(waitFor([&] { return session->error.get().has_value(); }));
    EXPECT_EQ(*session->error.get(), WebSession::httpErrorMessage);
    waitFor([] { return false; }, 200ms);  // the load's cancellation does not replace it
    EXPECT_EQ(*session->error.get(), WebSession::httpErrorMessage);
}

// A global function declaration made after the request replaces the page script's accessor with a
// plain property; the token still reaches both the waiting promise and the site's function.
TEST_F(EngineTest, APushTokenAskedForEarlyReachesAHandlerTheSiteDeclaresLater) {
    bundle.setResource(PushTokenClient::configurationResource,
                       PushTokenClient::configurationExtension, "{}");
    config.features.enablePushNotifications = true;
    push->setEnabled(true);
    pushClient.refresh("push-token-1");
    ASSERT_TRUE(waitFor([&] { return push->token().has_value(); }));
    server->Get("/", [&](const Request&, Response& response) {
        html(response,
             "<script>window.early=null;"
             "TavrinShell.getPushToken().then(function(t){early=t;});</script>"
             "<script>function onSaaS_FCMToken(t){window.siteGot=t;}</script>");
    });
    startReady();
    ASSERT_TRUE(waitForPage("window.early!==null&&window.siteGot!==undefined", 10s))
        << evaluate("JSON.stringify([window.early,window.siteGot])")->dump();
    EXPECT_EQ(*evaluate("[early,siteGot]"), nlohmann::json({"push-token-1", "push-token-1"}));
}

}  // namespace
}  // namespace tavrin::test
