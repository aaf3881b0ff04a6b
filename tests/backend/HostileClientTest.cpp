/*
 * Sends malformed, oversized, slow and excessive traffic to a real server and checks that it is
 * refused with the right status while an ordinary client is still answered. The fixture prepares a
 * site and an SQLite database, and each test then calls start() with its limits, since these are
 * fixed when the server is built. RawHttp writes the bytes as given, which an HTTP library would
 * not do for broken requests. Further tests hold back the database to fill the work queue, stop
 * that queue around a hanging job, and check how text is escaped for the log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "backend/AppToken.h"
#include "backend/LogText.h"
#include "backend/StaticSite.h"
#include "tests/backend/ApiServer.h"
#include "tests/backend/RawHttp.h"
#include "tests/backend/TestDatabase.h"

namespace tavrin::test {
namespace {

using backend::tokenDigest;
using namespace std::chrono_literals;

constexpr const char* token = "hostile-test-token";
// One mebibyte, 1,048,576 bytes; the expected ranges further down are worked out from it.
constexpr std::size_t bigFile = 1024 * 1024;

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// The log lines a server wrote, collected as they come.
class LogLines {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the server
    // that logs into it. The lock is needed because lines arrive from the server's threads while a
    // test reads.
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    // Returns a copy made under the lock, so a test can walk through it while the server goes on
    // logging.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A server with the API and a site, on a small SQLite database, and the limits given.
class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        files_.write("site/index.html", "<h1>home</h1>");
        files_.write("site/big.bin", std::string(bigFile, 'b'));
        files_.write("site/.env", "SECRET=1");
        // The link's target is relative to the link's own directory, so it leads to site/.env
        // under a name that does not start with a dot.
        std::filesystem::create_symlink(".env", files_ / "site/env-link.txt");
        // Opening a FIFO for reading normally blocks until someone writes to it; a server that
        // simply opened this file would hang on the request.
        ASSERT_EQ(::mkfifo((files_ / "site/pipe.txt").c_str(), 0600), 0);
        std::string reason;
        site_ = backend::StaticSite::open(files_ / "site", reason);
        ASSERT_TRUE(site_) << reason;
        ASSERT_TRUE(
            storage_->addApp(tokenDigest(token), R"({"targetUrl":"https://shop.example"})"));
    }

    // Called by the test and not by SetUp(), so that limits can be chosen first. The options hold
    // a plain pointer to the site, and the log function one to log_, so both must outlive the
    // server.
    void start(backend::HttpLimits limits = {}) {
        backend::ApiOptions api;
        api.site = &*site_;
        backend::HttpServerOptions options;
        options.limits = limits;
        options.log = log_.sink();
        server_ = std::make_unique<ApiServer>(*storage_, api, options);
    }

    // An honest request on its own connection, while whatever else is going on goes on.
    void expectHonestAnswer() {
        auto client = server_->client();
        client.set_connection_timeout(10);
        auto health = client.Get("/healthz");
        ASSERT_TRUE(health) << httplib::to_string(health.error());
        EXPECT_EQ(health->status, 200);
    }

    // The order counts: server_ is declared last and so destroyed first, before the log, the site
    // and the storage it still uses. storage_ is opened from database_ in its initializer and has
    // to follow it.
    TempDir files_;
    TestDatabase database_{DatabaseKind::sqlite};
    std::unique_ptr<backend::Storage> storage_ = database_.open();
    std::optional<backend::StaticSite> site_;
    LogLines log_;
    std::unique_ptr<ApiServer> server_;
};

TEST_F(HostileClientTest, HostileRequestsAreRefusedWhileOthersAreServed) {
    start();
    // If the server took the wrong one of two lengths, this text could be read as part of the
    // request and registered; the check after the loop looks for that.
    const std::string registration =
        R"({"device_token":"https://push.example/smuggled","platform":"linux"})";
    const std::string post =
        "POST /v1/push/register HTTP/1.1\r\nHost: api\r\nX-App-Token: " + std::string(token) +
        "\r\nContent-Type: application/json\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
        std::map<std::string, std::string> headers;
        // True where the server must hang up after answering, mostly because the end of the
        // request is in doubt or its rest will not be read. Going on would risk taking leftover
        // bytes for a new request.
        bool closes;
    } cases[] = {
        {"two different lengths",
         post + "Content-Length: 0\r\nContent-Length: " + std::to_string(registration.size()) +
             "\r\n\r\n" + registration,
         400,
         {},
         true},
        {"a length that is no number", post + "Content-Length: abc\r\n\r\n", 400, {}, true},
        {"a length with a sign", post + "Content-Length: +5\r\n\r\n{\"a\":", 400, {}, true},
        {"chunked and a length",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         400,
         {},
         true},
        {"a transfer coding other than chunked",
         post + "Transfer-Encoding: gzip\r\n\r\n",
         400,
         {},
         true},
        {"a broken escape in the path", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400, {}, true},
        {"200 headers",
         "GET /healthz HTTP/1.1\r\n" + repeated("X-Flood: 1\r\n", 200) + "\r\n",
         431,
         {},
         true},
        {"a header of 20 KB",
         "GET /healthz HTTP/1.1\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n",
         431,
         {},
         true},
        {"a target of 9 KB", "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\n\r\n", 414, {}, true},
        {"a chunked body where none is taken",
         "GET /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" +
             std::string(0x10000, 'c') + "\r\n",
         413,
         {},
         true},
        {"a body over the limit, refused before it is sent",
         post + "Content-Length: 200000000\r\n\r\n",
         413,
         {},
         true},
        {"a large body to an unknown path",
         "POST /v1/nowhere HTTP/1.1\r\nContent-Length: 150000000\r\n\r\n",
         404,
         {},
         true},
        {"a wrong method",
         "DELETE /v1/push/register HTTP/1.1\r\n\r\n",
         405,
         {{"allow", "POST"}},
         false},
        {"a write to the site",
         "PUT /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         405,
         {{"allow", "GET, HEAD"}},
         false},
        {"2,600 ranges",
         "GET /big.bin HTTP/1.1\r\nRange: bytes=" + repeated("0-,", 2599) + "0-\r\n\r\n",
         200,
         {{"content-length", std::to_string(bigFile)}},
         false},
        {"a range beyond the end",
         "GET /big.bin HTTP/1.1\r\nRange: bytes=5000000-\r\n\r\n",
         416,
         {{"content-range", "bytes */" + std::to_string(bigFile)}},
         false},
        {"one range",
         "GET /big.bin HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n",
         206,
         {{"content-range", "bytes 10-19/" + std::to_string(bigFile)}, {"content-length", "10"}},
         false},
        {"the last bytes",
         "GET /big.bin HTTP/1.1\r\nRange: bytes=-5\r\n\r\n",
         206,
         {{"content-range", "bytes 1048571-1048575/" + std::to_string(bigFile)}},
         false},
        {"a link to a hidden file", "GET /env-link.txt HTTP/1.1\r\n\r\n", 404, {}, false},
        {"a FIFO", "GET /pipe.txt HTTP/1.1\r\n\r\n", 404, {}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        RawHttp attacker(server_->port());
        ASSERT_TRUE(attacker.connected());
        attacker.send(test.request);
        // Asked between the hostile request and its answer, while that connection is still open,
        // so one bad client must not hold up another.
        expectHonestAnswer();
        auto answer = attacker.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, test.status) << answer->body;
        // Ranges are inclusive: 10-19 is 10 bytes. "-5" asks for the last five, from 1,048,576 - 5
        // = 1,048,571 to 1,048,575. The 2,600 ranges are not honoured and give the whole file with
        // 200.
        for (const auto& [name, value] : test.headers)
            EXPECT_EQ(answer->headers[name], value) << name;
        if (test.closes) {
            EXPECT_TRUE(attacker.closedByServer());
        }
        // The text stands only in .env, so finding it would mean that the hidden file was served
        // through the link.
        EXPECT_EQ(answer->body.find("SECRET"), std::string::npos);
    }
    // The registration that followed the two conflicting lengths must not have been carried out.
    EXPECT_TRUE(storage_->devices(tokenDigest(token), {}).empty());
    // Refusals are logged with the client's address, like every answer.
    for (const auto& line : log_.lines())
        EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
}

TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInOrder) {
    start();
    RawHttp client(server_->port());
    // All five requests are written at once, before any answer is read, so the server has to
    // separate them by itself and keep their order.
    client.send("GET /healthz HTTP/1.1\r\n\r\nGET /v1/config HTTP/1.1\r\nX-App-Token: " +
                std::string(token) +
                "\r\n\r\nGET /index.html HTTP/1.1\r\n\r\nHEAD /big.bin HTTP/1.1\r\n\r\n"
                "GET /missing HTTP/1.1\r\n\r\n");
    const std::pair<int, std::string> expected[] = {
        {200, R"({"status":"ok"})"}, {200, R"({"targetUrl":"https://shop.example"})"},
        {200, "<h1>home</h1>"},      {200, ""},
        {404, "not found\n"},
    };
    for (std::size_t index = 0; index < std::size(expected); ++index) {
        // Index 3 is the HEAD request. Its answer has no body even if it states a length, so the
        // reader is told not to wait for one, or it would swallow the answer that follows.
        auto answer = client.read(index == 3);
        ASSERT_TRUE(answer) << index;
        EXPECT_EQ(answer->status, expected[index].first) << index;
        EXPECT_EQ(answer->body, expected[index].second) << index;
    }
}

TEST_F(HostileClientTest, SlowClientsAreCutOffAndDoNotHoldUpOthers) {
    backend::HttpLimits limits;
    limits.headerTimeout = 300ms;
    limits.idleTimeout = 300ms;
    // Set high, at 1 MiB per second, so that a body that stalls falls behind almost at once and
    // the test stays short.
    limits.slowestBodyBytesPerSecond = 1024 * 1024;
    start(limits);
    // More slow clients than the old server had threads, each stopping in another place.
    const std::string slow[] = {
        "GET /healthz HTTP/1.1\r\nX-Slow: 1\r\n",
        "POST /v1/push/register HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
        "POST /v1/push/register HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"device",
        "",
    };
    std::vector<std::unique_ptr<RawHttp>> clients;
    // Ten rounds of four make 40 connections. They stop within the headers, after three of a
    // chunk's five bytes, after 8 of 100 announced bytes, and before sending anything.
    for (int round = 0; round < 10; ++round) {
        for (const auto& start : slow) {
            auto client = std::make_unique<RawHttp>(server_->port());
            ASSERT_TRUE(client->connected());
            if (!start.empty())
                client->send(start);
            clients.push_back(std::move(client));
        }
    }
    // Comes before the closing checks, so the answer must arrive without waiting for each slow
    // client in turn.
    expectHonestAnswer();
    for (auto& client : clients)
        EXPECT_TRUE(client->closedByServer());
    const auto lines = log_.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" 127.0.0.1 connection dropped: too slow") != std::string::npos;
    }));
}

TEST_F(HostileClientTest, ConnectionsPerAddressAreBounded) {
    backend::HttpLimits limits;
    limits.connectionsPerAddress = 3;
    start(limits);
    std::vector<std::unique_ptr<RawHttp>> held;
    for (int index = 0; index < 3; ++index) {
        held.push_back(std::make_unique<RawHttp>(server_->port()));
        // Answered, so the connection is surely counted before the next one comes.
        held.back()->send("GET /healthz HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(held.back()->read());
    }
    // Sends nothing, so the server has no request to answer; the fourth connection is to be closed
    // for the count alone.
    RawHttp extra(server_->port());
    EXPECT_TRUE(extra.closedByServer());
    held.pop_back();
    // Once one has gone, a new one is served; the server may take a moment to notice.
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Each attempt is a new connection, and one that fails is gone at the end of its round, so
    // attempts do not pile up against the limit of three.
    while (!served && std::chrono::steady_clock::now() < deadline) {
        RawHttp again(server_->port(), 10s);
        served = again.send("GET /healthz HTTP/1.1\r\n\r\n") && again.read().has_value();
    }
    EXPECT_TRUE(served);
}

// Storage whose health check waits until the test lets it go.
class GatedStorage : public backend::Storage {
public:
    explicit GatedStorage(backend::Storage& inner) : inner_(inner) {}
    // Reports its arrival first, then waits; the wait releases the mutex, which lets open() and
    // waitForWaiting() in. Once open_ is set it stays set, so later calls pass straight through.
    void ping() override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // One condition variable serves two kinds of waiters, calls held in ping() and the test in
        // waitForWaiting(), so all are woken and each checks its own condition.
        changed_.notify_all();
    }
    // Gives up after 20 seconds, so that a ping that does not come cannot hang the whole run.
    void waitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return waiting_ >= count; });
    }
    // This and the calls below go straight to the wrapped storage; only ping() is held back.
    bool addApp(const std::string& d, const std::string& c) override { return inner_.addApp(d, c); }
    bool setConfig(const std::string& d, const std::string& c) override {
        return inner_.setConfig(d, c);
    }
    std::optional<std::string> config(const std::string& d) override { return inner_.config(d); }
    std::vector<backend::AppSummary> apps() override { return inner_.apps(); }
    bool registerDevice(const std::string& d, const backend::Device& device) override {
        return inner_.registerDevice(d, device);
    }
    bool clearIdentity(const std::string& d, const std::string& t) override {
        return inner_.clearIdentity(d, t);
    }
    std::vector<backend::Device> devices(const std::string& d,
                                         const backend::DeviceFilter& f) override {
        return inner_.devices(d, f);
    }
    bool removeDevice(const std::string& d, const std::string& t) override {
        return inner_.removeDevice(d, t);
    }

private:
    backend::Storage& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST_F(HostileClientTest, AFullDatabaseQueueAnswers503AtOnce) {
    GatedStorage gated(*storage_);
    // One thread and one waiting place, so two jobs are enough to fill it. The storage and the
    // queue are declared outside the inner block because the server uses both and must be gone
    // before them.
    backend::WorkQueue work(1, 1);
    backend::HttpServerOptions options;
    options.work = &work;
    {
        // A queue given in the options takes the place of the one ApiServer makes, which lets the
        // test fill it directly.
        ApiServer server(gated, {}, options);
        RawHttp first(server.port()), second(server.port());
        first.send("GET /readyz HTTP/1.1\r\n\r\n");
        gated.waitForWaiting(1);        // the only database thread is busy
        // The empty job would end at once, but the only thread is held in ping(), so it stays in
        // the queue and keeps the place taken.
        ASSERT_TRUE(work.post([] {}));  // and the queue holds all it may
        second.send("GET /readyz HTTP/1.1\r\n\r\n");
        auto refused = second.read();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(refused->headers["retry-after"], "1");
        // The network threads still answer what needs no database.
        second.send("GET /healthz HTTP/1.1\r\n\r\n");
        auto alive = second.read();
        ASSERT_TRUE(alive);
        EXPECT_EQ(alive->status, 200);
        // The wrong method is noticed without asking the database, so this gives 405 even while
        // the queue is full.
        second.send("GET /v1/push/register HTTP/1.1\r\n\r\n");
        auto other = second.read();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 405);
        // Releases the held ping before the server is destroyed. The first request was delayed and
        // not lost, so it still gets its 200.
        gated.open();
        auto waited = first.read();
        ASSERT_TRUE(waited);
        EXPECT_EQ(waited->status, 200);
    }
    // The server's destructor stops only the queue it made itself; this one is stopped by the test
    // once no server can post to it.
    work.stop();
}

// A database call that hangs at shutdown is abandoned at the deadline instead of holding the
// exit; work that ends is waited for.
TEST(WorkQueueStop, WaitsForWorkThatEndsAndGivesUpOnWorkThatHangsAtTheDeadline) {
    {
        // Four places are enough for four jobs even if neither thread has started yet, so every
        // post succeeds.
        backend::WorkQueue work(2, 4);
        std::atomic<int> done = 0;
        for (int index = 0; index < 4; ++index)
            ASSERT_TRUE(work.post([&done] { ++done; }));
        // True means that the work ended in time. The 60 seconds are only an upper bound, as
        // stop() should return as soon as the four jobs are done.
        EXPECT_TRUE(work.stop(std::chrono::steady_clock::now() + 60s));
        EXPECT_EQ(done.load(), 4);
    }
    // Declared before the queue and so destroyed after it, because the job below refers to all
    // three.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    backend::WorkQueue work(1, 1);
    ASSERT_TRUE(work.post([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    }));
    // The job cannot end yet, so stop() has to return false at the deadline.
    EXPECT_FALSE(work.stop(std::chrono::steady_clock::now() + 100ms));
    // Stopping is final even when it gave up waiting: no new work is accepted.
    EXPECT_FALSE(work.post([] {}));
    {
        // Set under the mutex that the job holds when it checks the flag; otherwise the change
        // could fall between its check and its wait, and the wake-up would be missed.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // The job can end now, so it is finished with these local variables before they go out of
    // scope.
    work.stop();
}

// Valid, visible UTF-8 such as "é" stays readable, while risky bytes become %XX. A space is
// escaped too, since a log line separates its fields with spaces and "fake 200" could pass for a
// field. C2 85 is a control character that can act as a line break, and E2 80 AE and E2 81 A6
// change the direction of text. In "\xC3\x28" only C3 is escaped, as the "(" after it is valid by
// itself. Overlong, surrogate and cut-off sequences are escaped byte by byte.
TEST(LogSafe, EscapesWhatCouldBreakOrDisguiseALine) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/shop/caf\xC3\xA9", "/shop/caf\xC3\xA9"},
        {"/a b\r\nfake 200", "/a%20b%0D%0Afake%20200"},
        {"/\x1B[31m", "/%1B[31m"},
        {"/c1\xC2\x85", "/c1%C2%85"},
        {"/rlo\xE2\x80\xAEtxt.exe", "/rlo%E2%80%AEtxt.exe"},
        {"/isolate\xE2\x81\xA6", "/isolate%E2%81%A6"},
        {"/bad\xC3\x28", "/bad%C3("},
        {"/overlong\xC0\xAF", "/overlong%C0%AF"},
        {"/surrogate\xED\xA0\x80", "/surrogate%ED%A0%80"},
        {"/cut\xE2\x80", "/cut%E2%80"},
        {"/del\x7F", "/del%7F"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(backend::logSafe(test.in), test.out) << test.in;
}

}  // namespace
}  // namespace tavrin::test
