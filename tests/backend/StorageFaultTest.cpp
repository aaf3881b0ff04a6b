/*
 * Checks how storage opens a new, an unversioned and a too new database, and how the server copes
 * when its PostgreSQL connections break or hang. SchemaTest runs its cases on SQLite and on
 * PostgreSQL and looks at the tables through connections of its own, apart from the storage under
 * test. PostgresFaultTest places a TcpProxy between storage and database, so a test can cut or
 * stall the traffic while the database itself keeps running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/AppToken.h"
#include "backend/PostgresConnection.h"
#include "backend/Schema.h"
#include "backend/SqliteConnection.h"
#include "tests/backend/ApiServer.h"
#include "tests/backend/RawHttp.h"
#include "tests/backend/TcpProxy.h"
#include "tests/backend/TestDatabase.h"

namespace tavrin::test {
namespace {

using backend::tokenDigest;
using namespace std::chrono_literals;

const std::string config = R"({"targetUrl":"https://shop.example"})";

// Connects without openStorage(), so a test can prepare or read tables without the schema steps
// that opening a storage performs. A location that does not start with "postgresql:" is taken as
// an SQLite one.
backend::SqlConnector connectorFor(const TestDatabase& database) {
    const auto& location = database.location();
    if (location.starts_with("postgresql:"))
        return backend::postgresConnector(location);
    return backend::sqliteConnector(location);
}

// Returns the value as it stands in the URI, percent escapes included: "host" in
// "?host=/tmp/pg&options=x" gives "/tmp/pg". When no "&" follows, the computed length exceeds what
// is left and substr() stops at the end.
std::string parameter(const std::string& uri, const std::string& name) {
    const auto start = uri.find(name + "=");
    if (start == std::string::npos)
        return "";
    const auto from = start + name.size() + 1;
    return uri.substr(from, uri.find('&', from) - from);
}

class SchemaTest : public ::testing::TestWithParam<DatabaseKind> {
protected:
    void SetUp() override { TAVRIN_REQUIRE_DATABASE(database_); }

    std::vector<std::string> versions() {
        auto sql = connectorFor(database_)();
        std::vector<std::string> out;
        // All rows are returned, not just the first, so a version recorded twice fails the
        // comparison with a single "1".
        for (auto& row : sql->execute(backend::schema::selectVersion, {}).rows)
            out.push_back(row.at(0).value_or("NULL"));
        return out;
    }

    TestDatabase database_{GetParam()};
};

// Threads play the part of processes here: each opens a storage of its own on the same empty
// database, so their attempts to create the schema can overlap.
TEST_P(SchemaTest, ProcessesStartingTogetherOnANewDatabaseAllSucceed) {
    constexpr int processes = 6;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int index = 0; index < processes; ++index) {
        threads.emplace_back([&] {
            // An exception leaving a thread's function would terminate the whole test program, so
            // it is turned into a test failure here.
            try {
                database_.open();
            } catch (const backend::StorageError& error) {
                ADD_FAILURE() << error.what();
                ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(versions(), std::vector<std::string>{"1"});
}

TEST_P(SchemaTest, ADatabaseMadeBeforeVersionsWereCountedKeepsItsData) {
    {
        // The tables and one app are written directly and no version is recorded. The block ends
        // this connection's scope before the storage is opened.
        auto sql = connectorFor(database_)();
        for (const char* statement : backend::schema::tables)
            sql->execute(statement, {});
        sql->execute(backend::schema::insertApp, {tokenDigest("old-app"), config, std::int64_t{1}});
    }
    auto storage = database_.open();
    EXPECT_EQ(storage->config(tokenDigest("old-app")), config);
    EXPECT_EQ(versions(), std::vector<std::string>{"1"});
    // Opening it again changes nothing.
    database_.open();
    EXPECT_EQ(versions(), std::vector<std::string>{"1"});
}

TEST_P(SchemaTest, ANewerSchemaIsRefused) {
    database_.open();
    // The first open() recorded version 1; this raises it to one that the code does not know.
    connectorFor(database_)()->execute(backend::schema::updateVersion, {std::int64_t{99}});
    try {
        database_.open();
        ADD_FAILURE() << "a database of version 99 was opened";
    } catch (const backend::StorageError& error) {
        EXPECT_NE(std::string(error.what()).find("version 99"), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, SchemaTest,
                         ::testing::Values(DatabaseKind::sqlite, DatabaseKind::postgres),
                         [](const auto& test) { return kindName(test.param); });

// PostgreSQL reached through a proxy the test controls. Statements are limited to one second, so
// the client gives a hung server up after three; connecting is limited to two.
class PostgresFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_DATABASE(database_);
        const auto& location = database_.location();
        // The host parameter is a directory here, in which PostgreSQL keeps a Unix socket named
        // after its port, ".s.PGSQL.5432".
        proxy_ = std::make_unique<TcpProxy>(parameter(location, "host") + "/.s.PGSQL.5432");
        // The options value is still percent-encoded and can be put into the new URI unchanged.
        // The text added to it decodes to " -cstatement_timeout=1000", in milliseconds.
        uri_ = "postgresql://postgres@127.0.0.1:" + std::to_string(proxy_->port()) +
               "/postgres?options=" + parameter(location, "options") +
               "%20-cstatement_timeout%3D1000&connect_timeout=2";
        storage_ = backend::openStorage(uri_);
        ASSERT_TRUE(storage_->addApp(tokenDigest("app"), config));
    }

    TestDatabase database_{DatabaseKind::postgres};
    std::unique_ptr<TcpProxy> proxy_;
    std::string uri_;
    std::unique_ptr<backend::Storage> storage_;
};

TEST_F(PostgresFaultTest, ConnectionsBrokenWhileIdleAreReplacedWithoutAFailure) {
    ApiServer server(*storage_);
    auto client = server.client();
    // Several pooled connections, as after a burst of requests.
    std::vector<std::thread> burst;
    // Each thread uses its own client, so the four requests can run at the same time and need
    // separate database connections.
    for (int index = 0; index < 4; ++index)
        burst.emplace_back([&] { server.client().Get("/readyz"); });
    for (auto& thread : burst)
        thread.join();
    proxy_->cutAll();  // what a restart of PostgreSQL does to them
    // There are more requests than in the burst, so a broken connection left in the pool has
    // several chances to show up as a failure.
    for (int index = 0; index < 6; ++index) {
        auto answer = client.Get("/v1/config", {{"X-App-Token", "app"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << index;
    }
}

TEST_F(PostgresFaultTest, AHungServerFailsRequestsInTimeAndIsSurvived) {
    ApiServer server(*storage_);
    // The wait is longer than the 30 s allowed below, so an answer that is merely late fails the
    // time check instead of seeming absent.
    RawHttp client(server.port(), 60s);
    client.send("GET /readyz HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.read());
    proxy_->hang(true);
    const auto start = std::chrono::steady_clock::now();
    // The answer is not read yet: this request stays pending on the hung database while the next
    // ones are made.
    client.send("GET /readyz HTTP/1.1\r\n\r\n");
    // Requests that need no database are answered meanwhile.
    RawHttp other(server.port());
    other.send("GET /healthz HTTP/1.1\r\n\r\n");
    auto alive = other.read();
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
    // The method is refused without asking the database, although a GET of the same path needs it.
    other.send("DELETE /readyz HTTP/1.1\r\n\r\n");
    auto refused = other.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405);
    auto failed = client.read();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    // Within the client's limit (3 s), with ample room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    proxy_->hang(false);
    // This goes over the same client connection, so the failed request must neither have closed it
    // nor left the storage unusable.
    client.send("GET /readyz HTTP/1.1\r\n\r\n");
    auto recovered = client.read();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->status, 200);
}

}  // namespace
}  // namespace tavrin::test
