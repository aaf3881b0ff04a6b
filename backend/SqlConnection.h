#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::backend {

// A statement parameter: SQL NULL, text or an integer. Values only ever travel as parameters,
// never inside the SQL text.
using SqlValue = std::variant<std::nullptr_t, std::string, std::int64_t>;

struct SqlResult {
    // Every column as text; absent for NULL.
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::int64_t changedRows = 0;
};

// One connection to one database. Statements use the parameter markers $1, $2, ... which both
// engines understand. Failures throw StorageError, or ConnectionLost when the connection itself
// is broken.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual SqlResult execute(const std::string& sql, const std::vector<SqlValue>& parameters) = 0;
    // A write transaction: begun so that it cannot fail later for a conflicting writer.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Inside a write transaction: waits until no other process changes the schema, until the
    // transaction ends. (SQLite's write transaction excludes other writers already.)
    virtual void lockSchema() {}
};

// Makes connections to one database; the first one made also creates the schema.
using SqlConnector = std::function<std::unique_ptr<SqlConnection>()>;

}  // namespace tavrin::backend
