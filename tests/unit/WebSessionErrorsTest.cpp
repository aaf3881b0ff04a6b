// How a session's error comes and goes: every failure ends the pull-to-refresh spinner, and
// readiness or a navigation inside the site clears the error shown.
#include <gmock/gmock.h>

#include <functional>

#include "tests/unit/WebSessionFixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Runs the same list of failures through different situations. Each entry acts on the test's
// current view and loop, so a test must make a session and start a navigation before calling
// happen.
class WebSessionErrorsTest : public test::WebSessionFixture {
protected:
    struct Failure {
        const char* name;
        // Takes the test as an argument because the list is built in a static function, without
        // access to the fixture's members.
        std::function<void(WebSessionErrorsTest&)> happen;
        const char* message;
    };

    // A kind of failure added here is picked up both by the spinner test and by the test that
    // navigation clears the error.
    static std::vector<Failure> failures() {
        return {
            {"provisional failure",
             [](auto& t) {
                 t.view().failProvisionalNavigation({"NSURLErrorDomain", -1009, "offline"});
             },
             WebSession::loadFailedMessage},
            {"failure after commit",
             [](auto& t) {
                 t.view().failNavigation({"NSURLErrorDomain", -1005, "lost"});
             },
             WebSession::loadFailedMessage},
            {"web content process ended", [](auto& t) { t.view().crash(); },
             WebSession::processEndedMessage},
            {"error status",
             [](auto& t) {
                 t.view().navigationResponse(
                     {true, 502, Url::parse("https://shop.example.com/"), true});
             },
             WebSession::httpErrorMessage},
            {"deadline", [](auto& t) { t.loop.advance(15s); }, WebSession::slowMessage},
            {"download failure",
             [](auto& t) {
                 // The destination is chosen before the failure, so this is a download the session
                 // already has a file for.
                 auto download = t.view().startDownload();
                 download->decideDestination("report.pdf");
                 download->fail();
             },
             WebSession::downloadFailedMessage},
        };
    }
};

TEST_F(WebSessionErrorsTest, EveryFailureEndsThePullToRefreshSpinner) {
    for (const auto& [name, happen, message] : failures()) {
        // A new session per failure keeps an earlier error from satisfying the check, and lets the
        // reload count start from zero.
        make();
        becomeReady();
        view().pullToRefresh();
        // Without these two checks the test could pass with a spinner that never started.
        ASSERT_TRUE(view().refreshing) << name;
        ASSERT_EQ(view().reloads, 1) << name;
        view().startProvisionalNavigation();  // the reload starts
        happen(*this);
        EXPECT_EQ(session->error.get(), message) << name;
        EXPECT_FALSE(*session->loading) << name;
        EXPECT_FALSE(view().refreshing) << name;
    }
}

TEST_F(WebSessionErrorsTest, ReadinessClearsTheErrorShown) {
    struct Case {
        const char* name;
        bool readyFirst;
    };
    // Readiness and the end of the load can come in either order, and both orders must leave the
    // same state.
    for (const auto& [name, readyFirst] : {Case{"ready, then the navigation ends", true},
                                           Case{"the navigation ends, then ready", false}}) {
        make();
        view().startProvisionalNavigation();
        loop.advance(15s);  // the page is slow
        // The error must really be shown first, or its absence at the end would prove nothing.
        ASSERT_EQ(session->error.get(), WebSession::slowMessage) << name;
        view().commit(*Url::parse("https://shop.example.com/"));
        if (readyFirst)
            send("ready");  // the committed page says it is ready before its load ends
        view().finishNavigation();
        if (!readyFirst)
            send("ready");
        EXPECT_TRUE(*session->ready) << name;
        EXPECT_FALSE(session->error->has_value()) << name;
        EXPECT_FALSE(*session->loading) << name;
    }
}

TEST_F(WebSessionErrorsTest, NavigatingInsideTheSiteClearsTheErrorAtOnce) {
    struct Case {
        const char* name;
        const char* address;
        bool pageTakesOver;
    };
    for (const auto& [name, address, pageTakesOver] : {
             Case{"a path", "/orders/7", false},
             Case{"an absolute address", "https://shop.example.com/orders/7", false},
             Case{"a navigation the page takes over", "/orders/7", true},
         }) {
        for (const auto& failure : failures()) {
            make();
            becomeReady();
            // Stands in for the page's answer to a script: true means the page handles the
            // navigation itself, false leaves it to the session.
            view().scriptResponder = [pageTakesOver](const std::string&) {
                return ScriptResult{nlohmann::json(pageTakesOver), {}};
            };
            view().startProvisionalNavigation();
            failure.happen(*this);
            // Stops here if the failure left no error, since the check after navigate would then
            // pass for the wrong reason.
            ASSERT_TRUE(session->error->has_value()) << name << ", " << failure.name;
            session->navigate(address);
            // Checked before the loop runs, so the error must go during navigate itself and not
            // wait for the page's answer.
            EXPECT_FALSE(session->error->has_value()) << name << ", " << failure.name;
            loop.runUntilIdle();
            // One load is on record before navigate. A navigation the page takes over adds none,
            // so the count stays 1; otherwise the session loads the address and it becomes 2.
            EXPECT_EQ(view().loads.size(), pageTakesOver ? 1u : 2u) << name;
        }
    }
}

}  // namespace
}  // namespace tavrin
