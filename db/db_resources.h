// Owners for SQLite statements, so that every one is released on every
// path, exceptions included, and the small SQL helpers. The geometry owners
// come from geometry/gaia_geometry.h.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "geometry/gaia_geometry.h"

namespace db {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// `name` between `quote` characters, each one inside it doubled: an SQL
// identifier ('"') or string literal ('\'').
std::string Quoted(const std::string& name, char quote = '"');

// `text` in ASCII lower case: SQLite's table and column names compare so.
std::string Lowered(std::string text);

// Prepares `sql` on `db`; null statement on failure (the caller reports).
Statement PrepareStatement(sqlite3* db, const char* sql);

// Executes `sql` (one or more statements, no rows wanted); the SQLite result
// code, SQLITE_MISUSE when there is no connection.
int ExecSql(sqlite3* db, const std::string& sql);

// Whether table `name` exists; *rc is SQLITE_OK, or the failure's code
// (then false).
bool TableExists(sqlite3* db, const char* name, int* rc);

// The connection's current error message; a fixed text when db is null.
const char* ErrorText(sqlite3* db);

}  // namespace db
