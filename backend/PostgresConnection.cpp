#include "backend/PostgresConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "backend/Storage.h"

namespace tavrin::backend {
namespace {

using Clock = std::chrono::steady_clock;

// Unless the connection URI says otherwise: how long connecting may take (seconds), and how long
// one statement may run on the server.
constexpr const char* defaultConnectTimeout = "10";
constexpr std::chrono::milliseconds defaultStatementTimeout{15'000};
// How much longer than the server's own statement limit the client waits for an answer before
// it takes the server for hung and gives the connection up.
constexpr std::chrono::milliseconds answerGrace{2'000};

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's messages end with a newline and may span lines; errors are printed as one line.
std::string oneLine(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

class PostgresConnection final : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& uri) {
        // Keywords are applied in order: the URI's own settings come last and win.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {defaultConnectTimeout, uri.c_str(), nullptr};
        connection_ = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(connection_) != CONNECTION_OK) {
            std::string reason = oneLine(PQerrorMessage(connection_));
            PQfinish(connection_);
            connection_ = nullptr;
            throw ConnectionLost("cannot connect to PostgreSQL: " + reason);
        }
        // Notices (e.g. "relation already exists, skipping") are not the commands' output.
        PQsetNoticeProcessor(
            connection_, [](void*, const char*) {}, nullptr);
        PQsetnonblocking(connection_, 1);
        // A statement limit set for the role, the database or in the URI is kept; without one,
        // no statement may run for ever.
        auto setting =
            execute("SELECT setting FROM pg_settings WHERE name = 'statement_timeout'", {});
        long long milliseconds = 0;
        if (!setting.rows.empty() && setting.rows[0][0])
            milliseconds = std::stoll(*setting.rows[0][0]);
        if (milliseconds == 0) {
            milliseconds = defaultStatementTimeout.count();
            execute("SET statement_timeout = " + std::to_string(milliseconds), {});
        }
        answerLimit_ = std::chrono::milliseconds(milliseconds) + answerGrace;
    }

    ~PostgresConnection() override { PQfinish(connection_); }

    SqlResult execute(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        std::vector<std::optional<std::string>> texts;
        texts.reserve(parameters.size());
        for (const auto& parameter : parameters) {
            if (const auto* text = std::get_if<std::string>(&parameter)) {
                texts.emplace_back(*text);
            } else if (const auto* number = std::get_if<std::int64_t>(&parameter)) {
                texts.emplace_back(std::to_string(*number));
            } else {
                texts.emplace_back();
            }
        }
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const auto& text : texts) {
            values.push_back(text ? text->c_str() : nullptr);
            lengths.push_back(text ? static_cast<int>(text->size()) : 0);
        }
        std::vector<int> formats(texts.size(), 0);
        const auto deadline = Clock::now() + answerLimit_;
        if (!PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(texts.size()), nullptr,
                               values.data(), lengths.data(), formats.data(), 0))
            fail(PQerrorMessage(connection_));
        Result result = awaitResult(deadline);
        const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection_));
        SqlResult out;
        const int rows = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        for (int row = 0; row < rows; ++row) {
            auto& values_ = out.rows.emplace_back();
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(result.get(), row, column)) {
                    values_.emplace_back();
                } else {
                    values_.emplace_back(std::string(
                        PQgetvalue(result.get(), row, column),
                        static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
                }
            }
        }
        const char* changed = PQcmdTuples(result.get());
        out.changedRows = changed && *changed ? std::stoll(changed) : 0;
        return out;
    }

    void begin() override { execute("BEGIN", {}); }
    void commit() override { execute("COMMIT", {}); }
    void rollback() noexcept override {
        try {
            execute("ROLLBACK", {});
        } catch (...) {
            // A broken connection is dropped by the pool; nothing to roll back on it.
        }
    }
    void lockSchema() override {
        // One key for this backend's schema changes, held until the transaction ends.
        execute("SELECT pg_advisory_xact_lock(7358210954417066931)", {});
    }

private:
    [[noreturn]] void fail(const char* message) {
        const auto text = oneLine(message);
        if (PQstatus(connection_) == CONNECTION_BAD)
            throw ConnectionLost("the connection to PostgreSQL broke: " + text);
        throw StorageError("database error: " + text);
    }

    // Waits for the socket up to the deadline; a server that does not answer in time is taken
    // for hung, and the connection for lost.
    void waitFor(short events, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd socket{PQsocket(connection_), events, 0};
        const int ready = left.count() > 0 ? ::poll(&socket, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0)
            throw ConnectionLost("PostgreSQL did not answer within " +
                                 std::to_string(answerLimit_.count() / 1000) + " s");
        if (ready < 0 && errno != EINTR)
            throw ConnectionLost("cannot wait for PostgreSQL");
    }

    // Sends what is queued and reads the statement's answer: its last result, or its first
    // error.
    Result awaitResult(Clock::time_point deadline) {
        for (;;) {
            const int flushed = PQflush(connection_);
            if (flushed == 0)
                break;
            if (flushed < 0)
                fail(PQerrorMessage(connection_));
            waitFor(POLLIN | POLLOUT, deadline);
            if (!PQconsumeInput(connection_))
                fail(PQerrorMessage(connection_));
        }
        Result kept;
        for (;;) {
            while (PQisBusy(connection_)) {
                waitFor(POLLIN, deadline);
                if (!PQconsumeInput(connection_))
                    fail(PQerrorMessage(connection_));
            }
            Result next(PQgetResult(connection_));
            if (!next)
                break;
            const bool keptFailed = kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK &&
                                    PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
            if (!keptFailed)
                kept = std::move(next);
        }
        return kept;
    }

    PGconn* connection_ = nullptr;
    std::chrono::milliseconds answerLimit_ = defaultStatementTimeout + answerGrace;
};

}  // namespace

SqlConnector postgresConnector(const std::string& uri) {
    return [uri] { return std::make_unique<PostgresConnection>(uri); };
}

}  // namespace tavrin::backend
