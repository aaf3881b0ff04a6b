#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

enum class BiometryType { none, touchID, faceID };

enum class AuthPolicy {
    deviceOwnerAuthenticationWithBiometrics,  // biometrics only
    deviceOwnerAuthentication,                // biometrics, falling back to the passcode
};

struct AuthError {
    std::string localizedDescription;
};

// One authentication session with the system. A context serves one attempt: take a new one for
// the next, as a used context keeps its earlier outcome.
class AuthContext {
public:
    virtual ~AuthContext() = default;

    // Whether policy can be evaluated on this device now (enrolled, not locked out).
    virtual bool canEvaluatePolicy(AuthPolicy policy) = 0;
    // The kind of biometrics; known only once canEvaluatePolicy was called, none before.
    virtual BiometryType biometryType() const = 0;
    // Asks the user, showing reason. reply comes once, on any thread; error may be absent on a
    // failure. The caller keeps the context alive until the reply.
    virtual void evaluatePolicy(
        AuthPolicy policy, const std::string& reason,
        std::function<void(bool success, std::optional<AuthError> error)> reply) = 0;
};

// Makes a fresh context for each attempt.
using AuthContextFactory = std::function<std::unique_ptr<AuthContext>()>;

}  // namespace tavrin
