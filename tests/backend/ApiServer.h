#pragma once

#include <httplib.h>

#include <memory>
#include <thread>

#include "backend/Api.h"
#include "backend/HttpServer.h"
#include "backend/WorkQueue.h"

namespace tavrin::test {

// The backend API served from this process on 127.0.0.1 and a free port, over plain HTTP, from
// construction until destruction, set up as the serve command sets up its own.
class ApiServer {
public:
    explicit ApiServer(backend::Storage& storage, backend::ApiOptions options = {},
                       backend::HttpServerOptions serverOptions = {})
        : work_(std::make_unique<backend::WorkQueue>(8, 256)) {
        if (!serverOptions.work)
            serverOptions.work = work_.get();
        server_ = std::make_unique<backend::HttpServer>(backend::apiRouter(storage, options),
                                                        std::move(serverOptions));
        port_ = server_->listen("127.0.0.1", 0);
        // Connections made before the loop runs wait in the socket's backlog.
        thread_ = std::thread([this] { server_->run(); });
    }

    ~ApiServer() {
        server_->stop();
        thread_.join();
        work_->stop();
        server_.reset();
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
    std::unique_ptr<backend::WorkQueue> work_;
    std::unique_ptr<backend::HttpServer> server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace tavrin::test
