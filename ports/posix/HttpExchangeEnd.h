#pragma once

#include <mutex>
#include <utility>

#include "src/base/MainLoop.h"
#include "src/platform/HttpClient.h"

namespace tavrin::posix {

// How one request of an HTTP client ends, exactly once: the first end() wins whichever thread
// calls it (the transfer finishing, a timeout, a cancel), and posts the completion to the main
// loop; later calls change nothing. The libcurl and the libsoup clients share it.
class HttpExchangeEnd {
public:
    explicit HttpExchangeEnd(HttpClient::Completion completion)
        : completion_(std::move(completion)) {}

    // Ends the exchange unless it has already ended, posting the completion with the result.
    // Returns whether this call ended it. Any thread.
    bool end(MainLoop& loop, HttpResult result) {
        HttpClient::Completion finish;
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return false;
            ended_ = true;
            finish = std::exchange(completion_, nullptr);
        }
        if (finish) {
            loop.post([finish = std::move(finish), result = std::move(result)]() mutable {
                finish(std::move(result));
            });
        }
        return true;
    }

    bool hasEnded() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    mutable std::mutex mutex_;
    bool ended_ = false;
    HttpClient::Completion completion_;
};

}  // namespace tavrin::posix
