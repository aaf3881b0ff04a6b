/*
 * Holds test bodies that a loop's own tests call with a loop instance. One covers when and in what
 * order timers fire, the other the ways a handle stops its timer. Both run on real time and wait
 * for a condition, with ten seconds only as an upper limit.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "src/base/MainLoop.h"

// What every real-time main loop promises about its timers, checked the same way for each loop
// (RunLoop, GLibMainLoop). Loop needs schedule(), now() and runUntil(done, limit).
namespace tavrin::test {

// Timers are added out of order, as 40, 10, 10, 20 and 40 ms, so the expected 1 to 5 needs sorting
// by due time. The pairs 1, 2 and 4, 5 share a delay and must run in the order they were added.
template <class Loop>
void expectTimersRunNoEarlierThanDueInDueOrder(Loop& loop) {
    using namespace std::chrono_literals;
    struct Run {
        int id;
        MainLoop::TimePoint due;
        MainLoop::TimePoint at;
    };
    std::vector<Run> runs;
    // Keeps the handles alive, since destroying one cancels its timer.
    std::vector<TimerHandle> handles;
    auto add = [&](int id, MainLoop::Duration delay) {
        // Taken before schedule(), so time passing between the two calls cannot make a punctual
        // timer look early.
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

template <class Loop>
void expectCancelledAndDestroyedTimersNeverRun(Loop& loop) {
    using namespace std::chrono_literals;
    std::vector<int> ran;
    auto cancelled = loop.schedule(1ms, [&] { ran.push_back(1); });
    {
        // The handle dies at the closing brace, before the loop has run, and takes its timer with
        // it.
        auto destroyed = loop.schedule(1ms, [&] { ran.push_back(2); });
    }
    TimerHandle replaced = loop.schedule(1ms, [&] { ran.push_back(3); });
    // Assigning over a pending handle must cancel the timer it held, so 3 never runs and 4 does.
    replaced = loop.schedule(5ms, [&] { ran.push_back(4); });
    auto last = loop.schedule(20ms, [&] { ran.push_back(5); });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());

    // The last timer has the longest delay, 20 ms, so by the time it has run, a wrongly surviving
    // 1 ms timer would have run too.
    ASSERT_TRUE(loop.runUntil([&] { return !last.pending(); }, 10s));
    EXPECT_EQ(ran, (std::vector<int>{4, 5}));
}

}  // namespace tavrin::test
