// Registrations and configuration requests per second against the backend API on loopback, with
// concurrent clients, each on its own keep-alive connection. The database is a fresh SQLite file,
// or the PostgreSQL database named by TAVRIN_BENCH_DB (a postgresql:// URI; it must be empty or
// hold only what earlier runs left).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/Api.h"
#include "backend/AppToken.h"
#include "backend/HttpServer.h"
#include "backend/Storage.h"
#include "backend/WorkQueue.h"

namespace {

using namespace tavrin::backend;

// The server gets the digest of this text and the clients send the text itself in X-App-Token, so
// both must use the same constant.
constexpr const char* appToken = "benchmark-app-token";

// One server for the whole run, set up as `tavrin-backend serve` sets up its own.
class BenchServer {
public:
    // The order matters: the router needs the opened storage, and listen() must give the port
    // before the thread starts serving and before port() is asked for it.
    BenchServer() {
        if (const char* database = std::getenv("TAVRIN_BENCH_DB")) {
            storage_ = openStorage(database);
        } else {
            char pattern[] = "/tmp/tavrin-bench-XXXXXX";
            directory_ = mkdtemp(pattern) ? pattern : "/tmp";
            storage_ = openStorage(directory_ + "/bench.db");
        }
        storage_->addApp(tokenDigest(appToken),
                         R"({"targetUrl":"https://shop.example","features":{"showBottomNav":true,)"
                         R"("navigationTabs":[{"label":"Home","icon":"house","path":"/"}]}})");
        HttpServerOptions options;
        options.work = &work_;
        options.limits.connectionsPerAddress = 1024;
        server_ = std::make_unique<HttpServer>(apiRouter(*storage_), options);
        port_ = server_->listen("127.0.0.1", 0);
        thread_ = std::thread([this] { server_->run(); });
    }

    // Ends the network loop first, then drains the queue while server_ and storage_ still exist,
    // since queued jobs may use them. The server goes before the database files are deleted.
    ~BenchServer() {
        server_->stop();
        thread_.join();
        work_.stop();
        server_.reset();
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    int port() const { return port_; }

private:
    std::string directory_;
    std::unique_ptr<Storage> storage_;
    // Declared before server_, which holds a pointer to it through the options, and after
    // storage_.
    WorkQueue work_{8, 256};
    std::unique_ptr<HttpServer> server_;
    int port_ = -1;
    std::thread thread_;
};

// The static is built once, on the first call, even when several benchmark threads arrive
// together, and destroyed at process exit.
BenchServer& server() {
    static BenchServer instance;
    return instance;
}

// Shared by all threads and repetitions, so no device token is sent twice within one process.
std::atomic<long> nextDevice{0};

void BM_Registration(benchmark::State& state) {
    // Runs once per benchmark thread, so each thread has its own client. The server starts here at
    // the latest, outside the timed loop.
    httplib::Client client("127.0.0.1", server().port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers headers{{"X-App-Token", appToken}};
    long failures = 0;
    for (auto _ : state) {
        const auto body = nlohmann::json{
            {"device_token", "https://push.example/up/" + std::to_string(nextDevice++)},
            {"platform", "linux"},
            {"user_id", "42"},
            {"user_email", "ada@shop.example"},
            {"user_name", "Ada"},
            {"user_tags",
             {"vip", "news",
              "de"}}}.dump();
        auto result = client.Post("/v1/push/register", headers, body, "application/json");
        // An empty result means the request got no answer. Failed requests still count as
        // iterations, so the rate is meaningful only when the failures counter, summed over the
        // threads, is 0.
        if (!result || result->status != 200)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}

void BM_Config(benchmark::State& state) {
    httplib::Client client("127.0.0.1", server().port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers headers{{"X-App-Token", appToken}, {"Accept", "application/json"}};
    long failures = 0;
    for (auto _ : state) {
        auto result = client.Get("/v1/config", headers);
        if (!result || result->status != 200)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}

// Runs with 1, 2, 4, 8 and 16 threads. Real time is used because the server works on other
// threads, whose work the clients' CPU time would leave out.
BENCHMARK(BM_Registration)->ThreadRange(1, 16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Config)->ThreadRange(1, 16)->UseRealTime()->MinTime(2.0);

}  // namespace
