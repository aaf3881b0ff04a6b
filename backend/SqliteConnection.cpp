#include "backend/SqliteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "backend/Storage.h"

namespace tavrin::backend {
namespace {

constexpr std::chrono::milliseconds busyTimeout{5000};

class SqliteConnection final : public SqlConnection {
public:
    SqliteConnection(const std::filesystem::path& file, std::shared_ptr<std::mutex> writers)
        : writers_(std::move(writers)) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw StorageError("cannot open the database " + file.string() + ": " + reason);
        }
        sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
        sqlite3_extended_result_codes(db_, 1);
        // WAL lets readers run beside the one writer; NORMAL sync never corrupts the file and
        // loses at most the last commits on power loss.
        try {
            useWriteAheadLog();
            for (const char* pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"})
                execute(pragma, {});
        } catch (const StorageError&) {
            // E.g. "file is not a database": say which file.
            std::string reason = sqlite3_errmsg(db_);
            close();
            throw StorageError("cannot open the database " + file.string() + ": " + reason);
        }
    }

    ~SqliteConnection() override { close(); }

    SqlResult execute(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        sqlite3_stmt* statement = prepared(sql);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        // Markers are bound by name, so $2 may stand anywhere in the text or appear several times.
        // A parameter the statement never mentions is skipped without an error.
        for (std::size_t index = 0; index < parameters.size(); ++index) {
            const std::string name = "$" + std::to_string(index + 1);
            const int position = sqlite3_bind_parameter_index(statement, name.c_str());
            if (position == 0)
                continue;
            int rc = SQLITE_OK;
            if (const auto* text = std::get_if<std::string>(&parameters[index])) {
                // SQLITE_TRANSIENT makes SQLite copy the text, since the cached statement outlives
                // the parameters.
                rc = sqlite3_bind_text(statement, position, text->data(),
                                       static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else if (const auto* number = std::get_if<std::int64_t>(&parameters[index])) {
                rc = sqlite3_bind_int64(statement, position, *number);
            } else {
                rc = sqlite3_bind_null(statement, position);
            }
            check(rc);
        }
        SqlResult result;
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                // The reset keeps the error of the failed step as the connection's latest, so
                // check still reports it.
                sqlite3_reset(statement);
                check(rc);
            }
            auto& row = result.rows.emplace_back();
            for (int column = 0; column < columns; ++column) {
                if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                    row.emplace_back();
                    continue;
                }
                // The text is fetched before its length, because fetching a number as text
                // converts it and the byte count must be that of the converted form.
                const auto* bytes =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                row.emplace_back(std::string(
                    bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
            }
        }
        result.changedRows = sqlite3_changes64(db_);
        sqlite3_reset(statement);
        return result;
    }

    // The mutex comes before the file lock, so writers in this process queue here. If BEGIN fails,
    // attempt calls no rollback, so the mutex has to be released on the spot.
    void begin() override {
        writing_ = std::unique_lock(*writers_);
        try {
            execute("BEGIN IMMEDIATE", {});
        } catch (...) {
            writing_ = {};
            throw;
        }
    }

    // When COMMIT throws, the mutex stays held until rollback has ended the transaction.
    void commit() override {
        execute("COMMIT", {});
        writing_ = {};
    }

    void rollback() noexcept override {
        // Some errors make SQLite roll back by itself; autocommit is then on again and a second
        // ROLLBACK would fail.
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        writing_ = {};
    }

private:
    // Switching a new database to WAL takes its exclusive lock, and SQLite answers a connection
    // that holds a shared lock at that moment with SQLITE_BUSY at once, without the busy handler
    // (waiting there could deadlock two connections doing the same). Processes that open a new
    // database together meet exactly that, so the switch is tried again for as long as the busy
    // handler would have waited; once one of them has switched, the mode is in the file.
    void useWriteAheadLog() {
        const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
        for (;;) {
            const int rc =
                sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
            if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
                check(rc);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // sqlite3_close refuses a connection that still has statements, so they are finalized first.
    void close() noexcept {
        for (auto& [sql, statement] : statements_)
            sqlite3_finalize(statement);
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    void check(int rc) const {
        if (rc != SQLITE_OK)
            throw StorageError(std::string("database error: ") + sqlite3_errmsg(db_));
    }

    sqlite3_stmt* prepared(const std::string& sql) {
        for (auto& [text, statement] : statements_) {
            if (text == sql)
                return statement;
        }
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement,
                                 nullptr));
        statements_.emplace_back(sql, statement);
        return statement;
    }

    sqlite3* db_ = nullptr;
    std::shared_ptr<std::mutex> writers_;
    // Declared after writers_, so it is destroyed first and unlocks the mutex while that still
    // exists.
    std::unique_lock<std::mutex> writing_;
    // Few distinct statements: a list beats a map.
    std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
};

}  // namespace

// Opening the file here gives a new one its mode before SQLite touches it; the mode of an existing
// file stays as it is.
SqlConnector sqliteConnector(const std::filesystem::path& file, bool create) {
    // The database holds the devices' push addresses: readable by its owner only. The WAL and
    // shared-memory files take the database file's mode.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0 && errno == ENOENT && !create)
        throw StorageError("cannot open the database " + file.string() +
                           ": no such file (app add and serve create it)");
    if (fd < 0)
        throw StorageError("cannot open the database " + file.string() + ": " +
                           std::strerror(errno));
    ::close(fd);
    auto writers = std::make_shared<std::mutex>();
    return [file, writers] { return std::make_unique<SqliteConnection>(file, writers); };
}

}  // namespace tavrin::backend
