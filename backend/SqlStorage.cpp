/*
 * Carries out the app and device operations by sending the shared schema statements over pooled
 * connections. Each operation hands its SQL as a lambda to run, which borrows a connection and
 * lets attempt call the lambda, inside a transaction for writes. Parameters go in by position, so
 * their order must match the markers of the statement. The constructor brings the schema up to
 * date first, and the other operations count on its tables.
 */
#include "backend/SqlStorage.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "backend/Schema.h"

namespace tavrin::backend {
namespace {

std::int64_t nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SqlValue optionalText(const std::optional<std::string>& text) {
    if (text)
        return *text;
    return nullptr;
}

// NULL gives no list, while a stored [] gives a list that is present but empty. JSON of another
// shape, such as [1], fails in get and ends in the same StorageError as broken text.
std::optional<std::vector<std::string>> tagsFromColumn(const std::optional<std::string>& column) {
    if (!column)
        return std::nullopt;
    try {
        return nlohmann::json::parse(*column).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception&) {
        throw StorageError("a stored tag list is damaged");
    }
}

}  // namespace

// begin stands outside the inner try, so when it fails there is no rollback and the connection has
// to clean up after itself. Any exception discards the connection, not only a lost one. work comes
// by reference so that run can call it a second time.
template <typename Work>
auto SqlStorage::attempt(ConnectionPool::Lease& connection, bool write, Work& work) {
    try {
        if (!write)
            return work(*connection);
        connection->begin();
        try {
            // Held back until commit has succeeded, so no caller sees the result of a failed
            // transaction. This is also why work must return a value.
            auto result = work(*connection);
            connection->commit();
            return result;
        } catch (...) {
            connection->rollback();
            throw;
        }
    } catch (...) {
        connection.discard();
        throw;
    }
}

template <typename Work>
auto SqlStorage::run(bool write, Work work) {
    {
        auto connection = pool_.borrow();
        try {
            return attempt(connection, write, work);
        } catch (const ConnectionLost&) {
            // A connection that broke while idle says nothing about the database: once more on a
            // new one. Every operation is safe to repeat (registrations replace, deletions and
            // identity changes end in the same state).
            if (!connection.reused())
                throw;
        }
    }
    // Reached only when a reused connection was lost. The broken lease has ended with the block
    // above, and a failure here goes to the caller, so work runs at most twice.
    auto connection = pool_.fresh();
    return attempt(connection, write, work);
}

SqlStorage::SqlStorage(SqlConnector connect) : pool_(std::move(connect)) {
    run(true, [](SqlConnection& sql) {
        // Processes that start together on a new database take turns: the first creates the
        // schema, the others find it made.
        sql.lockSchema();
        sql.execute(schema::createVersionTable, {});
        auto rows = sql.execute(schema::selectVersion, {}).rows;
        const std::size_t current =
            rows.empty() || !rows[0][0] ? 0 : static_cast<std::size_t>(std::stoll(*rows[0][0]));
        if (current > schema::migrations.size()) {
            throw StorageError("the database has schema version " + std::to_string(current) +
                               ", newer than this backend's " +
                               std::to_string(schema::migrations.size()));
        }
        // The version counts the migrations already applied. With three migrations and a stored
        // version of 1, this runs migrations[1] and migrations[2], and the version then becomes 3.
        // All of it shares one transaction, so a failing statement takes the earlier ones back
        // with it.
        for (std::size_t version = current; version < schema::migrations.size(); ++version) {
            for (const char* statement : schema::migrations[version])
                sql.execute(statement, {});
        }
        // The missing row decides for the insert, not version 0, since a stored 0 needs an update.
        if (rows.empty()) {
            sql.execute(schema::insertVersion,
                        {static_cast<std::int64_t>(schema::migrations.size())});
        } else if (current != schema::migrations.size()) {
            sql.execute(schema::updateVersion,
                        {static_cast<std::int64_t>(schema::migrations.size())});
        }
        return true;
    });
}

void SqlStorage::ping() {
    run(false, [](SqlConnection& sql) { return sql.execute("SELECT 1", {}).rows.size(); });
}

bool SqlStorage::addApp(const std::string& tokenDigest, const std::string& config) {
    return run(true, [&](SqlConnection& sql) {
        return sql.execute(schema::insertApp, {tokenDigest, config, nowMilliseconds()})
                   .changedRows == 1;
    });
}

bool SqlStorage::setConfig(const std::string& tokenDigest, const std::string& config) {
    return run(true, [&](SqlConnection& sql) {
        return sql.execute(schema::updateConfig, {tokenDigest, config, nowMilliseconds()})
                   .changedRows == 1;
    });
}

std::optional<std::string> SqlStorage::config(const std::string& tokenDigest) {
    return run(false, [&](SqlConnection& sql) -> std::optional<std::string> {
        auto result = sql.execute(schema::selectConfig, {tokenDigest});
        if (result.rows.empty())
            return std::nullopt;
        return result.rows.front().at(0);
    });
}

std::vector<AppSummary> SqlStorage::apps() {
    return run(false, [&](SqlConnection& sql) {
        std::vector<AppSummary> apps;
        for (auto& row : sql.execute(schema::selectApps, {}).rows) {
            apps.push_back(AppSummary{row.at(0).value_or(""), row.at(1).value_or(""),
                                      std::stoll(row.at(2).value_or("0"))});
        }
        return apps;
    });
}

bool SqlStorage::registerDevice(const std::string& tokenDigest, const Device& device) {
    // The tags are kept twice: as JSON in the device row, from which devices rebuilds the list,
    // and as one row for each tag. Absent tags store NULL and an empty list stores [], and neither
    // leaves tag rows.
    std::optional<std::string> tags;
    if (device.userTags)
        tags = nlohmann::json(*device.userTags).dump();
    return run(true, [&](SqlConnection& sql) {
        if (sql.execute(schema::selectAppExists, {tokenDigest}).rows.empty())
            return false;
        sql.execute(schema::upsertDevice,
                    {tokenDigest, device.deviceToken, device.platform, optionalText(device.userId),
                     optionalText(device.userEmail), optionalText(device.userName),
                     optionalText(tags), nowMilliseconds()});
        // Old tag rows go even when no tags were sent, because a registration replaces what was
        // stored.
        sql.execute(schema::deleteDeviceTags, {tokenDigest, device.deviceToken});
        if (device.userTags) {
            for (const auto& tag : *device.userTags)
                sql.execute(schema::insertDeviceTag, {tokenDigest, device.deviceToken, tag});
        }
        return true;
    });
}

bool SqlStorage::clearIdentity(const std::string& tokenDigest, const std::string& deviceToken) {
    return run(true, [&](SqlConnection& sql) {
        // Whether the tags go depends on the device having a user, so this must run before the
        // identity is erased.
        sql.execute(schema::deleteSignedInDeviceTags, {tokenDigest, deviceToken});
        return sql.execute(schema::clearIdentity, {tokenDigest, deviceToken, nowMilliseconds()})
                   .changedRows == 1;
    });
}

std::vector<Device> SqlStorage::devices(const std::string& tokenDigest,
                                        const DeviceFilter& filter) {
    return run(false, [&](SqlConnection& sql) {
        std::vector<Device> devices;
        // Absent filter fields travel as NULL, so one statement serves every combination of
        // filters. The columns are read by position below, and one damaged tag list fails the
        // whole call.
        auto result = sql.execute(schema::selectDevices, {tokenDigest, optionalText(filter.userId),
                                                          optionalText(filter.tag)});
        for (auto& row : result.rows) {
            devices.push_back(Device{row.at(0).value_or(""), row.at(1).value_or(""), row.at(2),
                                     row.at(3), row.at(4), tagsFromColumn(row.at(5))});
        }
        return devices;
    });
}

bool SqlStorage::removeDevice(const std::string& tokenDigest, const std::string& deviceToken) {
    return run(true, [&](SqlConnection& sql) {
        return sql.execute(schema::deleteDevice, {tokenDigest, deviceToken}).changedRows == 1;
    });
}

}  // namespace tavrin::backend
