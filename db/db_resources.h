// Owners for SQLite statements, SpatiaLite geometry collections and blobs,
// so that every one is released on every path, exceptions included.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <spatialite/gaiageo.h>

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct GeomCollDeleter {
  void operator()(gaiaGeomColl* g) const { gaiaFreeGeomColl(g); }
};
using GeomColl = std::unique_ptr<gaiaGeomColl, GeomCollDeleter>;

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// An encoded SpatiaLite geometry blob.
struct GeometryBlob {
  std::unique_ptr<unsigned char, FreeDeleter> data;
  int size = 0;
};

// A new XY (or XYZ) collection with SRID 4326.
GeomColl NewGeomColl(bool xyz = false);

// Encodes the collection as a SpatiaLite blob; empty blob when the
// collection holds nothing encodable.
GeometryBlob EncodeGeometry(gaiaGeomColl* geometry);

// `name` between `quote` characters, each one inside it doubled: an SQL
// identifier ('"') or string literal ('\'').
std::string Quoted(const std::string& name, char quote = '"');

// Prepares `sql` on `db`; null statement on failure (the caller reports).
Statement PrepareStatement(sqlite3* db, const char* sql);

// Executes `sql` (one or more statements, no rows wanted); the SQLite result
// code, SQLITE_MISUSE when there is no connection.
int ExecSql(sqlite3* db, const std::string& sql);

// The connection's current error message; a fixed text when db is null.
const char* ErrorText(sqlite3* db);
