#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "backend/Storage.h"

namespace tavrin::backend {

struct DeliveryOptions {
    bool allowPrivateEndpoints = false;
    // Extra trusted CA certificates (PEM), in addition to the system's.
    std::optional<std::string> caFile;
    std::size_t concurrency = 8;
    std::chrono::milliseconds connectTimeout{5'000};
    // The longest one delivery may take in all (name lookup, connecting, TLS, sending, the
    // answer's headers), however slowly the endpoint answers.
    std::chrono::milliseconds deadline{10'000};
};

struct DeliveryResult {
    enum class Outcome {
        delivered,    // the endpoint accepted the message (2xx)
        gone,         // 404 or 410: the endpoint no longer exists; the device should be removed
        failed,       // refused endpoint, no connection, TLS failure, timeout or another status
        unsupported,  // not a UnifiedPush device (its platform is not unifiedPushPlatform)
    };
    std::string deviceToken;
    Outcome outcome = Outcome::failed;
    int status = 0;  // the HTTP status, 0 when there was none
    std::string detail;
};

const char* outcomeName(DeliveryResult::Outcome outcome);

// Sends the message (an encoded protocol::PushMessage) to every device's UnifiedPush endpoint with
// an HTTPS POST, at most options.concurrency at a time. Each endpoint is checked by EndpointGuard
// first, the connection goes to the checked address, and redirects are not followed. Each delivery
// ends by its deadline, so one slow endpoint holds up one of the concurrent slots for at most that
// long. Results are in device order.
std::vector<DeliveryResult> deliverPush(const std::vector<Device>& devices,
                                        const std::string& message, const DeliveryOptions& options);

}  // namespace tavrin::backend
