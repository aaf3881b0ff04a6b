#include "ports/posix/HttpRequestRules.h"

#include <algorithm>

namespace tavrin::posix {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 9110 token characters, which method and header names are made of.
bool isToken(std::string_view text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

// Headers that describe a request body and go when a redirect drops the body.
bool describesBody(std::string_view name) {
    for (std::string_view header : {"content-type", "content-length", "content-encoding",
                                    "content-language", "content-location"}) {
        if (equalsIgnoringCase(name, header))
            return true;
    }
    return false;
}

}  // namespace

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return lowerAscii(c); });
    return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

std::optional<std::string> problemWith(const HttpRequest& request) {
    const auto& url = request.url;
    // A library would guess a scheme for text without one; only absolute http(s) URLs go out.
    if (!url.scheme() || !(equalsIgnoringCase(*url.scheme(), "https") ||
                           equalsIgnoringCase(*url.scheme(), "http"))) {
        return "only http and https URLs can be requested";
    }
    if (!url.host() || url.host()->empty())
        return "the URL has no host";
    // User information would turn into an Authorization header nobody asked for.
    if (url.user() || url.password())
        return "URLs with user information are not requested";
    if (url.text().find_first_of(std::string_view("\0\r\n ", 4)) != std::string::npos) {
        return "the URL contains characters that cannot be sent";
    }
    if (!isToken(request.method))
        return "the method is not a valid HTTP method";
    for (const auto& [name, value] : request.headers) {
        // Neither names nor values go into the message: headers may carry secrets.
        if (!isToken(name))
            return "a header name is not valid";
        if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
            return "a header value contains a line break or NUL";
        }
    }
    return std::nullopt;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void rewriteForRedirect(HttpRequest& request, long status) {
    const bool toGet = (status == 303 && request.method != "HEAD") ||
                       ((status == 301 || status == 302) && request.method == "POST");
    if (!toGet)
        return;
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const auto& header) { return describesBody(header.first); });
}

void addResponseHeader(std::map<std::string, std::string>& headers, std::string_view name,
                       std::string_view value) {
    auto [found, inserted] = headers.try_emplace(lowerAscii(name), value);
    if (!inserted) {
        found->second += ", ";
        found->second += value;
    }
}

}  // namespace tavrin::posix
