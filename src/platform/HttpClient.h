#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/base/Url.h"

namespace tavrin {

struct HttpRequest {
    std::string method = "GET";
    Url url;
    // In order; sent exactly as given, nothing else is added but what the transport needs.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, every redirect hop included, ends with a timeout error after this.
    std::chrono::milliseconds timeout{60'000};
    // A response body longer than this ends the request with a responseTooLarge error as soon as
    // the excess arrives; nothing more is read. Absent: no limit.
    std::optional<std::size_t> maxResponseBytes;
};

struct HttpResponse {
    int status = 0;
    // The address that answered: the last hop followed.
    Url url;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
};

enum class HttpErrorKind {
    cancelled,
    timedOut,
    tls,
    connection,
    tooManyRedirects,
    responseTooLarge,
    other
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    std::string message;
};

// What a request ends with: a transport error, or a response with its body bytes.
struct HttpResult {
    std::optional<HttpError> error;
    std::optional<HttpResponse> response;
    std::string body;
};

// Decides whether a redirect may be followed. Asked for every hop, on a worker thread.
class RedirectDelegate {
public:
    virtual ~RedirectDelegate() = default;
    // original: the URL the request was created with; proposed: where the redirect leads.
    // A refused redirect ends the request with the redirect response itself.
    virtual bool shouldFollowRedirect(const std::optional<Url>& original,
                                      const std::optional<Url>& proposed) const = 0;
};

// A request in flight.
class HttpTask {
public:
    virtual ~HttpTask() = default;
    // Ends the request with a cancelled error, unless it has already ended.
    virtual void cancel() = 0;
};

// An HTTP session: stores nothing (no cookies, no cache, no credentials), puts every redirect
// to its RedirectDelegate, and works off the main thread.
class HttpClient {
public:
    using Completion = std::function<void(HttpResult)>;

    virtual ~HttpClient() = default;

    // Starts the request. The completion runs exactly once, on the main loop, never inline.
    virtual std::shared_ptr<HttpTask> start(HttpRequest request, Completion completion) = 0;
};

}  // namespace tavrin
