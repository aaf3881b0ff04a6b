#pragma once

#include <memory>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/HttpClient.h"

namespace tavrin::sim {

// An HTTP session whose answers the test gives: every started request waits until the test
// answers it, and its completion is then posted to the main loop like a real one.
class ScriptedHttpClient final : public HttpClient {
public:
    struct Exchange {
        HttpRequest request;
        Completion completion;
        bool cancelled = false;
        bool answered = false;
    };

    explicit ScriptedHttpClient(MainLoop& loop) : loop_(loop) {}

    std::shared_ptr<HttpTask> start(HttpRequest request, Completion completion) override;

    const std::vector<std::shared_ptr<Exchange>>& exchanges() const { return exchanges_; }
    // Answers the oldest unanswered request, or the given one.
    void answer(HttpResult result);
    void answer(const std::shared_ptr<Exchange>& exchange, HttpResult result);
    std::size_t unanswered() const;

    static HttpResult response(int status, std::string body);
    static HttpResult failure(HttpErrorKind kind, std::string message = "failed");

private:
    MainLoop& loop_;
    std::vector<std::shared_ptr<Exchange>> exchanges_;
};

}  // namespace tavrin::sim
