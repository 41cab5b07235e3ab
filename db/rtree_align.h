// SpatiaLite keeps each layer's spatial index with an insert trigger that
// calls RTreeAlign(index table, rowid, geometry) for every row. SpatiaLite's
// own function compiles a fresh INSERT for every call, which is a large part
// of a row's cost; this one does the same insert with one prepared statement
// per index table, kept for the life of the connection.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "db/db_resources.h"

namespace db {

// Adds the bounding box of SpatiaLite geometry `blob` under `pkid` with
// `insert`, prepared as INSERT INTO <index> (pkid, xmin, ymin, xmax, ymax)
// VALUES (?, ?, ?, ?, ?). -1 when the blob is not a geometry (nothing to
// add), 1 when the entry was added, 0 when the insert failed (its result
// code in *stepRc when given).
int AddIndexEntry(sqlite3_stmt* insert, sqlite3_int64 pkid, const unsigned char* blob, int size,
                  int* stepRc = nullptr);

class RTreeAligner {
 public:
  // Registers RTreeAlign(text, integer, blob) on `db`, replacing
  // SpatiaLite's for this connection only; the schema is untouched.
  // Returns false when SQLite refuses the registration (SpatiaLite's own
  // function then stays in use).
  bool Install(sqlite3* db);

  // Finalizes the cached statements; must run before the connection closes.
  void Release() { inserts_.clear(); }

 private:
  static void Call(sqlite3_context* context, int argc, sqlite3_value** argv);
  sqlite3_stmt* InsertFor(const std::string& table);

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Statement> inserts_;
};

}  // namespace db
