#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::backend {

// A request as the handlers see it: read whole, its body within the route's limit.
struct HttpRequest {
    std::string method;
    std::string target;  // as sent, escapes kept
    std::string path;    // the target's path, percent escapes decoded
    std::string query;   // after "?", as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string clientAddress;

    // The first value of a header (names compare without case).
    std::optional<std::string> header(std::string_view name) const;
    bool hasQueryParameter(std::string_view name) const;
};

// Part of a file sent as a body, read from disk as it is written, never held whole.
struct FileBody {
    int fd = -1;  // owned by the response that carries it
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class HttpResponse {
public:
    HttpResponse() = default;
    HttpResponse(int status, std::string contentType, std::string body);
    ~HttpResponse();
    HttpResponse(HttpResponse&& other) noexcept;
    HttpResponse& operator=(HttpResponse&& other) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    // {"error": message} with status, not cached.
    static HttpResponse error(int status, const std::string& message);
    static HttpResponse json(int status, std::string body);

    void setHeader(std::string name, std::string value);
    // The body is length bytes of the file from offset; the response closes fd.
    void setFile(int fd, std::uint64_t offset, std::uint64_t length, std::string contentType);

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<FileBody> file;
    // When set, the connection is closed after this answer.
    bool close = false;
};

// {"error": message} as JSON text.
std::string errorBody(const std::string& message);

// The handler of one route; it may block (it runs off the network threads when blocking).
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpRoute {
    std::size_t bodyLimit = 0;
    bool blocking = false;  // does database work: run on the work queue
    HttpHandler handle;
};

// Chooses what answers a request once its headers are read, before any of its body is: a route,
// or an answer given at once (404, 405 with Allow). The request has no body yet.
using HttpRouter = std::function<std::variant<HttpRoute, HttpResponse>(const HttpRequest&)>;

}  // namespace tavrin::backend
