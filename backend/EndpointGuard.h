#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::backend {

// A push endpoint that may be called: its parts, and the checked addresses to connect to (in
// order), so that a second DNS answer cannot lead the request somewhere else.
struct CheckedEndpoint {
    std::string host;  // for TLS name checks and the Host header
    int port = 443;
    std::string pathAndQuery;
    std::vector<std::string> addresses;  // what the connection goes to
};

struct EndpointRefused {
    std::string reason;
};

// Whether an address is one the public internet routes: not loopback, private, link-local,
// carrier-grade NAT, multicast, documentation, unspecified or reserved (IPv4-mapped and similar
// IPv6 forms are judged by the IPv4 address inside).
bool isPublicAddress(const std::string& numericAddress);

// Checks a device's push endpoint before anything is sent to it: an absolute https address with a
// host and no user information, whose every resolved address is public unless allowPrivate.
class EndpointGuard {
public:
    explicit EndpointGuard(bool allowPrivate) : allowPrivate_(allowPrivate) {}

    std::variant<CheckedEndpoint, EndpointRefused> check(const std::string& endpoint) const;

    // The host's addresses (numeric hosts give themselves); empty when it does not resolve.
    static std::vector<std::string> resolve(const std::string& host, int port);

private:
    bool allowPrivate_;
};

}  // namespace tavrin::backend
