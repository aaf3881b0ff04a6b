#pragma once

#include <filesystem>

#include "backend/SqlConnection.h"

namespace tavrin::backend {

// Connections to one SQLite database file in write-ahead-log mode, created when missing if create
// is set (a missing file is an error otherwise). Writers
// within this process take turns on a shared lock instead of spinning on SQLITE_BUSY; other
// processes (an admin command beside the server) wait up to five seconds for the file's lock.
SqlConnector sqliteConnector(const std::filesystem::path& file, bool create = true);

}  // namespace tavrin::backend
