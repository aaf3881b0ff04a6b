// The configuration service against real HTTPS servers on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "ports/memory/MemoryBundle.h"
#include "ports/posix/CurlHttpClient.h"
#include "ports/posix/FileUserDefaults.h"
#include "ports/posix/RunLoop.h"
#include "src/networking/ApiService.h"
#include "src/networking/SameOriginRedirects.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin {

using namespace tavrin::memory;
using namespace tavrin::posix;

namespace {

using namespace std::chrono_literals;
using test::TestServer;

// Drives ApiService through the real curl client and run loop against local HTTPS servers, and
// checks the outcome, the published configuration, the copy on disk and the requests that reached
// the server. A test registers its answers and, where it needs an earlier configuration, stores
// one before creating the service, which is expected to show it before any fetch. The fetch()
// helper then starts a request and turns the loop until the callback delivers an outcome. Failures
// must leave both the published and the stored configuration as they were.
constexpr const char* savedKey = "native_shell_config_v2";
constexpr const char* token = "secret-app-token";
// The two documents name different hosts, so targetUrl alone tells which one is in effect.
const std::string savedDocument = R"({"targetUrl":"https://saved.example.com"})";
const std::string freshDocument =
    R"({"targetUrl":"https://shop.example.com","primaryColor":"#123456","features":{"showBottomNav":true}})";

void answerJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

// The location may be a path or a full address; the redirect tests use both.
void redirect(httplib::Response& response, int status, const std::string& location) {
    response.status = status;
    response.set_header("Location", location);
}

class ApiServiceHttpsTest : public testing::Test {
protected:
    // The base address ends in a slash, yet the tests expect the request target "/v1/config" with
    // no doubled slash.
    ApiServiceHttpsTest() {
        bundle.setInfoString("API_BASE_URL", backend.origin() + "/");
        bundle.setInfoString("APP_TOKEN", token);
    }

    // Takes whatever session holds at the time of the call, so a test that swaps the client must
    // do so before calling this.
    std::shared_ptr<ApiService> makeService(
        std::chrono::milliseconds timeout = ApiService::requestTimeout) {
        return ApiService::create(bundle, defaults, session, timeout);
    }

    // The limit bounds how long the test waits and is separate from the service's own timeout. If
    // no outcome arrives, the check fails and a made-up transport failure is returned, so callers
    // can read the result without testing for an empty one. The service must be idle, since a
    // start that is absorbed by a running fetch fails the first check.
    ApiService::FetchOutcome fetch(ApiService& service, std::chrono::milliseconds limit = 20s) {
        std::optional<ApiService::FetchOutcome> outcome;
        EXPECT_EQ(service.fetchConfig([&](const ApiService::FetchOutcome& o) { outcome = o; }),
                  ApiService::FetchStart::started);
        EXPECT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, limit));
        return outcome.value_or(
            ApiService::FetchOutcome{ApiService::FetchFailure::transport, "never ended"});
    }

    // Stores the raw text, so after a failed fetch the tests can compare the file's value with it
    // character for character.
    void seedSavedCopy() { defaults.setData(savedKey, savedDocument); }

    // The saved copy as a fresh process would read it from the file.
    std::optional<std::string> savedOnDisk() const {
        return FileUserDefaults(defaultsFile).data(savedKey);
    }

    // Members are initialised in this order and depend on it: the certificate needs the directory,
    // the server and the client need the certificate, the client needs the loop, and the defaults
    // need their file path.
    test::TempDir directory;
    test::TestCertificate certificate = test::TestCertificate::create(directory.path());
    TestServer backend{certificate};
    RunLoop loop;
    // Passing the CA file is what lets the client accept the server's certificate; the untrusted
    // certificate test leaves it out.
    std::shared_ptr<CurlHttpClient> session = std::make_shared<CurlHttpClient>(
        loop, std::make_shared<SameOriginRedirects>(), CurlHttpClient::Options{certificate.caFile});
    MemoryBundle bundle;
    std::filesystem::path defaultsFile = directory / "defaults.json";
    FileUserDefaults defaults{defaultsFile};
};

TEST_F(ApiServiceHttpsTest, FetchesPublishesAndSavesTheConfiguration) {
    backend.Get("/v1/config",
                [](const auto&, auto& response) { answerJson(response, 200, freshDocument); });
    seedSavedCopy();
    auto service = makeService();
    EXPECT_EQ(service->appConfig->targetUrl, "https://saved.example.com");

    auto outcome = fetch(*service);
    ASSERT_TRUE(outcome.succeeded()) << outcome.detail;
    EXPECT_EQ(service->appConfig.get(), *AppConfig::decode(freshDocument));
    // What is stored is the decoded configuration encoded again, not the body as received.
    EXPECT_EQ(savedOnDisk(), service->appConfig->encode());

    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/config");
    EXPECT_EQ(requests[0].header("X-App-Token"), token);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_TRUE(requests[0].body.empty());
    // Headers that a plain GET with a token has no need of must not be sent.
    for (const char* absent : {"Cookie", "Authorization", "Content-Type", "Expect"}) {
        EXPECT_FALSE(requests[0].header(absent).has_value()) << absent;
    }
}

TEST_F(ApiServiceHttpsTest, FailedRefreshesChangeNothing) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        ApiService::FetchFailure failure;
    };
    using Failure = ApiService::FetchFailure;
    // The 404 and 500 answers carry a perfectly usable document, so they can be refused only for
    // their status. The later rows have status 200 and fail on the body, each with its own kind of
    // failure.
    const std::vector<Case> cases = {
        {"not modified", 304, "", Failure::status},
        {"not found", 404, freshDocument, Failure::status},
        {"server error", 500, freshDocument, Failure::status},
        {"empty body", 200, "", Failure::emptyBody},
        {"not JSON", 200, "<html>maintenance</html>", Failure::notAConfiguration},
        {"missing targetUrl", 200, R"({"primaryColor":"#000"})", Failure::notAConfiguration},
        {"insecure site", 200, R"({"targetUrl":"http://shop.example.com"})",
         Failure::siteNotSecure},
    };
    seedSavedCopy();
    auto service = makeService();
    int published = 0;
    // The count must still be zero at the end, so neither subscribing nor a failed fetch may call
    // the subscriber.
    auto subscription = service->appConfig.subscribe([&](const AppConfig&) { ++published; });
    for (const auto& [name, status, body, failure] : cases) {
        // The route is registered anew for each case, and the handler holds its own copies of
        // status and body.
        backend.Get("/v1/config", [status, body](const auto&, auto& response) {
            answerJson(response, status, body);
        });
        auto outcome = fetch(*service);
        EXPECT_EQ(outcome.failure, failure) << name;
    }
    EXPECT_EQ(published, 0);
    EXPECT_EQ(service->appConfig->targetUrl, "https://saved.example.com");
    EXPECT_EQ(savedOnDisk(), savedDocument);
    // One request per case, so a failure is not retried.
    EXPECT_EQ(backend.requestCount(), cases.size());
}

// Covers a relative 302 followed by an absolute 307 whose host is written in capitals; host names
// ignore case, so this is still the same origin. The token must be sent again on each of the three
// requests.
TEST_F(ApiServiceHttpsTest, FollowsRedirectsOnTheSameOrigin) {
    backend.Get("/v1/config", [&](const auto&, auto& response) {
        redirect(response, 302, "/v2/config?moved=1");
    });
    backend.Get("/v2/config", [&](const auto&, auto& response) {
        redirect(response, 307, backend.url("/v3/config", "LOCALHOST"));
    });
    backend.Get("/v3/config",
                [](const auto&, auto& response) { answerJson(response, 200, freshDocument); });
    auto service = makeService();
    auto outcome = fetch(*service);
    ASSERT_TRUE(outcome.succeeded()) << outcome.detail;
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/v2/config?moved=1");
    EXPECT_EQ(requests[2].target, "/v3/config");
    for (const auto& request : requests)
        EXPECT_EQ(request.header("X-App-Token"), token);
}

TEST_F(ApiServiceHttpsTest, RefusesRedirectsOffTheOriginAndSendsNothingThere) {
    // The first server speaks HTTPS with the same certificate, so only its port sets it apart. The
    // second has no certificate and serves plain HTTP.
    TestServer otherPort{certificate};
    TestServer plain;
    struct Case {
        const char* name;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"another host", backend.url("/elsewhere", "127.0.0.1")},
        {"another port", otherPort.url("/v1/config")},
        {"http on the same port",
         "http://localhost:" + std::to_string(backend.port()) + "/elsewhere"},
        {"http on another port", plain.url("/v1/config")},
        {"credentials",
         "https://user:pw@localhost:" + std::to_string(backend.port()) + "/elsewhere"},
    };
    seedSavedCopy();
    auto service = makeService();
    for (const auto& [name, location] : cases) {
        backend.Get("/v1/config",
                    [location](const auto&, auto& response) { redirect(response, 302, location); });
        auto outcome = fetch(*service);
        EXPECT_EQ(outcome.failure, ApiService::FetchFailure::status) << name;
        // A refused redirect is reported as the answer itself, with its own status, and not as a
        // transport failure.
        EXPECT_EQ(outcome.detail, "302") << name;
    }
    EXPECT_EQ(otherPort.requestCount(), 0u);
    EXPECT_EQ(plain.requestCount(), 0u);
    // Some of the refused addresses lead back to the backend, so its own record must be checked as
    // well: no request for "/elsewhere" may appear.
    for (const auto& request : backend.requests())
        EXPECT_EQ(request.target, "/v1/config");
    EXPECT_EQ(savedOnDisk(), savedDocument);
}

TEST_F(ApiServiceHttpsTest, CarriesNoCookies) {
    backend.Get("/v1/config", [](const auto&, auto& response) {
        response.set_header("Set-Cookie", "session=abc; Path=/");
        redirect(response, 302, "/v1/final");
    });
    backend.Get("/v1/final", [](const auto&, auto& response) {
        response.set_header("Set-Cookie", "other=def; Path=/");
        answerJson(response, 200, freshDocument);
    });
    auto service = makeService();
    // Two fetches of two requests each make the four expected below. The second request would show
    // a cookie kept across a redirect, and the third one kept between fetches.
    ASSERT_TRUE(fetch(*service).succeeded());
    ASSERT_TRUE(fetch(*service).succeeded());
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests)
        EXPECT_FALSE(request.header("Cookie").has_value()) << request.target;
}

TEST_F(ApiServiceHttpsTest, ASlowAnswerPastTheTimeoutFails) {
    backend.Get("/v1/config", backend.stall(10s, 200, freshDocument));
    seedSavedCopy();
    // The server holds its answer for 10 seconds, so the 300 ms timeout ends the fetch long before
    // the helper's 20 second limit.
    auto service = makeService(300ms);
    auto outcome = fetch(*service);
    EXPECT_EQ(outcome.failure, ApiService::FetchFailure::transport);
    EXPECT_EQ(service->appConfig->targetUrl, "https://saved.example.com");
    // A timed-out request must not leave the service marked as busy, or later fetches would be
    // absorbed.
    EXPECT_FALSE(service->fetching());
    EXPECT_EQ(savedOnDisk(), savedDocument);
}

TEST_F(ApiServiceHttpsTest, AnAnswerThatNeverEndsFailsAtTheSizeLimit) {
    // The text is a complete configuration followed by spaces, so a client that decoded what it
    // had received so far could mistake it for a good answer.
    backend.Get("/v1/config", backend.endless("{\"targetUrl\":\"https://x.example\"}    "));
    seedSavedCopy();
    // The size limit, not the clock, must end it: a slow machine gets all the time it needs.
    auto service = makeService(10min);
    // The wait is shorter than the service's timeout. Should the size limit not act, the helper
    // gives up after 5 minutes and the detail check fails. The limit named below is 1024 * 1024
    // bytes.
    auto outcome = fetch(*service, 5min);
    EXPECT_EQ(outcome.failure, ApiService::FetchFailure::transport);
    EXPECT_EQ(outcome.detail, "the response body is larger than 1048576 bytes");
    EXPECT_EQ(service->appConfig->targetUrl, "https://saved.example.com");
    EXPECT_EQ(savedOnDisk(), savedDocument);
}

TEST_F(ApiServiceHttpsTest, OneRequestInFlightAbsorbsFurtherCalls) {
    backend.Get("/v1/config", backend.stall(300ms, 200, freshDocument));
    auto service = makeService();
    std::optional<ApiService::FetchOutcome> outcome;
    EXPECT_EQ(service->fetchConfig([&](const auto& o) { outcome = o; }),
              ApiService::FetchStart::started);
    // Asked again straight after the start, and once more below when the server has the request;
    // both calls must be absorbed.
    EXPECT_EQ(service->fetchConfig(), ApiService::FetchStart::alreadyFetching);
    // The main loop does not run meanwhile, so the answer cannot have been taken yet.
    for (int waited = 0; backend.requestCount() == 0 && waited < 500; ++waited)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(backend.requestCount(), 1u);
    EXPECT_EQ(service->fetchConfig(), ApiService::FetchStart::alreadyFetching);
    ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }, 10s));
    EXPECT_TRUE(outcome->succeeded()) << outcome->detail;
    EXPECT_EQ(backend.requestCount(), 1u);
}

TEST_F(ApiServiceHttpsTest, AnUntrustedCertificateIsATransportFailure) {
    backend.Get("/v1/config",
                [](const auto&, auto& response) { answerJson(response, 200, freshDocument); });
    // This client is given no CA file, so it does not know the test's CA. It must replace the
    // session before the service is made.
    session = std::make_shared<CurlHttpClient>(loop, std::make_shared<SameOriginRedirects>());
    auto service = makeService();
    auto outcome = fetch(*service);
    EXPECT_EQ(outcome.failure, ApiService::FetchFailure::transport);
    // The handshake fails before any HTTP is sent, so the server records no request and the token
    // does not leave the client.
    EXPECT_EQ(backend.requestCount(), 0u);
}

}  // namespace
}  // namespace tavrin
