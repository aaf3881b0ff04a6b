// The app's session flow on the real engine, as a user drives it: tabs, the page bridge, links,
// downloads and a crashed web process. Outcomes are read from what pages report, what the servers
// were asked and what the app prints, never from its internals.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/AppFixture.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A location request as a page's own script sends it through the bridge object.
std::string locationMessage(int id) {
    return "JSON.stringify({version:1,type:'location',payload:{id:" + std::to_string(id) + "}})";
}

TEST_F(AppTest, AFourthLiveTabReleasesTheOldestWhichComesBackWithItsHistoryAndScroll) {
    setTabs({{"One", "house", "/"},
             {"Two", "cart", "/two"},
             {"Three", "person", "/three"},
             {"Four", "gear", "/four"}});
    // The home page sends the tab on to /deep the first time, so the tab has a history; /deep
    // scrolls itself down the first time. Every page reports its loads and settled scrolls.
    std::atomic<int> homeServed = 0, deepServed = 0;
    const std::string report =
        "<div style='height:5000px'>tall</div><script>"
        "beacon({event:'load',history:history.length,y:scrollY});var t;"
        "addEventListener('scroll',function(){clearTimeout(t);t=setTimeout(function(){"
        "beacon({event:'scroll',history:history.length,y:scrollY});},300);});</script>";
    server->Get("/", [&](const Request&, Response& response) {
        const int serial = ++homeServed;
        response.set_header("Cache-Control", "no-store");
        response.set_content(
            page(serial == 1 ? "<script>addEventListener('load',function(){"
                               "setTimeout(function(){location.href='/deep';},0);});</script>"
                             : "home",
                 serial),
            "text/html");
    });
    server->Get("/deep", [&](const Request&, Response& response) {
        const int serial = ++deepServed;
        response.set_header("Cache-Control", "no-store");
        response.set_content(
            page(report + (serial == 1 ? "<script>addEventListener('load',function(){"
                                         "scrollTo(0,1200);});</script>"
                                       : ""),
                 serial),
            "text/html");
    });
    for (const char* path : {"/two", "/three", "/four"}) {
        server->Get(path, [](const Request&, Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(page("<script>beacon({event:'load'});</script>"), "text/html");
        });
    }
    auto beaconOf = [](const std::string& path, const std::string& event, int serial) {
        return [=](const nlohmann::json& beacon) {
            return beacon.value("path", "") == path && beacon.value("event", "") == event &&
                   beacon.value("serial", 0) == serial;
        };
    };

    launch();
    const auto scrolled = waitForBeacon(beaconOf("/deep", "scroll", 1));
    ASSERT_TRUE(scrolled) << app->err();
    EXPECT_EQ(scrolled->value("y", 0), 1200);
    EXPECT_EQ(scrolled->value("history", 0), 2);

    auto tap = [&](const std::string& id) {
        const auto from = app->printed();
        app->send({{"command", "tap"}, {"tab", id}});
        return app->waitFor(
            [&](const nlohmann::json& line) {
                return isEvent(line, "tab-shown") && line.value("tab", "") == id;
            },
            30s, from);
    };
    // Three more tabs: the fourth live one releases the first.
    for (const char* id : {"Two/two", "Three/three", "Four/four"}) {
        const auto shown = tap(id);
        ASSERT_TRUE(shown) << id;
        EXPECT_GE(shown->value("frameMs", -1.0), 0.0);
        const std::string path = std::string(id).substr(std::string(id).find('/'));
        ASSERT_TRUE(waitForBeacon(beaconOf(path, "load", 0))) << path;
    }
    // Two is live: showing it loads nothing.
    ASSERT_TRUE(tap("Two/two"));
    // One comes back from its snapshot: its own page, not the tab's start page, with the history
    // before it and the scroll offset it had.
    ASSERT_TRUE(tap("One/"));
    const auto restored = waitForBeacon(beaconOf("/deep", "scroll", 2));
    ASSERT_TRUE(restored) << "the restored page was not scrolled back";
    EXPECT_EQ(restored->value("y", 0), 1200);
    EXPECT_GE(restored->value("history", 0), 2) << "the history was not restored";
    EXPECT_EQ(homeServed, 1);
    // Three is now the least recently shown live tab and was released for One: it loads again;
    // Four and Two stay live.
    ASSERT_TRUE(tap("Four/four"));
    ASSERT_TRUE(tap("Three/three"));
    ASSERT_TRUE(waitForBeacon([](const nlohmann::json& beacon) {
        return beacon.value("path", "") == "/three" && beacon.value("event", "") == "load" &&
               beacon.value("serial", -1) == 0;
    }));
    waitForReadyScreen(app->printed() - 1);
    EXPECT_EQ(requestsFor(*server, "/three"), 2u);
    EXPECT_EQ(requestsFor(*server, "/two"), 1u);
    EXPECT_EQ(requestsFor(*server, "/four"), 1u);
}

// The launch tab is left soon after its load, before its page has settled; coming back to it,
// and to any live tab, shows the page itself from the first frame, as the screen's pixels tell.
TEST_F(AppTest, ALiveTabSwitchedBackToShowsItsPageFromTheFirstFrame) {
    setTabs({{"One", "house", "/"}, {"Two", "cart", "/two"}});
    // Each page fills its area with stripes of its own colour.
    auto striped = [](const char* colour) {
        return [colour](const Request&, Response& response) {
            response.set_content(
                page(std::string("<style>html{min-height:100%;background:repeating-linear-"
                                 "gradient(45deg,") +
                     colour +
                     " 0 12px,#fff 12px 24px)}</style><h1>Tab</h1>"
                     "<script>addEventListener('load',function(){beacon({event:'load'});});"
                     "</script>"),
                "text/html");
        };
    };
    server->Get("/", striped("#1565c0"));
    server->Get("/two", striped("#c62828"));
    auto loaded = [](const std::string& path) {
        return [path](const nlohmann::json& beacon) {
            return beacon.value("path", "") == path && beacon.value("event", "") == "load";
        };
    };
    auto tap = [&](const std::string& id, const std::string& event) {
        const auto from = app->printed();
        app->send({{"command", "tap"}, {"tab", id}});
        return app->waitFor(
            [&](const nlohmann::json& line) {
                return isEvent(line, event) && line.value("tab", "") == id;
            },
            30s, from);
    };

    launch();
    ASSERT_TRUE(waitForBeacon(loaded("/"))) << app->err();
    // The launch's end is timed the same way: the page's pixels in place of the splash.
    const auto launched = app->waitFor(
        [](const nlohmann::json& line) { return isEvent(line, "launch-content-shown"); }, 30s, 0);
    ASSERT_TRUE(launched);
    ASSERT_TRUE((*launched)["contentMs"].is_number()) << launched->dump();
    EXPECT_GT(launched->value("endedMonotonicMs", 0.0), 0.0);
    ASSERT_TRUE(tap("Two/two", "tab-shown"));
    ASSERT_TRUE(waitForBeacon(loaded("/two")));
    for (const char* id : {"One/", "Two/two", "One/"}) {
        const auto shown = tap(id, "tab-content-shown");
        ASSERT_TRUE(shown) << id;
        ASSERT_TRUE((*shown)["contentMs"].is_number()) << id << " never showed its page";
        EXPECT_EQ(shown->value("framesWithout", -1), 0) << id << ": " << shown->dump();
    }
}

// A timed run that asks for no screen reads gets the frame and page timings of the launch and
// of a switch, and none of the lines that read the window's pixels back, which would come 50 ms
// after the page's report.
TEST_F(AppTest, WithoutScreenReadsSwitchesAreTimedWithoutReadingPixels) {
    setTabs({{"One", "house", "/"}, {"Two", "cart", "/two"}});
    for (const char* path : {"/", "/two"}) {
        server->Get(path, [](const Request&, Response& response) {
            response.set_content(page("<h1>Tab</h1>"), "text/html");
        });
    }
    extraArguments = {"--no-screen-reads"};
    launch();
    ASSERT_TRUE(app->waitFor(
        [](const nlohmann::json& line) { return isEvent(line, "launch-shown"); }, 30s, 0))
        << app->err();
    waitForReadyScreen();
    // Both tabs live and loaded: each switch then has a page that reports it drew.
    {
        const auto from = app->printed();
        app->send({{"command", "tap"}, {"tab", "Two/two"}});
        waitForReadyScreen(from);
    }
    for (const char* id : {"One/", "Two/two"}) {
        SCOPED_TRACE(id);
        auto of = [id](const char* event) {
            return [id, event](const nlohmann::json& line) {
                return isEvent(line, event) && line.value("tab", "") == id;
            };
        };
        const auto from = app->printed();
        app->send({{"command", "tap"}, {"tab", id}});
        EXPECT_TRUE(app->waitFor(of("tab-shown"), 30s, from));
        ASSERT_TRUE(app->waitFor(of("tab-page-shown"), 30s, from));
        EXPECT_FALSE(app->waitFor(of("tab-content-shown"), 1s, from));
    }
    for (const auto& line : app->lines())
        EXPECT_FALSE(isEvent(line, "launch-content-shown")) << line.dump();
}

TEST_F(AppTest, OnlyTheSitesTopFrameGetsThroughTheBridge) {
    ASSERT_TRUE(AppProcess::systemTrustAvailable(certificate.caFile))
        << "a private mount namespace is needed (run as root)";
    // Every frame tries both ways a page could reach the app and then reports that it tried.
    auto frame = [](const Request& request, Response& response) {
        const std::string id = request.get_param_value("id");
        response.set_content(
            page("<script>var m=" + locationMessage(std::stoi(id)) +
                 ";try{window.webkit.messageHandlers.TavrinWeb.postMessage(m);}catch(e){}"
                 "top.postMessage({tavrinBridge:'TavrinWeb',body:m},'*');"
                 "top.postMessage({frameDone:" +
                 id + "},'*');beacon({frame:" + id + "});</script>"),
            "text/html");
    };
    server->Get("/frame", frame);
    otherPort->Get("/frame", frame);
    // The top page asks once all frames have tried: its reply comes after anything theirs could
    // have caused.
    server->Get("/", [&](const Request&, Response& response) {
        response.set_content(
            page("<script>window.__tavrinLocationReply=function(id){beacon({reply:id});};"
                 "var done=0;addEventListener('message',function(e){"
                 "if(e.data&&e.data.frameDone&&++done==3)"
                 "TavrinNative.postMessage(" +
                 locationMessage(1) +
                 ");});</script>"
                 "<iframe src='" +
                 server->url("/frame?id=2", siteHost) +
                 "'></iframe>"
                 "<iframe src='" +
                 server->url("/frame?id=3", otherHost) +
                 "'></iframe>"
                 "<iframe src='" +
                 otherPort->url("/frame?id=4", siteHost) + "'></iframe>"),
            "text/html");
    });
    launch(/*trustEverywhere=*/true);
    ASSERT_TRUE(waitForBeacon([](const nlohmann::json& b) { return b.value("reply", 0) == 1; }))
        << app->err();
    std::set<int> replies, frames;
    for (const auto& beacon : beacons()) {
        if (beacon.contains("reply"))
            replies.insert(beacon["reply"].get<int>());
        if (beacon.contains("frame"))
            frames.insert(beacon["frame"].get<int>());
    }
    EXPECT_EQ(frames, (std::set<int>{2, 3, 4})) << "a frame did not load";
    EXPECT_EQ(replies, (std::set<int>{1}));
}

TEST_F(AppTest, AnOutsideLinkInTheTopFrameOpensTheInAppBrowserOneInAFrameStaysThere) {
    ASSERT_TRUE(AppProcess::systemTrustAvailable(certificate.caFile))
        << "a private mount namespace is needed (run as root)";
    const std::string fromTop = server->url("/outside?from=top", otherHost);
    const std::string fromFrame = server->url("/outside?from=frame", otherHost);
    // The outside page, once loaded in the frame, tells the top page, which then follows its own
    // outside link.
    server->Get("/outside", [](const Request&, Response& response) {
        response.set_content(page("<script>top.postMessage({outsideLoaded:true},'*');</script>"),
                             "text/html");
    });
    server->Get("/frame", [&](const Request&, Response& response) {
        response.set_content(page("<a id='out' href='" + fromFrame +
                                  "'>out</a><script>document.getElementById('out').click();"
                                  "</script>"),
                             "text/html");
    });
    server->Get("/", [&](const Request&, Response& response) {
        response.set_content(
            page("<a id='out' href='" + fromTop +
                 "'>out</a><iframe src='/frame'></iframe>"
                 "<script>addEventListener('message',function(e){if(e.data&&e.data.outsideLoaded)"
                 "document.getElementById('out').click();});</script>"),
            "text/html");
    });
    launch(/*trustEverywhere=*/true);
    const auto browser =
        app->waitFor([](const auto& line) { return isEvent(line, "browser"); }, 30s);
    ASSERT_TRUE(browser) << app->err();
    EXPECT_EQ(browser->value("url", ""), fromTop);
    EXPECT_EQ(requestsFor(*server, "/outside?from=frame"), 1u) << "the frame's link left the frame";
    // The app's page stays, with no error, and nothing else was opened.
    const auto from = app->printed();
    app->send({{"command", "describe"}});
    const auto screen = app->waitFor(isScreen, 10s, from);
    ASSERT_TRUE(screen);
    EXPECT_EQ(sessionOf(*screen).value("url", ""), site("/"));
    EXPECT_FALSE(sessionOf(*screen).contains("error"));
    for (const auto& line : app->lines()) {
        EXPECT_FALSE(isEvent(line, "external")) << line;
        if (isEvent(line, "browser")) {
            EXPECT_EQ(line.value("url", ""), fromTop);
        }
    }
}

class AppDownloadTest : public AppTest {
protected:
    // Waits for the share sheet of the next download and checks that it offers one file, in the
    // private download folder, under a safe name with the given content; the name after the UUID.
    std::string sharedDownload(const std::string& content, std::size_t from) {
        const auto share =
            app->waitFor([](const auto& line) { return isEvent(line, "share"); }, 30s, from);
        EXPECT_TRUE(share) << "no share sheet\n" << app->err();
        if (!share)
            return "";
        const std::filesystem::path file = share->value("file", "");
        EXPECT_EQ(file.parent_path(), downloadFolder());
        EXPECT_EQ(readFile(file), content);
        // Only this user can reach the folder: it lies in the profile's cache directory, which is
        // the user's alone.
        struct stat info {};
        EXPECT_EQ(stat(downloadFolder().parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "the download folder is reachable by others";
        EXPECT_EQ(info.st_uid, getuid());
        static const std::regex uuidName(
            "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-(.+)");
        std::smatch match;
        const auto name = file.filename().string();
        EXPECT_TRUE(std::regex_match(name, match, uuidName)) << name;
        return match.size() > 1 ? match[1].str() : name;
    }
};

TEST_F(AppDownloadTest, AnAttachmentLandsInTheDownloadFolderAndTheShareSheetOffersIt) {
    server->Get("/report", [](const Request&, Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"../../report.csv\"");
        response.set_content("a,b\n1,2\n", "text/csv");
    });
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(
            page("<script>addEventListener('load',function(){"
                 "setTimeout(function(){location.href='/report';},0);});</script>"),
            "text/html");
    });
    launch();
    EXPECT_EQ(sharedDownload("a,b\n1,2\n", 0), "report.csv");
    // The page stays, ready and not loading.
    const auto from = app->printed();
    app->send({{"command", "describe"}});
    const auto screen = app->waitFor(isScreen, 10s, from);
    ASSERT_TRUE(screen);
    EXPECT_EQ(sessionOf(*screen).value("url", ""), site("/"));
    EXPECT_TRUE(sessionOf(*screen).value("ready", false));
    EXPECT_FALSE(sessionOf(*screen).value("progressBar", true));
    EXPECT_FALSE(sessionOf(*screen).contains("error"));
}

// A page's own blob: (made by a script of the site) saved through a download link.
TEST_F(AppDownloadTest, ABlobDownloadLandsInTheDownloadFolder) {
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(
            page("<script>addEventListener('load',function(){var a=document.createElement('a');"
                 "a.href=URL.createObjectURL(new Blob(['hello blob'],{type:'text/plain'}));"
                 "a.download='../../blob.txt';document.body.appendChild(a);a.click();});"
                 "</script>"),
            "text/html");
    });
    launch();
    EXPECT_EQ(sharedDownload("hello blob", 0), "blob.txt");
}

// An environment variable for the app started while it exists; the old value comes back after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name))
            before_ = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (before_)
            setenv(name_, before_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> before_;
};

TEST_F(AppDownloadTest, SaveKeepsACopyUnderThePlainNameBesideWhatIsAlreadyThere) {
    const auto downloads = temp / "My Downloads";
    std::filesystem::create_directories(downloads);
    ScopedVariable folder("XDG_DOWNLOAD_DIR", downloads.string());
    std::ofstream(downloads / "report.csv") << "older";
    // A link planted under the next free name must neither be followed nor replaced.
    std::filesystem::create_symlink(temp / "planted.csv", downloads / "report (1).csv");
    server->Get("/report", [](const Request&, Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
        response.set_content("a,b\n1,2\n", "text/csv");
    });
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(
            page("<script>addEventListener('load',function(){"
                 "setTimeout(function(){location.href='/report';},0);});</script>"),
            "text/html");
    });
    launch();
    ASSERT_EQ(sharedDownload("a,b\n1,2\n", 0), "report.csv");

    const auto from = app->printed();
    app->send({{"command", "respond"}, {"label", "Save"}});
    const auto saved =
        app->waitFor([](const auto& line) { return isEvent(line, "saved"); }, 30s, from);
    ASSERT_TRUE(saved) << app->err();
    EXPECT_EQ(saved->value("file", ""), (downloads / "report (2).csv").string()) << *saved;
    EXPECT_EQ(readFile(downloads / "report (2).csv"), "a,b\n1,2\n");
    EXPECT_EQ(readFile(downloads / "report.csv"), "older");
    EXPECT_FALSE(std::filesystem::exists(temp / "planted.csv"));
    const auto toast =
        app->waitFor([](const auto& line) { return isEvent(line, "toast"); }, 10s, from);
    ASSERT_TRUE(toast);
    EXPECT_NE(toast->value("text", "").find("report (2).csv"), std::string::npos) << *toast;
}

TEST_F(AppDownloadTest, ASlowDownloadShowsItsProgressAndCancelLeavesNoFileAndNoError) {
    TestServer* site = server.get();
    server->Get("/big", [site](const Request&, Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"big.bin\"");
        response.set_content_provider(
            1024 * 1024, "application/octet-stream",
            [site](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string start(64 * 1024, 'x');
                    return sink.write(start.data(), start.size());
                }
                site->waitForStop(60s);  // the rest never comes
                return false;
            });
    });
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(page("<script>addEventListener('load',function(){"
                                  "setTimeout(function(){location.href='/big';},0);});</script>"),
                             "text/html");
    });
    launch();
    const auto shown =
        app->waitFor([](const auto& line) { return isEvent(line, "download"); }, 30s);
    ASSERT_TRUE(shown) << app->err();
    EXPECT_EQ(shown->value("name", ""), "big.bin");

    auto from = app->printed();
    app->send({{"command", "cancel-downloads"}});
    const auto reply = app->waitFor(
        [](const auto& line) {
            return isEvent(line, "reply") && line.value("command", "") == "cancel-downloads";
        },
        10s, from);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->value("ok", false));
    // The partial file goes with the download.
    auto leftovers = [this] {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(downloadFolder(), error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++count;
        return count;
    };
    for (int waited = 0; leftovers() > 0 && waited < 600; ++waited)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(leftovers(), 0u);

    from = app->printed();
    app->send({{"command", "describe"}});
    const auto screen = app->waitFor(isScreen, 10s, from);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(sessionOf(*screen).contains("error")) << *screen;
    for (const auto& line : app->lines())
        EXPECT_FALSE(isEvent(line, "share")) << line;
}

TEST_F(AppTest, AKilledWebProcessShowsTheErrorAndRetryRestoresThePage) {
    std::atomic<int> served = 0;
    server->Get("/", [&](const Request&, Response& response) {
        const int serial = ++served;
        response.set_content(page("<script>beacon({event:'load'});</script>", serial), "text/html");
    });
    launch();
    waitForReadyScreen();
    ASSERT_TRUE(waitForBeacon([](const auto& b) { return b.value("serial", 0) == 1; }));

    auto from = app->printed();
    app->send({{"command", "terminate-web-process"}});
    const auto failed = app->waitFor(
        [](const nlohmann::json& line) { return sessionOf(line).contains("error"); }, 30s, from);
    ASSERT_TRUE(failed) << app->err();
    const auto& error = sessionOf(*failed)["error"];
    EXPECT_EQ(error.value("text", ""), "The app content was closed. Tap Retry to restore it.")
        << error;
    EXPECT_EQ(served, 1) << "the page was reloaded before Retry";

    from = app->printed();
    app->send({{"command", "retry"}});
    waitForReadyScreen(from);
    ASSERT_TRUE(waitForBeacon([](const auto& b) { return b.value("serial", 0) == 2; }))
        << "the page did not load again";
}

}  // namespace
}  // namespace tavrin::test
