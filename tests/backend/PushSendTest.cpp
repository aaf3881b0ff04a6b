/*
 * Runs the backend's push send command as a separate process against HTTPS endpoints on the
 * loopback interface, once for each database kind. A test registers devices through its own open
 * storage, then starts the command on the same database location. The outcome is read from three
 * sides: the command's exit code and output, the requests the endpoints recorded, and the devices
 * still stored. The output is JSON, with one line per device and a summary as the last line. One
 * endpoint is a hand-written TLS server, because its answer has to leave in single bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/AppToken.h"
#include "tests/backend/BackendCommand.h"
#include "tests/backend/TestDatabase.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin::test {
namespace {

using backend::Device;
using backend::tokenDigest;
using nlohmann::json;

// A push endpoint that answers one byte every 300 ms: every read sees progress, so only a limit
// on the whole exchange ends the delivery before its answer would (about 12 s).
class TricklingEndpoint {
public:
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns, even if serve() has not reached accept yet.
    explicit TricklingEndpoint(const TestCertificate& certificate) {
        context_.use_certificate_chain_file(certificate.certFile.string());
        context_.use_private_key_file(certificate.keyFile.string(), boost::asio::ssl::context::pem);
        acceptor_.open(boost::asio::ip::tcp::v4());
        // Port 0 lets the system pick a free port; url() reads the chosen one back from the
        // acceptor.
        acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingEndpoint() {
        // serve() tests this flag before each byte, so an answer in progress stops after the
        // current byte and its pause. The join below keeps the members alive until the thread no
        // longer uses them.
        stopped_ = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::string url() const {
        return "https://localhost:" + std::to_string(acceptor_.local_endpoint().port()) +
               "/push/trickle";
    }

private:
    // Serves one connection, then the thread ends. The steps share one error: a failed handshake
    // or read leaves it set, so no byte is sent, and a client that hangs up ends the loop through
    // a failed write.
    void serve() {
        boost::system::error_code error;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, error);
        if (error)
            return;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, context_);
        stream.handshake(boost::asio::ssl::stream_base::server, error);
        boost::asio::streambuf request;
        if (!error)
            boost::asio::read_until(stream, request, "\r\n\r\n", error);
        // 17 + 19 + 2 = 38 bytes with 300 ms after each take about 11.4 s. A client that gives up
        // after 2 s has seen about seven bytes, which do not reach the status code.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        for (std::size_t index = 0; !error && !stopped_ && index < answer.size(); ++index) {
            boost::asio::write(stream, boost::asio::buffer(answer.data() + index, 1), error);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
    // Constructed from io_, so it has to be declared after it.
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::atomic<bool> stopped_ = false;
    std::thread thread_;
};

// Push endpoints on a local HTTPS server whose CA only the tests know.
class PushSendTest : public ::testing::TestWithParam<DatabaseKind> {
protected:
    // When the database is not available the macro returns from here with storage_ still null.
    // GoogleTest then leaves out the test body, which is why the helpers use storage_ without
    // checking it.
    void SetUp() override {
        TAVRIN_REQUIRE_DATABASE(database_);
        storage_ = database_.open();
        ASSERT_TRUE(storage_->addApp(digest_, R"({"targetUrl":"https://shop.example/app/"})"));
        // httplib reads the path as a regular expression and matches it without the query, so this
        // handler answers /push/ok-1 as well as /push/ok-2?up=1.
        endpoints_.Post("/push/ok.*", [](const httplib::Request&, httplib::Response& response) {
            response.status = 201;
        });
        endpoints_.Post("/push/gone", [](const httplib::Request&, httplib::Response& response) {
            response.status = 410;
        });
        endpoints_.Post("/push/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        endpoints_.Post("/push/broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
        });
    }

    // For the default platform the device token is the endpoint's URL. Device is filled by
    // position, so these values must stay in the order of its fields.
    void add(const std::string& deviceToken, std::optional<std::string> userId = std::nullopt,
             std::vector<std::string> tags = {}, const std::string& platform = "linux") {
        storage_->registerDevice(digest_, Device{deviceToken, platform, std::move(userId),
                                                 std::nullopt, std::nullopt, std::move(tags)});
    }

    // Audience and extra options go after the fixed ones. The title and body given here are the
    // ones the tests look for in the recorded requests.
    ProcessResult send(std::vector<std::string> audience, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{
            "push",    "send", "--db",   database_.location(),   "--token", "app",
            "--title", "Sale", "--body", "Everything half price"};
        arguments.insert(arguments.end(), audience.begin(), audience.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return backend(arguments);
    }

    // The two options lift separate obstacles: the first makes the endpoints' certificate
    // verifiable, the second permits loopback addresses. Tests of a refusal pass only one of them.
    std::vector<std::string> trustingLocal() const {
        return {"--ca-file", certificate_.caFile.string(), "--allow-private-endpoints"};
    }

    // The result line of each device, by device token.
    static std::map<std::string, json> results(const ProcessResult& result) {
        std::map<std::string, json> byDevice;
        for (const auto& line : lines(result.out)) {
            // Without exceptions, a line that is not JSON parses to a discarded value, for which
            // contains() is false. The summary has no device_token, so it is left out too.
            auto object = json::parse(line, nullptr, false);
            if (object.contains("device_token"))
                byDevice[object["device_token"]] = object;
        }
        return byDevice;
    }

    // Reads through the test's own connection, so it shows what the command's process changed in
    // the database. Callers should not rely on the order; the test that compares the tokens sorts
    // them first.
    std::vector<std::string> storedTokens() {
        std::vector<std::string> tokens;
        for (const auto& device : storage_->devices(digest_, {}))
            tokens.push_back(device.deviceToken);
        return tokens;
    }

    TestDatabase database_{GetParam()};
    // Declared after database_, so it is destroyed first, before the temporary directory that
    // database_ owns.
    std::unique_ptr<backend::Storage> storage_;
    const std::string digest_ = tokenDigest("app");
    TempDir directory_;
    // Members are initialized in declaration order: the certificate needs the directory, and the
    // server below needs the certificate.
    TestCertificate certificate_ = TestCertificate::create(directory_.path());
    TestServer endpoints_{certificate_};
};

// Covers the three outcomes that leave the exit code at 0: 201 counts as delivered, 410 and 404
// remove the device, and a device of platform "ios" is skipped. A token missing from the output
// would yield a null value here, so the comparison fails instead of throwing.
TEST_P(PushSendTest, DeliversTheMessageAndRemovesDevicesWhoseEndpointIsGone) {
    add(endpoints_.url("/push/ok-1"), "42", {"vip"});
    add(endpoints_.url("/push/ok-2?up=1"), "43", {"vip"});
    add(endpoints_.url("/push/gone"), "44", {"vip"});
    add(endpoints_.url("/push/missing"), "45", {"vip"});
    add("fcm-registration-token", "46", {"vip"}, "ios");

    auto result = send({"--tag", "vip"}, [&] {
        auto extra = trustingLocal();
        extra.insert(extra.end(), {"--url", "orders/17?from=push"});
        return extra;
    }());
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    auto byDevice = results(result);
    EXPECT_EQ(byDevice[endpoints_.url("/push/ok-1")]["result"], "delivered");
    EXPECT_EQ(byDevice[endpoints_.url("/push/ok-2?up=1")]["result"], "delivered");
    EXPECT_EQ(byDevice[endpoints_.url("/push/gone")]["result"], "removed");
    EXPECT_EQ(byDevice[endpoints_.url("/push/missing")]["result"], "removed");
    EXPECT_EQ(byDevice["fcm-registration-token"]["result"], "skipped");
    EXPECT_EQ(json::parse(lines(result.out).back()),
              (json{{"delivered", 2}, {"removed", 2}, {"failed", 0}, {"skipped", 1}}));

    auto requests = endpoints_.requests();
    // Five devices but four requests, since the skipped one causes none. This is an ASSERT because
    // the loop below would pass on an empty list.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(json::parse(request.body),
                  (json{{"title", "Sale"},
                        {"body", "Everything half price"},
                        {"url", "https://shop.example/app/orders/17?from=push"}}));
    }
    // The order in which requests arrive is not part of the check, so the query is looked for in
    // the whole list. It must reach the endpoint unchanged.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& request) {
        return request.target == "/push/ok-2?up=1";
    }));

    auto left = storedTokens();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"fcm-registration-token", endpoints_.url("/push/ok-1"),
                                        endpoints_.url("/push/ok-2?up=1")}));
}

TEST_P(PushSendTest, TargetsOneUserOrEveryone) {
    add(endpoints_.url("/push/ok-a"), "a");
    add(endpoints_.url("/push/ok-b"), "b");
    auto one = send({"--user-id", "b"}, trustingLocal());
    EXPECT_EQ(one.exitCode, 0) << one.err;
    // Fatal on a mismatch, because the next lines index the first request.
    ASSERT_EQ(endpoints_.requestCount(), 1u);
    EXPECT_EQ(endpoints_.requests()[0].path, "/push/ok-b");
    // Without --url the message has no address.
    EXPECT_EQ(json::parse(endpoints_.requests()[0].body),
              (json{{"title", "Sale"}, {"body", "Everything half price"}}));

    // Without this the count below would include the request of the first run.
    endpoints_.clearRequests();
    auto all = send({"--all"}, trustingLocal());
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(endpoints_.requestCount(), 2u);

    // An audience that matches no device is a success: exit 0 and a summary with zero deliveries.
    auto nobody = send({"--user-id", "nobody"}, trustingLocal());
    EXPECT_EQ(nobody.exitCode, 0) << nobody.err;
    EXPECT_EQ(json::parse(lines(nobody.out).back())["delivered"], 0);
}

// The four devices fail for different reasons: a loopback address, plain http, user information in
// the URL, and text that is no URL. The second run lifts only the first reason, so failures drop
// from 4 to 3 and exactly one request arrives.
TEST_P(PushSendTest, RefusedEndpointsGetNothingAndFailTheCommand) {
    add(endpoints_.url("/push/ok-private"), "1");  // localhost: loopback
    add("http://127.0.0.1:9/push", "1");
    add("https://user@127.0.0.1:9/push", "1");
    add("not an address", "1");

    // Without --allow-private-endpoints, a loopback endpoint is refused before any connection.
    auto result = send({"--user-id", "1"}, {"--ca-file", certificate_.caFile.string()});
    expectFailure(result, "4 of 4 deliveries failed");
    auto byDevice = results(result);
    EXPECT_EQ(byDevice[endpoints_.url("/push/ok-private")]["result"], "failed");
    EXPECT_NE(byDevice[endpoints_.url("/push/ok-private")]["detail"].get<std::string>().find(
                  "non-public address"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(endpoints_.requestCount(), 0u);
    // Failed deliveries keep their devices.
    EXPECT_EQ(storedTokens().size(), 4u);

    // Allowing private endpoints does not allow plain http or user information.
    auto allowed = send({"--user-id", "1"}, trustingLocal());
    expectFailure(allowed, "3 of 4 deliveries failed");
    EXPECT_EQ(endpoints_.requestCount(), 1u);
}

TEST_P(PushSendTest, AnEndpointWithAnUntrustedCertificateOrAnErrorFails) {
    add(endpoints_.url("/push/ok-1"), "1");
    auto untrusted = send({"--all"}, {"--allow-private-endpoints"});
    expectFailure(untrusted, "1 of 1 deliveries failed");
    // The handshake fails before any HTTP is sent, so the server has nothing to record.
    EXPECT_EQ(endpoints_.requestCount(), 0u);

    add(endpoints_.url("/push/broken"), "2");
    auto broken = send({"--user-id", "2"}, trustingLocal());
    expectFailure(broken, "1 of 1 deliveries failed");
    EXPECT_EQ(results(broken)[endpoints_.url("/push/broken")]["status"], 500);
    // Neither an untrusted certificate nor a 500 removes a device, unlike 404 and 410.
    EXPECT_EQ(storedTokens().size(), 2u);
}

// The overlap is measured inside the endpoint. The handler runs on the server's threads and shares
// these locals by reference, so the counters change only under the mutex.
TEST_P(PushSendTest, DeliveriesRunConcurrentlyWithinTheBound) {
    std::mutex mutex;
    std::condition_variable changed;
    constexpr int devices = 6;
    int arrived = 0;
    int inFlight = 0;
    int most = 0;
    endpoints_.Post("/push/slow.*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++arrived;
        most = std::max(most, ++inFlight);
        changed.notify_all();
        // Hold the request until a second one is in flight, or none is left to come, so that the
        // bound is what limits how many overlap. The limit only ends a run whose deliveries never
        // overlap; a loaded machine may take long for the next TLS handshake.
        changed.wait_for(lock, std::chrono::seconds(5),
                         [&] { return inFlight >= 2 || arrived == devices; });
        --inFlight;
        response.status = 200;
    });
    for (int index = 0; index < devices; ++index)
        add(endpoints_.url("/push/slow-" + std::to_string(index)), "1");
    auto extra = trustingLocal();
    extra.insert(extra.end(), {"--concurrency", "2"});
    auto result = send({"--all"}, extra);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(endpoints_.requestCount(), static_cast<std::size_t>(devices));
    // Checks both sides: 1 would mean the deliveries never overlapped, 3 or more that the bound
    // was exceeded.
    EXPECT_EQ(most, 2);
}

// The stall of 20 s is far longer than the limit of 1 s, so it is the limit that ends the
// delivery.
TEST_P(PushSendTest, AStalledEndpointTimesOut) {
    endpoints_.Post("/push/stalled", endpoints_.stall(std::chrono::seconds(20)));
    add(endpoints_.url("/push/stalled"), "1");
    auto extra = trustingLocal();
    extra.insert(extra.end(), {"--timeout", "1"});
    auto result = send({"--all"}, extra);
    expectFailure(result, "1 of 1 deliveries failed");
    EXPECT_NE(result.out.find("no answer"), std::string::npos) << result.out;
}

TEST_P(PushSendTest, AnEndpointThatTricklesItsAnswerFailsAtTheLimitAndOthersAreServed) {
    TricklingEndpoint trickling(certificate_);
    add(trickling.url(), "1");
    add(endpoints_.url("/push/ok-1"), "1");
    auto extra = trustingLocal();
    extra.insert(extra.end(), {"--timeout", "2"});
    auto result = send({"--all"}, extra);
    // The count and the 201 below show that one slow endpoint costs only its own delivery.
    expectFailure(result, "1 of 2 deliveries failed");
    auto byDevice = results(result);
    EXPECT_EQ(byDevice[endpoints_.url("/push/ok-1")]["status"], 201) << result.out;
    EXPECT_EQ(byDevice[trickling.url()]["result"], "failed") << result.out;
}

// The host differs from the targetUrl's shop.example. The whole command is refused, so even a
// working endpoint gets no request.
TEST_P(PushSendTest, AnAddressOutsideTheSiteIsRefusedBeforeSending) {
    add(endpoints_.url("/push/ok-1"), "1");
    auto extra = trustingLocal();
    extra.insert(extra.end(), {"--url", "https://elsewhere.example/"});
    expectFailure(send({"--all"}, extra), "not an address on the site");
    EXPECT_EQ(endpoints_.requestCount(), 0u);
}

// Runs each test once per database kind, with kindName() as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Databases, PushSendTest,
                         ::testing::Values(DatabaseKind::sqlite, DatabaseKind::postgres),
                         [](const auto& test) { return kindName(test.param); });

}  // namespace
}  // namespace tavrin::test
