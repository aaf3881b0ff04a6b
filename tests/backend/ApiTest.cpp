/*
 * Runs the backend's HTTP API end to end, once on SQLite and once on PostgreSQL, with a server on
 * a local port in front of a storage that holds a single app. Requests go mainly through send(),
 * which opens a client for the call, and many tests check the effect twice: in the HTTP answer,
 * and in what the storage then holds, which devices() reads directly and not over HTTP. The app
 * has to be added before the first request, because the digest of its token is the key under which
 * its configuration and devices are found. Refusals share one JSON shape, which expectJsonError()
 * checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "backend/AppToken.h"
#include "tests/backend/ApiServer.h"
#include "tests/backend/TestDatabase.h"

namespace tavrin::test {
namespace {

using backend::Device;
using backend::DeviceFilter;
using backend::tokenDigest;
using nlohmann::json;

// The storage is given only the digest of this text, while requests carry the text itself in
// X-App-Token. The test of /v1/config counts on the case of its letters mattering.
constexpr const char* appToken = "app-token-1";
const std::string config =
    R"({"targetUrl":"https://shop.example","features":{"enablePushNotifications":true}})";

// The parameter is the kind of database, so a TEST_P written here runs once for each kind listed
// at the end of the file and must not rely on behaviour that only one of them has.
class ApiTest : public ::testing::TestWithParam<DatabaseKind> {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_DATABASE(database_);
        storage_ = database_.open();
        ASSERT_TRUE(storage_->addApp(tokenDigest(appToken), config));
        // The server works on this storage by reference, so the storage is opened first and has to
        // stay open as long as the server runs.
        server_ = std::make_unique<ApiServer>(*storage_);
    }

    // A null token leaves the header out, while an empty string sends it with no value; these are
    // two separate cases for the server. A method other than PUT or GET goes out as POST, so a
    // test that needs another verb needs a branch here. The body is not used for GET. The result
    // owns its response and stays valid after the local client is gone.
    httplib::Result send(const std::string& method, const std::string& path,
                         const std::string& body, const char* token = appToken) {
        auto client = server_->client();
        httplib::Headers headers;
        if (token)
            headers.emplace("X-App-Token", token);
        if (method == "PUT")
            return client.Put(path.c_str(), headers, body, "application/json");
        if (method == "GET")
            return client.Get(path.c_str(), headers);
        return client.Post(path.c_str(), headers, body, "application/json");
    }

    // Suits bodies that a json value can hold. A repeated key would be lost in the object, and
    // dump() throws on text that is not UTF-8, so tests of such bodies pass raw text to send()
    // instead.
    httplib::Result registration(const json& body, const char* token = appToken) {
        return send("POST", "/v1/push/register", body.dump(), token);
    }

    // The filter holds a user id first and a tag second, and a field left empty does not narrow
    // the result. Without an argument, the devices registered under the test app's token come
    // back.
    std::vector<Device> devices(DeviceFilter filter = {}) {
        return storage_->devices(tokenDigest(appToken), filter);
    }

    static void expectJsonError(const httplib::Result& result, int status) {
        // With no response there is nothing to dereference, so the helper returns here and reports
        // the transport error.
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, status) << result->body;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        // Exceptions are off, so a body that is not JSON gives a discarded value. Its is_object()
        // is false, which ends the check below before body["error"] is looked up, and the failure
        // message shows the raw body.
        auto body = json::parse(result->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string())
            << result->body;
    }

    // Members are destroyed in reverse order: the server stops first, then the storage it uses is
    // closed, then the database goes. Another order of declaration would let a running request
    // reach a storage that no longer exists.
    TestDatabase database_{GetParam()};
    std::unique_ptr<backend::Storage> storage_;
    std::unique_ptr<ApiServer> server_;
};

TEST_P(ApiTest, ConfigAnswersTheDocumentOfTheTokensApp) {
    auto result = send("GET", "/v1/config", "");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // Compared byte for byte. The stored text has targetUrl before features, while nlohmann::json
    // sorts its keys, so reading and dumping it through that type on the way would change the text
    // and fail here.
    EXPECT_EQ(result->body, config);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");

    // No header, a token that differs only in case, and an empty header must all end in 401, not
    // in another app's document or a 404.
    expectJsonError(send("GET", "/v1/config", "", nullptr), 401);
    expectJsonError(send("GET", "/v1/config", "", "APP-TOKEN-1"), 401);
    expectJsonError(send("GET", "/v1/config", "", ""), 401);
}

TEST_P(ApiTest, EveryPushCallNeedsAKnownToken) {
    const json body{{"device_token", "https://push.example/d1"}, {"platform", "linux"}};
    expectJsonError(registration(body, nullptr), 401);
    expectJsonError(registration(body, "other"), 401);
    expectJsonError(
        send("PUT", "/v1/push/identity",
             json{{"device_token", "https://push.example/d1"}, {"clear", true}}.dump(), "other"),
        401);
    // Looks under the known app, so a refused call that was nevertheless credited to it would
    // show.
    EXPECT_TRUE(devices().empty());
}

TEST_P(ApiTest, RegistrationCreatesThenReplacesTheDevice) {
    auto first = registration({{"device_token", "https://push.example/d1"},
                               {"platform", "linux"},
                               {"user_id", "42"},
                               {"user_email", "a@shop.example"},
                               {"user_name", "Ada"},
                               {"user_tags", {"vip", "news", "vip", ""}}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    ASSERT_EQ(devices().size(), 1u);
    // The tags are kept as a list and not as a set: the order, the second "vip" and the empty tag
    // all come back as sent.
    EXPECT_EQ(devices()[0], (Device{"https://push.example/d1", "linux", "42", "a@shop.example",
                                    "Ada", std::vector<std::string>{"vip", "news", "vip", ""}}));

    // The app always sends its whole state: what it no longer sends is gone.
    auto second = registration(
        {{"device_token", "https://push.example/d1"}, {"platform", "linux"}, {"user_id", "43"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    ASSERT_EQ(devices().size(), 1u);
    // Fields missing from the second body become nullopt; keeping "Ada" or the old address would
    // attach one user's data to user 43.
    EXPECT_EQ(devices()[0], (Device{"https://push.example/d1", "linux", "43", std::nullopt,
                                    std::nullopt, std::nullopt}));
    // The search by tag must follow the replacement too. Checking only the device's own fields
    // would not notice an index entry left behind for "vip".
    EXPECT_TRUE(devices(DeviceFilter{std::nullopt, "vip"}).empty());
}

// The app clears the identity when its user signs out, and after every registration made
// without a user: a signed-out device is no longer reached through its user's tags, while a
// device that never had a user keeps the tags it registered with.
TEST_P(ApiTest, ClearingTheIdentityKeepsTheDeviceAndDropsTheSignedOutUsersTags) {
    struct Case {
        const char* name;
        json identity;
        // What the device should hold once its identity is cleared: nullopt when the tags went
        // with the user, the list when they stay.
        std::optional<std::vector<std::string>> tagsAfter;
    };
    // The outcome depends on whether the registration named a user. An empty user_id counts as
    // none, so the third case keeps "vip" just as the second does.
    for (const auto& [name, identity, tagsAfter] :
         {Case{"signed in", {{"user_id", "42"}, {"user_name", "Ada"}}, std::nullopt},
          Case{"anonymous", json::object(), std::vector<std::string>{"vip"}},
          Case{"empty user id", {{"user_id", ""}}, std::vector<std::string>{"vip"}}}) {
        SCOPED_TRACE(name);
        auto body = identity;
        body["device_token"] = "https://push.example/d1";
        body["platform"] = "linux";
        body["user_tags"] = {"vip"};
        ASSERT_TRUE(registration(body));
        auto cleared =
            send("PUT", "/v1/push/identity",
                 json{{"device_token", "https://push.example/d1"}, {"clear", true}}.dump());
        ASSERT_TRUE(cleared);
        EXPECT_EQ(cleared->status, 200);
        // Each round registers the same device token, so it replaces what the round before left
        // and the count stays at one. This also shows that clearing keeps the device itself.
        ASSERT_EQ(devices().size(), 1u);
        EXPECT_EQ(devices()[0], (Device{"https://push.example/d1", "linux", std::nullopt,
                                        std::nullopt, std::nullopt, tagsAfter}));
        EXPECT_TRUE(devices(DeviceFilter{"42", std::nullopt}).empty());
        // Tag search has to agree with the stored tags: one hit where they were kept, none where
        // they were dropped.
        EXPECT_EQ(devices(DeviceFilter{std::nullopt, "vip"}).size(), tagsAfter ? 1u : 0u);
    }

    // Clearing is no way to create a device: an endpoint that was never registered gives 404.
    expectJsonError(
        send("PUT", "/v1/push/identity",
             json{{"device_token", "https://push.example/unknown"}, {"clear", true}}.dump()),
        404);
}

// Repeats a whole piece, which may be several bytes long; the fill constructor of std::string
// repeats only a single char.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index)
        text += piece;
    return text;
}

// Values exactly at the limits must be accepted and come back unchanged. The endpoint is a prefix
// of 21 bytes and 1,003 letters, 1,024 bytes in all; the test of bad bodies sends one letter more
// and expects a refusal.
TEST_P(ApiTest, LimitsCountUserPerceivedCharactersAndBytes) {
    // A family emoji is one character of 18 bytes, an e with a combining accent one of 3.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string accented = "e\xCC\x81";
    // Fifty tags of 100 characters each, both the highest accepted. One tag is 300 bytes and 200
    // code points, so a limit of 100 counted in either of those would refuse it.
    std::vector<std::string> tags(50, repeated(accented, 100));
    // The longest values each database must keep exactly: 1,024 bytes of endpoint, 255
    // characters in 1,020 bytes, 100 characters in 400 bytes.
    const auto endpoint = "https://push.example/" + std::string(1024 - 21, 'e');
    // 56 families of 18 bytes make 1,008 bytes, and 12 letters fill up to 1,020. That is only 68
    // perceived characters but 292 code points (five for each family), so a limit of 255 counted
    // in code points would refuse this name.
    const auto name = repeated(family, 56) + repeated("n", 1020 - 56 * 18);
    Device expected{endpoint, std::string(32, 'p'), repeated(accented, 255), std::nullopt, name,
                    tags};
    auto result = registration({{"device_token", endpoint},
                                {"platform", std::string(32, 'p')},
                                {"user_id", repeated(accented, 255)},
                                {"user_name", name},
                                {"user_tags", tags}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    ASSERT_EQ(devices().size(), 1u);
    EXPECT_EQ(devices()[0], expected);
}

TEST_P(ApiTest, BadBodiesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(registration({{"device_token", "https://push.example/d1"},
                              {"platform", "linux"},
                              {"user_id", "42"},
                              {"user_tags", {"vip"}}}));
    // The state that every refused body below must leave as it is. The bodies mostly name this
    // same device, so a partly applied one would change it.
    const auto before = devices();
    // A fragment without braces, so that a case can append fields as raw text, including repeated
    // keys and broken bytes.
    const std::string d1 = R"("device_token":"https://push.example/d1","platform":"linux")";
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"empty body", ""},
        {"no device token", R"({"platform":"linux"})"},
        {"empty device token", R"({"device_token":"","platform":"linux"})"},
        {"device token a number", R"({"device_token":7,"platform":"linux"})"},
        {"no platform", R"({"device_token":"https://push.example/d1"})"},
        {"platform a number", R"({"device_token":"https://push.example/d1","platform":1})"},
        {"user id a number", "{" + d1 + R"(,"user_id":42})"},
        {"email an object", "{" + d1 + R"(,"user_email":{}})"},
        {"name of 256 characters", "{" + d1 + R"(,"user_name":")" + std::string(256, 'n') + "\"}"},
        {"tags not an array", "{" + d1 + R"(,"user_tags":"vip"})"},
        {"a tag not a string", "{" + d1 + R"(,"user_tags":["vip",1]})"},
        {"a tag of 101 characters",
         "{" + d1 + R"(,"user_tags":[")" + std::string(101, 't') + "\"]}"},
        {"51 tags", "{" + d1 + R"(,"user_tags":[)" + repeated(R"("t",)", 50) + R"("t"]})"},
        {"a number beyond a double", "{" + d1 + R"(,"x":1e999})"},
        {"text that is not UTF-8", "{" + d1 + ",\"user_name\":\"\xC3\x28\"}"},
        {"a device token of 1,025 bytes",
         R"({"platform":"linux","device_token":"https://push.example/)" + std::string(1004, 'e') +
             "\"}"},
        {"a platform of 33 bytes", R"({"device_token":"https://push.example/d1","platform":")" +
                                       std::string(33, 'p') + "\"}"},
        {"a name of 255 characters in 1,785 bytes",
         "{" + d1 + R"(,"user_id":")" + repeated("a\xCC\x81\xCC\x82\xCC\x83", 255) + "\"}"},
        {"a tag of 100 characters in 500 bytes",
         "{" + d1 + R"(,"user_tags":[")" + repeated("a\xCC\x81\xCC\x82", 100) + "\"]}"},
        {"U+0000 in the device token",
         R"({"device_token":"https://push.example/d1\u0000tail","platform":"linux"})"},
        {"U+0000 in the user id", "{" + d1 + R"(,"user_id":"a\u0000b"})"},
        {"U+0000 in a tag", "{" + d1 + R"(,"user_tags":["ok","\u0000"]})"},
        {"a key twice", "{" + d1 + R"(,"user_tags":5,"user_tags":["ok"]})"},
        {"a key twice, same value", "{" + d1 + R"(,"device_token":"https://push.example/d1"})"},
        {"a key twice in a nested object", "{" + d1 + R"(,"x":{"a":1,"a":2}})"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.what);
        // Sent with the valid token, so the 400 comes from the body and not from a failed login.
        expectJsonError(send("POST", "/v1/push/register", bad.body), 400);
    }
    // Only a literal true clears. In "clear twice" the last value is true, so a parser that lets
    // the last key win would accept it; a repeated key has to be refused whatever its values.
    const struct {
        const char* what;
        std::string body;
    } identityCases[] = {
        {"clear false", R"({"device_token":"https://push.example/d1","clear":false})"},
        {"clear missing", R"({"device_token":"https://push.example/d1"})"},
        {"clear as text", R"({"device_token":"https://push.example/d1","clear":"true"})"},
        {"no device token", R"({"clear":true})"},
        {"not JSON", "clear"},
        {"clear twice", R"({"device_token":"https://push.example/d1","clear":false,"clear":true})"},
        {"U+0000 in the device token",
         R"({"device_token":"https://push.example/d1\u0000","clear":true})"},
    };
    for (const auto& bad : identityCases) {
        SCOPED_TRACE(bad.what);
        expectJsonError(send("PUT", "/v1/push/identity", bad.body), 400);
    }
    // One comparison after both loops covers every case: the same device, user and tags, and no
    // further device.
    EXPECT_EQ(devices(), before);
}

TEST_P(ApiTest, BodiesOverSixtyFourKibibytesAre413) {
    // Exactly at the limit is still read.
    // (Keys the app does not send are ignored, so they can fill a body to any size.)
    const std::string prefix =
        R"({"platform":"linux","device_token":"https://push.example/d1","padding":")";
    const std::string suffix = "\"}";
    // The padding takes what prefix and suffix leave, which makes exactly 65,536 bytes whatever
    // their lengths.
    const std::string atLimit =
        prefix + std::string(64 * 1024 - prefix.size() - suffix.size(), 'a') + suffix;
    auto accepted = send("POST", "/v1/push/register", atLimit);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200) << accepted->body;

    // A trailing space is valid after a JSON value, so this body differs from the accepted one by
    // size alone.
    expectJsonError(send("POST", "/v1/push/register", atLimit + " "), 413);
    // Spaces alone are not JSON either; expecting 413 and not 400 shows that size is judged before
    // the content.
    expectJsonError(send("PUT", "/v1/push/identity", std::string(64 * 1024 + 1, ' ')), 413);

    // Sent in chunks, without a length: refused the same way, and the connection stays in step
    // (the rest of the body is not taken for a next request).
    auto client = server_->client();
    const std::string big(200 * 1024, 'x');
    // With a content provider and no length, httplib sends the body chunked, so the server learns
    // the size only as it counts. The provider is called again with the new offset until it calls
    // done(): 25 pieces of 8,192 bytes, with the limit crossed after the eighth.
    auto chunked = client.Post(
        "/v1/push/register", {{"X-App-Token", appToken}},
        [&big](std::size_t offset, httplib::DataSink& sink) {
            if (offset < big.size())
                sink.write(big.data() + offset, std::min<std::size_t>(8192, big.size() - offset));
            else
                sink.done();
            // Returning false would make httplib cancel the request, and there would be no answer
            // to check.
            return true;
        },
        "application/json");
    expectJsonError(chunked, 413);
    auto next = client.Get("/v1/config", {{"X-App-Token", appToken}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    // The one device comes from the body at the limit; the refused ones added none.
    EXPECT_EQ(devices().size(), 1u);
}

TEST_P(ApiTest, ConcurrentRegistrationsLoseAndDuplicateNothing) {
    constexpr int clients = 12;
    constexpr int devicesPerClient = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        // The client number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go out of scope. Each thread has a connection object of its own.
        threads.emplace_back([&, client] {
            auto http = server_->client();
            for (int index = 0; index < devicesPerClient; ++index) {
                // Unique across threads: client 3 at index 4 gives 3 * 15 + 4 = 49, and the
                // numbers run from 0 to 179.
                const auto number = std::to_string(client * devicesPerClient + index);
                // Every client also rewrites one shared device with its own tag set.
                for (const auto& body :
                     {json{{"device_token", "https://push.example/" + number},
                           {"platform", "linux"},
                           {"user_id", "user-" + number},
                           {"user_tags", {"all", "client-" + std::to_string(client)}}},
                      json{{"device_token", "https://push.example/shared"},
                           {"platform", "linux"},
                           {"user_tags",
                            {"client-" + std::to_string(client),
                             "round-" + std::to_string(index)}}}}) {
                    auto result = http.Post("/v1/push/register", {{"X-App-Token", appToken}},
                                            body.dump(), "application/json");
                    // Failures are counted, not asserted, so a thread carries on with its
                    // remaining registrations and the total is checked once after the join.
                    if (!result || result->status != 200)
                        ++failures;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    auto all = devices();
    // 12 * 15 = 180 devices of their own and the shared one make 181. More would mean that racing
    // writes of the shared device were inserted twice.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(clients * devicesPerClient + 1));
    std::set<std::string> tokens;
    for (const auto& device : all)
        tokens.insert(device.deviceToken);
    // The set drops repeated tokens, so equal sizes mean that no token is listed twice.
    EXPECT_EQ(tokens.size(), all.size());
    EXPECT_EQ(devices(DeviceFilter{std::nullopt, "all"}).size(),
              static_cast<std::size_t>(clients * devicesPerClient));
    EXPECT_EQ(devices(DeviceFilter{"user-7", std::nullopt}).size(), 1u);

    // The shared device holds one whole registration, never a mix of two, and its tag index
    // agrees with it.
    auto shared = std::find_if(all.begin(), all.end(), [](const Device& device) {
        return device.deviceToken == "https://push.example/shared";
    });
    ASSERT_NE(shared, all.end());
    ASSERT_TRUE(shared->userTags);
    ASSERT_EQ(shared->userTags->size(), 2u);
    for (int client = 0; client < clients; ++client) {
        const auto tag = "client-" + std::to_string(client);
        // The first tag names the client whose registration was written last. If that was client
        // 3, the search for "client-3" must find the shared device and the other eleven searches
        // must not; a stale index entry from an earlier writer fails here.
        const bool holds = (*shared->userTags)[0] == tag;
        auto tagged = devices(DeviceFilter{std::nullopt, tag});
        const bool indexed = std::any_of(tagged.begin(), tagged.end(), [](const Device& device) {
            return device.deviceToken == "https://push.example/shared";
        });
        EXPECT_EQ(indexed, holds) << tag;
    }
}

TEST_P(ApiTest, HealthUnknownPathsAndWrongMethods) {
    // Probes carry no token and must still be answered.
    for (const char* probe : {"/healthz", "/readyz"}) {
        auto health = send("GET", probe, "", nullptr);
        ASSERT_TRUE(health) << probe;
        EXPECT_EQ(health->status, 200) << probe;
    }
    expectJsonError(send("GET", "/v1/unknown", ""), 404);
    expectJsonError(send("GET", "/", "", nullptr), 404);
    // The wrong method is picked from those send() can issue. Paths that are read with GET must
    // name HEAD in Allow as well.
    const struct {
        const char* method;
        const char* path;
        const char* allow;
    } wrong[] = {
        {"POST", "/v1/config", "GET, HEAD"},  {"GET", "/v1/push/register", "POST"},
        {"POST", "/v1/push/identity", "PUT"}, {"PUT", "/healthz", "GET, HEAD"},
        {"POST", "/readyz", "GET, HEAD"},
    };
    for (const auto& test : wrong) {
        auto result = send(test.method, test.path, "{}");
        expectJsonError(result, 405);
        EXPECT_EQ(result->get_header_value("Allow"), test.allow) << test.path;
    }
}

// The suffix becomes part of the test name, for which GoogleTest takes only letters, digits and
// underscores, and it has to differ between the kinds.
INSTANTIATE_TEST_SUITE_P(Databases, ApiTest,
                         ::testing::Values(DatabaseKind::sqlite, DatabaseKind::postgres),
                         [](const auto& test) { return kindName(test.param); });

}  // namespace
}  // namespace tavrin::test
