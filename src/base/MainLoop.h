#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tavrin {

// A pending delayed task. Destroying the handle cancels the task, so an owner that keeps the
// handle as a member can never be called back after it is gone.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            cancelled_ = std::move(other.cancelled_);
        }
        return *this;
    }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    void cancel() {
        if (cancelled_) {
            *cancelled_ = true;
            cancelled_.reset();
        }
    }
    bool pending() const { return cancelled_ && !*cancelled_; }

private:
    std::shared_ptr<bool> cancelled_;
};

// The main thread's loop. All state lives on the main thread; other threads hand work to it
// with post(), the only member that is safe to call from any thread.
class MainLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using Task = std::function<void()>;

    virtual ~MainLoop() = default;

    // Queues a task to run on the main thread, after the current task; never runs it inline.
    virtual void post(Task task) = 0;
    // Runs a task on the main thread once delay has passed. Main thread only.
    [[nodiscard]] virtual TimerHandle schedule(Duration delay, Task task) = 0;
    virtual TimePoint now() const = 0;
    // Wall-clock time, for comparing with timestamps that come from outside (position fixes).
    virtual std::chrono::system_clock::time_point systemNow() const = 0;
};

}  // namespace tavrin
