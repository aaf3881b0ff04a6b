/*
 * Runs SQL through libpq behind the SqlConnection interface. The connector opens a new connection
 * per call, and execute sends one statement with its parameters as text, then copies the rows out
 * so that nothing refers to libpq's memory afterwards. Failures to connect or execute become
 * StorageError with a one-line reason. Transactions are ordinary statements on the same
 * connection, so begin, the work and commit must use one object.
 */
#include "PostgresConnection.h"

#include <libpq-fe.h>

#include <memory>

#include "Storage.h"

namespace tavrin::backend {
namespace {

// Frees the result on every way out of a function, including a throw while rows are being copied.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's messages end with a newline and may span lines; errors are printed as one line.
std::string oneLine(const char* message) {
    std::string text = message ? message : "";
    // The end is trimmed before inner newlines are replaced, or the final newline would turn into
    // a trailing space. "ERROR: a\nDETAIL: b\n" becomes "ERROR: a DETAIL: b".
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
    explicit PostgresConnection(const std::string& uri) : connection_(PQconnectdb(uri.c_str())) {
        // libpq returns a connection object for a failed attempt too, and it must still be
        // released. The message lives inside that object, so it is copied before PQfinish. The
        // destructor does not run when a constructor throws, hence the release here.
        if (PQstatus(connection_) != CONNECTION_OK) {
            std::string reason = oneLine(PQerrorMessage(connection_));
            PQfinish(connection_);
            connection_ = nullptr;
            throw StorageError("cannot connect to PostgreSQL: " + reason);
        }
        // Notices (e.g. "relation already exists, skipping") are not the commands' output.
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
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
                // An empty optional stands for SQL NULL, which is distinct from an empty string.
                texts.emplace_back();
            }
        }
        // These pointers lead into the strings in texts, so texts must be complete before the
        // first is taken and stay unchanged until the call returns.
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const auto& text : texts) {
            values.push_back(text ? text->c_str() : nullptr);
            lengths.push_back(text ? static_cast<int>(text->size()) : 0);
        }
        // Format 0 is text, for which libpq reads up to the terminator and ignores the lengths.
        // The null type list leaves the server to infer parameter types, and the last 0 asks for
        // text results.
        std::vector<int> formats(texts.size(), 0);
        Result result(PQexecParams(connection_, sql.c_str(), static_cast<int>(texts.size()),
                                   nullptr, values.data(), lengths.data(), formats.data(), 0));
        // A null result means that libpq could not even produce an error result; the message then
        // comes from the connection.
        const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw StorageError("database error: " + oneLine(result ? PQresultErrorMessage(result.get())
                                                                   : PQerrorMessage(connection_)));
        }
        SqlResult out;
        const int rows = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        for (int row = 0; row < rows; ++row) {
            auto& values_ = out.rows.emplace_back();
            for (int column = 0; column < columns; ++column) {
                // PQgetvalue returns an empty string for NULL, so the null test is what keeps the
                // two apart.
                if (PQgetisnull(result.get(), row, column)) {
                    values_.emplace_back();
                } else {
                    values_.emplace_back(std::string(
                        PQgetvalue(result.get(), row, column),
                        static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
                }
            }
        }
        // The count arrives as text: "3" after an UPDATE of three rows, and an empty string for
        // commands without a count such as BEGIN, which gives 0.
        const char* changed = PQcmdTuples(result.get());
        out.changedRows = changed && *changed ? std::stoll(changed) : 0;
        return out;
    }

    void begin() override { execute("BEGIN", {}); }
    void commit() override { execute("COMMIT", {}); }
    // Avoids execute because that throws, and an exception leaving a noexcept function ends the
    // process. The outcome of the ROLLBACK is ignored.
    void rollback() noexcept override {
        Result result(PQexec(connection_, "ROLLBACK"));
    }

private:
    PGconn* connection_ = nullptr;
};

}  // namespace

// The URI is copied into the function, so the caller's string may go away. Connecting, and failing
// to, happens when the returned function is called.
SqlConnector postgresConnector(const std::string& uri) {
    return [uri] { return std::make_unique<PostgresConnection>(uri); };
}

}  // namespace tavrin::backend
