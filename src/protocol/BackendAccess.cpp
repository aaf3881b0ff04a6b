/*
 * Derives what a backend call needs from the bundle's settings; endpointUrl builds on baseURL, so
 * a base that is absent, unparsable or not valid https gives no endpoint address either.
 */
#include "src/protocol/BackendAccess.h"

namespace tavrin::protocol {

std::optional<Url> baseURL(const Bundle& bundle) {
    auto url = Url::parse(bundle.infoString("API_BASE_URL").value_or(""));
    if (!url || !isValidHttps(*url))
        return std::nullopt;
    return url;
}

std::string appToken(const Bundle& bundle) {
    return bundle.infoString("APP_TOKEN").value_or(missingToken);
}

bool tokenConfigured(std::string_view token) {
    return !token.empty() && token != missingToken;
}

std::optional<Url> endpointUrl(const Bundle& bundle, std::string_view path) {
    auto base = baseURL(bundle);
    if (!base)
        return std::nullopt;
    // A base ending in "/x//" and the path "/v1/config" join as "/x/v1/config"; no slash is
    // inserted, so the path has to bring its own.
    std::string_view text = base->text();
    auto first = text.find_first_not_of('/');
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of('/') - first + 1);
    return Url::parse(std::string(text) + std::string(path));
}

}  // namespace tavrin::protocol
