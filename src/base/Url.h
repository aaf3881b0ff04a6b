#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// An RFC 3986 URI reference. Components that are not written in the text are absent, which is
// different from empty: "https://h/?" has an empty query, "https://h/" has none.
class Url {
public:
    // Parses an absolute URI or a relative reference; absent when the text is not RFC 3986.
    static std::optional<Url> parse(std::string_view text);
    // Resolves a reference against this (absolute) URL by RFC 3986 section 5; absent when the
    // reference does not parse or this URL has no scheme.
    std::optional<Url> resolve(std::string_view reference) const;

    // The text of the URL: as given to parse(), or the recomposed result of a resolution.
    const std::string& text() const { return text_; }
    bool isAbsolute() const { return scheme_.has_value(); }

    const std::optional<std::string>& scheme() const { return scheme_; }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // The host as written; an IP literal without its brackets.
    const std::optional<std::string>& host() const { return host_; }
    // Absent when no port is written or the port text is empty.
    std::optional<std::uint16_t> port() const { return port_; }
    // The path as written, still percent-encoded; empty when there is none.
    const std::string& path() const { return path_; }
    // The path with percent escapes decoded; the encoded text when decoding does not give UTF-8.
    std::string decodedPath() const;
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

    // The empty relative reference.
    Url() = default;

private:
    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// An absolute https address with a non-empty host and no user information: the only kind the
// app loads as its site or calls as its backend.
bool isValidHttps(const Url& url);

}  // namespace tavrin
