/*
 * Parses, resolves and checks URLs on top of uriparser. parse() lets the library judge the syntax
 * and find the scheme and authority parts, then cuts path, query and fragment from the text
 * itself, so they stay as written. resolve() turns its result back into text and sends it through
 * parse(), so both ways of getting a Url fill the fields by the same rules.
 */
#include "src/base/Url.h"

#include <uriparser/Uri.h>

#include <charconv>
#include <memory>

#include "src/base/Text.h"

namespace tavrin {
namespace {

// Owns the members uriparser allocates for a parsed URI.
struct ParsedUri {
    UriUriA uri{};
    bool parsed = false;
    ~ParsedUri() {
        // The flag is set only by a successful parse or resolution, so members that were never
        // filled are not handed to the library.
        if (parsed)
            uriFreeUriMembersA(&uri);
    }
};

bool parseUri(std::string_view text, ParsedUri& out) {
    // The parsed ranges point into text instead of copying it, so text must outlive out.
    const char* errorPos = nullptr;
    out.parsed = uriParseSingleUriExA(&out.uri, text.data(), text.data() + text.size(),
                                      &errorPos) == URI_SUCCESS;
    return out.parsed;
}

std::optional<std::string> rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr)
        return std::nullopt;
    return std::string(range.first, range.afterLast);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // uriparser stops at a NUL byte; such text is no URI.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    ParsedUri parsed;
    if (!parseUri(text, parsed))
        return std::nullopt;

    Url url;
    url.text_ = std::string(text);

    // For a valid reference the generic syntax splits unambiguously into
    // [scheme ":"] ["//" authority] path ["?" query] ["#" fragment].
    std::string_view rest = text;
    if (parsed.uri.scheme.first != nullptr) {
        url.scheme_ = std::string(parsed.uri.scheme.first, parsed.uri.scheme.afterLast);
        rest.remove_prefix(url.scheme_->size() + 1);
    }
    // The fragment is cut before the query because it may itself hold a '?': "a#b?c" has the
    // fragment "b?c" and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Skips the authority: "//h:80/a" leaves "/a", and "//h" leaves an empty path.
        auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // An authority is written here, so a missing host range becomes an empty host, not an
        // absent one.
        url.host_ = rangeText(parsed.uri.hostText).value_or("");
        if (auto userInfo = rangeText(parsed.uri.userInfo)) {
            // Only the first colon splits: "u:p:q" gives user "u" and password "p:q". "u:" has an
            // empty password, "u" has none.
            auto colon = userInfo->find(':');
            url.user_ = userInfo->substr(0, colon);
            if (colon != std::string::npos)
                url.password_ = userInfo->substr(colon + 1);
        }
        if (auto portText = rangeText(parsed.uri.portText); portText && !portText->empty()) {
            unsigned value = 0;
            auto [end, error] =
                std::from_chars(portText->data(), portText->data() + portText->size(), value);
            // A port above 65535, or too big for unsigned, fails the whole parse.
            if (error != std::errc() || end != portText->data() + portText->size() ||
                value > 65535) {
                return std::nullopt;
            }
            url.port_ = static_cast<std::uint16_t>(value);
        }
    }
    url.path_ = std::string(rest);
    return url;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    if (!isAbsolute() || reference.find('\0') != std::string_view::npos)
        return std::nullopt;
    ParsedUri base;
    ParsedUri relative;
    if (!parseUri(text_, base) || !parseUri(reference, relative))
        return std::nullopt;

    ParsedUri resolved;
    // Strict resolution keeps a reference that has its own scheme as it is, even when the base has
    // the same one.
    resolved.parsed = uriAddBaseUriExA(&resolved.uri, &relative.uri, &base.uri,
                                       URI_RESOLVE_STRICTLY) == URI_SUCCESS;
    if (!resolved.parsed)
        return std::nullopt;
    int length = 0;
    if (uriToStringCharsRequiredA(&resolved.uri, &length) != URI_SUCCESS)
        return std::nullopt;
    // The required length leaves out the terminating NUL, so the buffer has one more character,
    // which the resize below cuts off.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (uriToStringA(text.data(), &resolved.uri, length + 1, nullptr) != URI_SUCCESS) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return parse(text);
}

std::string Url::decodedPath() const {
    std::string buffer = path_;
    // Decoding never lengthens the text, so it can work in place: "a%20b" shrinks from 5 bytes to
    // 3. A '+' stays a plus, and decoded line breaks are not converted.
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return isValidUtf8(buffer) ? buffer : path_;
}

bool isValidHttps(const Url& url) {
    return url.scheme() && asciiLowercased(*url.scheme()) == "https" && url.host() &&
           !url.host()->empty() && !url.user() && !url.password();
}

}  // namespace tavrin
