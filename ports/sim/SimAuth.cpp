/*
 * Connects the contexts handed to the app with one device object on which the test scripts the
 * outcome. An evaluation is logged first, then takes the oldest queued answer at once, or its
 * reply is parked until succeed() or fail() supplies one. Contexts hold only a reference to the
 * device, so it must outlive them; parked replies sit in the device and survive their context.
 */
#include "ports/sim/SimAuth.h"

namespace tavrin::sim {

class SimAuthContext final : public AuthContext {
public:
    explicit SimAuthContext(SimAuthDevice& device) : device_(device) {}

    bool canEvaluatePolicy(AuthPolicy policy) override {
        asked_ = true;
        return device_.canEvaluate(policy);
    }
    // As on the device, the type is known only after a canEvaluatePolicy call.
    BiometryType biometryType() const override {
        // The flag belongs to the context, so a fresh context reports none even after an earlier
        // one has asked.
        return asked_ ? device_.biometryType_ : BiometryType::none;
    }
    void evaluatePolicy(
        AuthPolicy policy, const std::string& reason,
        std::function<void(bool success, std::optional<AuthError> error)> reply) override {
        device_.evaluate(policy, reason, std::move(reply));
    }

private:
    SimAuthDevice& device_;
    bool asked_ = false;
};

std::unique_ptr<AuthContext> SimAuthDevice::makeContext() {
    ++contextsMade_;
    return std::make_unique<SimAuthContext>(*this);
}

void SimAuthDevice::queueSuccess() {
    queued_.push_back({true, std::nullopt});
}

void SimAuthDevice::queueFailure(std::optional<AuthError> error) {
    queued_.push_back({false, std::move(error)});
}

bool SimAuthDevice::succeed() {
    return answer({true, std::nullopt});
}

bool SimAuthDevice::fail(std::optional<AuthError> error) {
    return answer({false, std::move(error)});
}

bool SimAuthDevice::canEvaluate(AuthPolicy policy) const {
    const bool biometrics = biometryType_ != BiometryType::none && biometricsEnrolled_;
    switch (policy) {
        case AuthPolicy::deviceOwnerAuthenticationWithBiometrics:
            return biometrics;
        case AuthPolicy::deviceOwnerAuthentication:
            return biometrics || passcodeSet_;
    }
    return false;
}

void SimAuthDevice::evaluate(AuthPolicy policy, const std::string& reason, Reply reply) {
    evaluations_.push_back({policy, reason});
    if (queued_.empty()) {
        waiting_.push_back(std::move(reply));
        return;
    }
    // Taken off the queue before the reply runs, so a reply that evaluates again gets the next
    // answer, not this one.
    auto next = std::move(queued_.front());
    queued_.pop_front();
    if (reply)
        reply(next.success, std::move(next.error));
}

bool SimAuthDevice::answer(Answer answer) {
    if (waiting_.empty())
        return false;
    // Removed before the call, since the reply may evaluate again and append to waiting_. An empty
    // reply still uses up the answer and counts as answered.
    auto reply = std::move(waiting_.front());
    waiting_.pop_front();
    if (reply)
        reply(answer.success, std::move(answer.error));
    return true;
}

}  // namespace tavrin::sim
