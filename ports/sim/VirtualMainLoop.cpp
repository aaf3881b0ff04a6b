/*
 * Runs posted tasks and timers on the calling thread, against a clock that only advance moves.
 * Posted tasks go first, in posting order, then timers by due time. Tasks run with the mutex
 * released, so they can post or schedule more without deadlock.
 */
#include "ports/sim/VirtualMainLoop.h"

namespace tavrin::sim {

void VirtualMainLoop::post(Task task) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
}

TimerHandle VirtualMainLoop::schedule(Duration delay, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    std::lock_guard lock(mutex_);
    // The counter breaks ties: two timers due at the same moment run in the order they were
    // scheduled.
    timers_.emplace(std::make_pair(now_ + delay, nextTimer_++), Timer{cancelled, std::move(task)});
    return TimerHandle(cancelled);
}

bool VirtualMainLoop::runNextPosted() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty())
            return false;
        task = std::move(posted_.front());
        posted_.pop_front();
    }
    task();
    return true;
}

bool VirtualMainLoop::runNextTimerDueBy(TimePoint limit) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        while (!timers_.empty() && *timers_.begin()->second.cancelled)
            timers_.erase(timers_.begin());
        if (timers_.empty() || timers_.begin()->first.first > limit)
            return false;
        auto& timer = timers_.begin()->second;
        *timer.cancelled = true;  // no longer pending once it runs
        task = std::move(timer.task);
        // A timer that is already overdue runs without turning the clock back.
        if (timers_.begin()->first.first > now_)
            now_ = timers_.begin()->first.first;
        timers_.erase(timers_.begin());
    }
    task();
    return true;
}

std::size_t VirtualMainLoop::runUntilIdle() {
    std::size_t ran = 0;
    while (runNextPosted() || runNextTimerDueBy(now_))
        ++ran;
    return ran;
}

void VirtualMainLoop::advance(Duration duration) {
    const auto target = now_ + duration;
    runUntilIdle();
    // With timers at 2 s and 9 s, advancing 5 s from zero runs the first with now_ at 2 s, then
    // sets now_ to 5 s and leaves the second pending.
    while (runNextTimerDueBy(target))
        runUntilIdle();
    now_ = target;
    runUntilIdle();
}

std::size_t VirtualMainLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, timer] : timers_) {
        // Cancelled timers stay in the map until they reach its front, so its size could
        // overcount.
        if (!*timer.cancelled)
            ++count;
    }
    return count;
}

}  // namespace tavrin::sim
