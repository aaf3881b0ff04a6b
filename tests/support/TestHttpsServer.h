#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TestCertificate.h"

namespace tavrin::test {

// A request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // the request target: path and query as sent
    std::string path;    // the path alone, percent escapes decoded
    httplib::Headers headers;
    std::string body;
    // When it came in, on the clock the app's event lines use (monotonic).
    std::chrono::steady_clock::time_point at;

    // The first value of a header, any letter case.
    std::optional<std::string> header(const std::string& name) const;
};

// A local HTTP or HTTPS server on 127.0.0.1 and a free port, serving from its own threads from
// construction until destruction. Every request is recorded before it is handled. Routes can be
// added at any time; a route's pattern is a regular expression the whole path must match, and
// among matching routes the one added last answers. Unrouted requests get 404.
//
// Destroy clients before the server where possible: a connection a live client keeps open
// delays the server's shutdown by up to a second.
class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP.
    TestServer();
    // HTTPS with the certificate's cert.pem and key.pem.
    explicit TestServer(const TestCertificate& certificate);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool isHttps() const { return https_; }
    int port() const { return port_; }
    // "https://localhost:PORT", or with http and another host.
    std::string origin(const std::string& host = "localhost") const;
    // The origin followed by pathAndQuery, which starts with '/'.
    std::string url(std::string_view pathAndQuery, const std::string& host = "localhost") const;

    TestServer& route(std::string method, const std::string& pattern, Handler handler);
    // HEAD requests are answered by the GET routes.
    TestServer& Get(const std::string& pattern, Handler handler);
    TestServer& Post(const std::string& pattern, Handler handler);
    TestServer& Put(const std::string& pattern, Handler handler);
    TestServer& Patch(const std::string& pattern, Handler handler);
    TestServer& Delete(const std::string& pattern, Handler handler);

    // How many TLS handshakes were begun and never finished, such as those of clients that
    // refused the certificate. Handshakes still under way count too.
    int unfinishedHandshakes() const { return handshakesBegun_ - handshakesDone_; }

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // For handlers that stall: blocks until the server stops or limit has passed, so that a
    // stalled handler never holds up the destructor. True when the server is stopping.
    bool waitForStop(std::chrono::milliseconds limit) const;
    // A handler that stalls like waitForStop(limit), then answers with status and body.
    Handler stall(std::chrono::milliseconds limit, int status = 200, std::string body = "");
    // A handler that answers 200 with a body that never ends: chunk after chunk, until the
    // client hangs up or the server stops. The chunk is repeated into blocks of at least 64 KiB
    // per write, so that a client reaches any size limit in a few writes however slow the
    // machine.
    Handler endless(std::string chunk);

    // Stops serving and joins the server threads; the destructor does it too.
    void stop();

private:
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };

    void serve();
    void dispatch(const httplib::Request& request, httplib::Response& response);

    bool https_ = false;
    std::atomic<int> handshakesBegun_ = 0;
    std::atomic<int> handshakesDone_ = 0;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool finished_ = false;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tavrin::test
