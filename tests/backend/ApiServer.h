#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Api.h"

namespace tavrin::test {

// The backend API served from this process on 127.0.0.1 and a free port, over plain HTTP, from
// construction until destruction.
class ApiServer {
public:
    ApiServer(backend::Storage& storage, backend::ApiOptions options = {})
        : server_(std::make_unique<httplib::Server>()) {
        backend::configureServer(*server_);
        backend::installApi(*server_, storage, std::move(options));
        port_ = server_->bind_to_any_port("127.0.0.1");
        // Connections made before the accept loop runs wait in the socket's backlog.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    ~ApiServer() {
        // The server ignores stop() until its accept loop runs.
        while (port_ >= 0 && !server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_->stop();
        thread_.join();
    }

    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    int port() const { return port_; }
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(20);
        return client;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace tavrin::test
