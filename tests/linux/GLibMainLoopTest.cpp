/*
 * Checks the main loop built on a GLib context: which context it attaches to, the order of posted
 * tasks and timers, cancelling, waking from another thread, and time. The fixture makes a fresh
 * context the thread default and builds the loop on it. Tests then turn the context either through
 * the loop's runUntil or directly with g_main_context_iteration, where they need to see a single
 * step. Two timer rules are checked by shared helper functions that take the loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ports/linux/GLibMainLoop.h"
#include "tests/support/RealTimeLoopContract.h"

namespace tavrin {

using namespace tavrin::linux;

namespace {

using namespace std::chrono_literals;

// Each test runs on its own context, pushed as the thread default, so nothing leaks between tests.
class GLibMainLoopTest : public testing::Test {
protected:
    GLibMainLoopTest() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        loop_ = std::make_unique<GLibMainLoop>();
    }
    // The loop goes first, while its context is still alive and still the thread default. The pop
    // has to match the push in the constructor, and the unref drops the reference from
    // g_main_context_new.
    ~GLibMainLoopTest() override {
        loop_.reset();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    GMainContext* context_;
    std::unique_ptr<GLibMainLoop> loop_;
};

TEST_F(GLibMainLoopTest, AttachesToTheThreadDefaultContextUnlessGivenOne) {
    EXPECT_EQ(loop_->context(), context_);
    GMainContext* other = g_main_context_new();
    {
        GLibMainLoop onOther(other);
        EXPECT_EQ(onOther.context(), other);
        bool ran = false;
        onOther.post([&] { ran = true; });
        // Turns the fixture's context once without blocking. A task wrongly attached to the thread
        // default would run here and set ran.
        g_main_context_iteration(context_, FALSE);
        EXPECT_FALSE(ran) << "a task must run only on its loop's context";
        EXPECT_TRUE(onOther.runUntil([&] { return ran; }, 10s));
    }
    g_main_context_unref(other);
}

TEST_F(GLibMainLoopTest, PostedTasksRunOnTheContextThreadInOrderNeverInline) {
    auto& loop = *loop_;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        // Posted while task 1 runs, when 2 is already queued, so it lands behind it and the order
        // is 1, 2, 3.
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());

    std::thread::id ranOn;
    std::atomic<bool> done = false;
    std::thread poster([&] {
        loop.post([&] {
            ranOn = std::this_thread::get_id();
            done = true;
        });
    });
    // Waits for both conditions because the other thread's post may land anywhere among the three
    // tasks. ranOn needs no lock: the task writes it on the thread that reads it below.
    EXPECT_TRUE(loop.runUntil([&] { return done && order.size() == 3; }, 10s));
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(GLibMainLoopTest, APostFromAnotherThreadWakesAContextBlockedInPoll) {
    std::atomic<bool> ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);  // let the main thread block first
        loop_->post([&] { ran = true; });
    });
    // A blocking iteration with nothing else attached returns only because the post woke it.
    while (!ran)
        g_main_context_iteration(context_, TRUE);
    poster.join();
    EXPECT_TRUE(ran);
}

TEST_F(GLibMainLoopTest, TimersRunNoEarlierThanDueInDueOrderAndEqualDelaysInSchedulingOrder) {
    test::expectTimersRunNoEarlierThanDueInDueOrder(*loop_);
}

TEST_F(GLibMainLoopTest, TimersThatBecameDueTogetherStillRunInDueOrder) {
    auto& loop = *loop_;
    std::vector<int> order;
    // The later timer is scheduled first on purpose: running overdue timers in scheduling order
    // would give 2, 1.
    auto later = loop.schedule(2ms, [&] { order.push_back(2); });
    auto sooner = loop.schedule(1ms, [&] { order.push_back(1); });
    std::this_thread::sleep_for(5ms);  // both are overdue before the context looks at them
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 2; }, 10s));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(GLibMainLoopTest, CancelledAndDestroyedTimersNeverRun) {
    test::expectCancelledAndDestroyedTimersNeverRun(*loop_);
}

TEST_F(GLibMainLoopTest, ACancelledLongTimerNoLongerHoldsTheContext) {
    auto timer = loop_->schedule(1h, [] { FAIL() << "cancelled timer ran"; });
    timer.cancel();
    // With the timer gone the loop's source has nothing to wait for: a non-blocking iteration
    // finds nothing to dispatch, and the poll timeout it asks for is unbounded.
    g_main_context_iteration(context_, FALSE);
    gint priority = 0;
    // Prepare and query may be called only by the thread that owns the context, so it is acquired
    // around them.
    g_main_context_acquire(context_);
    g_main_context_prepare(context_, &priority);
    GPollFD fds[8];
    gint timeout = 0;
    g_main_context_query(context_, G_MAXINT, &timeout, fds, 8);
    g_main_context_release(context_);
    // -1 means poll may wait forever. A leftover one-hour timer would instead ask for a finite
    // timeout of up to 3,600,000 ms.
    EXPECT_EQ(timeout, -1);
}

TEST_F(GLibMainLoopTest, TimersScheduledFromTasksRunAndTasksPostedFromTimersRun) {
    auto& loop = *loop_;
    // The handle lives outside the task because destroying a handle cancels its timer; one local
    // to the task would die before the timer is due.
    TimerHandle inner;
    bool timerRan = false;
    bool postedRan = false;
    loop.post([&] {
        inner = loop.schedule(1ms, [&] {
            timerRan = true;
            loop.post([&] { postedRan = true; });
        });
    });
    EXPECT_TRUE(loop.runUntil([&] { return postedRan; }, 10s));
    EXPECT_TRUE(timerRan);
}

TEST_F(GLibMainLoopTest, RunUntilGivesUpAtItsLimitAndTimersDueLaterStayPending) {
    auto& loop = *loop_;
    // Even with a limit of zero the condition is looked at, so one that already holds gives true.
    EXPECT_TRUE(loop.runUntil([] { return true; }, 0ms));

    const auto start = loop.now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));
    EXPECT_GE(loop.now() - start, 30ms);

    bool late = false;
    // The handle is kept so that the timer stays scheduled; giving up after 10 ms must neither run
    // nor drop it.
    auto lateTimer = loop.schedule(1h, [&] { late = true; });
    EXPECT_FALSE(loop.runUntil([&] { return late; }, 10ms));
    EXPECT_TRUE(lateTimer.pending());
}

TEST_F(GLibMainLoopTest, DestroyingTheLoopDropsItsQueuedWork) {
    bool ran = false;
    loop_->post([&] { ran = true; });
    // Due at once, so both the task and the timer are ready to run when the loop is destroyed. The
    // handle outlives the loop.
    auto timer = loop_->schedule(0ms, [&] { ran = true; });
    loop_.reset();
    // Turns the surviving context until it has nothing left to dispatch; work still attached to it
    // would set ran.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

TEST_F(GLibMainLoopTest, NowIsMonotonicAndSystemNowIsWallClock) {
    const auto a = loop_->now();
    const auto b = loop_->now();
    // Equal values are allowed, as two readings can fall on the same clock tick.
    EXPECT_LE(a, b);
    const auto wall = std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(loop_->systemNow() - wall), 5s);
}

}  // namespace
}  // namespace tavrin
