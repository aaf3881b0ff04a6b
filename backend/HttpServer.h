#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "backend/HttpMessage.h"

namespace tavrin::backend {

class WorkQueue;

// What one connection may cost and how long it may take. Every wait on a client has a deadline,
// and nothing a client sends is held beyond these sizes.
struct HttpLimits {
    std::size_t headerBytes = 16 * 1024;  // the request line and all headers
    std::size_t targetBytes = 8 * 1024;   // the request target (414 beyond it)
    std::size_t headerCount = 100;        // 431 beyond it
    std::chrono::milliseconds headerTimeout{
        10'000};                                   // from a request's first byte to its last header
    std::chrono::milliseconds idleTimeout{5'000};  // a kept-alive connection waiting for a request
    std::chrono::milliseconds writeTimeout{10'000};  // for each piece of an answer
    // A body may take headerTimeout plus its size at this rate.
    std::size_t slowestBodyBytesPerSecond = 8 * 1024;
    std::size_t connectionsPerAddress = 128;
    std::size_t connections = 10'000;
    // After stop(): how long requests under way may still take.
    std::chrono::milliseconds drainTimeout{10'000};
};

struct HttpServerOptions {
    HttpLimits limits;
    std::size_t threads = 2;
    // Runs the blocking routes; when its queue is full they are answered 503 with Retry-After.
    WorkQueue* work = nullptr;
    // TLS on every connection when set.
    boost::asio::ssl::context* tls = nullptr;
    // One line per answered request and per refused or dropped connection. Empty: no log.
    std::function<void(const std::string&)> log;
    // Appended to a request's log line (e.g. which app asked); never a secret.
    std::function<std::string(const HttpRequest&)> describe;
};

// An HTTP/1.1 server on a few threads, each serving many connections by events: a connection
// costs a socket and its buffers, never a thread. Requests on one connection, pipelined or not,
// are answered one after another in order. Framing is strict: a body has one valid Content-Length
// or is chunked, never both; anything else is answered 400 and the connection closed, as is every
// refusal that leaves a body unread (413 is decided from the headers, before the body is read).
// The work queue must be stopped before the server is destroyed: its jobs answer through it.
class HttpServer {
public:
    HttpServer(HttpRouter router, HttpServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (port 0: any free port); gives the port. Throws Failure.
    unsigned short listen(const std::string& host, unsigned short port);
    // These signals call stop().
    void stopOnSignals(std::initializer_list<int> signals);
    // Serves on the calling thread and options.threads - 1 more until stopped and drained.
    void run();
    // From any thread: stops accepting, closes idle connections, lets requests under way finish
    // for at most drainTimeout, then run() returns.
    void stop();
    // When stopping began (a signal or stop()), once it has.
    std::optional<std::chrono::steady_clock::time_point> stopBegan() const;

    struct State;

private:
    std::unique_ptr<boost::asio::io_context> io_;
    std::shared_ptr<State> state_;
};

}  // namespace tavrin::backend
