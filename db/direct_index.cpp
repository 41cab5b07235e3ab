#include "db/direct_index.h"

#include <set>
#include <vector>

#include "db/rtree_align.h"

namespace db {

namespace {

// The insert triggers CreateSpatialIndex and AddGeometryColumn write for
// geometry column `c` of `table`, as SpatiaLite 5 words them.
std::string ExpectedTrigger(const std::string& kind, const std::string& t, const std::string& c) {
  // q is the table name as a string literal for the Lower() comparisons; the trigger and table
  // names are quoted as identifiers.
  const std::string q = Quoted(t, '\'');
  const std::string name = Quoted(kind + "_" + t + "_" + c, '"');
  if (kind == "ggi")
    return "CREATE TRIGGER " + name + " BEFORE INSERT ON " + Quoted(t, '"') +
           "\nFOR EACH ROW BEGIN\nSELECT RAISE(ROLLBACK, '" + t + "." + c +
           " violates Geometry constraint [geom-type or SRID not allowed]')\n"
           "WHERE (SELECT geometry_type FROM geometry_columns\nWHERE Lower(f_table_name) = Lower(" + q +
           ") AND Lower(f_geometry_column) = Lower('" + c + "')\n"
           "AND GeometryConstraints(NEW.\"" + c + "\", geometry_type, srid) = 1) IS NULL;\nEND";
  if (kind == "tmi")
    return "CREATE TRIGGER " + name + " AFTER INSERT ON " + Quoted(t, '"') +
           "\nFOR EACH ROW BEGIN\nUPDATE geometry_columns_time SET last_insert = "
           "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')\nWHERE Lower(f_table_name) = Lower(" + q +
           ") AND Lower(f_geometry_column) = Lower('" + c + "');\nEND";
  // gii
  return "CREATE TRIGGER " + name + " AFTER INSERT ON " + Quoted(t, '"') +
         "\nFOR EACH ROW BEGIN\nDELETE FROM " + Quoted("idx_" + t + "_" + c, '"') +
         " WHERE pkid=NEW.ROWID;\nSELECT RTreeAlign(" + Quoted("idx_" + t + "_" + c, '\'') +
         ", NEW.ROWID, NEW.\"" + c + "\");\nEND";
}

// Of SpatiaLite's eight triggers only ggi, tmi and gii fire on INSERT, so
// their text must match; the update and delete ones are checked by name.
// Column "Geometry" must have all three; a second geometry column (without
// a spatial index) may have its ggi and tmi, whose work the writer does
// too: its names go to `others`.
bool TriggersAreSpatiaLites(sqlite3* db, const std::string& table,
                            std::vector<std::string>* others = nullptr) {
  // Every trigger on the table is read, and any one failing a check makes the whole answer false,
  // so the triggers stay in charge.
  Statement list = PrepareStatement(db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?");
  if (!list) return false;
  sqlite3_bind_text(list.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  const std::set<std::string> updates = {"ggu", "tmu", "tmd", "giu", "gid"};
  std::set<std::string> seen;
  std::set<std::string> columns;
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    const auto* n = sqlite3_column_text(list.get(), 0);
    const auto* s = sqlite3_column_text(list.get(), 1);
    const std::string name = n ? reinterpret_cast<const char*>(n) : "";
    const std::string sql = s ? reinterpret_cast<const char*>(s) : "";
    const std::string infix = "_" + table + "_";
    // Names must be <kind>_<table>_<column> with a non-empty column: for table AREA_X the infix
    // "_AREA_X_" has 8 characters, so "ggi_AREA_X_Geometry" gives kind ggi and column Geometry,
    // while "ggi_AREA_X_" is refused.
    if (name.size() <= 3 + infix.size() || name.compare(3, infix.size(), infix) != 0) return false;
    const std::string kind = name.substr(0, 3);
    const std::string column = name.substr(3 + infix.size());
    const bool main = column == "Geometry";
    // Index triggers on another column would mean a second spatial index, which DirectIndex does
    // not keep.
    if (!main && (kind == "gii" || kind == "giu" || kind == "gid")) return false;
    if (updates.count(kind) == 0 && sql != ExpectedTrigger(kind, table, column)) return false;
    if (main) seen.insert(kind);
    else columns.insert(column);
  }
  // Each accepted non-Geometry column appears once, sorted by the set; this is filled even when
  // the answer below is false.
  if (others) others->assign(columns.begin(), columns.end());
  // Without its index trigger the table has no spatial index to keep.
  return seen.count("gii") && seen.count("ggi") && seen.count("tmi");
}

// Stamps `what` (last_insert or last_delete) of the table's geometry columns.
bool Stamp(sqlite3* db, const std::string& table, const std::vector<std::string>& columns,
           const char* what) {
  // One statement serves every column: each pass binds, steps and resets, and the first failed
  // step returns false, leaving later columns unstamped.
  Statement stamp = PrepareStatement(
      db, (std::string("UPDATE geometry_columns_time SET ") + what +
           " = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
           "WHERE Lower(f_table_name) = Lower(?) AND Lower(f_geometry_column) = Lower(?)")
              .c_str());
  if (!stamp) return false;
  for (const std::string& column : columns) {
    sqlite3_bind_text(stamp.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stamp.get(), 2, column.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stamp.get()) != SQLITE_DONE) return false;
    sqlite3_reset(stamp.get());
  }
  return true;
}

bool CheckTriggers(sqlite3* db, const std::string& table, std::vector<std::string>* others,
                   TriggerCheckCache* checks) {
  return checks ? checks->SpatiaLites(db, table, others) : TriggersAreSpatiaLites(db, table, others);
}

}  // namespace

bool TriggerCheckCache::SpatiaLites(sqlite3* db, const std::string& table,
                                    std::vector<std::string>* others) {
  // schema_version moves with every schema change, so a cached answer is dropped as soon as a
  // table or trigger could differ.
  Statement version = PrepareStatement(db, "PRAGMA schema_version");
  if (!version || sqlite3_step(version.get()) != SQLITE_ROW) {
    Clear();  // the schema cannot be told: read the triggers themselves
    return TriggersAreSpatiaLites(db, table, others);
  }
  const sqlite3_int64 now = sqlite3_column_int64(version.get(), 0);
  if (now != version_) {
    found_.clear();
    version_ = now;
  }
  auto at = found_.find(table);
  if (at == found_.end()) {
    Found found;
    found.spatiaLites = TriggersAreSpatiaLites(db, table, &found.others);
    at = found_.emplace(table, std::move(found)).first;
  }
  // A false answer is cached too, so a table with foreign triggers is not read again until the
  // schema changes.
  if (others) *others = at->second.others;
  return at->second.spatiaLites;
}

DirectIndex::~DirectIndex() {
  // The trigger switch is per connection: a DirectIndex dropped between Begin and End would
  // otherwise leave every later statement on db without triggers.
  if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
}

bool DirectIndex::Begin(sqlite3* db, const std::string& table, TriggerCheckCache* checks) {
  std::vector<std::string> others;
  // When the check fails, Begin does nothing and the triggers keep doing the index work.
  if (!db || !CheckTriggers(db, table, &others, checks)) return false;
  // Geometry first, then the secondary columns, whose tmi stamps End must repeat because their
  // triggers are off as well.
  columns_.assign(1, "Geometry");
  columns_.insert(columns_.end(), others.begin(), others.end());
  const std::string index = Quoted("idx_" + table + "_Geometry", '"');
  remove_ = PrepareStatement(db, ("DELETE FROM " + index + " WHERE pkid = ?").c_str());
  // The trigger deletes the row's entry and inserts it again: the R-tree's
  // REPLACE does both in one statement, in the same order.
  insert_ = PrepareStatement(
      db, ("INSERT OR REPLACE INTO " + index + " (pkid, xmin, ymin, xmax, ymax) VALUES (?, ?, ?, ?, ?)").c_str());
  // sqlite3_db_config writes the setting now in force into enabled. Only 0 confirms triggers are
  // off; otherwise both statements are dropped and triggers turned back on, so the writer falls
  // back to them.
  int enabled = 1;
  if (!remove_ || !insert_ || sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) != SQLITE_OK ||
      enabled != 0) {
    remove_.reset();
    insert_.reset();
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    return false;
  }
  db_ = db;
  table_ = table;
  added_ = false;
  return true;
}

int DirectIndex::Add(sqlite3_int64 rowid, const GeometryBlob& blob) {
  // Before a successful Begin or after End, the triggers still handle the index.
  if (!db_) return SQLITE_DONE;
  // This is set even for a row without a box: tmi stamps on every insert, so End must stamp once
  // any row went in.
  added_ = true;
  int rc = SQLITE_DONE;
  const int added = AddIndexEntry(insert_.get(), rowid, blob.data.get(), blob.size, &rc);
  if (added == 1) return SQLITE_DONE;
  // A failure that left a success code in rc is reported as SQLITE_ERROR, so callers expecting
  // SQLITE_DONE see it.
  if (added == 0) return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_ERROR : rc;
  // No box to add: only the trigger's delete is left to do.
  sqlite3_bind_int64(remove_.get(), 1, rowid);
  rc = sqlite3_step(remove_.get());
  sqlite3_reset(remove_.get());
  return rc;
}

bool DirectIndex::End() {
  if (!db_) return true;
  remove_.reset();
  insert_.reset();
  // One stamp per column stands for all the rows' tmi triggers, which would each only write the
  // current time. A batch with no Add leaves the times untouched.
  const bool stamped = !added_ || Stamp(db_, table_, columns_, "last_insert");
  // Triggers come back on even when the stamp failed; the failure reaches the caller as false.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  db_ = nullptr;
  return stamped;
}

int DeleteTableChartRows(sqlite3* db, const std::string& table, int uid,
                         TriggerCheckCache* checks) {
  const std::string key = std::to_string(uid);
  const std::string rows = "DELETE FROM " + Quoted(table, '"') + " WHERE CHARTID = " + key;
  std::vector<std::string> columns;
  // When the triggers are not accepted, the plain DELETE runs with triggers forced on, so gid and
  // tmd keep the index and times in step.
  if (!CheckTriggers(db, table, &columns, checks)) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    return ExecSql(db, rows);
  }
  columns.insert(columns.begin(), "Geometry");
  int enabled = 1;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) != SQLITE_OK || enabled != 0) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    return ExecSql(db, rows);
  }
  // Index entries go first because the subquery finds them through the rows' CHARTID; for uid 7 it
  // drops the entry of every ROWID whose CHARTID is 7.
  int rc = ExecSql(db, "DELETE FROM " + Quoted("idx_" + table + "_Geometry", '"') +
                           " WHERE pkid IN (SELECT ROWID FROM " + Quoted(table, '"') +
                           " WHERE CHARTID = " + key + ")");
  if (rc == SQLITE_OK) rc = ExecSql(db, rows);
  // sqlite3_changes counts the rows the last DELETE removed; with none, no tmd would have fired
  // and last_delete stays as it was. A failed stamp returns the connection's error code.
  if (rc == SQLITE_OK && sqlite3_changes(db) > 0 && !Stamp(db, table, columns, "last_delete"))
    rc = sqlite3_errcode(db);
  // Triggers are back on whether or not the deletes succeeded.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  return rc;
}

}  // namespace db
