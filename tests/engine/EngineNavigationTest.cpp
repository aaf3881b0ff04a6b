// Where the real engine's navigations go: the top frame's own ones are decided before anything is
// sent, frames stay frames, and nothing a page or frame does stalls the app or saves files unasked.
#include <adwaita.h>

#include <random>

#include "ports/gtk/presenter/InAppBrowser.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/EnginePages.h"

namespace tavrin::test {

using namespace tavrin::gtk;

namespace {

using Request = httplib::Request;
using Response = httplib::Response;

// An address on a port where nothing answers.
std::string unreachable(const std::string& host, const std::string& path) {
    int port = 0;
    {
        TestServer closed;
        port = closed.port();
    }
    return "https://" + host + ":" + std::to_string(port) + path;
}

// One page offers four ways out, and they are clicked in turn without reloading it. Each click
// therefore also relies on the one before having left the page in place.
TEST_F(EngineTest, TheTopFramesWayOutIsDecidedBeforeAnythingIsSent) {
    const std::string collect = server->url("/collect", otherHost);
    const std::string search = server->url("/search", otherHost);
    const std::string otherPortPage = otherPort->url("/account", siteHost);
    const std::string outsidePage = server->url("/page", otherHost);
    server->Get("/", [&](const Request&, Response& response) {
        html(response, "<form id='pay' method='post' action='" + collect +
                           "'><input name='card' value='4111'><button id='send'>pay</button></form>"
                           "<form id='find' action='" +
                           search +
                           "'><input name='q' value='shoes'><button id='go'>find</button></form>"
                           "<a id='port' href='" +
                           otherPortPage + "'>account</a><a id='out' href='" + outsidePage +
                           "'>elsewhere</a><p id='after'>text</p>");
    });
    startReady();
    struct Case {
        const char* what;
        const char* click;
        std::string opened;
    };
    // The GET form's address gains ?q=shoes because the browser puts the fields into the query. A
    // posted form carries its fields in the body, so only its action address is expected.
    const Case cases[] = {
        {"a form posted to another host", "send", collect},
        {"a form sent with GET to another host", "go", search + "?q=shoes"},
        {"a link to the site's host on another port", "port", otherPortPage},
        {"a link to another host", "out", outsidePage},
    };
    std::size_t opened = 0;
    for (const auto& [what, click, url] : cases) {
        SCOPED_TRACE(what);
        evaluate("document.getElementById('" + std::string(click) + "').click()");
        // The list keeps growing across the cases, so a new entry is recognised by the count
        // passing the last one seen.
        ASSERT_TRUE(waitFor([&] { return presenter.inAppBrowserUrls().size() > opened; }));
        EXPECT_EQ(presenter.inAppBrowserUrls().back().text(), url);
        opened = presenter.inAppBrowserUrls().size();
    }
    // Each case waits for just one more entry, so a click that opened two would push this total
    // above four.
    EXPECT_EQ(opened, std::size(cases));
    // Nothing reached the outside servers: no fields, no cookies.
    for (const auto& request : server->requests())
        EXPECT_EQ(request.header("Host")->find(otherHost), std::string::npos) << request.target;
    // The main server answers for both the site and the other host, so its requests had to be told
    // apart by Host header. This server stands only for the outside port, so a total of zero is
    // enough.
    EXPECT_EQ(otherPort->requestCount(), 0u);
    EXPECT_EQ(*evaluate("location.href"), site("/"));
    EXPECT_EQ(session->error.get(), std::nullopt);
    EXPECT_TRUE(presenter.externalOpens().empty());
}

TEST_F(EngineTest, AnOutsideAddressThatCannotBeReachedLeavesTheSitesPage) {
    TempDir otherPki;
    // The engine is given neither this certificate nor its CA file, so the server is reachable but
    // its certificate does not verify.
    auto stranger = TestCertificate::create(otherPki.path(), {"stranger.localhost"});
    TestServer badCertificate(stranger);
    badCertificate.Get("/", [](const Request&, Response& response) { html(response, "bad"); });
    const std::string down = unreachable(otherHost, "/guides");
    server->Get("/", [&](const Request&, Response& response) {
        html(response, "<a id='guides' href='" + down + "'>Care guides</a>");
    });
    startReady();
    struct Case {
        const char* what;
        std::string script;
        std::string url;
    };
    // The suffix "?again" makes the second address differ from the first. The address check can
    // then tell a new entry from a repeat of the link's one.
    const Case cases[] = {
        {"the user's link", "document.getElementById('guides').click()", down},
        {"the page's script", "location.href='" + down + "?again'", down + "?again"},
        {"a bad certificate",
         "location.href='" + badCertificate.url("/", "stranger.localhost") + "'",
         badCertificate.url("/", "stranger.localhost")},
    };
    for (const auto& [what, script, url] : cases) {
        SCOPED_TRACE(what);
        const auto before = presenter.inAppBrowserUrls().size();
        evaluate(script);
        ASSERT_TRUE(waitFor([&] { return presenter.inAppBrowserUrls().size() > before; }));
        EXPECT_EQ(presenter.inAppBrowserUrls().back().text(), url);
        // A load failure could surface after the browser has opened. The pause runs the loop for
        // 200 ms so that such a late error would be seen by the checks below.
        waitFor([] { return false; }, 200ms);
        EXPECT_EQ(session->error.get(), std::nullopt);
        EXPECT_FALSE(session->loading.get());
        EXPECT_EQ(*evaluate("location.href"), site("/"));
    }
}

TEST_F(EngineTest, ATapOnATelephoneOrMailLinkIsHandedToTheSystemOnce) {
    server->Get("/", [&](const Request&, Response& response) {
        html(response,
             "<a id='call' href='tel:+15550100'>Call us</a>"
             "<a id='mail' href='mailto:care@site.localhost'>Write</a>");
    });
    startReady();
    evaluate("document.getElementById('call').click()");
    // Waiting for the first link before clicking the second fixes the order that the final
    // comparison expects.
    ASSERT_TRUE(waitFor([&] { return !presenter.externalOpens().empty(); }));
    evaluate("document.getElementById('mail').click()");
    ASSERT_TRUE(waitFor([&] { return presenter.externalOpens().size() >= 2; }));
    // Two entries already satisfy the wait above; the extra 200 ms gives a duplicate hand-over
    // time to appear, and comparing the whole list would then fail.
    waitFor([] { return false; }, 200ms);
    std::vector<std::string> opened;
    for (const auto& url : presenter.externalOpens())
        opened.push_back(url.text());
    EXPECT_EQ(opened, (std::vector<std::string>{"tel:+15550100", "mailto:care@site.localhost"}));
    EXPECT_EQ(*evaluate("location.href"), site("/"));
    EXPECT_EQ(session->error.get(), std::nullopt);
}

TEST_F(EngineTest, AFrameFloodingTheBridgeLeavesTheAppAndTheSitesBridgeAnswering) {
    // Another site's frame, told to go, posts four 32 MB bridge-shaped messages and 100,000
    // small ones, then says it is done.
    server->Get("/flood", [](const Request&, Response& response) {
        // The flood starts on a message from the top page, so it cannot begin before the stall
        // watch exists. Adding the index makes four separate strings of just over 33,554,432
        // characters each. The small messages carry id 5, which would show up in the replies if
        // one of them were accepted.
        html(response,
             "<script>addEventListener('message',function(){"
             "var big='x'.repeat(32*1024*1024),small=" +
                 locationMessage(5) +
                 ";"
                 "for(var i=0;i<4;++i)window.webkit.messageHandlers.TavrinWeb.postMessage(big+i);"
                 "for(var j=0;j<100000;++j)top.postMessage({tavrinBridge:'TavrinWeb',body:small},"
                 "'*');top.postMessage({frameDone:'flooded'},'*');});"
                 "top.postMessage({frameDone:'ready'},'*');</script>");
    });
    server->Get("/", [&](const Request&, Response& response) {
        html(response,
             recordReplies + "<iframe src='" + server->url("/flood", otherHost) + "'></iframe>");
    });
    startReady();
    ASSERT_TRUE(waitForPage("framesDone.length==1"));
    // Created once the frame has reported ready, so that pauses during page load do not count
    // towards the longest stall.
    StallWatch watch;
    evaluate("frames[0].postMessage('go','*')");
    // The frame posts 'flooded' after its other messages to the top window, so its arrival means
    // that page has already received the 100,000 small ones.
    ASSERT_TRUE(waitForPage("framesDone.length==2", 120s));
    const auto asked = std::chrono::steady_clock::now();
    evaluate("TavrinNative.postMessage(" + locationMessage(1) + ")");
    ASSERT_TRUE(waitForPage("replies.length>0", 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the site's bridge lagged";
    // The watch ticks every 20 ms on the main loop, so a callback that blocked the loop for 3 s
    // would show as a gap of at least that length.
    EXPECT_LT(watch.longest(), 3s) << "the app stalled";
    // The site's own request has id 1. A single 5 in this list would mean that a frame's message
    // had been answered.
    EXPECT_EQ(*evaluate("replies"), nlohmann::json({1}));
}

TEST_F(EngineTest, ASrcdocFrameRunsButItsDialogsAreNotTheSites) {
    // allow-modals matters here: without it the sandbox itself would suppress confirm, and the
    // refusal would say nothing about the shell. Without allow-same-origin the frame gets an
    // opaque origin, although its text comes from the site's page.
    server->Get("/", [&](const Request&, Response& response) {
        html(response, recordReplies +
                           "<iframe sandbox='allow-scripts allow-modals' srcdoc=\"<script>"
                           "parent.postMessage({frameDone:confirm('Pay now?')?'confirmed':"
                           "'refused'},'*');</script>\"></iframe>");
    });
    startReady();
    ASSERT_TRUE(waitForPage("framesDone.length==1")) << "the srcdoc frame did not run";
    EXPECT_EQ(*evaluate("framesDone[0]"), "refused");
    // The refusal must come without a dialog: an alert recorded here would mean that the frame's
    // question had been presented.
    EXPECT_TRUE(presenter.alerts().empty());
}

TEST_F(EngineTest, TheInAppBrowserSavesNoAttachmentIntoTheUsersFolders) {
    adw_init();
    std::random_device random;
    // A random name keeps a file from an earlier run, or one of the user's own, from being taken
    // for this download or removed by the cleanup.
    const std::string name = "evil-" + std::to_string(random()) + ".desktop";
    plainHttp->Get("/evil", [&](const Request&, Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        response.set_content("[Desktop Entry]\nExec=false\n", "application/x-desktop");
    });
    // Where the engine saves downloads nobody handles.
    std::vector<std::filesystem::path> places{g_get_home_dir()};
    // GLib returns null when no download folder is configured; the home folder is then the only
    // place searched.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        places.emplace_back(downloads);
    // Looks for the finished file and for the name with .wkdownload added, so a download that has
    // only begun counts as well. The error_code overload makes a folder that cannot be read count
    // as not holding the file instead of throwing.
    auto saved = [&] {
        for (const auto& place : places) {
            std::error_code error;
            if (std::filesystem::exists(place / name, error) ||
                std::filesystem::exists(place / (name + ".wkdownload"), error)) {
                return true;
            }
        }
        return false;
    };

    // No session is started here. Storing the parent in the fixture's window lets the destructor
    // destroy it.
    window = gtk_window_new();
    gtk_window_present(GTK_WINDOW(window));
    GtkWidget* browser =
        gtk::InAppBrowser::create(GTK_WINDOW(window), *Url::parse(plainHttp->url("/evil")));
    gtk_window_present(GTK_WINDOW(browser));
    // Without proof that the attachment was requested, finding no file would mean nothing.
    ASSERT_TRUE(waitFor([&] { return requestsFor(*plainHttp, "/evil") == 1; }));
    // The wait is expected to run out: a file that appears ends it early and fails the test, while
    // a passing run takes the full 3 s.
    EXPECT_FALSE(waitFor(saved, 3s));
    gtk_window_destroy(GTK_WINDOW(browser));
    // Removes whatever a failed check left in the user's folders; removing a name that does not
    // exist does nothing.
    for (const auto& place : places) {
        std::error_code error;
        std::filesystem::remove(place / name, error);
        std::filesystem::remove(place / (name + ".wkdownload"), error);
    }
}

}  // namespace
}  // namespace tavrin::test
