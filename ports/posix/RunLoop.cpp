/*
 * Runs tasks one at a time on the thread that calls run() or runUntil(), while other threads may
 * add work under the mutex and wake it. Each step looks for a quit request first, then a posted
 * task, then a due timer, and otherwise sleeps until the next due time or the deadline.
 */
#include "ports/posix/RunLoop.h"

namespace tavrin::posix {

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake_.notify_one();
}

TimerHandle RunLoop::schedule(Duration delay, Task task) {
    auto cancelled = std::make_shared<bool>(false);
    {
        std::lock_guard lock(mutex_);
        // The counter keeps keys distinct: two timers due at t become (t, 0) and (t, 1), so
        // neither replaces the other.
        timers_.emplace(std::make_pair(now() + delay, nextTimer_++),
                        Timer{cancelled, std::move(task)});
    }
    wake_.notify_one();
    return TimerHandle(cancelled);
}

void RunLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
}

bool RunLoop::runOnce(TimePoint deadline) {
    Task task;
    {
        std::unique_lock lock(mutex_);
        while (true) {
            if (quit_)
                return false;
            // Drop cancelled timers so they neither run nor keep the loop waiting for them.
            while (!timers_.empty() && *timers_.begin()->second.cancelled)
                timers_.erase(timers_.begin());
            if (!posted_.empty()) {
                task = std::move(posted_.front());
                posted_.pop_front();
                break;
            }
            auto current = now();
            if (!timers_.empty() && timers_.begin()->first.first <= current) {
                auto& timer = timers_.begin()->second;
                *timer.cancelled = true;  // no longer pending once it runs
                task = std::move(timer.task);
                timers_.erase(timers_.begin());
                break;
            }
            auto wakeAt = deadline;
            if (!timers_.empty() && timers_.begin()->first.first < wakeAt)
                wakeAt = timers_.begin()->first.first;
            // Tested after the ready work, so even a zero limit runs what is already due.
            if (current >= deadline)
                return false;
            // Any wake-up, spurious ones included, just repeats all the checks.
            wake_.wait_until(lock, wakeAt);
        }
    }
    // Runs with the mutex released, so the task itself can post, schedule or quit.
    task();
    return true;
}

void RunLoop::run() {
    while (runOnce(TimePoint::max())) {
    }
    std::lock_guard lock(mutex_);
    // Clears the request so the loop can run again; a quit() made before run() ends that run at
    // once.
    quit_ = false;
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration limit) {
    auto deadline = now() + limit;
    // done() is tested before the first task and once more at the end, so it must bear repeated
    // calls.
    while (!done() && runOnce(deadline)) {
    }
    {
        std::lock_guard lock(mutex_);
        quit_ = false;
    }
    return done();
}

}  // namespace tavrin::posix
