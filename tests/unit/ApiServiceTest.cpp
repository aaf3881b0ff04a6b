/*
 * Drives ApiService with a scripted HTTP client and a virtual main loop, so answers and
 * completions arrive when a test lets them. The usual path is makeService(), fetchConfig(),
 * http->answer() and then loop.runUntilIdle(); until that last step the refresh still counts as in
 * flight. Results are read from the returned FetchStart, the FetchOutcome given to the completion,
 * the observable appConfig and the bytes stored in defaults. Services made within one test share
 * the fixture's bundle, defaults and client, so a later one starts from whatever is stored by
 * then.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/memory/MemoryBundle.h"
#include "ports/memory/MemoryUserDefaults.h"
#include "ports/sim/ScriptedHttpClient.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/networking/ApiService.h"

namespace tavrin {

using namespace tavrin::memory;
using namespace tavrin::sim;

namespace {

using testing::ElementsAre;
using testing::Pair;

// Written out as a literal, so these tests fail if the service begins to read or write its saved
// copy under another key.
constexpr const char* savedKey = "native_shell_config_v2";

// Joins the text without escaping, so the arguments must not contain quotes or backslashes.
// document("t") gives {"targetUrl":"t","primaryColor":"#111111"}, a colour that differs from the
// built-in #008000.
std::string document(const std::string& targetUrl, const std::string& primary = "#111111") {
    return R"({"targetUrl":")" + targetUrl + R"(","primaryColor":")" + primary + R"("})";
}

class ApiServiceTest : public testing::Test {
protected:
    // Supplies a usable base address and token, so a test that wants fetchConfig() to start needs
    // no further setup.
    ApiServiceTest() {
        bundle.setInfoString("API_BASE_URL", "https://api.example.com");
        bundle.setInfoString("APP_TOKEN", "token-123");
    }

    // Each call builds a new service over the same stores, which is how the tests imitate another
    // launch of the app.
    std::shared_ptr<ApiService> makeService() { return ApiService::create(bundle, defaults, http); }

    // Declared before http, which is constructed with a reference to it; members are destroyed in
    // reverse order, so the loop outlives the fixture's own hold on the client.
    VirtualMainLoop loop;
    MemoryBundle bundle;
    MemoryUserDefaults defaults;
    std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>(loop);
};

// The sources are added from weakest to strongest and none is taken away, so every step shows the
// new source winning over those already there.
TEST_F(ApiServiceTest, StartsWithTheSavedCopyElseTheBundledFileElseTheBuiltInConfiguration) {
    // Nothing anywhere: the built-in configuration with an empty site address.
    EXPECT_EQ(makeService()->appConfig.get(), AppConfig(""));
    EXPECT_EQ(makeService()->appConfig->primaryColor, "#008000");

    bundle.setResource("bundled-config", "json", document("https://bundled.example.com"));
    EXPECT_EQ(makeService()->appConfig->targetUrl, "https://bundled.example.com");

    defaults.setData(savedKey, document("https://saved.example.com"));
    EXPECT_EQ(makeService()->appConfig->targetUrl, "https://saved.example.com");
}

// Spoils the saved copy and the bundled file in turn. A bad copy must count as absent, not stop
// the search, and starting up must not delete or rewrite it.
TEST_F(ApiServiceTest, UnreadableCopiesFallThroughAndTheSavedEntryIsLeftAlone) {
    bundle.setResource("bundled-config", "json", "{not json");
    // This is valid JSON with a number where the address should be, so it fails on the type and
    // not on the syntax.
    defaults.setData(savedKey, R"({"targetUrl":1})");
    EXPECT_EQ(makeService()->appConfig.get(), AppConfig(""));
    EXPECT_EQ(defaults.data(savedKey), R"({"targetUrl":1})");

    bundle.setResource("bundled-config", "json", document("https://bundled.example.com"));
    EXPECT_EQ(makeService()->appConfig->targetUrl, "https://bundled.example.com");

    // A number beyond the range of a double makes a copy as unreadable as broken JSON.
    defaults.setData(savedKey, R"({"targetUrl":"https://saved.example.com","x":-1e309})");
    // The address in that saved copy is well formed; the number under the ignored key x is enough
    // to reject the whole copy.
    EXPECT_EQ(makeService()->appConfig->targetUrl, "https://bundled.example.com");
    bundle.setResource("bundled-config", "json",
                       R"({"targetUrl":"https://bundled.example.com","features":{"n":1e999}})");
    EXPECT_EQ(makeService()->appConfig.get(), AppConfig(""));
    // Makes the bundled file readable again. Without this the last check would get the built-in
    // configuration and could not tell where the search ended.
    bundle.setResource("bundled-config", "json", document("https://bundled.example.com"));

    // A string under the key is not the saved copy: it is kept as data bytes only.
    defaults.setString(savedKey, document("https://string.example.com"));
    EXPECT_EQ(makeService()->appConfig->targetUrl, "https://bundled.example.com");
}

// Each case spoils one of the two settings and leaves the other usable, so the FetchStart value
// names the one at fault.
TEST_F(ApiServiceTest, NoRequestWithoutTokenOrBaseAddress) {
    struct Case {
        // nullopt leaves the key unset in the bundle, which is a different case from a key set to
        // an empty string.
        std::optional<std::string> base;
        std::optional<std::string> token;
        ApiService::FetchStart start;
    };
    for (const auto& [base, token, start] : {
             // An unset token, an empty one and the text missing_appid all count as not
             // configured. A base address with plain http is treated like none at all.
             Case{"https://api.example.com", std::nullopt,
                  ApiService::FetchStart::tokenNotConfigured},
             Case{"https://api.example.com", "", ApiService::FetchStart::tokenNotConfigured},
             Case{"https://api.example.com", "missing_appid",
                  ApiService::FetchStart::tokenNotConfigured},
             Case{std::nullopt, "token", ApiService::FetchStart::noBaseAddress},
             Case{"http://api.example.com", "token", ApiService::FetchStart::noBaseAddress},
         }) {
        // A new bundle for each case, because the fixture's bundle already holds both values and
        // would hide the unset ones.
        MemoryBundle values;
        if (base)
            values.setInfoString("API_BASE_URL", *base);
        if (token)
            values.setInfoString("APP_TOKEN", *token);
        auto service = ApiService::create(values, defaults, http);
        EXPECT_EQ(service->fetchConfig(), start);
        EXPECT_FALSE(service->fetching());
    }
    // The client is shared by all the cases, so one empty list shows that none of them sent
    // anything.
    EXPECT_TRUE(http->exchanges().empty());
}

TEST_F(ApiServiceTest, SendsOneGetWithTokenAndAcceptHeaders) {
    auto service = makeService();
    EXPECT_EQ(service->fetchConfig(), ApiService::FetchStart::started);
    ASSERT_EQ(http->exchanges().size(), 1u);
    const auto& request = http->exchanges()[0]->request;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url.text(), "https://api.example.com/v1/config");
    // ElementsAre also fixes the order and the number of headers, so an extra header fails the
    // test.
    EXPECT_THAT(request.headers,
                ElementsAre(Pair("X-App-Token", "token-123"), Pair("Accept", "application/json")));
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(request.timeout, std::chrono::seconds(10));
    // The limit is 1024 * 1024 = 1048576 bytes. It is compared as an optional, so a request
    // without a limit fails as well.
    EXPECT_EQ(request.maxResponseBytes, std::optional<std::size_t>(1024 * 1024));
}

// While one request is open, a second call sends nothing and says so. A failed answer, here a 500,
// must end the refresh too, or the service could never fetch again.
TEST_F(ApiServiceTest, ARefreshInFlightAbsorbsFurtherCalls) {
    auto service = makeService();
    EXPECT_EQ(service->fetchConfig(), ApiService::FetchStart::started);
    EXPECT_EQ(service->fetchConfig(), ApiService::FetchStart::alreadyFetching);
    EXPECT_EQ(http->exchanges().size(), 1u);
    http->answer(ScriptedHttpClient::response(500, ""));
    EXPECT_TRUE(service->fetching());  // the completion reaches the main thread first
    loop.runUntilIdle();
    EXPECT_FALSE(service->fetching());
    EXPECT_EQ(service->fetchConfig(), ApiService::FetchStart::started);
    // exchanges() keeps the finished exchange, so the second request brings the count to 2.
    EXPECT_EQ(http->exchanges().size(), 2u);
}

// Observers of the refresh learn of its end only once what it brought is in force and its
// completion has run, for an answer that is applied and for one that fails.
TEST_F(ApiServiceTest, TheRefreshEndsForObserversAfterItsConfigurationAndCompletion) {
    // Both rounds send the same valid body, so the status alone decides whether a config entry
    // appears.
    for (int status : {200, 500}) {
        auto service = makeService();
        // One list takes the entries of both observers and of the completion, which makes their
        // relative order visible.
        std::vector<std::string> seen;
        // Subscribing must not report the current value: the expected lists begin with "started",
        // so an immediate call would add an entry in front.
        auto config = service->appConfig.subscribe(
            [&](const AppConfig& applied) { seen.push_back("config " + applied.targetUrl); });
        auto refreshing = service->refreshing.subscribe(
            [&](bool inFlight) { seen.push_back(inFlight ? "started" : "ended"); });
        EXPECT_FALSE(*service->refreshing);
        service->fetchConfig(
            [&](const ApiService::FetchOutcome&) { seen.push_back("completion"); });
        EXPECT_TRUE(*service->refreshing);
        http->answer(
            ScriptedHttpClient::response(status, R"({"targetUrl":"https://b.example.com"})"));
        loop.runUntilIdle();
        EXPECT_FALSE(*service->refreshing);
        const std::vector<std::string> expected =
            status == 200 ? std::vector<std::string>{"started", "config https://b.example.com",
                                                     "completion", "ended"}
                          : std::vector<std::string>{"started", "completion", "ended"};
        EXPECT_EQ(seen, expected) << status;
    }
}

// Two rounds bring the same document and must give two notifications; a service that published
// only changes would give one.
TEST_F(ApiServiceTest, SuccessPublishesEvenAnEqualConfigurationAndSavesIt) {
    auto service = makeService();
    std::vector<AppConfig> published;
    auto subscription =
        service->appConfig.subscribe([&](const AppConfig& config) { published.push_back(config); });
    for (int round = 0; round < 2; ++round) {
        service->fetchConfig();
        http->answer(ScriptedHttpClient::response(200, document("https://shop.example.com")));
        loop.runUntilIdle();
    }
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0], published[1]);
    EXPECT_EQ(service->appConfig->targetUrl, "https://shop.example.com");
    auto saved = defaults.data(savedKey);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(AppConfig::decode(*saved), service->appConfig.get());
    // What is saved is the record encoded anew, not the body as received: the body has two keys,
    // while encode() also writes the fields left at their defaults.
    EXPECT_EQ(*saved, *service->appConfig->encode());
}

// One refused answer and the reason expected for it; name appears in the failure messages only.
struct FailureCase {
    const char* name;
    HttpResult result;
    ApiService::FetchFailure failure;
};

// All cases run on one service, so each also shows that the failure before it left the service
// able to start another refresh.
TEST_F(ApiServiceTest, EveryFailedCheckKeepsTheConfigurationAndTheSavedCopy) {
    using Failure = ApiService::FetchFailure;
    const std::vector<FailureCase> cases = {
        {"offline", ScriptedHttpClient::failure(HttpErrorKind::connection), Failure::transport},
        {"timeout", ScriptedHttpClient::failure(HttpErrorKind::timedOut), Failure::transport},
        {"tls", ScriptedHttpClient::failure(HttpErrorKind::tls), Failure::transport},
        {"error with a body",
         [] {
             // A complete, valid 200 answer that also carries an error. The error must win, or a
             // transfer that broke off could be applied.
             auto result = ScriptedHttpClient::response(200, document("https://x.example.com"));
             result.error = HttpError{HttpErrorKind::other, "reset"};
             return result;
         }(),
         Failure::transport},
        {"no response", HttpResult{}, Failure::transport},
        {"199", ScriptedHttpClient::response(199, document("https://x.example.com")),
         Failure::status},
        {"304", ScriptedHttpClient::response(304, document("https://x.example.com")),
         Failure::status},
        {"302 refused", ScriptedHttpClient::response(302, document("https://x.example.com")),
         Failure::status},
        {"500", ScriptedHttpClient::response(500, document("https://x.example.com")),
         Failure::status},
        {"empty body", ScriptedHttpClient::response(200, ""), Failure::emptyBody},
        {"invalid JSON", ScriptedHttpClient::response(200, "{"), Failure::notAConfiguration},
        {"wrong type",
         ScriptedHttpClient::response(
             200, R"({"targetUrl":"https://x.example.com","appModeEnabled":1})"),
         Failure::notAConfiguration},
        {"number out of range under an ignored key",
         ScriptedHttpClient::response(200, R"({"targetUrl":"https://x.example.com","x":1e999})"),
         Failure::notAConfiguration},
        {"http site", ScriptedHttpClient::response(200, document("http://x.example.com")),
         Failure::siteNotSecure},
        {"empty site", ScriptedHttpClient::response(200, document("")), Failure::siteNotSecure},
    };
    defaults.setData(savedKey, document("https://saved.example.com"));
    auto service = makeService();
    const auto before = service->appConfig.get();
    int notifications = 0;
    auto subscription = service->appConfig.subscribe([&](const AppConfig&) { ++notifications; });
    // Counting writes catches a service that stores the same bytes again, which comparing the
    // contents afterwards would miss.
    const auto writes = defaults.writes();
    for (const auto& [name, result, failure] : cases) {
        std::optional<ApiService::FetchOutcome> outcome;
        ASSERT_EQ(service->fetchConfig([&](const ApiService::FetchOutcome& o) { outcome = o; }),
                  ApiService::FetchStart::started)
            << name;
        http->answer(result);
        loop.runUntilIdle();
        // Asserted before outcome is dereferenced below; it fails if the completion did not run.
        ASSERT_TRUE(outcome.has_value()) << name;
        EXPECT_EQ(outcome->failure, failure) << name;
    }
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(service->appConfig.get(), before);
    EXPECT_EQ(defaults.writes(), writes);
    EXPECT_EQ(defaults.data(savedKey), document("https://saved.example.com"));
}

// Covers both ends of the accepted range, 200 and 299. The failure table above holds 199 just
// below it and 302 beyond it.
TEST_F(ApiServiceTest, StatusBoundsAreInclusive) {
    auto service = makeService();
    for (int status : {200, 299}) {
        std::optional<ApiService::FetchOutcome> outcome;
        service->fetchConfig([&](const ApiService::FetchOutcome& o) { outcome = o; });
        http->answer(ScriptedHttpClient::response(status, document("https://shop.example.com")));
        loop.runUntilIdle();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->succeeded()) << status;
    }
}

// The answer arrives after the test has dropped its pointer. If the pending request kept the
// service alive, the completion would run and the configuration would be saved, and both checks
// would fail.
TEST_F(ApiServiceTest, ACompletionAfterTheServiceIsGoneDoesNothing) {
    auto service = makeService();
    bool called = false;
    service->fetchConfig([&](const ApiService::FetchOutcome&) { called = true; });
    service.reset();
    http->answer(ScriptedHttpClient::response(200, document("https://shop.example.com")));
    loop.runUntilIdle();
    EXPECT_FALSE(called);
    EXPECT_FALSE(defaults.data(savedKey).has_value());
}

}  // namespace
}  // namespace tavrin
