/*
 * Implements the HTTP request lookups and the response values that handlers return. A response
 * owns the descriptor given to setFile and closes it when it is destroyed, assigned over or given
 * another file; moving hands the descriptor on. Header names are compared without regard to case,
 * and setHeader replaces a value instead of adding a second one.
 */
#include "backend/HttpMessage.h"

#include <strings.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tavrin::backend {

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes must match first: string_view data need not end in a null, and a mere prefix
        // must not count. The first match wins.
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0)
            return value;
    }
    return std::nullopt;
}

bool HttpRequest::hasQueryParameter(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto end = rest.find('&');
        auto pair = rest.substr(0, end);
        // A parameter without "=" is compared whole, so "a=1&b" has both a and b. Names are
        // compared as sent, without percent-decoding.
        if (pair.substr(0, pair.find('=')) == name)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

HttpResponse::HttpResponse(int status_, std::string contentType, std::string body_)
    : status(status_), body(std::move(body_)) {
    setHeader("Content-Type", std::move(contentType));
}

HttpResponse::~HttpResponse() {
    if (file && file->fd >= 0)
        ::close(file->fd);
}

// A moved-from optional still holds its value, so std::exchange is used to empty it; otherwise
// both responses would close the same descriptor.
HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : status(other.status),
      headers(std::move(other.headers)),
      body(std::move(other.body)),
      file(std::exchange(other.file, std::nullopt)),
      close(other.close) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    // Without this test, assigning a response to itself would close the descriptor it still needs.
    if (this != &other) {
        if (file && file->fd >= 0)
            ::close(file->fd);
        status = other.status;
        headers = std::move(other.headers);
        body = std::move(other.body);
        file = std::exchange(other.file, std::nullopt);
        close = other.close;
    }
    return *this;
}

HttpResponse HttpResponse::error(int status, const std::string& message) {
    HttpResponse response(status, "application/json", errorBody(message));
    response.setHeader("Cache-Control", "no-store");
    return response;
}

HttpResponse HttpResponse::json(int status, std::string body) {
    HttpResponse response(status, "application/json", std::move(body));
    response.setHeader("Cache-Control", "no-store");
    return response;
}

void HttpResponse::setHeader(std::string name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

// Takes ownership of fd. The text body is cleared, so the response carries the file alone, and its
// type replaces the earlier Content-Type.
void HttpResponse::setFile(int fd, std::uint64_t offset, std::uint64_t length,
                           std::string contentType) {
    if (file && file->fd >= 0)
        ::close(file->fd);
    file = FileBody{fd, offset, length};
    body.clear();
    setHeader("Content-Type", std::move(contentType));
}

std::string errorBody(const std::string& message) {
    // Replacement characters keep any text, even bytes that are not UTF-8, printable as JSON.
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::backend
