#pragma once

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

private:
    void work();

    const std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tavrin::backend
