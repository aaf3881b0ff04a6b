#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "src/base/MainLoop.h"

namespace tavrin::posix {

// The real-time main loop of a process without a toolkit loop: run() on the main thread works
// through posted tasks and due timers until quit().
class RunLoop final : public MainLoop {
public:
    void post(Task task) override;
    [[nodiscard]] TimerHandle schedule(Duration delay, Task task) override;
    TimePoint now() const override { return Clock::now(); }
    std::chrono::system_clock::time_point systemNow() const override {
        return std::chrono::system_clock::now();
    }

    // Runs until quit() is called (from any thread or from a task).
    void run();
    // Runs until done() holds after a task, or until limit has passed. Returns done().
    bool runUntil(const std::function<bool()>& done, Duration limit);
    void quit();

private:
    struct Timer {
        std::shared_ptr<bool> cancelled;
        Task task;
    };
    // Runs one ready task or due timer, or waits for one until deadline. False when it timed out.
    bool runOnce(TimePoint deadline);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> posted_;
    bool quit_ = false;
    // Due time and insertion order: timers with equal due times run in the order scheduled.
    std::map<std::pair<TimePoint, std::uint64_t>, Timer> timers_;
    std::uint64_t nextTimer_ = 0;
};

}  // namespace tavrin::posix
