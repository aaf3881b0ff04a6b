/*
 * Runs posted jobs in order of arrival on a fixed number of threads that share one deque under
 * mutex_. post() wakes one thread; work() takes the oldest job. Stopping sets a flag and wakes all
 * threads, and a thread leaves only once the deque is empty, so accepted jobs are still taken up.
 */
#include "backend/WorkQueue.h"

namespace tavrin::backend {

// running_ starts at the full count, not in work(), so a timed stop cannot see 0 before the
// threads have begun.
WorkQueue::WorkQueue(std::size_t threads, std::size_t queueLimit)
    : queueLimit_(queueLimit), running_(threads) {
    for (std::size_t index = 0; index < threads; ++index)
        threads_.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
    stop();
}

bool WorkQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= queueLimit_)
            return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

bool WorkQueue::stop(std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        ready_.notify_all();
        if (!finished_.wait_until(lock, deadline, [this] { return running_ == 0; }))
            return false;
    }
    for (auto& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
    return true;
}

void WorkQueue::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                --running_;
                finished_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so other threads can post and take jobs meanwhile. A job must not
        // throw: an exception leaving a thread ends the process.
        job();
    }
}

}  // namespace tavrin::backend
