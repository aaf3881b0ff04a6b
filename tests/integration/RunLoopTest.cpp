/*
 * Checks how the run loop orders and ends its work. Tasks and timers run inside run or runUntil,
 * on the thread that called them; quit ends either one and leaves later tasks queued for the next
 * call. Each test builds its own loop, and the two timer contracts are shared functions that take
 * it as their argument. The 10 s limits are reached only when something fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ports/posix/RunLoop.h"
#include "tests/support/RealTimeLoopContract.h"

namespace tavrin {

using namespace tavrin::posix;

namespace {

using namespace std::chrono_literals;

TEST(RunLoop, PostedTasksRunOnTheLoopThreadInOrderNeverInline) {
    RunLoop loop;
    std::vector<int> order;
    // Task 1 posts 3 while 2 is already queued, so 3 goes to the back and the order is 1, 2, 3.
    loop.post([&] {
        order.push_back(1);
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
    EXPECT_TRUE(loop.runUntil([&] { return done && order.size() == 3; }, 10s));
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, TimersRunNoEarlierThanDueInDueOrderAndEqualDelaysInSchedulingOrder) {
    RunLoop loop;
    test::expectTimersRunNoEarlierThanDueInDueOrder(loop);
}

TEST(RunLoop, CancelledAndDestroyedTimersNeverRun) {
    RunLoop loop;
    test::expectCancelledAndDestroyedTimersNeverRun(loop);
}

TEST(RunLoop, TimersScheduledFromTasksRun) {
    RunLoop loop;
    // Declared outside the task because a destroyed handle cancels its timer; a local one would
    // end with the task.
    TimerHandle inner;
    bool ran = false;
    loop.post([&] { inner = loop.schedule(1ms, [&] { ran = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return ran; }, 10s));
}

TEST(RunLoop, QuitEndsRunFromATaskOrAnotherThreadAndRunCanStartAgain) {
    RunLoop loop;
    int ranAfterQuit = 0;
    loop.post([&] {
        loop.quit();
        loop.post([&] { ++ranAfterQuit; });
    });
    loop.run();
    EXPECT_EQ(ranAfterQuit, 0);

    // The task posted before quitting is still queued and runs on the next run.
    std::atomic<bool> started = false;
    std::thread quitter;
    loop.post([&] {
        started = true;
        quitter = std::thread([&] { loop.quit(); });
    });
    loop.run();
    // A task on this thread assigned quitter, so it is joinable once run has returned.
    quitter.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(ranAfterQuit, 1);
}

TEST(RunLoop, RunUntilGivesUpAtItsLimitAndReportsDoneOtherwise) {
    RunLoop loop;
    // Even with a limit of zero the predicate is asked before the loop gives up.
    EXPECT_TRUE(loop.runUntil([] { return true; }, 0ms));

    const auto start = loop.now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));
    EXPECT_GE(loop.now() - start, 30ms);

    bool done = false;
    auto timer = loop.schedule(5ms, [&] { done = true; });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 10s));

    // A timer due after the limit does not run, and stays pending for the next run.
    bool late = false;
    auto lateTimer = loop.schedule(1h, [&] { late = true; });
    EXPECT_FALSE(loop.runUntil([&] { return late; }, 10ms));
    EXPECT_TRUE(lateTimer.pending());
}

TEST(RunLoop, QuitEndsRunUntilBeforeItsLimit) {
    RunLoop loop;
    bool ranAfterQuit = false;
    loop.post([&] { loop.quit(); });
    // Queued behind the quit, so the first runUntil leaves it waiting and the second one runs it.
    loop.post([&] { ranAfterQuit = true; });
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10s));
    EXPECT_FALSE(ranAfterQuit);
    EXPECT_TRUE(loop.runUntil([&] { return ranAfterQuit; }, 10s));
}

}  // namespace
}  // namespace tavrin
