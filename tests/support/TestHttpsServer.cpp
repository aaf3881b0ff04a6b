/*
 * Runs an httplib server on a background thread and answers from a table of routes that may change
 * meanwhile. Both constructors end in serve(), whose catch-all handlers lead to dispatch(), which
 * records the request, picks a route and calls its handler. One mutex guards the routes, the
 * recorded requests and the two shutdown flags. stop() raises stopping_ to release stalled
 * handlers, then ends the accept loop and joins the thread.
 */
#include "tests/support/TestHttpsServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "tests/support/Process.h"

namespace tavrin::test {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
    serve();
}

TestServer::TestServer(const TestCertificate& certificate)
    : https_(true),
      server_(std::make_unique<httplib::SSLServer>(certificate.certFile.c_str(),
                                                   certificate.keyFile.c_str())) {
    // Each connection's handshake is counted once when it begins and once when it is done; a
    // client that refuses the certificate leaves in the middle.
    if (auto* context = static_cast<httplib::SSLServer&>(*server_).ssl_context()) {
        // The callback is a plain function pointer and can capture nothing, so it finds the server
        // through the context.
        SSL_CTX_set_app_data(context, this);
        SSL_CTX_set_info_callback(context, [](const SSL* connection, int where, int) {
            // The flags are bits kept in the connection's own app-data pointer, which starts out
            // null. A completed handshake takes it from 0 to 1 to 3 and raises both counters once;
            // a client that leaves midway stays at 1 and counts only as begun.
            enum : std::intptr_t { begun = 1, done = 2 };
            auto* self =
                static_cast<TestServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)));
            const auto seen = reinterpret_cast<std::intptr_t>(SSL_get_app_data(connection));
            std::intptr_t now = seen;
            if ((where & SSL_CB_HANDSHAKE_START) && !(seen & begun)) {
                now |= begun;
                ++self->handshakesBegun_;
            }
            if ((where & SSL_CB_HANDSHAKE_DONE) && !(seen & done)) {
                now |= done;
                ++self->handshakesDone_;
            }
            if (now != seen)
                SSL_set_app_data(const_cast<SSL*>(connection), reinterpret_cast<void*>(now));
        });
    }
    serve();
}

TestServer::~TestServer() {
    stop();
}

void TestServer::serve() {
    ignoreBrokenPipes();
    if (!server_->is_valid()) {
        ADD_FAILURE() << "the test server cannot be set up (certificate or key unusable?)";
        // No thread will run to set this, and without it stop() would wait forever for an accept
        // loop that never starts.
        finished_ = true;
        return;
    }
    // Idle keep-alive connections hold a server thread, and shutdown waits for it.
    server_->set_keep_alive_timeout(1);
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Patch(".*", handle);
    server_->Delete(".*", handle);
    server_->Options(".*", handle);

    // Binding here, not on the thread, makes port() valid as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) {
        ADD_FAILURE() << "the test server cannot listen on 127.0.0.1";
        finished_ = true;
        return;
    }
    // The socket listens from here on; connections made before the thread accepts them wait.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    });
}

void TestServer::stop() {
    std::unique_lock lock(mutex_);
    // Raised before the server is stopped, because shutdown waits for running handlers and this
    // wakes those in waitForStop().
    stopping_ = true;
    changed_.notify_all();
    // httplib ignores stop() until its accept loop runs, and must not be stopped twice: wait for
    // the loop to run, stop it once, then wait for it to end.
    bool stopped = false;
    // A second call, such as the destructor's after an explicit stop(), finds finished_ set and
    // the thread joined, and does nothing more.
    while (!finished_) {
        if (!stopped && server_->is_running()) {
            // Handlers and the serving thread need this mutex to finish, so it is not held across
            // the call.
            lock.unlock();
            server_->stop();
            stopped = true;
            lock.lock();
        }
        // The short limit makes this a poll too: nothing signals changed_ when the accept loop
        // starts running.
        changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return finished_; });
    }
    lock.unlock();
    if (thread_.joinable())
        thread_.join();
}

std::string TestServer::origin(const std::string& host) const {
    return (https_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::string TestServer::url(std::string_view pathAndQuery, const std::string& host) const {
    return origin(host) + std::string(pathAndQuery);
}

TestServer& TestServer::route(std::string method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back(Route{std::move(method), pattern, std::move(handler)});
    return *this;
}

TestServer& TestServer::Get(const std::string& pattern, Handler handler) {
    return route("GET", pattern, std::move(handler));
}

TestServer& TestServer::Post(const std::string& pattern, Handler handler) {
    return route("POST", pattern, std::move(handler));
}

TestServer& TestServer::Put(const std::string& pattern, Handler handler) {
    return route("PUT", pattern, std::move(handler));
}

TestServer& TestServer::Patch(const std::string& pattern, Handler handler) {
    return route("PATCH", pattern, std::move(handler));
}

TestServer& TestServer::Delete(const std::string& pattern, Handler handler) {
    return route("DELETE", pattern, std::move(handler));
}

void TestServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.target, request.path, request.headers,
                             request.body, std::chrono::steady_clock::now()};
    // httplib adds the connection's addresses as if they were headers; they were never sent.
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        recorded.headers.erase(added);
    }
    // Only the route lookup treats HEAD as GET; the recorded request keeps the method as sent.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    Handler handler;
    std::regex pattern;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests that end in 404 are listed too.
        requests_.push_back(std::move(recorded));
        // Searching from the back lets a later route override an earlier one: after "/a" and then
        // ".*" for the same method, ".*" answers "/a".
        for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
            if (route->method != method)
                continue;
            pattern = std::regex(route->pattern);
            if (std::regex_match(request.path, pattern)) {
                // Copied out so that the handler runs without the lock; it may stall, add routes
                // or read requests(), which all take the mutex.
                handler = route->handler;
                break;
            }
        }
    }
    if (!handler) {
        response.status = 404;
        response.set_content("no route for " + request.method + " " + request.path, "text/plain");
        return;
    }
    // httplib matched its catch-all; give the handler the groups of the route's own pattern.
    httplib::Request routed = request;
    // The groups are iterators into the matched string, so the match is made on the copy's own
    // path, which lives until the handler returns. With the pattern "/item/(.*)" and the path
    // "/item/7", matches[1] is "7".
    std::regex_match(routed.path, routed.matches, pattern);
    handler(routed, response);
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void TestServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool TestServer::waitForStop(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The flag is tested before any waiting, so a limit of zero just asks whether the server is
    // stopping.
    return changed_.wait_for(lock, limit, [this] { return stopping_; });
}

TestServer::Handler TestServer::stall(std::chrono::milliseconds limit, int status,
                                      std::string body) {
    return [this, limit, status, body = std::move(body)](const httplib::Request&,
                                                         httplib::Response& response) {
        // The result is ignored: the answer is set whether the limit passed or the server is
        // stopping.
        waitForStop(limit);
        response.status = status;
        response.set_content(body, "text/plain");
    };
}

TestServer::Handler TestServer::endless(std::string chunk) {
    std::string block = chunk;
    // Whole chunks are added until the block reaches 65536 bytes: a 1000-byte chunk is repeated 66
    // times, giving 66000. An empty chunk would never grow, so it skips the loop.
    while (!chunk.empty() && block.size() < 64 * 1024)
        block += chunk;
    return [this, block = std::move(block)](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_chunked_content_provider(
            "application/json", [this, block](std::size_t, httplib::DataSink& sink) {
                // Ends only when the client goes away or the server stops.
                return !waitForStop(std::chrono::milliseconds(0)) &&
                       sink.write(block.data(), block.size());
            });
    };
}

}  // namespace tavrin::test
