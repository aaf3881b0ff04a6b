#pragma once

#include <array>
#include <vector>

namespace tavrin::backend::schema {

// Which migrations a database has had: one row holding their count.
inline constexpr const char* createVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
inline constexpr const char* selectVersion = "SELECT version FROM schema_version";
inline constexpr const char* insertVersion = "INSERT INTO schema_version (version) VALUES ($1)";
inline constexpr const char* updateVersion = "UPDATE schema_version SET version = $1";

// Version 1, the tables, the same on SQLite and PostgreSQL. Apps are known by the SHA-256 digest
// of their token. A device is known by its registration token within its app. "user_tags" keeps
// the tags as the app sent them (a JSON array, order and duplicates kept); "device_tags" indexes
// them for targeting. Databases made before versions were counted hold exactly these tables,
// which is why each statement tolerates what exists.
inline constexpr std::array tables = {
    "CREATE TABLE IF NOT EXISTS apps ("
    " token_sha256 TEXT PRIMARY KEY,"
    " config TEXT NOT NULL,"
    " created_at BIGINT NOT NULL,"
    " updated_at BIGINT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS devices ("
    " app TEXT NOT NULL REFERENCES apps (token_sha256) ON DELETE CASCADE,"
    " device_token TEXT NOT NULL,"
    " platform TEXT NOT NULL,"
    " user_id TEXT,"
    " user_email TEXT,"
    " user_name TEXT,"
    " user_tags TEXT,"
    " created_at BIGINT NOT NULL,"
    " updated_at BIGINT NOT NULL,"
    " PRIMARY KEY (app, device_token))",

    "CREATE INDEX IF NOT EXISTS devices_by_user ON devices (app, user_id)",

    "CREATE TABLE IF NOT EXISTS device_tags ("
    " app TEXT NOT NULL,"
    " device_token TEXT NOT NULL,"
    " tag TEXT NOT NULL,"
    " PRIMARY KEY (app, tag, device_token),"
    " FOREIGN KEY (app, device_token) REFERENCES devices (app, device_token) ON DELETE CASCADE)",

    "CREATE INDEX IF NOT EXISTS device_tags_by_device ON device_tags (app, device_token)",
};

// The migrations in order: a database at version N runs those from index N on. Append only.
inline const std::vector<std::vector<const char*>> migrations = {
    {tables.begin(), tables.end()},
};

inline constexpr const char* insertApp =
    "INSERT INTO apps (token_sha256, config, created_at, updated_at) VALUES ($1, $2, $3, $3)"
    " ON CONFLICT (token_sha256) DO NOTHING";
inline constexpr const char* updateConfig =
    "UPDATE apps SET config = $2, updated_at = $3 WHERE token_sha256 = $1";
inline constexpr const char* selectConfig = "SELECT config FROM apps WHERE token_sha256 = $1";
inline constexpr const char* selectApps =
    "SELECT a.token_sha256, a.config,"
    " (SELECT COUNT(*) FROM devices d WHERE d.app = a.token_sha256)"
    " FROM apps a ORDER BY a.created_at, a.token_sha256";
inline constexpr const char* selectAppExists = "SELECT 1 FROM apps WHERE token_sha256 = $1";

inline constexpr const char* upsertDevice =
    "INSERT INTO devices (app, device_token, platform, user_id, user_email, user_name, user_tags,"
    " created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8)"
    " ON CONFLICT (app, device_token) DO UPDATE SET platform = excluded.platform,"
    " user_id = excluded.user_id, user_email = excluded.user_email,"
    " user_name = excluded.user_name, user_tags = excluded.user_tags,"
    " updated_at = excluded.updated_at";
inline constexpr const char* deleteDeviceTags =
    "DELETE FROM device_tags WHERE app = $1 AND device_token = $2";
inline constexpr const char* insertDeviceTag =
    "INSERT INTO device_tags (app, device_token, tag) VALUES ($1, $2, $3)"
    " ON CONFLICT DO NOTHING";
// Clearing the identity of a device that had a user signs that user out: the tags set while
// signed in were the user's and go with it. A device that had no user keeps its tags (the app
// clears the identity after every registration without one).
inline constexpr const char* deleteSignedInDeviceTags =
    "DELETE FROM device_tags WHERE app = $1 AND device_token = $2 AND EXISTS (SELECT 1 FROM"
    " devices d WHERE d.app = $1 AND d.device_token = $2 AND d.user_id IS NOT NULL"
    " AND d.user_id <> '')";
inline constexpr const char* clearIdentity =
    "UPDATE devices SET user_tags = CASE WHEN user_id IS NULL OR user_id = '' THEN user_tags"
    " ELSE NULL END, user_id = NULL, user_email = NULL, user_name = NULL, updated_at = $3"
    " WHERE app = $1 AND device_token = $2";
inline constexpr const char* selectDevices =
    "SELECT d.device_token, d.platform, d.user_id, d.user_email, d.user_name, d.user_tags"
    " FROM devices d WHERE d.app = $1"
    " AND (CAST($2 AS TEXT) IS NULL OR d.user_id = $2)"
    " AND (CAST($3 AS TEXT) IS NULL OR EXISTS (SELECT 1 FROM device_tags t"
    "  WHERE t.app = d.app AND t.device_token = d.device_token AND t.tag = $3))"
    " ORDER BY d.created_at, d.device_token";
inline constexpr const char* deleteDevice =
    "DELETE FROM devices WHERE app = $1 AND device_token = $2";

}  // namespace tavrin::backend::schema
