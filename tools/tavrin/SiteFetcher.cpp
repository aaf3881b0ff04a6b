/*
 * Fetches one resource over https and turns what can go wrong into a Failure with readable text.
 * fetch checks the address, starts one request on a run loop of its own and blocks until the
 * callback has stored the answer and stopped the loop. The redirect delegate applies the same
 * address test to each hop it is asked about, and the status, media type and body are looked at
 * after the loop has ended.
 */
#include "tools/tavrin/SiteFetcher.h"

#include <memory>

#include "ports/posix/CurlHttpClient.h"
#include "ports/posix/RunLoop.h"
#include "src/base/Text.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {

using namespace tavrin::posix;

namespace {

// Every hop must stay on https: a site that sends the tool to plain http is not followed, so
// nothing it serves there can end up in the bundle.
class HttpsOnlyRedirects final : public RedirectDelegate {
public:
    bool shouldFollowRedirect(const std::optional<Url>&,
                              const std::optional<Url>& proposed) const override {
        return proposed && isHttpsAddress(*proposed);
    }
};

std::string describe(const HttpError& error, std::size_t maxBytes) {
    switch (error.kind) {
        case HttpErrorKind::timedOut:
            return "no answer within " + std::to_string(SiteFetcher::timeout.count()) + " s";
        case HttpErrorKind::tls:
            return "TLS failure: " + error.message;
        case HttpErrorKind::tooManyRedirects:
            return "more than " + std::to_string(SiteFetcher::maxRedirects) + " redirects";
        case HttpErrorKind::responseTooLarge:
            // Shown in whole KiB: a cap of 2 << 20 bytes reads as 2048 KiB.
            return "larger than " + std::to_string(maxBytes / 1024) + " KiB";
        case HttpErrorKind::cancelled:
        case HttpErrorKind::connection:
        case HttpErrorKind::other:
            break;
    }
    return error.message;
}

// Cuts the value at the first semicolon and trims spaces and tabs: "Text/HTML ; charset=utf-8"
// gives "text/html". The key is looked up in lower case, and a missing header gives an empty
// string.
std::string mediaTypeOf(const std::map<std::string, std::string>& headers) {
    auto found = headers.find("content-type");
    if (found == headers.end())
        return "";
    auto type = found->second.substr(0, found->second.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    auto start = type.find_first_not_of(" \t");
    return asciiLowercased(start == std::string::npos ? "" : type.substr(start));
}

}  // namespace

bool isHttpsAddress(const Url& url) {
    return url.scheme() && asciiLowercased(*url.scheme()) == "https" && url.host() &&
           !url.host()->empty() && !url.user();
}

SiteFetcher::SiteFetcher(std::optional<std::filesystem::path> caFile)
    : caFile_(std::move(caFile)) {}

FetchedResource SiteFetcher::fetch(const Url& url, std::size_t maxBytes, const std::string& what,
                                   const std::string& accept) const {
    if (!isHttpsAddress(url))
        throw Failure{what + " " + url.text() + " is not an https address"};

    CurlHttpClient::Options options;
    options.extraCaFile = caFile_;
    options.maxRedirects = maxRedirects;
    RunLoop loop;
    std::optional<HttpResult> result;
    {
        // The callback writes to result and loop by reference, so both are declared outside this
        // block and outlive the client. task stays in scope until run returns.
        CurlHttpClient client(loop, std::make_shared<HttpsOnlyRedirects>(), options);
        HttpRequest request;
        request.url = url;
        request.headers = {{"Accept", accept}};
        request.timeout = timeout;
        request.maxResponseBytes = maxBytes;
        auto task = client.start(std::move(request), [&](HttpResult answer) {
            result = std::move(answer);
            loop.quit();
        });
        loop.run();
    }
    // Still empty when the loop ended without the callback having run.
    if (!result)
        throw Failure{"cannot fetch " + what + " " + url.text()};
    if (result->error)
        throw Failure{"cannot fetch " + what + " " + url.text() + ": " +
                      describe(*result->error, maxBytes)};
    const auto& response = *result->response;
    // A redirect status that is still the final answer is read as a hop that HttpsOnlyRedirects
    // turned down; too many redirects come through error instead.
    if (response.status >= 300 && response.status < 400)
        throw Failure{"cannot fetch " + what + " " + url.text() +
                      ": redirected to an address that is not https"};
    if (response.status != 200)
        throw Failure{"cannot fetch " + what + " " + url.text() + ": status " +
                      std::to_string(response.status)};
    return {response.url, mediaTypeOf(response.headers), std::move(result->body)};
}

}  // namespace tavrin::tool
