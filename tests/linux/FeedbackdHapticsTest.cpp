/*
 * Drives the session screen's tab bar against a mocked feedbackd on the private session bus and
 * checks which events arrive there. A tap goes from SessionScreen through FeedbackdHaptics to the
 * mock, whose record of events is read back with a method call. The tests poll that record while
 * the loop runs, and also check that the tap selected its tab in the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ports/linux/FeedbackdHaptics.h"
#include "ports/sim/SimPlatform.h"
#include "src/views/SessionScreen.h"
#include "tests/linux/DBusTestBed.h"

namespace tavrin {

using namespace tavrin::linux;
using namespace tavrin::sim;

namespace {

using test::MockService;
using test::waitFor;

constexpr const char* appId = "org.example.Shop";

// Tab taps of the session screen on feedbackd.
class FeedbackdHapticsTest : public testing::Test {
protected:
    FeedbackdHapticsTest() {
        config.features.showBottomNav = true;
        config.features.navigationTabs = {{"Home", "house", "/"}, {"Shop", "bag", "/shop"}};
        store->update(config);
    }

    std::vector<std::pair<std::string, std::string>> triggered(MockService& feedbackd) {
        std::vector<std::pair<std::string, std::string>> seen;
        auto reply = feedbackd.call("Triggered", nullptr, "(a(ss))");
        // An empty list reads as "nothing yet" to the polling callers; MockService::call has
        // already failed the test.
        if (!reply)
            return seen;
        GVariantIter* iter = nullptr;
        const gchar *app = nullptr, *event = nullptr;
        g_variant_get(reply.get(), "(a(ss))", &iter);
        // The & in the format borrows the strings from the reply, so they need no g_free but must
        // be copied while the reply is alive.
        while (g_variant_iter_loop(iter, "(&s&s)", &app, &event))
            seen.emplace_back(app, event);
        g_variant_iter_free(iter);
        return seen;
    }

    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    AppConfig config{"https://shop.example.com"};
    std::shared_ptr<ShellStore> store =
        ShellStore::create(platform.loop, platform.defaults, platform.sessionFactory(*push));
    // Declared before haptics, which is built from its raw pointer: members are destroyed in
    // reverse order, so the connection goes last.
    GObjectPtr<GDBusConnection> bus = test::connect(G_BUS_TYPE_SESSION);
    FeedbackdHaptics haptics{bus.get(), appId};
};

TEST_F(FeedbackdHapticsTest, EveryTabTapIsAButtonPress) {
    MockService feedbackd("feedbackd", G_BUS_TYPE_SESSION);
    SessionScreen screen(*store->active, store, config, haptics, platform.defaults, [] {});

    screen.tap(config.features.navigationTabs[1]);
    // The tab is already selected by now, yet this tap must count too: two taps, two events.
    screen.tap(config.features.navigationTabs[1]);

    ASSERT_TRUE(waitFor([&] { return triggered(feedbackd).size() == 2; }));
    EXPECT_EQ(triggered(feedbackd)[0],
              std::make_pair(std::string(appId), std::string("button-pressed")));
    EXPECT_EQ(*store->selected, "/shop");
}

TEST_F(FeedbackdHapticsTest, WithoutFeedbackdTapsStillWorkAndALaterOneIsUsed) {
    SessionScreen screen(*store->active, store, config, haptics, platform.defaults, [] {});
    screen.tap(config.features.navigationTabs[1]);
    EXPECT_EQ(*store->selected, "/shop");
    // The condition never holds, so this just runs the loop for 100 ms with no feedbackd on the
    // bus.
    waitFor([] { return false; }, std::chrono::milliseconds(100));

    MockService feedbackd("feedbackd", G_BUS_TYPE_SESSION);
    screen.tap(config.features.navigationTabs[0]);
    // A count of exactly 1 also shows that the tap made before the service existed was not kept
    // and delivered late.
    ASSERT_TRUE(waitFor([&] { return triggered(feedbackd).size() == 1; }));
    EXPECT_EQ(*store->selected, "/");
}

}  // namespace
}  // namespace tavrin
