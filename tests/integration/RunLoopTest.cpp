#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RunLoop.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(RunLoop, PostedTasksRunOnTheLoopThreadInOrderNeverInline) {
    RunLoop loop;
    std::vector<int> order;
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
    struct Run {
        int id;
        MainLoop::TimePoint due;
        MainLoop::TimePoint at;
    };
    std::vector<Run> runs;
    std::vector<TimerHandle> handles;
    auto add = [&](int id, MainLoop::Duration delay) {
        const auto due = loop.now() + delay;
        handles.push_back(loop.schedule(delay, [&, id, due] {
            runs.push_back({id, due, loop.now()});
        }));
    };
    add(4, 40ms);
    add(1, 10ms);
    add(2, 10ms);
    add(3, 20ms);
    add(5, 40ms);
    for (const auto& handle : handles)
        EXPECT_TRUE(handle.pending());

    ASSERT_TRUE(loop.runUntil([&] { return runs.size() == 5; }, 10s));
    std::vector<int> order;
    for (const auto& run : runs) {
        order.push_back(run.id);
        EXPECT_GE(run.at, run.due) << "timer " << run.id << " ran early";
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    for (const auto& handle : handles)
        EXPECT_FALSE(handle.pending());
}

TEST(RunLoop, CancelledAndDestroyedTimersNeverRun) {
    RunLoop loop;
    std::vector<int> ran;
    auto cancelled = loop.schedule(1ms, [&] { ran.push_back(1); });
    {
        auto destroyed = loop.schedule(1ms, [&] { ran.push_back(2); });
    }
    TimerHandle replaced = loop.schedule(1ms, [&] { ran.push_back(3); });
    replaced = loop.schedule(5ms, [&] { ran.push_back(4); });
    auto last = loop.schedule(20ms, [&] { ran.push_back(5); });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());

    ASSERT_TRUE(loop.runUntil([&] { return !last.pending(); }, 10s));
    EXPECT_EQ(ran, (std::vector<int>{4, 5}));
}

TEST(RunLoop, TimersScheduledFromTasksRun) {
    RunLoop loop;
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
    quitter.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(ranAfterQuit, 1);
}

TEST(RunLoop, RunUntilGivesUpAtItsLimitAndReportsDoneOtherwise) {
    RunLoop loop;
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
    loop.post([&] { ranAfterQuit = true; });
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10s));
    EXPECT_FALSE(ranAfterQuit);
    EXPECT_TRUE(loop.runUntil([&] { return ranAfterQuit; }, 10s));
}

}  // namespace
}  // namespace tavrin
