#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/AuthContext.h"

namespace tavrin::sim {

// The device's simulated authentication, shared by every context the app makes: the test sets
// the hardware and enrolment, answers evaluations (queued in advance or later), and sees every
// evaluation asked for. Answers reach the reply directly, as from the system's own thread: the
// receiver does any hand-off.
class SimAuthDevice {
public:
    std::unique_ptr<AuthContext> makeContext();
    AuthContextFactory factory() {
        return [this] { return makeContext(); };
    }

    // The biometric hardware; none means biometrics can never be evaluated. Face ID by default.
    void setBiometryType(BiometryType type) { biometryType_ = type; }
    // Whether biometrics are enrolled and not locked out; true by default.
    void setBiometricsEnrolled(bool enrolled) { biometricsEnrolled_ = enrolled; }
    // Whether the device has a passcode; true by default.
    void setPasscodeSet(bool set) { passcodeSet_ = set; }

    // Answers for the evaluations to come, in order, each given from within evaluatePolicy.
    void queueSuccess();
    void queueFailure(std::optional<AuthError> error = std::nullopt);

    // Answer the oldest evaluation still waiting, even when its context is gone. False when none
    // waits.
    bool succeed();
    bool fail(std::optional<AuthError> error = std::nullopt);

    struct Evaluation {
        AuthPolicy policy;
        std::string reason;
    };
    const std::vector<Evaluation>& evaluations() const { return evaluations_; }
    std::size_t waiting() const { return waiting_.size(); }
    std::size_t contextsMade() const { return contextsMade_; }

private:
    friend class SimAuthContext;
    using Reply = std::function<void(bool, std::optional<AuthError>)>;
    struct Answer {
        bool success;
        std::optional<AuthError> error;
    };

    bool canEvaluate(AuthPolicy policy) const;
    void evaluate(AuthPolicy policy, const std::string& reason, Reply reply);
    bool answer(Answer answer);

    BiometryType biometryType_ = BiometryType::faceID;
    bool biometricsEnrolled_ = true;
    bool passcodeSet_ = true;
    std::deque<Answer> queued_;
    std::deque<Reply> waiting_;
    std::vector<Evaluation> evaluations_;
    std::size_t contextsMade_ = 0;
};

}  // namespace tavrin::sim
