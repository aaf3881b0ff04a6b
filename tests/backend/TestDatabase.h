#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "backend/Storage.h"
#include "tests/support/TempDir.h"

namespace tavrin::test {

enum class DatabaseKind { sqlite, postgres };

std::string kindName(DatabaseKind kind);
// How a test's parameter shows in its failure message.
inline void PrintTo(DatabaseKind kind, std::ostream* out) {
    *out << kindName(kind);
}

// A throwaway PostgreSQL cluster for this test process: initdb and pg_ctl on a Unix socket in a
// temporary directory, run as the "postgres" (or "nobody") user when the tests run as root.
// Started on first use, stopped when the process ends.
class PostgresCluster {
public:
    // The cluster, or absent with the reason (binaries missing, or the start failed).
    static PostgresCluster* shared(std::string& reason);

    // A connection URI to a fresh, empty schema of its own.
    std::string freshDatabase();

    ~PostgresCluster();

private:
    PostgresCluster() = default;
    std::string start();
    std::string runAsOwner(const std::string& program, const std::vector<std::string>& arguments);

    std::string binaries_;
    std::string directory_;
    std::optional<std::string> owner_;  // user the server runs as, when the tests run as root
    bool running_ = false;
    int schemas_ = 0;
};

// One empty database of a kind for one test: an SQLite file in a temporary directory, or a fresh
// schema in the shared PostgreSQL cluster. ready() is false (with skipReason) when PostgreSQL is
// not installed.
class TestDatabase {
public:
    explicit TestDatabase(DatabaseKind kind);

    bool ready() const { return !location_.empty(); }
    const std::string& skipReason() const { return skipReason_; }
    // What --db takes.
    const std::string& location() const { return location_; }
    std::unique_ptr<backend::Storage> open() const { return backend::openStorage(location_); }

private:
    TempDir directory_;
    std::string location_;
    std::string skipReason_;
};

// Skips the current test, saying why, when the database kind is not available here.
#define TAVRIN_REQUIRE_DATABASE(database)            \
    do {                                             \
        if (!(database).ready())                     \
            GTEST_SKIP() << (database).skipReason(); \
    } while (false)

}  // namespace tavrin::test
