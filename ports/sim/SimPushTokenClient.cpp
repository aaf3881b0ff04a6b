/*
 * Answers token fetches from the value held in currentToken and passes refreshed tokens to the
 * delegate.
 */
#include "ports/sim/SimPushTokenClient.h"

namespace tavrin::sim {

void SimPushTokenClient::fetchToken(
    std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
    ++fetches;
    std::optional<std::string> error;
    if (!currentToken)
        error = "no token";
    // The token is captured now, so a refresh before the loop runs the task does not change this
    // answer.
    loop_.post([completion = std::move(completion), token = currentToken, error] {
        completion(token, error);
    });
}

void SimPushTokenClient::refresh(std::optional<std::string> token) {
    currentToken = token;
    if (auto delegate = delegate_.lock())
        delegate->didReceiveRegistrationToken(std::move(token));
}

}  // namespace tavrin::sim
