// When a scripted run's launch ends, decided from the app's published state on the simulated
// device and virtual time.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ports/gtk/app/LaunchWatch.h"
#include "tests/unit/AppFixture.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

using namespace std::chrono_literals;

// Each case launches the app, starts the watch, reports the window as shown and then drives the
// page, the backend or the virtual clock, checking between steps whether an outcome has arrived.
// The order of those steps is what the cases vary: the page may be ready before the window is
// shown, or a refresh may end before the watch starts.
class LaunchWatchTest : public test::AppFixture {
protected:
    // The limit case expects this number spelled out in its error text, so the two change
    // together.
    static constexpr std::chrono::seconds limit{25};

    // Outcomes are appended, not overwritten, so a second report stays visible to the checks.
    void watch() {
        watch_ = LaunchWatch::start(
            *app, platform.loop, limit,
            [this](const LaunchWatch::Outcome& outcome) { outcomes.push_back(outcome); });
    }
    // Needs watch() first, as watch_ is null until then. Running the loop until idle lets work
    // queued by the call finish before the caller looks at the outcome.
    void windowShown() {
        watch_->windowShown();
        platform.loop.runUntilIdle();
    }
    // The one outcome reported so far, if any.
    std::optional<LaunchWatch::Outcome> outcome() const {
        // A repeated report fails the case here, even though only the first outcome is returned.
        EXPECT_LE(outcomes.size(), 1u);
        if (outcomes.empty())
            return std::nullopt;
        return outcomes.front();
    }

    // Declared before watch_ and so destroyed after it: the callback writes here through this.
    std::vector<LaunchWatch::Outcome> outcomes;
    std::shared_ptr<LaunchWatch> watch_;
};

TEST_F(LaunchWatchTest, AReadyFirstPageEndsTheLaunchOnceTheWindowIsShown) {
    launch();
    watch();
    pageLoads("https://shop.example.com/");
    EXPECT_FALSE(outcome()) << "the window is not shown yet";
    windowShown();
    ASSERT_TRUE(outcome());
    EXPECT_TRUE(outcome()->ready);
    EXPECT_TRUE(watch_->hasEnded());

    // Later changes report nothing more.
    root().store()->retry();
    // Passes the moment the time limit would have struck, which must not add a second outcome.
    platform.loop.advance(limit);
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(LaunchWatchTest, AFailingFirstPageEndsTheLaunchWithItsError) {
    launch();
    watch();
    windowShown();
    EXPECT_FALSE(outcome());
    page().startProvisionalNavigation();
    page().failProvisionalNavigation({WebError::urlLoadingDomain, -1004, "connection refused"});
    platform.loop.runUntilIdle();
    ASSERT_TRUE(outcome());
    EXPECT_FALSE(outcome()->ready);
    // Compared with the error the active store publishes, not with a literal, so the watch has to
    // pass on that same text.
    EXPECT_EQ(outcome()->error, *(*store().active)->error.get());
}

TEST_F(LaunchWatchTest, AtTheLimitTheLaunchEndsUnready) {
    launch();
    watch();
    windowShown();
    // Nothing may be reported at 24 s; the next second reaches 25 s exactly, and that is enough.
    platform.loop.advance(limit - 1s);
    EXPECT_FALSE(outcome());
    platform.loop.advance(1s);
    ASSERT_TRUE(outcome());
    EXPECT_FALSE(outcome()->ready);
    EXPECT_EQ(outcome()->error, "the first page did not become ready within 25 seconds");
}

TEST_F(LaunchWatchTest, TheLockEndsTheLaunchOnceTheLaunchIsFinished) {
    auto config = *AppConfig::decode(shopConfig);
    config.features.enableBiometrics = true;
    // The changed configuration has to be in the bundle before launch() for the app to start
    // locked.
    platform.bundle.setResource("bundled-config", "json", *config.encode());
    platform.auth.setBiometryType(BiometryType::faceID);
    launch();
    watch();
    windowShown();
    // These two assertions establish the premise, a locked screen with the launch finished. The
    // outcome is then due without any virtual time being advanced.
    ASSERT_EQ(screen().main, ContentView::MainLayer::lock);
    ASSERT_TRUE(*store().launchFinished);
    ASSERT_TRUE(outcome());
    EXPECT_FALSE(outcome()->ready);
    EXPECT_EQ(outcome()->error, "the app is locked");
}

// Without a usable site the notice ends the launch, but only once no refresh that could bring
// one is in flight and the notice has held for a moment.
TEST_F(LaunchWatchTest, TheNoticeEndsTheLaunchOnlyWithNoRefreshInFlight) {
    platform.bundle.setResource("bundled-config", "json",
                                R"({"targetUrl":"http://shop.example.com"})");
    launch();
    ASSERT_EQ(screen().main, ContentView::MainLayer::notSetUp);
    ASSERT_TRUE(app->api().fetching());
    watch();
    windowShown();
    platform.loop.advance(1s);
    EXPECT_FALSE(outcome()) << "a refresh is in flight";

    // The failed answer ends the refresh but brings no site, so the notice stays and only its
    // settling time is left to wait for.
    backendAnswers(500, "");
    EXPECT_FALSE(outcome()) << "the notice has not held yet";
    platform.loop.advance(LaunchWatch::settleDelay);
    ASSERT_TRUE(outcome());
    EXPECT_FALSE(outcome()->ready);
    EXPECT_EQ(outcome()->error, ContentView::notSetUpMessage);
}

TEST_F(LaunchWatchTest, ARefreshThatBringsASiteEndsTheLaunchWithItsPage) {
    platform.bundle.setResource("bundled-config", "json",
                                R"({"targetUrl":"http://shop.example.com"})");
    launch();
    watch();
    windowShown();
    backendAnswers(200, shopConfig);
    // Four settling times would be ample for the notice to end the launch, had the new site not
    // replaced it.
    platform.loop.advance(LaunchWatch::settleDelay * 4);
    EXPECT_FALSE(outcome()) << "the site's page is loading";
    ASSERT_EQ(screen().main, ContentView::MainLayer::session);
    pageLoads("https://shop.example.com/");
    ASSERT_TRUE(outcome());
    EXPECT_TRUE(outcome()->ready);
}

// A refresh that starts while the notice holds keeps the launch going until it ends.
TEST_F(LaunchWatchTest, ARefreshStartedWhileTheNoticeHoldsIsWaitedFor) {
    platform.bundle.setResource("bundled-config", "json",
                                R"({"targetUrl":"http://shop.example.com"})");
    launch();
    // Answered before the watch starts, so the notice is already up with no refresh in flight.
    backendAnswers(500, "");
    watch();
    windowShown();
    // No virtual time is advanced between showing the window and this retry, so the new refresh
    // begins before the notice has held long enough.
    root().retry();
    ASSERT_TRUE(*app->api().refreshing);
    platform.loop.advance(LaunchWatch::settleDelay * 4);
    EXPECT_FALSE(outcome());
    backendAnswers(200, shopConfig);
    pageLoads("https://shop.example.com/");
    ASSERT_TRUE(outcome());
    EXPECT_TRUE(outcome()->ready);
}

}  // namespace
}  // namespace tavrin::gtk
