#pragma once

#include <string>

#include "backend/SqlConnection.h"

namespace tavrin::backend {

// Connections to a PostgreSQL database given as a libpq connection URI
// ("postgresql://user@host/db?..."). Passwords are best left to ~/.pgpass or PGPASSWORD rather
// than the URI, which stands in the process list.
SqlConnector postgresConnector(const std::string& uri);

}  // namespace tavrin::backend
