/*
 * Checks the backend's command line by running commands and reading their exit code, output and
 * errors. The parameterised tests run against both SQLite and PostgreSQL and use two ways into one
 * database: commands reach it by its location, while open gives direct storage access for
 * preparing rows or confirming what a command stored. The plain test at the end covers mistakes in
 * arguments and databases that cannot be opened, and relies on its database file never coming into
 * being.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "backend/AppToken.h"
#include "tests/backend/BackendCommand.h"
#include "tests/backend/TestDatabase.h"

namespace tavrin::test {
namespace {

using backend::Device;
using backend::tokenDigest;
using nlohmann::json;

class AdminCommandsTest : public ::testing::TestWithParam<DatabaseKind> {
protected:
    void SetUp() override { TAVRIN_REQUIRE_DATABASE(database_); }

    std::string configFile(const std::string& name, const std::string& text) {
        return files_.write(name, text).string();
    }

    TestDatabase database_{GetParam()};
    TempDir files_;
    // Written through files_, so it must stay declared after it; members are built in declaration
    // order.
    const std::string shop = configFile("shop.json", R"({"targetUrl":"https://shop.example"})");
};

// The steps build on each other: one app is added, refused as a duplicate and then changed, while
// a second joins it, so the listing at the end must show exactly two.
TEST_P(AdminCommandsTest, AppsAreAddedChangedAndListedWithoutTheirTokens) {
    const auto db = database_.location();
    const std::string token = "s3cret-app-token-value";
    auto added = backend({"app", "add", "--db", db, "--token", token, "--config", shop});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    // The reply identifies the app by the fingerprint of its token's digest, the same value the
    // listing gives below.
    EXPECT_NE(added.out.find(backend::tokenFingerprint(tokenDigest(token))), std::string::npos);

    expectFailure(backend({"app", "add", "--db", db, "--token", token, "--config", shop}),
                  "exists already");

    // The token can come from standard input, out of the process list.
    auto second =
        backend({"app", "add", "--db", db, "--token", "-", "--config", shop}, "other-token\n");
    EXPECT_EQ(second.exitCode, 0) << second.err;

    const auto changed =
        configFile("changed.json", R"({"targetUrl":"https://shop.example","appModeEnabled":true})");
    auto set = backend({"app", "set-config", "--db", db, "--token", token, "--config", changed});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    // Compared as raw text, so the document must come back exactly as written, key order and
    // spacing included.
    EXPECT_EQ(database_.open()->config(tokenDigest(token)),
              R"({"targetUrl":"https://shop.example","appModeEnabled":true})");
    expectFailure(
        backend({"app", "set-config", "--db", db, "--token", "nobody", "--config", changed}),
        "no app has this token");

    auto list = backend({"app", "list", "--db", db});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    auto rows = lines(list.out);
    // The refused duplicate and the unknown token must have left no row, and the first app added
    // must be listed first.
    ASSERT_EQ(rows.size(), 2u) << list.out;
    auto first = json::parse(rows[0]);
    EXPECT_EQ(first["app"], backend::tokenFingerprint(tokenDigest(token)));
    EXPECT_EQ(first["targetUrl"], "https://shop.example");
    EXPECT_EQ(first["devices"], 0);
    // Searches the whole output, not just the parsed row, so a token in any field or line is
    // caught.
    EXPECT_EQ(list.out.find(token), std::string::npos);
    EXPECT_EQ(list.out.find("other-token"), std::string::npos);
}

TEST_P(AdminCommandsTest, ConfigurationsTheAppCannotUseAreRefusedWithItsReason) {
    const auto db = database_.location();
    // Covers distinct ways to fail: a wrong value type, a missing key, an insecure scheme, valid
    // JSON that is not an object, and text that does not parse. The number 1 must not pass for
    // true.
    const struct {
        const char* document;
        const char* reason;
    } cases[] = {
        {R"({"targetUrl":"https://a.example","features":{"showBottomNav":1}})",
         "\"features.showBottomNav\" must be a boolean"},
        {R"({"features":{}})", "\"targetUrl\" is required"},
        {R"({"targetUrl":"http://a.example"})", "site address not secure"},
        {"[1]", "must be a JSON object"},
        {"{", "not valid JSON"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.document);
        expectFailure(backend({"app", "add", "--db", db, "--token", "t", "--config",
                               configFile("bad.json", bad.document)}),
                      bad.reason);
    }
    // Checked once after the loop, since an app stored by any of the cases would still show here.
    EXPECT_TRUE(database_.open()->apps().empty());
    expectFailure(backend({"app", "add", "--db", db, "--token", "t", "--config",
                           (files_ / "missing.json").string()}),
                  "cannot read");
    // Tokens the app could not send as they are, or that mean "no token" to it.
    const struct {
        const char* token;
        const char* reason;
    } badTokens[] = {
        {"missing_appid", "missing_appid"},
        {"line\nbreak", "control characters"},
        {" padded", "space"},
        {"50%41off", "%"},
        {"a token longer than a header carries", "at most 1024 bytes"},
    };
    for (const auto& bad : badTokens) {
        SCOPED_TRACE(bad.token);
        // The entry starting with "a" is only a label: 1025 characters, one over the limit, take
        // its place. Another entry starting with that letter would be replaced as well.
        const std::string token = bad.token[0] == 'a' ? std::string(1025, 't') : bad.token;
        expectFailure(backend({"app", "add", "--db", db, "--token", token, "--config", shop}),
                      bad.reason);
    }
}

// Devices are registered directly in storage with different gaps, so that the keys shown and the
// filters can be told apart: the first has every field, the second only token and platform, and
// the third lacks email and name.
TEST_P(AdminCommandsTest, DevicesAreListedWithTheKeysTheAppSent) {
    auto storage = database_.open();
    const auto digest = tokenDigest("t");
    ASSERT_TRUE(storage->addApp(digest, R"({"targetUrl":"https://shop.example"})"));
    storage->registerDevice(digest, Device{"https://push.example/1", "linux", "42", "a@x", "Ada",
                                           std::vector<std::string>{"vip", "news"}});
    storage->registerDevice(digest, Device{"https://push.example/2", "linux", std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt});
    storage->registerDevice(digest, Device{"fcm-token", "ios", "7", std::nullopt, std::nullopt,
                                           std::vector<std::string>{"news"}});
    const auto db = database_.location();

    auto all = backend({"devices", "list", "--db", db, "--token", "t"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // Keyed by token so that the checks do not depend on the listing order.
    std::map<std::string, json> byToken;
    for (const auto& row : lines(all.out)) {
        auto device = json::parse(row);
        byToken[device["device_token"]] = device;
    }
    ASSERT_EQ(byToken.size(), 3u) << all.out;
    EXPECT_EQ(byToken["https://push.example/1"], (json{{"device_token", "https://push.example/1"},
                                                       {"platform", "linux"},
                                                       {"user_id", "42"},
                                                       {"user_email", "a@x"},
                                                       {"user_name", "Ada"},
                                                       {"user_tags", {"vip", "news"}}}));
    // Absent values must leave their key out; a null would make the objects unequal.
    EXPECT_EQ(byToken["https://push.example/2"],
              (json{{"device_token", "https://push.example/2"}, {"platform", "linux"}}));

    auto news = backend({"devices", "list", "--db", db, "--token", "t", "--tag", "news"});
    EXPECT_EQ(lines(news.out).size(), 2u) << news.out;
    auto user = backend({"devices", "list", "--db", db, "--token", "t", "--user-id", "7"});
    ASSERT_EQ(lines(user.out).size(), 1u) << user.out;
    EXPECT_EQ(json::parse(lines(user.out)[0])["device_token"], "fcm-token");
    // Both filters must hold at once: only the first device is user 42 with the tag news, whereas
    // accepting either match would give two rows.
    auto both = backend(
        {"devices", "list", "--db", db, "--token", "t", "--user-id", "42", "--tag", "news"});
    EXPECT_EQ(lines(both.out).size(), 1u) << both.out;

    // An unknown token must be an error, not an empty list.
    expectFailure(backend({"devices", "list", "--db", db, "--token", "unknown"}),
                  "no app has this token");
}

// The generator's result becomes part of the test name, so googletest needs it unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(Databases, AdminCommandsTest,
                         ::testing::Values(DatabaseKind::sqlite, DatabaseKind::postgres),
                         [](const auto& test) { return kindName(test.param); });

TEST(AdminCommandLine, MistakesFailWithOneErrorLine) {
    TempDir directory;
    // Only a path: the test never creates this file, and the checks for a missing database below
    // depend on that.
    const auto db = (directory / "x.db").string();
    const std::vector<std::vector<std::string>> mistakes = {
        {"frobnicate"},
        {"app"},
        {"app", "add", "--db", db, "--token", "t"},
        {"app", "list", "--db", db, "--verbose"},
        {"app", "list", "--db"},
        {"devices", "list", "--db", db},
        {"push", "send", "--db", db, "--token", "t", "--title", "a", "--body", "b"},
        {"push", "send", "--db", db, "--token", "t", "--all", "--tag", "x", "--title", "a",
         "--body", "b"},
        {"serve", "--db", db, "--listen", "127.0.0.1"},
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--cert", "c.pem"},
    };
    for (const auto& arguments : mistakes) {
        // The size test guards arguments[1], as the first two entries have a single word.
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        expectFailure(backend(arguments), "");
    }
    expectFailure(backend({"app", "list", "--db", "/nonexistent/directory/x.db"}),
                  "cannot open the database");
    // Commands that only read never make a database of a mistyped name.
    for (const std::vector<std::string>& reading :
         {std::vector<std::string>{"app", "list", "--db", db},
          {"devices", "list", "--db", db, "--token", "t"},
          {"push", "send", "--db", db, "--token", "t", "--all", "--title", "a", "--body", "b"}}) {
        SCOPED_TRACE(reading[0] + " " + reading[1]);
        expectFailure(backend(reading), "cannot open the database " + db + ": no such file");
        EXPECT_FALSE(std::filesystem::exists(db));
    }
    // Filled with text because SQLite would accept an empty file as a new database.
    const auto notDatabase = directory.write("notes.txt", std::string(4096, 'x'));
    expectFailure(backend({"app", "list", "--db", notDatabase.string()}),
                  "cannot open the database " + notDatabase.string() + ": file is not a database");
    // PostgreSQL's client library takes a host starting with a slash as a socket directory, so
    // this fails without needing a server or network.
    expectFailure(backend({"app", "list", "--db", "postgresql:///none?host=/nonexistent"}),
                  "cannot connect to PostgreSQL");
}

}  // namespace
}  // namespace tavrin::test
