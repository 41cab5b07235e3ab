#include "db/rtree_align.h"

#include <spatialite/gaiageo.h>

namespace db {

namespace {

bool IsError(int rc) { return rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE; }

}  // namespace

int AddIndexEntry(sqlite3_stmt* insert, sqlite3_int64 pkid, const unsigned char* blob, int size,
                  int* stepRc) {
  const auto n = static_cast<unsigned int>(size);
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  if (!blob || size <= 0 || !gaiaGetMbrMinX(blob, n, &minX) || !gaiaGetMbrMinY(blob, n, &minY) ||
      !gaiaGetMbrMaxX(blob, n, &maxX) || !gaiaGetMbrMaxY(blob, n, &maxY))
    return -1;
  sqlite3_bind_int64(insert, 1, pkid);
  sqlite3_bind_double(insert, 2, minX);
  sqlite3_bind_double(insert, 3, minY);
  sqlite3_bind_double(insert, 4, maxX);
  sqlite3_bind_double(insert, 5, maxY);
  const int rc = sqlite3_step(insert);
  sqlite3_reset(insert);
  if (stepRc) *stepRc = rc;
  return rc == SQLITE_DONE ? 1 : 0;
}

bool RTreeAligner::Install(sqlite3* db) {
  db_ = db;
  return sqlite3_create_function_v2(db, "RTreeAlign", 3, SQLITE_UTF8, this, &RTreeAligner::Call, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

sqlite3_stmt* RTreeAligner::InsertFor(const std::string& table) {
  auto found = inserts_.find(table);
  if (found != inserts_.end()) return found->second.get();
  // The name comes from the trigger text; quoting keeps it a single name.
  const std::string sql = "INSERT INTO " + Quoted(table) + " (pkid, xmin, ymin, xmax, ymax) VALUES (?, ?, ?, ?, ?)";
  Statement insert = PrepareStatement(db_, sql.c_str());
  if (!insert) return nullptr;  // not cached: a table created later may still work
  return inserts_.emplace(table, std::move(insert)).first->second.get();
}

// Results as SpatiaLite's: -1 for arguments of the wrong kind, 1 when there
// is nothing to index (no geometry, or a blob that is not one) or the entry
// was inserted. An insert that fails is an error of the calling statement,
// where SpatiaLite's returns 0 and the trigger keeps a row without its entry.
void RTreeAligner::Call(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  auto* self = static_cast<RTreeAligner*>(sqlite3_user_data(context));
  const int geometryType = sqlite3_value_type(argv[2]);
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_INTEGER ||
      (geometryType != SQLITE_BLOB && geometryType != SQLITE_NULL)) {
    sqlite3_result_int(context, -1);
    return;
  }
  const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(argv[2]));
  const int size = sqlite3_value_bytes(argv[2]);
  double minX = 0;
  if (geometryType == SQLITE_NULL || !gaiaGetMbrMinX(blob, static_cast<unsigned int>(size), &minX)) {
    sqlite3_result_int(context, 1);
    return;
  }
  const char* table = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3_stmt* insert = self->InsertFor(table ? table : "");
  if (!insert) {
    sqlite3_result_error(context, "RTreeAlign: the index table cannot be written", -1);
    return;
  }
  int rc = SQLITE_DONE;
  if (AddIndexEntry(insert, sqlite3_value_int64(argv[1]), blob, size, &rc) == 0) {
    sqlite3_result_error(context, sqlite3_errmsg(self->db_), -1);
    sqlite3_result_error_code(context, IsError(rc) ? rc : SQLITE_ERROR);
    return;
  }
  sqlite3_result_int(context, 1);
}

}  // namespace db
