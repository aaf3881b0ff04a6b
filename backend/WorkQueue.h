#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::backend {

// A fixed set of threads for blocking work (database calls) so that the network threads never
// wait on it. The queue in front of them is bounded: when it is full, post() refuses the job at
// once and the caller answers "busy" instead of letting requests pile up without limit.
class WorkQueue {
public:
    WorkQueue(std::size_t threads, std::size_t queueLimit);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False, and the job is not run, when queueLimit jobs are already waiting or the queue was
    // stopped.
    bool post(std::function<void()> job);

    // Refuses new jobs, lets the threads finish what is queued and joins them.
    void stop();
    // The same, waiting no later than deadline: false when a job still runs then (a database
    // call that hangs), and the threads are left running.
    bool stop(std::chrono::steady_clock::time_point deadline);

private:
    void work();

    const std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable finished_;
    std::size_t running_ = 0;  // threads that have not left work()
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tavrin::backend
