/*
 * Checks Published, a value that calls its observers on assignment, and SubscriptionGroup, which
 * moves a set of observations from one object to another. A Subscription holds an observation for
 * as long as it lives, so the tests steer notification by scoping, resetting and replacing
 * subscriptions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/Published.h"

namespace tavrin {
namespace {

// The initial "a" is missing from the result because subscribing does not call the observer.
// Assignment and set notify alike.
TEST(Published, NotifiesEveryAssignmentEvenOfAnEqualValue) {
    Published<std::string> value("a");
    std::vector<std::string> seen;
    auto subscription = value.subscribe([&](const std::string& v) { seen.push_back(v); });
    value = "b";
    value = "b";
    value.set("c");
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "b", "c"}));
    EXPECT_EQ(*value, "c");
}

TEST(Published, StopsNotifyingWhenTheSubscriptionIsDestroyedOrReset) {
    Published<int> value;
    int calls = 0;
    {
        auto subscription = value.subscribe([&](int) { ++calls; });
        value = 1;
    }
    value = 2;
    auto kept = value.subscribe([&](int) { ++calls; });
    kept.reset();
    value = 3;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value.observerCount(), 0u);
}

// In the first round, first drops itself and second, so second is skipped although it was
// registered when the round began, and third still runs.
TEST(Published, ObserversMayUnsubscribeThemselvesAndOthersWhileNotified) {
    Published<int> value;
    std::vector<std::string> calls;
    Subscription first, second, third;
    first = value.subscribe([&](int) {
        calls.push_back("first");
        first.reset();   // itself
        second.reset();  // one not yet called in this round
    });
    second = value.subscribe([&](int) { calls.push_back("second"); });
    third = value.subscribe([&](int) {
        calls.push_back("third");
        // Subscribing during a notification takes effect from the next assignment on.
        static Subscription late;
        // The subscription has to outlive this callback, or the observer would be gone before the
        // next assignment.
        late = value.subscribe([&](int) { calls.push_back("late"); });
    });
    value = 1;
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    calls.clear();
    // Without this, third would run again in the next round.
    third.reset();
    value = 2;
    EXPECT_EQ(calls, (std::vector<std::string>{"late"}));
}

// The value goes first here, so reset must cope with an observer list that no longer exists.
TEST(Published, SubscriptionOutlivingTheValueIsHarmless) {
    Subscription subscription;
    {
        Published<int> value;
        subscription = value.subscribe([](int) {});
    }
    subscription.reset();
    SUCCEED();
}

// Two values of one screen, as a session's are observed while it is the shown one.
struct Screen {
    Published<int> loading;
    Published<std::string> title;
};

TEST(SubscriptionGroup, RetargetMovesEveryObservationAndTheOldTargetNoLongerCalls) {
    Screen first, second;
    std::vector<std::string> seen;
    SubscriptionGroup<Screen> group;
    // Declared before there is a target, this observation starts with the first retarget.
    group.observe([&](const auto&) { seen.push_back("changed"); }, &Screen::loading);
    group.retarget(&first);
    // Declared after the group has a target: observes that target at once.
    group.add([&](Screen& screen) {
        return screen.title.subscribe([&](const std::string& title) { seen.push_back(title); });
    });
    first.loading = 1;
    first.title = "first";
    EXPECT_EQ(seen, (std::vector<std::string>{"changed", "first"}));

    group.retarget(&second);
    group.retarget(&second);  // once on each value, also when told the same target again
    first.loading = 2;
    first.title = "gone";
    second.loading = 1;
    second.title = "second";
    EXPECT_EQ(seen, (std::vector<std::string>{"changed", "first", "changed", "second"}));
    // The sum of 0 shows that both observations left the old screen. The 2 on the new one shows
    // that the repeated retarget did not subscribe twice.
    EXPECT_EQ(first.loading.observerCount() + first.title.observerCount(), 0u);
    EXPECT_EQ(second.loading.observerCount() + second.title.observerCount(), 2u);

    // A null target ends the observations, so the assignment below adds nothing to the four
    // entries.
    group.retarget(nullptr);
    second.loading = 2;
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(second.loading.observerCount() + second.title.observerCount(), 0u);
}

}  // namespace
}  // namespace tavrin
