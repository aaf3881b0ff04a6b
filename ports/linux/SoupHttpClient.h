#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/HttpClient.h"

namespace tavrin::linux {

// The HTTP session over libsoup, the HTTP stack the web engine already loads, so the app's own
// requests add no second network and TLS library to its start. One worker thread, with its own
// GLib main context, drives every transfer; completions are posted to the main loop.
//
// Holds to what the libcurl session does: nothing is stored between requests (no cookie jar, no
// cache, no credentials or authentication, no HSTS); no proxy, not even the system's, so a
// request always goes straight to its host; nothing is decompressed. Requests carry exactly the
// given headers plus Host and Content-Length. The library writes the names of the headers it
// knows in their usual spelling (accept as Accept), which HTTP treats alike. Response header names
// are lower case; repeated headers are joined with ", " in the order received.
//
// Redirects are followed here, each hop put to the RedirectDelegate (a null delegate refuses
// every redirect), with the method and body rules of HttpRequestRules. The timeout runs from
// start() (for a held request, from its release) and bounds every hop together. A body past
// maxResponseBytes ends the request with responseTooLarge as soon as the excess arrives.
//
// Destroying the client ends every request still in flight or held with a cancelled error (posted
// like any completion) and joins the worker. The loop must outlive the client.
class SoupHttpClient final : public HttpClient {
public:
    struct Options {
        // A PEM file of CA certificates trusted in addition to the system's, for development
        // servers. When it cannot be read or holds no valid certificate, setupError() says why
        // and every request ends with a tls error carrying that reason.
        std::optional<std::filesystem::path> extraCaFile;
        // Redirects followed per request; one more ends it with tooManyRedirects.
        int maxRedirects = 16;
    };

    SoupHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects);
    SoupHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects,
                   Options options);
    ~SoupHttpClient() override;

    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    std::shared_ptr<HttpTask> start(HttpRequest request, Completion completion) override;

    // From hold() until release(), requests started wait before they touch the network, so that
    // their TLS set-up (loading the system's certificate authorities is tens of milliseconds of
    // processor time) and transfer can be kept out of a busy moment. A held request's timeout
    // runs from its release; cancelling it or destroying the client ends it as usual. Main thread.
    void hold();
    void release();

    // Runs done on the main loop, never inline, once no request started here is held or in
    // flight (at once when none is): once their completions have run. Main thread.
    void whenIdle(std::function<void()> done);

    const std::optional<std::string>& setupError() const;

private:
    struct Worker;
    struct Exchange;
    class Task;

    void begin(const std::shared_ptr<Exchange>& exchange);

    // Main thread only; the completions keep it, as they may run after the client has gone.
    struct Idle {
        std::size_t unfinished = 0;
        std::vector<std::function<void()>> waiting;
    };

    std::shared_ptr<Worker> worker_;
    std::shared_ptr<Idle> idle_ = std::make_shared<Idle>();
    bool held_ = false;
    std::vector<std::shared_ptr<Exchange>> waiting_;
};

}  // namespace tavrin::linux
