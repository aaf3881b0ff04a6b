/*
 * Chooses the database engine from the prefix of the given string and wraps its connector in an
 * SqlStorage, whose constructor already connects, so an unusable database fails here.
 */
#include "backend/Storage.h"

#include "backend/PostgresConnection.h"
#include "backend/SqlStorage.h"
#include "backend/SqliteConnection.h"

namespace tavrin::backend {

std::unique_ptr<Storage> openStorage(const std::string& database, bool create) {
    if (database.empty())
        throw StorageError("no database given");
    if (database.starts_with("postgresql://") || database.starts_with("postgres://"))
        return std::make_unique<SqlStorage>(postgresConnector(database));
    return std::make_unique<SqlStorage>(sqliteConnector(database, create));
}

}  // namespace tavrin::backend
