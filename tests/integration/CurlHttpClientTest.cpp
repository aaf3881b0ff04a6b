#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ports/posix/CurlHttpClient.h"
#ifdef TAVRIN_TEST_SOUP_CLIENT
#include <gio/gio.h>

#include "ports/linux/SoupHttpClient.h"
#endif
#include "ports/posix/RunLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin {

using namespace tavrin::linux;
using namespace tavrin::posix;

namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TestCertificate;
using test::TestServer;

// Follows what allow() accepts (everything unless changed before the first request) and
// remembers every question, which come from the client's worker thread.
class TestRedirects final : public RedirectDelegate {
public:
    bool shouldFollowRedirect(const std::optional<Url>& original,
                              const std::optional<Url>& proposed) const override {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(original ? original->text() : "(none)",
                            proposed ? proposed->text() : "(none)");
        return proposed && allow(*proposed);
    }

    std::vector<std::pair<std::string, std::string>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    std::function<bool(const Url&)> allow = [](const Url&) { return true; };

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::string, std::string>> asked_;
};

HttpRequest request(const std::string& url, std::string method = "GET") {
    HttpRequest request;
    auto parsed = Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    if (parsed)
        request.url = *parsed;
    request.method = std::move(method);
    return request;
}

std::string describe(const HttpResult& result) {
    if (result.error) {
        return "error " + std::to_string(static_cast<int>(result.error->kind)) + ": " +
               result.error->message;
    }
    if (result.response)
        return "status " + std::to_string(result.response->status);
    return "nothing";
}

std::set<std::string> headerNames(const test::RecordedRequest& recorded,
                                  bool withoutConnection = false) {
    std::set<std::string> names;
    for (const auto& [name, value] : recorded.headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!(withoutConnection && lower == "connection"))
            names.insert(lower);
    }
    return names;
}

httplib::Server::Handler redirectTo(int status, std::string location) {
    return [status, location](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_header("Location", location);
        response.set_content("moved", "text/plain");
    };
}

httplib::Server::Handler answer(std::string body) {
    return [body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "text/plain");
    };
}

// A one-shot plain HTTP server that keeps the request exactly as it arrived on the wire, for what
// httplib would normalise away (header order, empty values). Answers 204 and closes.
class RawCapture {
public:
    RawCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawCapture() {
        // Wakes a pending accept().
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    RawCapture(const RawCapture&) = delete;
    RawCapture& operator=(const RawCapture&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const {
        return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }
    // The request as received: head and as much of the body as Content-Length announced.
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::string data;
        std::size_t expected = std::string::npos;
        while (data.size() < expected) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0)
                break;
            char buffer[4096];
            const ssize_t count = ::read(connection, buffer, sizeof buffer);
            if (count <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(count));
            const auto headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos && expected == std::string::npos) {
                std::size_t bodyLength = 0;
                const auto lengthAt = data.find("\r\nContent-Length: ");
                if (lengthAt != std::string::npos && lengthAt < headEnd) {
                    bodyLength = std::stoul(data.substr(lengthAt + 18));
                }
                expected = headEnd + 4 + bodyLength;
            }
        }
        {
            std::lock_guard lock(mutex_);
            received_ = data;
        }
        const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] auto written = ::write(connection, reply.data(), reply.size());
        ::close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string received_;
};

// The options every client takes, and one client of the kind under test behind the interface.
struct ClientOptions {
    std::optional<std::filesystem::path> extraCaFile;
    int maxRedirects = 16;
};

class AnyClient final : public HttpClient {
public:
    template <typename Client>
    explicit AnyClient(std::unique_ptr<Client> client)
        : setupError_(client->setupError()), client_(std::move(client)) {}

    std::shared_ptr<HttpTask> start(HttpRequest request, Completion completion) override {
        return client_->start(std::move(request), std::move(completion));
    }
    const std::optional<std::string>& setupError() const { return setupError_; }

private:
    std::optional<std::string> setupError_;
    std::unique_ptr<HttpClient> client_;
};

struct ClientKind {
    std::string name;
    std::function<std::unique_ptr<AnyClient>(MainLoop&, std::shared_ptr<const RedirectDelegate>,
                                             ClientOptions)>
        make;
    // The library puts the headers it knows first, in its own order and their usual spelling
    // (accept as Accept), writes an empty value after ": ", and adds Connection: Keep-Alive.
    // HTTP gives none of that a meaning, so its requests are compared as sets of headers.
    bool ownHeaderOrder = false;
};

// The request's headers as the server takes them: lower-case names, trimmed values, sorted,
// the connection's own header left out. Request line and body stay as they are.
std::string asHeaderSet(const std::string& wire) {
    const auto headEnd = wire.find("\r\n\r\n");
    const auto lineEnd = wire.find("\r\n");
    if (headEnd == std::string::npos || lineEnd == std::string::npos)
        return wire;
    std::vector<std::string> lines;
    for (auto at = lineEnd + 2; at < headEnd + 2;) {
        const auto next = wire.find("\r\n", at);
        std::string line = wire.substr(at, next - at);
        at = next + 2;
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name != "connection")
            lines.push_back(name + ":" + value);
    }
    std::sort(lines.begin(), lines.end());
    std::string set = wire.substr(0, lineEnd + 2);
    for (const auto& line : lines)
        set += line + "\r\n";
    return set + wire.substr(headEnd + 2);
}

template <typename Client>
ClientKind kind(std::string name, bool ownHeaderOrder) {
    return {std::move(name),
            [](MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects,
               ClientOptions options) {
                return std::make_unique<AnyClient>(std::make_unique<Client>(
                    loop, std::move(redirects),
                    typename Client::Options{.extraCaFile = std::move(options.extraCaFile),
                                             .maxRedirects = options.maxRedirects}));
            },
            ownHeaderOrder};
}

// Every HttpClient of the app passes the same cases.
class HttpClientTest : public ::testing::TestWithParam<ClientKind> {
protected:
    std::unique_ptr<AnyClient> makeClient(ClientOptions options) {
        return GetParam().make(loop, redirects, std::move(options));
    }

    std::unique_ptr<AnyClient> makeClient() {
        return makeClient(ClientOptions{.extraCaFile = cert.caFile});
    }

    HttpResult fetch(HttpClient& httpClient, HttpRequest httpRequest) {
        std::optional<HttpResult> result;
        auto task =
            httpClient.start(std::move(httpRequest), [&](HttpResult r) { result = std::move(r); });
        if (!loop.runUntil([&] { return result.has_value(); }, 10s)) {
            ADD_FAILURE() << "no completion";
            task->cancel();  // so that the completion runs now, while result is alive
            loop.runUntil([&] { return result.has_value(); }, 10s);
        }
        return result.value_or(HttpResult{});
    }

    HttpResult fetch(HttpRequest httpRequest) { return fetch(*client, std::move(httpRequest)); }

    // A handler that tells the test (on the main loop) that its request arrived, then stalls
    // until the server stops.
    TestServer::Handler arriveAndStall(std::atomic<int>& arrived) {
        return [this, &arrived](const httplib::Request&, httplib::Response& response) {
            loop.post([&arrived] { ++arrived; });
            server.waitForStop(10s);
            response.set_content("late", "text/plain");
        };
    }

    // The loop outlives the servers: their handlers post to it.
    RunLoop loop;
    TempDir dir;
    TestCertificate cert = TestCertificate::create(dir.path());
    TestServer server{cert};
    std::shared_ptr<TestRedirects> redirects = std::make_shared<TestRedirects>();
    std::unique_ptr<AnyClient> client = makeClient();
};

std::vector<ClientKind> clientKinds() {
    std::vector<ClientKind> kinds{kind<CurlHttpClient>("curl", false)};
#ifdef TAVRIN_TEST_SOUP_CLIENT
    kinds.push_back(kind<SoupHttpClient>("soup", true));
#endif
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Clients, HttpClientTest, ::testing::ValuesIn(clientKinds()),
                         [](const auto& instance) { return instance.param.name; });

TEST_P(HttpClientTest, DeliversStatusHeadersAndBody) {
    const std::string body("binary\0body\xff", 12);
    server.Get("/hello", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 203;
        response.set_header("X-Single", "one");
        response.set_header("X-Repeated", "first");
        response.set_header("X-Repeated", "second");
        response.set_content(body, "application/octet-stream");
    });
    auto result = fetch(request(server.url("/hello?x=1")));
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.response->status, 203);
    EXPECT_EQ(result.response->url.text(), server.url("/hello?x=1"));
    EXPECT_EQ(result.body, body);
    const auto& headers = result.response->headers;
    EXPECT_EQ(headers.count("X-Single"), 0u) << "names are lower case";
    EXPECT_EQ(headers.at("x-single"), "one");
    EXPECT_EQ(headers.at("x-repeated"), "first, second");
    EXPECT_EQ(headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(headers.at("content-length"), std::to_string(body.size()));
}

TEST_P(HttpClientTest, ErrorStatusesAreResponsesNotErrors) {
    server.Get("/gone", [](const httplib::Request&, httplib::Response& response) {
        response.status = 410;
        response.set_content("gone for good", "text/plain");
    });
    auto result = fetch(request(server.url("/gone")));
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_EQ(result.response->status, 410);
    EXPECT_EQ(result.body, "gone for good");
}

TEST_P(HttpClientTest, SendsExactlyTheGivenMethodHeadersAndBody) {
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        server.route(method, "/echo", answer("ok"));
    }
    server.Get("/echo", answer("ok"));
    const struct {
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::set<std::string> expectedHeaders;
    } cases[] = {
        {"GET", {}, "", {"host"}},
        {"GET", {{"Authorization", "Bearer token"}}, "", {"host", "authorization"}},
        {"POST",
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
         R"({"a": 1})",
         {"host", "content-type", "accept", "content-length"}},
        // A body without a Content-Type goes without one: curl must not invent a form type.
        {"POST", {}, "raw", {"host", "content-length"}},
        {"POST", {}, "", {"host", "content-length"}},
        {"PUT",
         {{"X-Version", "2"}},
         std::string(2 * 1024 * 1024, 'x'),
         {"host", "content-length", "x-version"}},
        {"PATCH", {}, "patch", {"host", "content-length"}},
        {"DELETE", {}, "", {"host"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.headers.size()) +
                     " headers and " + std::to_string(c.body.size()) + " body bytes");
        server.clearRequests();
        auto httpRequest = request(server.url("/echo?q=a%20b&r"), c.method);
        httpRequest.headers = c.headers;
        httpRequest.body = c.body;
        auto result = fetch(std::move(httpRequest));
        ASSERT_TRUE(result.response) << describe(result);
        EXPECT_EQ(result.response->status, 200);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.method);
        EXPECT_EQ(received[0].target, "/echo?q=a%20b&r");
        EXPECT_EQ(received[0].body, c.body);
        EXPECT_EQ(headerNames(received[0], GetParam().ownHeaderOrder), c.expectedHeaders);
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(received[0].header(name), value);
        if (received[0].header("content-length")) {
            EXPECT_EQ(received[0].header("content-length"), std::to_string(c.body.size()));
        }
    }
}

TEST_P(HttpClientTest, PutsNothingOnTheWireButTheGivenHeadersAndWhatHttpNeeds) {
    const struct {
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string expected;  // after the request line
    } cases[] = {
        {"GET", {}, "", "Host: 127.0.0.1:PORT\r\n\r\n"},
        {"GET",
         {{"X-Empty", ""}, {"Authorization", "Bearer t"}, {"accept", "text/html"}},
         "",
         "Host: 127.0.0.1:PORT\r\nX-Empty:\r\nAuthorization: Bearer t\r\naccept: text/html\r\n"
         "\r\n"},
        {"POST", {}, "a=b", "Host: 127.0.0.1:PORT\r\nContent-Length: 3\r\n\r\na=b"},
        {"PUT",
         {{"Content-Type", "application/json"}},
         "{}",
         "Host: 127.0.0.1:PORT\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        RawCapture capture;
        auto httpRequest = request(capture.url("/raw?x=1"), c.method);
        httpRequest.headers = c.headers;
        httpRequest.body = c.body;
        auto result = fetch(std::move(httpRequest));
        ASSERT_TRUE(result.response) << describe(result);
        EXPECT_EQ(result.response->status, 204);
        std::string expected = std::string(c.method) + " /raw?x=1 HTTP/1.1\r\n" + c.expected;
        expected.replace(expected.find("PORT"), 4, std::to_string(capture.port()));
        if (GetParam().ownHeaderOrder)
            EXPECT_EQ(asHeaderSet(capture.received()), asHeaderSet(expected));
        else
            EXPECT_EQ(capture.received(), expected);
    }
}

TEST_P(HttpClientTest, HeadGetsHeadersWithoutABody) {
    server.Get("/page", answer("a body HEAD must not wait for"));
    auto result = fetch(request(server.url("/page"), "HEAD"));
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.body, "");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST_P(HttpClientTest, PlainHttpWorksToo) {
    TestServer plain;
    plain.Get("/plain", answer("plain text"));
    auto result = fetch(request(plain.url("/plain")));
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_EQ(result.body, "plain text");
    client.reset();
}

TEST_P(HttpClientTest, TrustsTheServerOnlyThroughTheExtraCa) {
    server.Get("/secure", answer("secure"));
    TempDir otherDir;
    const auto otherPki = TestCertificate::create(otherDir.path());
    TempDir wrongNameDir;
    const auto wrongName = TestCertificate::create(wrongNameDir.path(), {"elsewhere.example"});
    TestServer misnamed(wrongName);
    misnamed.Get("/secure", answer("secure"));

    const struct {
        const char* name;
        std::optional<std::filesystem::path> caFile;
        const TestServer* target;
        bool trusted;
    } cases[] = {
        {"system trust only", std::nullopt, &server, false},
        {"another CA", otherPki.caFile, &server, false},
        {"the server's CA", cert.caFile, &server, true},
        {"the CA, but a certificate for another name", wrongName.caFile, &misnamed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = makeClient({.extraCaFile = c.caFile});
        EXPECT_FALSE(other->setupError());
        auto result = fetch(*other, request(c.target->url("/secure")));
        if (c.trusted) {
            ASSERT_TRUE(result.response) << describe(result);
            EXPECT_EQ(result.body, "secure");
        } else {
            ASSERT_TRUE(result.error) << describe(result);
            EXPECT_EQ(result.error->kind, HttpErrorKind::tls) << describe(result);
            EXPECT_FALSE(result.response);
        }
    }
}

TEST_P(HttpClientTest, AnUnusableCaFileFailsEveryRequestWithATlsErrorSayingWhy) {
    server.Get("/secure", answer("secure"));
    const struct {
        const char* name;
        std::filesystem::path file;
        const char* reason;
    } cases[] = {
        {"missing", dir / "missing.pem", "not found"},
        {"a directory", dir.path(), "not a regular file"},
        {"not PEM", dir.write("garbage.pem", "this is not a certificate\n"), "no PEM certificate"},
        {"only a key", cert.keyFile, "no PEM certificate"},
        {"damaged",
         dir.write("damaged.pem",
                   "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n"),
         "invalid certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto broken = makeClient({.extraCaFile = c.file});
        ASSERT_TRUE(broken->setupError());
        EXPECT_NE(broken->setupError()->find(c.file.string()), std::string::npos)
            << *broken->setupError();
        EXPECT_NE(broken->setupError()->find(c.reason), std::string::npos) << *broken->setupError();
        for (int i = 0; i < 2; ++i) {
            auto result = fetch(*broken, request(server.url("/secure")));
            ASSERT_TRUE(result.error) << describe(result);
            EXPECT_EQ(result.error->kind, HttpErrorKind::tls);
            EXPECT_EQ(result.error->message, *broken->setupError());
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_P(HttpClientTest, FollowsAcceptedRedirectsAskingForEveryHop) {
    TestServer other{cert};
    server.Get("/start", redirectTo(302, "/dir/middle"));
    server.Get("/dir/middle", redirectTo(307, "next?step=3"));
    server.Get("/dir/next", redirectTo(308, other.url("/end")));
    other.Get("/end", answer("arrived"));

    auto result = fetch(request(server.url("/start")));
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->url.text(), other.url("/end"));
    EXPECT_EQ(result.body, "arrived");
    const auto original = server.url("/start");
    EXPECT_EQ(redirects->asked(), (std::vector<std::pair<std::string, std::string>>{
                                      {original, server.url("/dir/middle")},
                                      {original, server.url("/dir/next?step=3")},
                                      {original, other.url("/end")},
                                  }));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(other.requestCount(), 1u);
    client.reset();
}

TEST_P(HttpClientTest, ARefusedRedirectDeliversTheRedirectItselfAndGoesNowhere) {
    TestServer other{cert};
    other.Get(".*", answer("must not be reached"));
    const auto otherOrigin = other.origin();
    redirects->allow = [otherOrigin](const Url& proposed) {
        return proposed.text().rfind(otherOrigin, 0) != 0;
    };
    server.Get("/start", redirectTo(302, "/hop"));
    server.Get("/hop", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 301;
        response.set_header("Location", other.url("/target"));
        response.set_header("X-Hop", "yes");
        response.set_content("moved away", "text/plain");
    });

    auto result = fetch(request(server.url("/start")));
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_EQ(result.response->status, 301);
    EXPECT_EQ(result.response->url.text(), server.url("/hop"));
    EXPECT_EQ(result.response->headers.at("location"), other.url("/target"));
    EXPECT_EQ(result.response->headers.at("x-hop"), "yes");
    EXPECT_EQ(result.body, "moved away");
    EXPECT_EQ(redirects->asked().size(), 2u);
    EXPECT_EQ(other.requestCount(), 0u);
    client.reset();
}

TEST_P(HttpClientTest, RedirectsWithoutAUsableLocationAreDeliveredWithoutAsking) {
    server.Get("/no-location", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_content("nowhere", "text/plain");
    });
    server.Get("/bad-location", redirectTo(303, "http://[not a host/"));
    server.Get("/not-a-redirect", redirectTo(201, "/elsewhere"));
    for (const char* path : {"/no-location", "/bad-location", "/not-a-redirect"}) {
        SCOPED_TRACE(path);
        auto result = fetch(request(server.url(path)));
        ASSERT_TRUE(result.response) << describe(result);
        EXPECT_NE(result.response->status, 200);
        EXPECT_EQ(result.response->url.text(), server.url(path));
    }
    EXPECT_TRUE(redirects->asked().empty());
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_P(HttpClientTest, RedirectStatusesDecideMethodAndBodyOfTheNextHop) {
    const struct {
        int status;
        const char* method;
        const char* nextMethod;
        bool keepsBody;
    } cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {302, "PUT", "PUT", true},   {307, "POST", "POST", true},
        {307, "PUT", "PUT", true},   {308, "POST", "POST", true}, {308, "DELETE", "DELETE", true},
    };
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        server.route(method, "/target", answer("done"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + c.method);
        server.route(c.method, "/from", redirectTo(c.status, "/target"));
        server.clearRequests();
        auto httpRequest = request(server.url("/from"), c.method);
        httpRequest.headers = {{"Authorization", "Bearer token"}, {"Content-Type", "text/plain"}};
        httpRequest.body = "payload";
        auto result = fetch(std::move(httpRequest));
        ASSERT_TRUE(result.response) << describe(result);
        EXPECT_EQ(result.body, "done");
        const auto received = server.requests();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1].method, c.nextMethod);
        EXPECT_EQ(received[1].target, "/target");
        EXPECT_EQ(received[1].header("Authorization"), "Bearer token");
        if (c.keepsBody) {
            EXPECT_EQ(received[1].body, "payload");
            EXPECT_EQ(received[1].header("Content-Type"), "text/plain");
        } else {
            EXPECT_EQ(received[1].body, "");
            EXPECT_EQ(headerNames(received[1], GetParam().ownHeaderOrder),
                      (std::set<std::string>{"host", "authorization"}));
        }
    }
}

TEST_P(HttpClientTest, StopsAfterTheRedirectLimit) {
    server.Get(R"(/loop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const int hop = std::stoi(request.matches[1]);
        response.status = 302;
        response.set_header("Location", "/loop/" + std::to_string(hop + 1));
    });
    server.Get("/loop/3", answer("third"));
    server.Get("/further", redirectTo(302, "/loop/0"));
    auto limited = makeClient({.extraCaFile = cert.caFile, .maxRedirects = 3});

    auto withinLimit = fetch(*limited, request(server.url("/loop/0")));
    ASSERT_TRUE(withinLimit.response) << describe(withinLimit);
    EXPECT_EQ(withinLimit.body, "third");

    server.clearRequests();
    auto beyond = fetch(*limited, request(server.url("/further")));
    ASSERT_TRUE(beyond.error) << describe(beyond);
    EXPECT_EQ(beyond.error->kind, HttpErrorKind::tooManyRedirects);
    EXPECT_FALSE(beyond.response);
    // The request and three followed redirects; the fourth is never made.
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received.back().target, "/loop/2");

    auto none = makeClient({.extraCaFile = cert.caFile, .maxRedirects = 0});
    auto refused = fetch(*none, request(server.url("/loop/2")));
    ASSERT_TRUE(refused.error) << describe(refused);
    EXPECT_EQ(refused.error->kind, HttpErrorKind::tooManyRedirects);
}

TEST_P(HttpClientTest, NeverSendsCookiesBack) {
    server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Set-Cookie", "session=abc; Path=/");
        response.set_header("Location", "/home");
    });
    server.Get("/home", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "other=def; Path=/");
        response.set_content("home", "text/plain");
    });
    server.Get("/later", answer("later"));
    auto first = fetch(request(server.url("/login")));
    ASSERT_TRUE(first.response) << describe(first);
    EXPECT_EQ(first.response->headers.at("set-cookie"), "other=def; Path=/");
    auto second = fetch(request(server.url("/later")));
    ASSERT_TRUE(second.response) << describe(second);

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& recorded : received) {
        EXPECT_FALSE(recorded.header("Cookie")) << recorded.target;
    }
}

TEST_P(HttpClientTest, TheTimeoutCoversAllHopsTogether) {
    // Each hop alone fits in the timeout; the two together do not.
    server.Get("/slow-start", [&](const httplib::Request&, httplib::Response& response) {
        server.waitForStop(200ms);
        response.status = 302;
        response.set_header("Location", "/slow-end");
    });
    server.Get("/slow-end", server.stall(200ms, 200, "too late"));
    auto slow = request(server.url("/slow-start"));
    slow.timeout = 300ms;
    auto result = fetch(std::move(slow));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, HttpErrorKind::timedOut);
    EXPECT_FALSE(result.response);
}

TEST_P(HttpClientTest, ASlowServerTimesOut) {
    server.Get("/stall", server.stall(10s));
    auto slow = request(server.url("/stall"));
    slow.timeout = 1s;
    auto result = fetch(std::move(slow));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, HttpErrorKind::timedOut);
    const auto sent = server.requestCount();  // 1, unless a loaded machine took the second for TLS

    auto expired = request(server.url("/stall"));
    expired.timeout = 0ms;
    result = fetch(std::move(expired));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, HttpErrorKind::timedOut);
    EXPECT_EQ(server.requestCount(), sent);  // an expired request never goes out
}

TEST_P(HttpClientTest, ABodyPastTheRequestsLimitEndsTheRequest) {
    server.Get("/endless", server.endless(std::string(16 * 1024, ' ')));
    server.Get("/sized", answer(std::string(1000, 'x')));
    auto endless = request(server.url("/endless"));
    endless.maxResponseBytes = 1024 * 1024;
    endless.timeout = 60s;  // far beyond what the limit allows to happen
    auto result = fetch(std::move(endless));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, HttpErrorKind::responseTooLarge);
    EXPECT_EQ(result.error->message, "the response body is larger than 1048576 bytes");
    EXPECT_FALSE(result.response);
    EXPECT_TRUE(result.body.empty());

    struct Case {
        std::size_t limit;
        bool fits;
    };
    for (const auto& [limit, fits] : {Case{1000, true}, Case{999, false}, Case{0, false}}) {
        auto sized = request(server.url("/sized"));
        sized.maxResponseBytes = limit;
        result = fetch(std::move(sized));
        EXPECT_EQ(result.error.has_value(), !fits) << limit;
        if (fits) {
            EXPECT_EQ(result.body.size(), 1000u);
        }
    }
}

TEST_P(HttpClientTest, CancelEndsTheRequestOnceWithACancelledError) {
    std::atomic<int> arrived = 0;
    server.Get("/stall", arriveAndStall(arrived));
    server.Get("/quick", answer("quick"));

    std::vector<HttpResult> results;
    auto task = client->start(request(server.url("/stall")),
                              [&](HttpResult result) { results.push_back(std::move(result)); });
    ASSERT_TRUE(loop.runUntil([&] { return arrived == 1; }, 10s));
    task->cancel();
    EXPECT_TRUE(results.empty()) << "the completion must not run inside cancel()";
    ASSERT_TRUE(loop.runUntil([&] { return !results.empty(); }, 10s));
    ASSERT_TRUE(results[0].error) << describe(results[0]);
    EXPECT_EQ(results[0].error->kind, HttpErrorKind::cancelled);
    task->cancel();

    // Cancelled before the worker even sees it.
    auto early = client->start(request(server.url("/stall")),
                               [&](HttpResult result) { results.push_back(std::move(result)); });
    early->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 2; }, 10s));
    ASSERT_TRUE(results[1].error) << describe(results[1]);
    EXPECT_EQ(results[1].error->kind, HttpErrorKind::cancelled);

    // Cancelling after the end changes nothing; a later request still works, and by the time it
    // has finished any stray second completion would have run.
    auto quick = client->start(request(server.url("/quick")),
                               [&](HttpResult result) { results.push_back(std::move(result)); });
    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 3; }, 10s));
    quick->cancel();
    task->cancel();
    ASSERT_TRUE(results[2].response) << describe(results[2]);
    EXPECT_EQ(results[2].body, "quick");
    loop.runUntil([] { return false; }, 20ms);
    EXPECT_EQ(results.size(), 3u);
}

TEST_P(HttpClientTest, DestroyingTheClientCancelsWhatIsInFlight) {
    std::atomic<int> arrived = 0;
    server.Get("/stall", arriveAndStall(arrived));
    std::vector<HttpResult> results;
    std::vector<std::shared_ptr<HttpTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(client->start(request(server.url("/stall")), [&](HttpResult result) {
            results.push_back(std::move(result));
        }));
    }
    ASSERT_TRUE(loop.runUntil([&] { return arrived == 3; }, 10s));
    // One more the worker has probably not picked up yet.
    tasks.push_back(client->start(request(server.url("/stall")), [&](HttpResult result) {
        results.push_back(std::move(result));
    }));
    client.reset();
    EXPECT_TRUE(results.empty());
    // Tasks outliving their client are harmless.
    for (auto& task : tasks)
        task->cancel();

    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 4; }, 10s));
    for (const auto& result : results) {
        ASSERT_TRUE(result.error) << describe(result);
        EXPECT_EQ(result.error->kind, HttpErrorKind::cancelled);
    }
    loop.runUntil([] { return false; }, 20ms);
    EXPECT_EQ(results.size(), 4u);
}

TEST_P(HttpClientTest, CompletionsRunOnTheMainLoopAndNeverInsideStart) {
    server.Get("/ok", answer("ok"));
    auto broken = makeClient({.extraCaFile = dir / "missing.pem"});
    const auto mainThread = std::this_thread::get_id();
    struct Outcome {
        bool called = false;
        std::thread::id thread;
    };
    std::vector<Outcome> outcomes(4);
    auto record = [&](std::size_t i) {
        return [&, i](HttpResult) {
            outcomes[i].called = true;
            outcomes[i].thread = std::this_thread::get_id();
        };
    };
    std::vector<std::shared_ptr<HttpTask>> tasks;
    tasks.push_back(client->start(request(server.url("/ok")), record(0)));
    tasks.push_back(broken->start(request(server.url("/ok")), record(1)));
    tasks.push_back(client->start(request("ftp://localhost/file"), record(2)));
    auto expired = request(server.url("/ok"));
    expired.timeout = -1ms;
    tasks.push_back(client->start(std::move(expired), record(3)));
    for (const auto& outcome : outcomes)
        EXPECT_FALSE(outcome.called);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return std::all_of(outcomes.begin(), outcomes.end(),
                               [](const Outcome& o) { return o.called; });
        },
        10s));
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.thread, mainThread);
}

TEST_P(HttpClientTest, RequestsCurlMustNotMakeFailWithoutReachingTheServer) {
    server.Get(".*", answer("reached"));
    const auto port = std::to_string(server.port());
    const struct {
        const char* name;
        std::string url;
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
    } cases[] = {
        {"ftp", "ftp://localhost:" + port + "/x", "GET", {}},
        {"no scheme", "//localhost:" + port + "/x", "GET", {}},
        {"relative", "x/y", "GET", {}},
        {"user information", "https://user:secret@localhost:" + port + "/x", "GET", {}},
        {"line break in a value", server.url("/x"), "GET", {{"X-Injected", "a\r\nCookie: b"}}},
        {"bad header name", server.url("/x"), "GET", {{"Bad Name", "v"}}},
        {"bad method", server.url("/x"), "GET /y", {}},
        {"empty method", server.url("/x"), "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto httpRequest = request(c.url, c.method);
        httpRequest.headers = c.headers;
        auto result = fetch(std::move(httpRequest));
        ASSERT_TRUE(result.error) << describe(result);
        EXPECT_EQ(result.error->kind, HttpErrorKind::other);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_P(HttpClientTest, AnUnreachableServerIsAConnectionErrorThatKeepsHeadersSecret) {
    std::string url;
    {
        TestServer closed{cert};
        url = closed.url("/x");
    }
    auto httpRequest = request(url);
    httpRequest.headers = {{"Authorization", "Bearer very-secret-token"}};
    auto result = fetch(std::move(httpRequest));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->kind, HttpErrorKind::connection) << describe(result);
    EXPECT_FALSE(result.error->message.empty());
    EXPECT_EQ(result.error->message.find("very-secret-token"), std::string::npos);
}

#ifdef TAVRIN_TEST_SOUP_CLIENT
// A held client sends nothing until it is let go; what was held then goes with its whole timeout,
// and what was cancelled or outlived by its client meanwhile ends cancelled without being sent.
class SoupHoldTest : public ::testing::Test {
protected:
    std::unique_ptr<SoupHttpClient> makeClient() {
        return std::make_unique<SoupHttpClient>(
            loop, std::make_shared<TestRedirects>(),
            SoupHttpClient::Options{.extraCaFile = cert.caFile});
    }
    std::shared_ptr<HttpTask> start(SoupHttpClient& on, const std::string& path,
                                    std::chrono::milliseconds timeout = 10s) {
        auto httpRequest = request(server.url(path));
        httpRequest.timeout = timeout;
        return on.start(std::move(httpRequest), [this, path](HttpResult result) {
            results.emplace_back(path, std::move(result));
        });
    }
    // Another client's request has been answered: time enough for a request that was not held
    // to have come in.
    void anotherRequestIsAnswered() {
        auto other = makeClient();
        const auto before = results.size();
        start(*other, "/other");
        ASSERT_TRUE(loop.runUntil([&] { return results.size() == before + 1; }, 10s));
    }
    std::size_t arrived(const std::string& path) const {
        const auto recorded = server.requests();
        return static_cast<std::size_t>(std::count_if(
            recorded.begin(), recorded.end(), [&](const auto& r) { return r.path == path; }));
    }

    RunLoop loop;
    TempDir dir;
    TestCertificate cert = TestCertificate::create(dir.path());
    TestServer server{cert};
    std::vector<std::pair<std::string, HttpResult>> results;
};

TEST_F(SoupHoldTest, HeldRequestsGoOnlyOnceReleasedWithTheirWholeTimeout) {
    server.Get("/config", answer("config"));
    server.Get("/other", answer("other"));
    auto client = makeClient();
    client->hold();
    constexpr auto timeout = 1500ms;
    start(*client, "/config", timeout);
    anotherRequestIsAnswered();
    EXPECT_EQ(arrived("/config"), 0u);
    // Held for longer than its timeout: the timeout counts from the release.
    loop.runUntil([] { return false; }, timeout + 200ms);
    EXPECT_EQ(results.size(), 1u) << "nothing but the other client's answer";

    client->release();
    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 2; }, 10s));
    EXPECT_EQ(results[1].first, "/config");
    ASSERT_TRUE(results[1].second.response) << describe(results[1].second);
    EXPECT_EQ(results[1].second.body, "config");

    // Released, the client sends at once.
    start(*client, "/config");
    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 3; }, 10s));
    EXPECT_EQ(results[2].second.body, "config");
    EXPECT_EQ(arrived("/config"), 2u);
}

TEST_F(SoupHoldTest, CancelledOrOutlivedWhileHeldEndsCancelledUnsent) {
    server.Get("/config", answer("config"));
    server.Get("/other", answer("other"));
    auto client = makeClient();
    client->hold();
    auto cancelled = start(*client, "/config");
    start(*client, "/config");
    cancelled->cancel();
    client->release();
    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 2; }, 10s));
    ASSERT_TRUE(results[0].second.error) << describe(results[0].second);
    EXPECT_EQ(results[0].second.error->kind, HttpErrorKind::cancelled);
    EXPECT_EQ(results[1].second.body, "config");
    EXPECT_EQ(arrived("/config"), 1u);

    client->hold();
    start(*client, "/config");
    client.reset();
    ASSERT_TRUE(loop.runUntil([&] { return results.size() == 3; }, 10s));
    ASSERT_TRUE(results[2].second.error) << describe(results[2].second);
    EXPECT_EQ(results[2].second.error->kind, HttpErrorKind::cancelled);
    anotherRequestIsAnswered();
    EXPECT_EQ(arrived("/config"), 1u);
}
// What waits for the client runs once every request started on it has ended, held ones too, after
// their completions, and also when the client's end cancels them.
TEST_F(SoupHoldTest, WhatWaitsForIdleRunsOnceEveryRequestHasEnded) {
    server.Get("/config", answer("config"));
    server.Get("/other", answer("other"));
    auto client = makeClient();
    int idle = 0;
    client->whenIdle([&] { ++idle; });
    EXPECT_EQ(idle, 0) << "never inline";
    ASSERT_TRUE(loop.runUntil([&] { return idle == 1; }, 10s)) << "nothing started: at once";

    client->hold();
    start(*client, "/config");
    client->whenIdle([&] {
        ++idle;
        EXPECT_EQ(results.back().first, "/config") << "before the request's completion";
    });
    anotherRequestIsAnswered();
    EXPECT_EQ(idle, 1) << "a held request has not ended";
    client->release();
    ASSERT_TRUE(loop.runUntil([&] { return idle == 2; }, 10s));
    EXPECT_EQ(results.back().second.body, "config");

    client->hold();
    start(*client, "/config");
    client->whenIdle([&] { ++idle; });
    client.reset();
    ASSERT_TRUE(loop.runUntil([&] { return idle == 3; }, 10s));
    ASSERT_TRUE(results.back().second.error) << describe(results.back().second);
    EXPECT_EQ(results.back().second.error->kind, HttpErrorKind::cancelled);
}

// The client's session checks every server against the system's authorities itself: with the
// system's store standing for the test CA, a server of that CA is trusted without an extra CA
// file, for its own name only, on every connection.
TEST(SoupTrustTest, TheSystemsAuthoritiesVouchForTheServerItself) {
    RunLoop loop;
    TempDir dir;
    const auto cert = TestCertificate::create(dir.path());
    TestServer server{cert};
    server.Get("/secure", answer("secure"));
    TempDir wrongNameDir;
    const auto wrongName = TestCertificate::create(wrongNameDir.path(), {"elsewhere.example"});
    TestServer misnamed{wrongName};
    misnamed.Get("/secure", answer("secure"));
    auto text = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    };
    const auto both = dir.write("both.pem", text(cert.caFile) + text(wrongName.caFile));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsDatabase) bothCas = g_tls_file_database_new(both.c_str(), &error);
    ASSERT_TRUE(bothCas) << error->message;
    auto* backend = g_tls_backend_get_default();
    g_tls_backend_set_default_database(backend, bothCas);
    struct Restore {
        GTlsBackend* backend;
        ~Restore() { g_tls_backend_set_default_database(backend, nullptr); }
    } restore{backend};

    auto fetch = [&](SoupHttpClient& client, const TestServer& target) {
        std::optional<HttpResult> result;
        auto task = client.start(request(target.url("/secure")),
                                 [&](HttpResult r) { result = std::move(r); });
        EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10s));
        return result.value_or(HttpResult{});
    };
    // A client of its own each time, so that each time is a new connection.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        SoupHttpClient client(loop, std::make_shared<TestRedirects>());
        auto trusted = fetch(client, server);
        ASSERT_TRUE(trusted.response) << describe(trusted);
        EXPECT_EQ(trusted.body, "secure");
        auto refused = fetch(client, misnamed);
        ASSERT_TRUE(refused.error) << describe(refused);
        EXPECT_EQ(refused.error->kind, HttpErrorKind::tls) << describe(refused);
    }
    EXPECT_EQ(misnamed.requestCount(), 0u);
}
#endif

}  // namespace
}  // namespace tavrin
