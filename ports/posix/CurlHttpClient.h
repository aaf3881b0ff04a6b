#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/base/MainLoop.h"
#include "src/platform/HttpClient.h"

namespace tavrin::posix {

// The HTTP session over libcurl. One worker thread drives every transfer; completions are posted
// to the main loop. Nothing is stored between requests: no cookies, no cache, no credentials
// (.netrc is ignored), no HSTS or Alt-Svc memory. Proxies are not used, not even those named in
// the environment (http_proxy and friends), so a request always goes straight to its host.
//
// Requests are sent with exactly the headers given: curl's own Accept, Expect and Content-Type
// are suppressed; only Host and Content-Length (or what HTTP/2 needs) are added. Response header
// names are lower case; repeated headers are joined with ", " in the order received. Bodies are
// delivered as received: nothing is decompressed unless asked for with an Accept-Encoding header,
// and then the caller decodes.
//
// Redirects are followed here, not by curl: every hop is put to the RedirectDelegate (a null
// delegate refuses every redirect). 303 turns any method but HEAD into a bodiless GET, 301 and
// 302 turn POST into a bodiless GET; 307 and 308 keep method and body. Dropping the body also
// drops the headers describing it (Content-Type, Content-Length, Content-Encoding,
// Content-Language, Content-Location).
//
// The timeout runs from start() and bounds every hop together; a hop gets what is left. Only
// absolute http and https URLs without user information are requested; other URLs, methods
// that are not HTTP tokens and header values with line breaks end with an `other` error before
// anything is sent. Error messages never quote request headers.
//
// Destroying the client ends every request still in flight with a cancelled error (posted like
// any completion) and joins the worker; nothing posted refers to the client. The loop must
// outlive the client.
class CurlHttpClient final : public HttpClient {
public:
    struct Options {
        // A PEM file of CA certificates trusted in addition to the system's, for development
        // servers. When it cannot be read or holds no valid certificate, setupError() says why
        // and every request ends with a tls error carrying that reason.
        std::optional<std::filesystem::path> extraCaFile;
        // Redirects followed per request; one more ends it with tooManyRedirects.
        int maxRedirects = 16;
    };

    CurlHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects);
    CurlHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects,
                   Options options);
    ~CurlHttpClient() override;

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::shared_ptr<HttpTask> start(HttpRequest request, Completion completion) override;

    // Why the options could not be applied; when present, every request fails with a tls error
    // carrying it.
    const std::optional<std::string>& setupError() const;

private:
    struct Worker;
    class Task;

    std::shared_ptr<Worker> worker_;
};

}  // namespace tavrin::posix
