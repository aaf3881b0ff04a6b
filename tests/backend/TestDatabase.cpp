/*
 * Gives each test a database location: a path to an SQLite file, or a URI to a new schema in one
 * PostgreSQL cluster that the whole process shares. TestDatabase asks PostgresCluster::shared()
 * for the cluster, which on first use runs initdb and then pg_ctl, and freshDatabase() then
 * creates the schema. Helpers that can fail return their error as text, with an empty string for
 * success. A TestDatabase ends up with either a location or a skip reason.
 */
#include "tests/backend/TestDatabase.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "tests/support/Process.h"

namespace tavrin::test {
namespace fs = std::filesystem;
namespace {

// The newest server binaries of the Debian postgresql packages.
std::optional<std::string> serverBinaries() {
    std::optional<std::string> found;
    std::error_code error;
    // With an error code passed in, a missing directory gives an empty loop instead of an
    // exception, and the result is absent.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        auto bin = entry.path() / "bin";
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") &&
            (!found || bin.string() > *found)) {
            found = bin.string();
        }
    }
    return found;
}

std::optional<std::string> unprivilegedUser() {
    // The order is the preference: nobody is used only when there is no postgres user.
    for (const char* name : {"postgres", "nobody"}) {
        if (getpwnam(name))
            return std::string(name);
    }
    return std::nullopt;
}

}  // namespace

std::string kindName(DatabaseKind kind) {
    return kind == DatabaseKind::sqlite ? "SQLite" : "PostgreSQL";
}

PostgresCluster* PostgresCluster::shared(std::string& reason) {
    static std::mutex mutex;
    static std::unique_ptr<PostgresCluster> cluster;
    static std::string failure;
    std::lock_guard lock(mutex);
    // After the first call either cluster or failure is set, so a failed start is not tried again
    // and later callers get the same reason at once.
    if (!cluster && failure.empty()) {
        // The constructor is private, so make_unique cannot call it. If start() fails, made is
        // destroyed at the end of this block and its destructor clears the directory.
        std::unique_ptr<PostgresCluster> made(new PostgresCluster());
        failure = made->start();
        if (failure.empty())
            cluster = std::move(made);
    }
    reason = failure;
    return cluster.get();
}

std::string PostgresCluster::runAsOwner(const std::string& program,
                                        const std::vector<std::string>& arguments) {
    ProcessResult result;
    if (owner_) {
        // The "--" ends runuser's own options, so that options such as -D reach the program.
        std::vector<std::string> wrapped{"-u", *owner_, "--", program};
        wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
        result = runProcess("/usr/sbin/runuser", wrapped);
    } else {
        result = runProcess(program, arguments);
    }
    if (result.exitCode == 0)
        return "";
    return fs::path(program).filename().string() + " failed (" + std::to_string(result.exitCode) +
           "): " + result.err + result.out;
}

std::string PostgresCluster::start() {
    auto binaries = serverBinaries();
    if (!binaries) {
        return "PostgreSQL server binaries (initdb, pg_ctl) not found under /usr/lib/postgresql; "
               "install the Debian package postgresql to run the PostgreSQL cases";
    }
    binaries_ = *binaries;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/tavrin-pg-XXXXXX";
    if (!mkdtemp(pattern))
        return "cannot make a directory for the PostgreSQL cluster";
    directory_ = pattern;
    // PostgreSQL refuses to run as root: the cluster belongs to an unprivileged user.
    if (geteuid() == 0) {
        owner_ = unprivilegedUser();
        if (!owner_)
            return "running as root and no unprivileged user (postgres, nobody) to run PostgreSQL";
        // mkdtemp makes the directory for its owner alone, here root; without the change of owner
        // the server's user could not enter it.
        const passwd* user = getpwnam(owner_->c_str());
        if (chown(directory_.c_str(), user->pw_uid, user->pw_gid) != 0)
            return "cannot hand the cluster directory to " + *owner_;
    }
    const auto data = directory_ + "/data";
    if (auto failed =
            runAsOwner(binaries_ + "/initdb", {"-D", data, "--auth=trust", "-U", "postgres", "-E",
                                               "UTF8", "--no-sync", "--no-instructions"});
        !failed.empty())
        return failed;
    // -w waits until the server is up, so a connection can follow directly. The server listens
    // only on a socket in the cluster directory (-k, with listen_addresses empty). The settings
    // that are off give up crash durability for speed, which suits data that is deleted with the
    // cluster.
    if (auto failed = runAsOwner(binaries_ + "/pg_ctl",
                                 {"-D", data, "-l", directory_ + "/server.log", "-w", "-o",
                                  "-k " + directory_ +
                                      " -c listen_addresses= -c fsync=off "
                                      "-c full_page_writes=off -c synchronous_commit=off",
                                  "start"});
        !failed.empty())
        return failed;
    running_ = true;
    return "";
}

std::string PostgresCluster::freshDatabase() {
    // The counter is raised first, so the schemas are test_1, test_2 and so on.
    const std::string schema = "test_" + std::to_string(++schemas_);
    // libpq takes a host that begins with a slash as the directory of a Unix socket.
    const std::string base = "postgresql:///postgres?host=" + directory_ + "&user=postgres";
    PGconn* connection = PQconnectdb(base.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect to the test cluster: " << PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, ("CREATE SCHEMA " + schema).c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            ADD_FAILURE() << "cannot create a schema: " << PQresultErrorMessage(result);
        PQclear(result);
    }
    // Needed after a failed connection too, since PQconnectdb still returns an object to free.
    PQfinish(connection);
    // %3D is an encoded "=", so the server receives -csearch_path=test_1 for the first schema, and
    // unqualified table names resolve there.
    return base + "&options=-csearch_path%3D" + schema;
}

PostgresCluster::~PostgresCluster() {
    // The server is stopped before its files are removed. Immediate mode skips the shutdown
    // checkpoint, as the data is not kept.
    if (running_)
        runAsOwner(binaries_ + "/pg_ctl", {"-D", directory_ + "/data", "-m", "immediate", "stop"});
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

TestDatabase::TestDatabase(DatabaseKind kind) {
    if (kind == DatabaseKind::sqlite) {
        location_ = (directory_ / "backend.db").string();
        return;
    }
    std::string reason;
    if (auto* cluster = PostgresCluster::shared(reason)) {
        location_ = cluster->freshDatabase();
    } else if (serverBinaries()) {
        // Installed but not working: that is a failure, not a reason to skip.
        ADD_FAILURE() << "the PostgreSQL test cluster did not start: " << reason;
        // location_ stays empty, so ready() is false and the test also skips after the recorded
        // failure.
        skipReason_ = "no PostgreSQL test cluster";
    } else {
        skipReason_ = reason;
    }
}

}  // namespace tavrin::test
