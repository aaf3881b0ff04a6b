/*
 * Decides whether a device's push endpoint may be called and fixes the addresses the call goes to.
 * check tests the parts of the address first, then resolves the host and puts each result through
 * isPublicAddress, which applies separate IPv4 and IPv6 rules. Unless private addresses are
 * allowed, a single non-public result refuses the whole endpoint. Callers must connect to the
 * returned addresses: resolving the host again could give ones that were never tested.
 */
#include "backend/EndpointGuard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "src/base/Text.h"
#include "src/base/Url.h"

namespace tavrin::backend {
namespace {

// A block of addresses in host byte order. The bits of network beyond prefix must be zero, or the
// comparison in public4 could never match.
struct Range4 {
    std::uint32_t network;
    int prefix;
};

constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Addresses no push service lives at (RFC 6890 special-purpose ranges that are not global).
constexpr std::array<Range4, 16> nonPublic4{{
    {ip4(0, 0, 0, 0), 8},        // "this network", unspecified
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // carrier-grade NAT
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 0, 0), 24},     // protocol assignments
    {ip4(192, 0, 2, 0), 24},     // documentation
    {ip4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(198, 18, 0, 0), 15},    // benchmarking
    {ip4(198, 51, 100, 0), 24},  // documentation
    {ip4(203, 0, 113, 0), 24},   // documentation
    {ip4(224, 0, 0, 0), 4},      // multicast
    {ip4(240, 0, 0, 0), 4},      // reserved, broadcast
    {ip4(255, 255, 255, 255), 32},
}};

bool public4(std::uint32_t address) {
    return std::none_of(nonPublic4.begin(), nonPublic4.end(), [address](const Range4& range) {
        const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
        return (address & mask) == range.network;
    });
}

// Builds the same host-order form as ip4. Each byte is widened before the shift, since a byte of
// 0x80 or more moved up by 24 would not fit a signed int.
std::uint32_t embedded4(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool public6(const unsigned char (&a)[16]) {
    static constexpr unsigned char zeros[16] = {};
    // ::/96 holds the unspecified and loopback addresses and the old IPv4-compatible form.
    if (std::memcmp(a, zeros, 12) == 0)
        return false;
    // IPv4-mapped ::ffff:0:0/96 and NAT64 64:ff9b::/96: the IPv4 address decides.
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(a, mapped, 12) == 0 || std::memcmp(a, nat64, 12) == 0)
        return public4(embedded4(a + 12));
    // 6to4 2002::/16 carries an IPv4 address in its next 32 bits.
    if (a[0] == 0x20 && a[1] == 0x02)
        return public4(embedded4(a + 2));
    if (a[0] == 0xFF)  // multicast
        return false;
    if ((a[0] & 0xFE) == 0xFC)  // unique local fc00::/7
        return false;
    // The mask looks at the top two bits of the second byte, so this covers fe80 to febf and the
    // next test fec0 to feff.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)  // link-local fe80::/10
        return false;
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0)  // old site-local fec0::/10
        return false;
    // 2001:db8::/32 lies inside 2000::/3, so without this test the last line would accept it.
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8)  // documentation
        return false;
    if (a[0] == 0x01 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0 &&
        a[6] == 0 && a[7] == 0)  // discard-only 100::/64
        return false;
    // Only global unicast 2000::/3 is routed on the internet.
    return (a[0] & 0xE0) == 0x20;
}

}  // namespace

bool isPublicAddress(const std::string& numericAddress) {
    in_addr v4{};
    if (inet_pton(AF_INET, numericAddress.c_str(), &v4) == 1)
        return public4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, numericAddress.c_str(), &v6) == 1)
        return public6(v6.s6_addr);
    // Text that is neither form of numeric address, such as a host name, counts as not public.
    return false;
}

std::vector<std::string> EndpointGuard::resolve(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return addresses;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET)
            raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        // raw stays null for other address families, and those entries are skipped.
        if (raw && inet_ntop(entry->ai_family, raw, text, sizeof text))
            addresses.emplace_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}

std::variant<CheckedEndpoint, EndpointRefused> EndpointGuard::check(
    const std::string& endpoint) const {
    auto url = Url::parse(endpoint);
    // The optional is tested before it is read. Schemes ignore case, so "HTTPS" is accepted as
    // well.
    if (!url || !url->scheme() || asciiLowercased(*url->scheme()) != "https")
        return EndpointRefused{"not an https address"};
    if (!url->host() || url->host()->empty())
        return EndpointRefused{"no host"};
    if (url->user() || url->password())
        return EndpointRefused{"user information in the address"};
    CheckedEndpoint checked;
    checked.host = *url->host();
    checked.port = url->port() ? *url->port() : 443;
    if (checked.port == 0)
        return EndpointRefused{"port 0"};
    checked.pathAndQuery = url->path().empty() ? "/" : url->path();
    if (url->query())
        checked.pathAndQuery += "?" + *url->query();

    auto addresses = resolve(checked.host, checked.port);
    if (addresses.empty())
        return EndpointRefused{"the host does not resolve"};
    // allowPrivate_ lifts only the address test; the rules on scheme, host, user information and
    // port hold regardless.
    if (!allowPrivate_) {
        for (const auto& address : addresses) {
            if (!isPublicAddress(address))
                return EndpointRefused{"the host resolves to the non-public address " + address};
        }
    }
    checked.addresses = std::move(addresses);
    return checked;
}

}  // namespace tavrin::backend
