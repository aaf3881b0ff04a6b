/*
 * Records each started request as an exchange and keeps it, in starting order, after it is
 * answered. Test answers and cancellations meet in one function, which marks the exchange answered
 * and posts its completion, so a completion never runs inside the call that caused it.
 */
#include "ports/sim/ScriptedHttpClient.h"

#include <stdexcept>

namespace tavrin::sim {
namespace {

class ScriptedTask final : public HttpTask {
public:
    ScriptedTask(std::weak_ptr<ScriptedHttpClient::Exchange> exchange, ScriptedHttpClient& client)
        : exchange_(std::move(exchange)), client_(client) {}

    void cancel() override {
        auto exchange = exchange_.lock();
        // Cancelling after an answer does nothing, even if the posted completion has not run yet.
        // The task does not keep the exchange alive, and the client is touched only while the
        // exchange exists.
        if (!exchange || exchange->answered)
            return;
        exchange->cancelled = true;
        client_.answer(exchange,
                       ScriptedHttpClient::failure(HttpErrorKind::cancelled, "cancelled"));
    }

private:
    std::weak_ptr<ScriptedHttpClient::Exchange> exchange_;
    ScriptedHttpClient& client_;
};

}  // namespace

std::shared_ptr<HttpTask> ScriptedHttpClient::start(HttpRequest request, Completion completion) {
    auto exchange = std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion)});
    exchanges_.push_back(exchange);
    return std::make_shared<ScriptedTask>(exchange, *this);
}

void ScriptedHttpClient::answer(HttpResult result) {
    for (const auto& exchange : exchanges_) {
        if (!exchange->answered)
            return answer(exchange, std::move(result));
    }
    // Answering with nothing waiting is a mistake in the test, so it throws.
    throw std::logic_error("no request is waiting for an answer");
}

void ScriptedHttpClient::answer(const std::shared_ptr<Exchange>& exchange, HttpResult result) {
    if (exchange->answered)
        throw std::logic_error("a request is answered once");
    exchange->answered = true;
    // The response always carries the URL of its request, replacing whatever the test set.
    if (result.response)
        result.response->url = exchange->request.url;
    // As a real client, which stops reading past the request's limit.
    const auto& limit = exchange->request.maxResponseBytes;
    // With a limit of 10, a body of 10 bytes passes and one of 11 becomes a failure that drops the
    // response too. Results that already hold an error are left alone.
    if (!result.error && limit && result.body.size() > *limit) {
        result = failure(HttpErrorKind::responseTooLarge,
                         "the response body is larger than " + std::to_string(*limit) + " bytes");
    }
    // The completion is copied, so the recorded exchange stays whole and the posted task needs
    // neither it nor the client.
    loop_.post(
        [completion = exchange->completion, result = std::move(result)] { completion(result); });
}

std::size_t ScriptedHttpClient::unanswered() const {
    std::size_t count = 0;
    for (const auto& exchange : exchanges_) {
        // Cancelled requests count as answered.
        if (!exchange->answered)
            ++count;
    }
    return count;
}

HttpResult ScriptedHttpClient::response(int status, std::string body) {
    HttpResult result;
    // The URL stays empty until answer() fills it in.
    result.response = HttpResponse{status, {}, {}};
    result.body = std::move(body);
    return result;
}

HttpResult ScriptedHttpClient::failure(HttpErrorKind kind, std::string message) {
    HttpResult result;
    result.error = HttpError{kind, std::move(message)};
    return result;
}

}  // namespace tavrin::sim
