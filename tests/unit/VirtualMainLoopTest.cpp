/*
 * Pins down how the simulated main loop orders work and moves time. Posted tasks wait for
 * runUntilIdle, while scheduled timers wait for advance, which moves now() by the given amount
 * without a real wait. A timer lives only as long as its handle, so the tests keep each handle in
 * a variable for as long as its timer must stay due.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ports/sim/VirtualMainLoop.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;

TEST(VirtualMainLoop, PostedTasksRunInOrderOnlyWhenTheLoopRuns) {
    VirtualMainLoop loop;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // The count includes the task posted while the loop was running: two posted up front plus the
    // nested one make 3.
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualMainLoop, TimersRunAtTheirDueTimeInDueOrder) {
    VirtualMainLoop loop;
    const auto start = loop.now();
    std::vector<std::pair<int, MainLoop::Duration>> ran;
    auto record = [&](int id) { return [&, id] { ran.emplace_back(id, loop.now() - start); }; };
    auto late = loop.schedule(20s, record(3));
    auto early = loop.schedule(5s, record(1));
    auto sameTime = loop.schedule(5s, record(2));
    // Stops one millisecond short of 5 s, so the next advance proves that a timer fires exactly
    // when due.
    loop.advance(4999ms);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(loop.pendingTimers(), 3u);
    loop.advance(1ms);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], std::make_pair(1, MainLoop::Duration(5s)));
    EXPECT_EQ(ran[1].first, 2);
    EXPECT_FALSE(early.pending());
    EXPECT_TRUE(late.pending());
    loop.advance(1h);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2], std::make_pair(3, MainLoop::Duration(20s)));
    // The clock ends at the full sum of the advances, 4999 ms + 1 ms + 1 h, not at the last
    // timer's 20 s.
    EXPECT_EQ(loop.now() - start, 1h + 5s);
}

TEST(VirtualMainLoop, TimersScheduledByTimersRunWithinTheSameAdvance) {
    VirtualMainLoop loop;
    const auto start = loop.now();
    TimerHandle second;
    MainLoop::Duration ranAt{};
    auto first =
        loop.schedule(1s, [&] { second = loop.schedule(2s, [&] { ranAt = loop.now() - start; }); });
    loop.advance(10s);
    EXPECT_EQ(ranAt, 3s);
}

TEST(VirtualMainLoop, CancelledOrDestroyedTimersNeverRun) {
    VirtualMainLoop loop;
    int calls = 0;
    auto cancelled = loop.schedule(1s, [&] { ++calls; });
    cancelled.cancel();
    {
        auto dropped = loop.schedule(1s, [&] { ++calls; });
    }
    TimerHandle replaced = loop.schedule(1s, [&] { ++calls; });
    replaced = loop.schedule(2s, [&] { calls += 10; });  // assigning cancels the earlier timer
    loop.advance(5s);
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(VirtualMainLoop, AcceptsPostsFromOtherThreads) {
    VirtualMainLoop loop;
    int calls = 0;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&] { ++calls; });
    });
    // Joining before the loop runs means the plain int is touched by this thread only, as the
    // tasks run inside runUntilIdle.
    worker.join();
    loop.runUntilIdle();
    EXPECT_EQ(calls, 100);
}

}  // namespace
}  // namespace tavrin
