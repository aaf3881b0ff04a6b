#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "src/base/MainLoop.h"

namespace tavrin::sim {

// A main loop on virtual time for tests: nothing runs until the test asks, and time moves only
// when the test advances it, so a 20-second deadline takes no real time.
class VirtualMainLoop final : public MainLoop {
public:
    void post(Task task) override;
    [[nodiscard]] TimerHandle schedule(Duration delay, Task task) override;
    TimePoint now() const override { return now_; }
    // Virtual wall-clock time: a fixed start date plus the virtual time that has passed.
    std::chrono::system_clock::time_point systemNow() const override {
        return systemStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 now_.time_since_epoch());
    }

    // 2026-01-01T00:00:00Z.
    static constexpr std::chrono::system_clock::time_point systemStart{
        std::chrono::seconds(1'767'225'600)};

    // Runs posted tasks and timers due now until none is left. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves time forward by duration, running every task that falls due on the way, in due
    // order, with now() set to each task's due time while it runs.
    void advance(Duration duration);
    // Timers that have neither run nor been cancelled.
    std::size_t pendingTimers() const;

private:
    struct Timer {
        std::shared_ptr<bool> cancelled;
        Task task;
    };
    bool runNextPosted();
    bool runNextTimerDueBy(TimePoint limit);

    mutable std::mutex mutex_;  // post() may come from another thread
    std::deque<Task> posted_;
    std::map<std::pair<TimePoint, std::uint64_t>, Timer> timers_;
    std::uint64_t nextTimer_ = 0;
    TimePoint now_{};
};

}  // namespace tavrin::sim
