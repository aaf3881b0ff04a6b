/*
 * Compares addresses with the site's base address to decide what belongs to the site and what may
 * go to the system. The constructor keeps a base only when it is valid https, and isInternal() is
 * the one origin test, on which resolve() and isOwnBlob() build. Without a base no address counts
 * as the site's. path() and externalAllowed() are static and need no base.
 */
#include "src/shell/NavigationPolicy.h"

#include <algorithm>
#include <array>

#include "src/base/Text.h"

namespace tavrin {
namespace {

int effectivePort(const Url& url) {
    return url.port().value_or(443);
}

std::string_view trimSlashes(std::string_view text) {
    // "//a/b/" gives "a/b"; slashes alone give an empty text, which path() turns into "/".
    auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

}  // namespace

NavigationPolicy::NavigationPolicy(std::string_view address) {
    if (auto url = Url::parse(address); url && validHTTPS(*url))
        base_ = std::move(url);
}

bool NavigationPolicy::validHTTPS(const Url& url) {
    return isValidHttps(url);
}

bool NavigationPolicy::isInternal(const Url& url) const {
    if (!base_ || !validHTTPS(url))
        return false;
    if (asciiLowercased(base_->host().value_or("")) != asciiLowercased(url.host().value_or("")))
        return false;
    return effectivePort(*base_) == effectivePort(url);
}

bool NavigationPolicy::isOwnBlob(const Url& url) const {
    if (!url.scheme() || asciiLowercased(*url.scheme()) != "blob" || url.host() || url.query() ||
        url.fragment()) {
        return false;
    }
    // blob:https://host:port/uuid: the rest of the address is the origin and the blob's id.
    auto inner = Url::parse(url.path());
    return inner && !inner->query() && !inner->fragment() && isInternal(*inner);
}

std::optional<Url> NavigationPolicy::resolve(std::string_view address) const {
    if (!base_)
        return std::nullopt;
    auto resolved = base_->resolve(address);
    if (!resolved || !isInternal(*resolved))
        return std::nullopt;
    return resolved;
}

std::string NavigationPolicy::path(std::string_view address) {
    std::string candidate;
    if (auto url = Url::parse(address)) {
        if (url->fragment() && url->fragment()->starts_with('/')) {
            candidate = url->fragment()->substr(0, url->fragment()->find('?'));
        } else {
            candidate = url->decodedPath();
        }
    } else {
        candidate = std::string(address.substr(0, address.find('?')));
    }
    return "/" + std::string(trimSlashes(candidate));
}

bool NavigationPolicy::externalAllowed(const Url& url) {
    if (!url.scheme())
        return false;
    auto scheme = asciiLowercased(*url.scheme());
    if (scheme == "https")
        return validHTTPS(url);
    // Schemes outside this list, plain http among them, are refused.
    static constexpr std::array<std::string_view, 4> handedToSystem{"mailto", "tel", "sms", "geo"};
    return std::find(handedToSystem.begin(), handedToSystem.end(), scheme) != handedToSystem.end();
}

}  // namespace tavrin
