// Keep-alive registrations per second against the backend API on loopback, with and without slow
// clients connected, paired in one run; then the process's resident memory under attacks that once
// took gigabytes. The server runs in this process, set up as `tavrin-backend serve` sets up its
// own, on a fresh SQLite file or on the PostgreSQL database named by TAVRIN_BENCH_DB (a
// postgresql:// URI of an empty database).
//
//   tavrin_backend_load [--seconds S] [--pairs N]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/Api.h"
#include "backend/AppToken.h"
#include "backend/HttpServer.h"
#include "backend/StaticSite.h"
#include "backend/Storage.h"
#include "backend/WorkQueue.h"

namespace {

using namespace tavrin::backend;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Registered with the server as a digest and sent by the clients as it stands.
constexpr const char* appToken = "benchmark-app-token";

// The server under load with its database, static site and work queue. It writes its files into
// the given directory but does not delete them; the caller does that once this object is gone.
class LoadServer {
public:
    explicit LoadServer(const std::string& directory) {
        if (const char* database = std::getenv("TAVRIN_BENCH_DB")) {
            storage_ = openStorage(database);
            kind_ = "PostgreSQL";
        } else {
            storage_ = openStorage(directory + "/bench.db");
        }
        storage_->addApp(tokenDigest(appToken), R"({"targetUrl":"https://shop.example"})");
        std::filesystem::create_directories(directory + "/site");
        // The temporary stream is closed at the end of the statement, so the whole 1 MiB is on
        // disk before the site is opened. The range attack asks for this file.
        std::ofstream(directory + "/site/big.bin") << std::string(1024 * 1024, 'b');
        std::string reason;
        site_ = StaticSite::open(directory + "/site", reason);
        ApiOptions api;
        api.site = &*site_;
        HttpServerOptions options;
        options.work = &work_;
        // Everything connects from 127.0.0.1. The largest measurement holds about 457 connections:
        // 256 clients, 200 slow ones and the health prober.
        options.limits.connectionsPerAddress = 4096;
        server_ = std::make_unique<HttpServer>(apiRouter(*storage_, api), options);
        // Port 0 lets the system choose a free port, which listen() returns. This must come before
        // the thread starts, so that port_ is set when clients ask.
        port_ = server_->listen("127.0.0.1", 0);
        thread_ = std::thread([this] { server_->run(); });
    }
    // Stops the network loop, then finishes queued jobs while the server and the storage still
    // exist, and only then destroys the server.
    ~LoadServer() {
        server_->stop();
        thread_.join();
        work_.stop();
        server_.reset();
    }
    int port() const { return port_; }
    const char* kind() const { return kind_; }

private:
    std::unique_ptr<Storage> storage_;
    // The router's options keep a pointer into this, so it is declared before server_ and outlives
    // it.
    std::optional<StaticSite> site_;
    WorkQueue work_{8, 256};
    std::unique_ptr<HttpServer> server_;
    int port_ = 0;
    std::thread thread_;
    const char* kind_ = "SQLite";
};

// Opens a blocking connection to the loopback address. The caller owns the descriptor and must
// close it; -1 means that the connection failed.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that send one header line every second and never finish; each reconnects when the
// server drops it, so that `count` stay connected.
class SlowClients {
public:
    SlowClients(int port, int count) {
        // Started in the constructor body, when stop_ is already initialised. The sockets belong
        // to this thread alone and need no lock.
        thread_ = std::thread([this, port, count] {
            std::vector<int> sockets;
            while (!stop_) {
                // Tops the set up to count. A failed connection ends the attempt for this round,
                // and the next round, about a second later, tries again.
                while (static_cast<int>(sockets.size()) < count) {
                    const int fd = connectTo(port);
                    if (fd < 0)
                        break;
                    // Only the request line is sent, and no blank line ever follows, so the server
                    // keeps waiting for the end of the headers.
                    const char* start = "POST /v1/push/register HTTP/1.1\r\n";
                    ::send(fd, start, std::strlen(start), MSG_NOSIGNAL);
                    sockets.push_back(fd);
                }
                // The predicate does the sending as well: a socket that takes the line stays, one
                // that fails is closed and removed. MSG_NOSIGNAL turns a dropped connection into
                // an error return instead of SIGPIPE. The first send after a drop may still
                // succeed, so the loss can show one round late.
                std::erase_if(sockets, [](int fd) {
                    if (::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) > 0)
                        return false;
                    ::close(fd);
                    return true;
                });
                // Ten naps of 100 ms make the one-second pace, while a stop is noticed within
                // about 100 ms.
                for (int tick = 0; tick < 10 && !stop_; ++tick)
                    std::this_thread::sleep_for(100ms);
            }
            for (int fd : sockets)
                ::close(fd);
        });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes its own copy because it sorts. The index is rounded down: for 200 values and 0.99 it is
// 197 (0.99 x 199 = 197.01), the third largest. The fraction must lie between 0 and 1; no values
// give 0.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The rate and p99 cover successful registrations only; the others appear in failures alone.
struct Measurement {
    double perSecond = 0;
    double p99 = 0;        // ms, registrations
    double healthP99 = 0;  // ms
    long failures = 0;
};

// Keeps counting across measurements, so every registration in this process names a new device.
std::atomic<long> nextDevice{0};

// Runs the clients and a health prober side by side for the given length, then merges their
// timings. The threads use this function's locals by reference, so all must be joined before it
// returns.
Measurement measure(int port, int clients, std::chrono::seconds length) {
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<long> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_keep_alive(true);
            http.set_tcp_nodelay(true);
            http.set_read_timeout(30);
            // Each client gathers its own timings and takes the lock once, at the end, so that
            // recording does not slow the requests being measured.
            std::vector<double> mine;
            while (!stop) {
                const auto body = R"({"device_token":"https://push.example/up/)" +
                                  std::to_string(nextDevice++) +
                                  R"(","platform":"linux","user_id":"42","user_tags":["vip"]})";
                // The clock starts after the body is built, so only the request and its answer are
                // timed.
                const auto start = Clock::now();
                auto result = http.Post("/v1/push/register", {{"X-App-Token", appToken}}, body,
                                        "application/json");
                if (!result || result->status != 200) {
                    ++failures;
                    continue;
                }
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    // Written by the prober alone and read after its join, so it needs no lock.
    std::vector<double> health;
    std::thread prober([&] {
        httplib::Client http("127.0.0.1", port);
        http.set_keep_alive(true);
        while (!stop) {
            const auto start = Clock::now();
            auto result = http.Get("/healthz");
            // A failed probe is neither timed nor counted among the failures.
            if (result && result->status == 200)
                health.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // Limits the prober to about 50 requests a second, so that it adds little load; five
            // seconds give at most about 250 samples.
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(length);
    // Clients look at the flag between requests, so each finishes the one under way, which still
    // counts. The joins last as long as the slowest of these.
    stop = true;
    for (auto& thread : threads)
        thread.join();
    prober.join();
    Measurement out;
    // Divides by whole seconds; main never passes less than 1.
    out.perSecond = static_cast<double>(latencies.size()) / static_cast<double>(length.count());
    out.p99 = percentile(latencies, 0.99);
    out.healthP99 = percentile(health, 0.99);
    out.failures = failures;
    return out;
}

// Reads one number from the process status. The field must include its colon: after "VmRSS:", stol
// skips the blanks and stops before the unit, so "VmRSS:   51200 kB" gives 51200. A missing field
// gives 0. The figure covers the clients too, as they share the process.
long residentKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::stol(line.substr(std::strlen(field)));
    }
    return 0;
}

// Attack connections, `count` at a time: each sends head, then piece `repeat` times, then tail,
// written as it goes (so that this process does not hold the attack itself), until the server
// stops taking it; then reads what comes back.
void attack(int port, int count, const std::string& head, const std::string& piece, int repeat,
            const std::string& tail) {
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index) {
        threads.emplace_back([&] {
            const int fd = connectTo(port);
            if (fd < 0)
                return;
            // A short write counts as failure, like an error: on this blocking socket it means
            // that the connection broke midway.
            auto sent = [fd](const std::string& bytes) {
                return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(bytes.size());
            };
            bool open = sent(head);
            for (int round = 0; open && round < repeat; ++round)
                open = sent(piece);
            if (open)
                sent(tail);
            char buffer[65536];
            // Discards the answer until the server closes the connection or it fails, so each
            // attack lasts until the server has let go of it.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(fd);
        });
    }
    for (auto& thread : threads)
        thread.join();
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    int pairs = 2;
    // Reads the options as name and value pairs. Unknown names and a last name without a value are
    // ignored; atoi gives 0 for text that is no number, which max raises to 1.
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::string(argv[index]) == "--seconds")
            seconds = std::max(1, std::atoi(argv[index + 1]));
        else if (std::string(argv[index]) == "--pairs")
            pairs = std::max(1, std::atoi(argv[index + 1]));
    }
    char pattern[] = "/tmp/tavrin-load-XXXXXX";
    const std::string directory = mkdtemp(pattern) ? pattern : "/tmp";
    {
        // The inner scope ends the server, and with it the open database, before the directory is
        // removed.
        LoadServer server(directory);
        std::printf("database: %s; %d s per measurement, %d pairs\n", server.kind(), seconds,
                    pairs);
        std::printf("%-8s %-6s %12s %10s %14s %9s\n", "clients", "slow", "registr./s", "p99 ms",
                    "healthz p99 ms", "failures");
        for (int clients : {32, 256}) {
            for (int pair = 0; pair < pairs; ++pair) {
                // The runs without and with slow clients follow each other directly, so that slow
                // changes in the machine's speed affect both sides of a pair alike.
                for (int slow : {0, 200}) {
                    // Destroyed at the end of each round, which stops the slow clients and closes
                    // their sockets before the next measurement begins.
                    std::optional<SlowClients> attackers;
                    if (slow)
                        attackers.emplace(server.port(), slow);
                    auto result = measure(server.port(), clients, std::chrono::seconds(seconds));
                    std::printf("%-8d %-6d %12.0f %10.1f %14.1f %9ld\n", clients, slow,
                                result.perSecond, result.p99, result.healthP99, result.failures);
                    // Shows each row as soon as it is measured, even when the output goes to a
                    // pipe or file.
                    std::fflush(stdout);
                }
            }
        }
        // Taken after the load runs, so memory they left in use belongs to the baseline and not to
        // the attacks.
        const auto before = residentKilobytes("VmRSS:");
        struct Attack {
            const char* name;
            int connections;
            std::string head, piece;
            int repeat;
            std::string tail;
        };
        // The head already holds one range, so 2599 pieces make 2600, about 2.5 GiB per connection
        // if each were answered in full. A flood header is 8011 bytes, which times 25,000 is about
        // 200 MB. Chunk size 10000 is hexadecimal for 65,536 bytes, and 3200 of them make exactly
        // 200 MiB.
        const Attack attacks[] = {
            {"2,600 ranges of a 1 MiB file", 16, "GET /big.bin HTTP/1.1\r\nRange: bytes=0-", ",0-",
             2599, "\r\n\r\n"},
            {"25,000 headers of 8 KB", 16, "GET /healthz HTTP/1.1\r\n",
             "X-Flood: " + std::string(8000, 'f') + "\r\n", 25000, "\r\n"},
            {"200 MiB chunked body", 4,
             "GET /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
             "10000\r\n" + std::string(0x10000, 'c') + "\r\n", 3200, "0\r\n\r\n"},
        };
        std::printf("resident before the attacks: %ld KiB\n", before);
        // The attacks run one after another on the same server. VmHWM is the highest value since
        // the process started, so a peak from an earlier attack, or from the load runs, also shows
        // in later rows.
        for (const auto& each : attacks) {
            attack(server.port(), each.connections, each.head, each.piece, each.repeat, each.tail);
            std::printf("resident after %d x %-30s %6ld KiB (peak so far %ld KiB)\n",
                        each.connections, each.name, residentKilobytes("VmRSS:"),
                        residentKilobytes("VmHWM:"));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
