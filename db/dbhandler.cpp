// Connection, chart catalogue and layer schema of the database handler.
//
// Schema (level L is always 10 today):
//   CHART_FILE_NAME (CHART_UID autoincrement, CHART_NAME, CHART_SCALE, CHART_LEVEL)
//   <prefix>L       one table per row of LayerSchema() (db/layer_schema.h)
//   CHART_COVERAGE  per chart: usage band, scale, coverage (db/chart_coverage.h)
#include "db/dbhandler.h"
#include "db/direct_index.h"
#include "db/layer_schema.h"
#include "db/chart_coverage.h"
#include "db/update_log.h"
#include "db/finish.h"
#include "db/layer_writer.h"

#include <spatialite.h>

#include <unistd.h>

#include <cstring>
#include <exception>

using s57::Chart;

namespace db {

namespace {

// Each level listed gets one table per non-tiled layer; with the single entry 10 every table is
// named prefix plus 10.
const int kChartLevels[] = {10};

// First column of the statement's first row as an integer; false when no row.
bool StepForInt(sqlite3_stmt* statement, sqlite3_int64* value) {
  // A null statement from a failed prepare counts as no row, so callers need no separate check of
  // the prepare.
  if (!statement || sqlite3_step(statement) != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(statement, 0);
  return true;
}

}  // namespace

SpatialiteDatabase::~SpatialiteDatabase() { CloseDatabase(); }

void SpatialiteDatabase::OpenDatabase(const std::string& path) {
  CloseDatabase();  // a second open must not leak the first connection
  triggerChecks.Clear();
  // One thread uses the connection at a time: SQLite's own mutexes would
  // only cost a lock and unlock per call.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string openError;
  if (rc != SQLITE_OK) {
    // A failed open still yields a handle; keep none, so that every later
    // operation reports instead of working on a broken connection.
    openError = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    db = nullptr;
  } else {
    // The SpatiaLite cache exists only on a successful open; CloseDatabase frees it after the
    // connection is closed, since the connection uses it until then.
    splCache = spatialite_alloc_connection();
    spatialite_init_ex(db, splCache, 0);
    // After SpatiaLite's set-up, which sets a timeout of its own.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // Every insert fires SpatiaLite's triggers, so SQLite keeps a statement
    // journal per row; on disk that is a temporary file written with every
    // page the row touches, many times the size of the chart itself.
    ExecSql(db, "PRAGMA temp_store = MEMORY");
    rtreeAligner.Install(db);
  }

  // The versions are printed even after a failed open, before its error line.
  report.Progress(std::string("SQLite version: ") + sqlite3_libversion());
  report.Progress(std::string("SpatiaLite version: ") + spatialite_version());
  if (!db) {
    report.Out("SQLite open error: " + openError, false);
    return;
  }

  // A positive layout means the file already has spatial metadata; 0 or no row means a new or
  // plain file, for which InitSpatialMetadata(1) builds it inside one transaction.
  stmt = PrepareStatement(db, "SELECT CheckSpatialMetaData()");
  sqlite3_int64 layout = 0;
  StepForInt(stmt.get(), &layout);
  if (layout <= 0 && ExecSql(db, "SELECT InitSpatialMetadata(1)") != SQLITE_OK)
    report.Out(std::string("InitSpatialMetadata SQL error: ") + ErrorText(db), false);
  // stmt is shared by many methods; it is reset after each use so no statement stays open on the
  // connection.
  stmt.reset();
}

void SpatialiteDatabase::CloseDatabase() {
  stmt.reset();
  uncovered = UncoveredCharts();
  rtreeAligner.Release();
  if (db) {
    // sqlite3_close_v2 defers the actual close while statements are still unfinalized, instead of
    // failing.
    sqlite3_close_v2(db);
    db = nullptr;
  }
  if (splCache) {
    spatialite_cleanup_ex(splCache);
    splCache = nullptr;
  }
}

bool SpatialiteDatabase::RecordExists(const std::string& table, int rcid) {
  // count(*) always yields one row, so the record reads as absent only on a zero count or a failed
  // query.
  const std::string sql = "SELECT count(*) FROM " + table + " WHERE CHARTID = " + chartUidText +
                          " AND RCID = " + std::to_string(rcid);
  stmt = PrepareStatement(db, sql.c_str());
  if (!stmt) report.Out(std::string("temp_check_str SQL error: ") + ErrorText(db), false);
  sqlite3_int64 count = 0;
  const bool exists = StepForInt(stmt.get(), &count) && count > 0;
  stmt.reset();
  return exists;
}

void SpatialiteDatabase::BindChart(Chart* boundChart) {
  chart = boundChart;
  // Every piece of per-chart state is cleared before the null check, so an unbound handler carries
  // nothing over from the previous chart.
  coverage.reset();
  // Until the catalogue row is known the chart must not write: a stale
  // number would file its rows under the previous chart.
  chartUid = -1;
  chartUidText = "-1";
  chartWasPresent = false;
  chartRowsFresh = false;
  writtenRcids.clear();
  chartStats.clear();
  if (!chart) return;

  // Created here on demand, so binding works on a fresh database before the layer tables exist.
  int rc = ExecSql(db,
          "CREATE TABLE IF NOT EXISTS CHART_FILE_NAME ("
          "CHART_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
          "CHART_NAME TEXT, CHART_SCALE INTEGER, CHART_LEVEL INTEGER)");
  // A fault here leaves chartUid at -1, which stops the chart's writers.
  if (report.NoteFault(rc, ErrorText(db))) return;

  const std::string& name = chart->fileName;
  // Binds the file name as parameter 1 of whatever stmt holds; SQLITE_TRANSIENT makes SQLite copy
  // it. After a failed prepare it binds nothing.
  const auto bindName = [&] {
    if (stmt)
      sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  };

  stmt = PrepareStatement(db, "SELECT count(*) FROM CHART_FILE_NAME WHERE CHART_NAME = ?");
  if (!stmt) report.Out(std::string("sql_check_geom_column SQL error: ") + ErrorText(db), false);
  bindName();
  sqlite3_int64 count = 0;
  const bool counted = StepForInt(stmt.get(), &count);
  stmt.reset();
  // A failed count stops binding only when it classes as a database fault; otherwise the chart
  // goes on as not present.
  if (!counted && report.NoteFault(sqlite3_errcode(db), ErrorText(db))) return;
  chartWasPresent = counted && count > 0;

  // Only a count that succeeded and found nothing inserts a catalogue row; a failed count inserts
  // nothing.
  if (counted && count == 0) {
    stmt = PrepareStatement(
        db, "INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL) VALUES (?, ?, ?)");
    if (stmt) {
      bindName();
      sqlite3_bind_int64(stmt.get(), 2, chart->dspm.CSCL);
      sqlite3_bind_int64(stmt.get(), 3, chart->chartLevel);
      rc = sqlite3_step(stmt.get());
    }
    stmt.reset();
    // A step ending other than DONE stops binding only for a database fault; a constraint failure
    // goes on to the lookup.
    if (rc != SQLITE_DONE && report.NoteFault(rc, ErrorText(db))) return;
  }

  // The key is read back by name for new and old rows alike, which is how a fresh AUTOINCREMENT
  // value is learned; with no row chartUid stays -1.
  stmt = PrepareStatement(db, "SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = ?");
  bindName();
  sqlite3_int64 uid = 0;
  if (StepForInt(stmt.get(), &uid)) chartUid = static_cast<int>(uid);
  stmt.reset();
  // The text form is spliced into later statements such as RecordExists and FinishReplacement.
  chartUidText = std::to_string(chartUid);
}

void SpatialiteDatabase::AddMissingColumns(const LayerDef& layer, const std::string& table) {
  std::vector<std::string> present;
  {
    Statement info = PrepareStatement(db, ("SELECT name FROM pragma_table_info(" +
                                           Quoted(table, '\'') + ")").c_str());
    if (!info) {
      report.NoteFault(sqlite3_errcode(db), ErrorText(db));
      return;
    }
    while (sqlite3_step(info.get()) == SQLITE_ROW)
      present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0)));
  }
  // In table order, so that the columns come where a fresh table has them.
  for (const LayerColumn& column : TableColumns(layer)) {
    bool found = false;
    // Compared without case, as SQLite compares column names: an existing chartid matches CHARTID.
    for (const std::string& name : present) found = found || sqlite3_stricmp(name.c_str(), column.name) == 0;
    if (found) continue;
    const char* definition = column.type;
    // A column listed in kTrailingColumns is added with that entry's definition in place of the
    // layer column's type.
    for (const TrailingColumn& trailing : kTrailingColumns)
      if (std::strcmp(trailing.name, column.name) == 0) definition = trailing.definition;
    const int rc = ExecSql(
        db, "ALTER TABLE " + Quoted(table) + " ADD COLUMN " + column.name + " " + definition);
    if (report.NoteFault(rc, ErrorText(db))) return;
  }
}

void SpatialiteDatabase::CreateLayerTable(const LayerDef& layer, int level) {
  // Once the report holds a fault, every later table is skipped.
  if (report.Faulted()) return;
  // The table name is the layer prefix followed by the level, so level 10 appends 10.
  const std::string table = layer.prefix + std::to_string(level);
  int rc = ExecSql(db, CreateTableSql(layer, table));
  if (report.NoteFault(rc, ErrorText(db))) return;
  // A table of a database written before the trailing or the added columns.
  AddMissingColumns(layer, table);
  if (report.Faulted()) return;
  EnsureGeometryColumn(table, layer.geometryType, layer.dimension);
  // The second geometry is registered only when geometry_columns lacks it; SpatiaLite keeps names
  // there in lower case, hence lower() on the literals.
  if (const SecondGeometryColumn* second = FindSecondGeometry(layer)) {
    stmt = PrepareStatement(db, ("SELECT count(*) FROM geometry_columns WHERE f_table_name = lower('" +
                                 table + "') AND f_geometry_column = lower('" + second->column + "')")
                                    .c_str());
    sqlite3_int64 count = 0;
    const bool counted = StepForInt(stmt.get(), &count);
    stmt.reset();
    if (counted && count == 0) {
      // Added with SRID 4326 and XY only; no spatial index is made for this column.
      rc = ExecSql(db, "SELECT AddGeometryColumn('" + table + "', '" + second->column + "', 4326, '" +
                           second->geometryType + "', 'XY')");
      if (report.NoteFault(rc, ErrorText(db))) return;
    }
  }
  // One index per table over the columns CheckColumnsSql lists, named after the table with _CHECK
  // appended.
  rc = ExecSql(db, "CREATE INDEX IF NOT EXISTS " + table + "_CHECK ON " + table + " (" +
                       CheckColumnsSql(layer) + ")");
  report.NoteFault(rc, ErrorText(db));
}

void SpatialiteDatabase::InitChartLevelTables() {
  // Runs once per handler; tablesCreated is set even when a fault was noted on the way.
  if (tablesCreated) return;
  // One transaction for the forty-odd schema statements: one sync, not one each.
  const bool ownTransaction = ExecSql(db, "BEGIN") == SQLITE_OK;
  for (int level : kChartLevels) {
    const std::string levelText = std::to_string(level);
    report.Progress("init chart level tables: " + levelText);
    for (const LayerDef& layer : LayerSchema())
      if (!layer.tiled) CreateLayerTable(layer, level);
  }
  // The coverage table is created inside the same transaction as the layer tables.
  EnsureCoverageTable(*this);
  if (ownTransaction) EndSchemaTransaction();
  tablesCreated = true;
}

// Has no once-only flag; repeated calls rely on IF NOT EXISTS and the column checks to create
// nothing new.
void SpatialiteDatabase::CreateTiledTables() {
  const bool ownTransaction = ExecSql(db, "BEGIN") == SQLITE_OK;
  for (int level : kChartLevels) {
    for (const LayerDef& layer : LayerSchema())
      if (layer.tiled) CreateLayerTable(layer, level);
  }
  if (ownTransaction) EndSchemaTransaction();
}

void SpatialiteDatabase::EndSchemaTransaction() {
  // A failed commit rolls the schema back, and triggerChecks is cleared with it.
  if (ExecSql(db, "COMMIT") != SQLITE_OK) {
    ExecSql(db, "ROLLBACK");
    triggerChecks.Clear();
  }
}

// Table names here are generated (prefix and level), never read from input,
// so they are written into the statements as literals.
void SpatialiteDatabase::EnsureGeometryColumn(const std::string& table,
                                              const std::string& geometryType, int dimension) {
  // Matches when the table's stored CREATE text mentions Geometry, which it does once
  // AddGeometryColumn has added the column.
  stmt = PrepareStatement(db, ("SELECT count(*) FROM sqlite_master WHERE name = '" + table +
                               "' AND sql LIKE '%Geometry%'").c_str());
  if (!stmt) report.Out(std::string("sql_check_geom_column SQL error: ") + ErrorText(db), false);
  sqlite3_int64 count = 0;
  const bool hasColumnRow = StepForInt(stmt.get(), &count);
  stmt.reset();
  if (hasColumnRow && count == 0) {
    // dimension goes in as a number, e.g. 2 for XY.
    const int rc = ExecSql(db, "SELECT AddGeometryColumn('" + table + "', 'Geometry', 4326, '" +
                                   geometryType + "', " + std::to_string(dimension) + ")");
    if (report.NoteFault(rc, ErrorText(db))) return;
  }

  stmt = PrepareStatement(
      db, ("SELECT count(*) FROM sqlite_master WHERE name = 'idx_" + table + "_Geometry'").c_str());
  if (!stmt) report.Out(std::string("sql_check_spatialindex SQL error: ") + ErrorText(db), false);
  const bool hasIndexRow = StepForInt(stmt.get(), &count);
  stmt.reset();
  if (hasIndexRow && count == 0)
    report.NoteFault(ExecSql(db, "SELECT CreateSpatialIndex('" + table + "', 'Geometry')"),
                     ErrorText(db));
}

bool SpatialiteDatabase::ReadStoredChart(const std::string& name, StoredChart* stored) {
  *stored = StoredChart();
  int rc = SQLITE_OK;
  // Without a catalogue the chart is absent; false only when the check itself faulted.
  if (!TableExists(db, "CHART_FILE_NAME", &rc)) return !report.NoteFault(rc, ErrorText(db));
  const bool versions = TableExists(db, "CHART_VERSION", &rc);
  if (report.NoteFault(rc, ErrorText(db))) return false;
  // The LEFT JOIN still yields the catalogue row when the version row is missing, with column 1
  // NULL so hasVersion is false; the second form gives the same column shape without
  // CHART_VERSION.
  const std::string sql =
      versions ? "SELECT c.CHART_UID, v.CHART_UID, v.EDITION, v.UPDATE_NUMBER FROM CHART_FILE_NAME c "
                 "LEFT JOIN CHART_VERSION v ON v.CHART_UID = c.CHART_UID WHERE c.CHART_NAME = ?"
               : "SELECT CHART_UID, NULL, NULL, NULL FROM CHART_FILE_NAME WHERE CHART_NAME = ?";
  Statement query = PrepareStatement(db, sql.c_str());
  if (!query) return !report.NoteFault(sqlite3_errcode(db), ErrorText(db));
  sqlite3_bind_text(query.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(query.get());
  if (rc == SQLITE_ROW) {
    stored->present = true;
    stored->uid = sqlite3_column_int(query.get(), 0);
    stored->hasVersion = sqlite3_column_type(query.get(), 1) != SQLITE_NULL;
    if (sqlite3_column_type(query.get(), 2) != SQLITE_NULL)
      stored->edition = sqlite3_column_int(query.get(), 2);
    if (sqlite3_column_type(query.get(), 3) != SQLITE_NULL)
      stored->updateNumber = sqlite3_column_int(query.get(), 3);
    return true;
  }
  // No row, or a failure that is not a database fault, counts as absent and returns true; false
  // only once a fault is noted.
  return rc == SQLITE_DONE || !report.NoteFault(rc, ErrorText(db));
}

namespace {

// Every table with a geometry column and a CHARTID column is a layer
// table, whichever writer made it. False on a fault (noted).
bool ListChartTables(sqlite3* db, ChartReport& report, std::vector<std::string>* tables) {
  Statement list = PrepareStatement(
      db, "SELECT DISTINCT g.f_table_name FROM geometry_columns g WHERE EXISTS "
          "(SELECT 1 FROM pragma_table_info(g.f_table_name) WHERE name = 'CHARTID')");
  if (!list) {
    report.NoteFault(sqlite3_errcode(db), ErrorText(db));
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(list.get())) == SQLITE_ROW)
    tables->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
  return rc == SQLITE_DONE || !report.NoteFault(rc, ErrorText(db));
}

// ASCII-only case change; replacedTables is keyed by upper-case names, while chartRemoved uses
// Lower.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

void SpatialiteDatabase::BeginReplacement() {
  // replacedTables starts empty and is looked up by upper-case table name in FinishReplacement.
  replacing = true;
  replacedTables.clear();
}

void SpatialiteDatabase::EndReplacement() {
  replacing = false;
  replacedTables.clear();
  replacesOnly = nullptr;
}

void SpatialiteDatabase::FinishReplacement() {
  if (!replacing) return;
  // After a fault or without a bound chart nothing is deleted, but the replacement state still
  // ends.
  if (report.Faulted() || chartUid < 0) return EndReplacement();
  std::vector<std::string> tables;
  if (!ListChartTables(db, report, &tables)) return EndReplacement();
  // OK and DONE are success; any other code is noted, a non-fault one as Io, and ends the loop.
  const auto fault = [this](int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return false;
    report.NoteFaultOrIo(rc, ErrorText(db));
    return true;
  };
  for (const std::string& table : tables) {
    const auto found = replacedTables.find(Upper(table));
    // With replacesOnly set, a table no writer touched is not cleared; only rows replacesOnly
    // accepts are removed below.
    if (found == replacedTables.end() && !replacesOnly) {
      // No writer wrote this table for the chart: none of its old rows stays.
      NoteRemovedRows(table, nullptr, chartUid);
      if (fault(DeleteTableChartRows(db, table, chartUid, &triggerChecks))) break;
      continue;
    }
    const ReplacedTable* state = found == replacedTables.end() ? nullptr : &found->second;
    std::vector<sqlite3_int64> gone;
    {
      // Rows inserted by this replacement have keys above lastOldKey.
      std::string sql = "SELECT PK_UID, RCID FROM " + table + " WHERE CHARTID = " + chartUidText;
      // Rows inserted by this replacement have PK_UID above lastOldKey: with lastOldKey 500, new
      // row 501 is never selected.
      if (state) sql += " AND PK_UID <= " + std::to_string(state->lastOldKey);
      Statement old = PrepareStatement(db, sql.c_str());
      if (!old) {
        fault(sqlite3_errcode(db));
        break;
      }
      const std::string upper = Upper(table);
      int rc;
      while ((rc = sqlite3_step(old.get())) == SQLITE_ROW) {
        const sqlite3_int64 key = sqlite3_column_int64(old.get(), 0);
        // Old keys the writers listed in kept stay.
        if (state && state->kept.count(key)) continue;
        // replacesOnly gets the upper-case table name and the row's RCID; a row it rejects stays.
        if (replacesOnly && !replacesOnly(upper, sqlite3_column_int64(old.get(), 1))) continue;
        gone.push_back(key);
      }
      if (fault(rc)) break;
    }
    if (gone.empty()) continue;
    // Noted before the delete, while the rows can still be read.
    NoteRemovedRows(table, &gone, chartUid);
    // A few rows as a rule: SpatiaLite's delete triggers take their index entries.
    Statement remove = PrepareStatement(db, ("DELETE FROM " + table + " WHERE PK_UID = ?").c_str());
    if (!remove) {
      fault(sqlite3_errcode(db));
      break;
    }
    bool failed = false;
    for (sqlite3_int64 key : gone) {
      // The statement is reset before each new key is bound and stepped.
      sqlite3_reset(remove.get());
      sqlite3_bind_int64(remove.get(), 1, key);
      if ((failed = fault(sqlite3_step(remove.get())))) break;
    }
    if (failed) break;
  }
  // Counted from the tables because the writers' own counts left out the untouched rows.
  if (replacesOnly && !report.Faulted()) {
    // The writers counted only the rows they wrote again: the chart's rows
    // are those and the ones left as they were.
    std::vector<std::pair<std::string, long long>> rows;
    for (const std::string& table : tables) {
      Statement count = PrepareStatement(
          db, ("SELECT count(*) FROM " + table + " WHERE CHARTID = " + chartUidText).c_str());
      const int rc = count ? sqlite3_step(count.get()) : sqlite3_errcode(db);
      if (rc != SQLITE_ROW) {
        fault(rc);
        break;
      }
      // Tables with no rows are left out, as AddRows does.
      if (const long long n = sqlite3_column_int64(count.get(), 0); n > 0) rows.emplace_back(Upper(table), n);
    }
    // report.rows is replaced only when every count succeeded.
    if (!report.Faulted()) report.rows = std::move(rows);
  }
  EndReplacement();
}

void SpatialiteDatabase::DeleteChartRows(int uid) {
  if (report.Faulted()) return;
  std::vector<std::string> tables;
  if (!ListChartTables(db, report, &tables)) return;
  for (const std::string& table : tables) {
    // Each table's rows are noted before its delete, as in FinishReplacement.
    NoteRemovedRows(table, nullptr, uid);
    const int rc = DeleteTableChartRows(db, table, uid, &triggerChecks);
    if (rc != SQLITE_OK) {
      report.NoteFaultOrIo(rc, ErrorText(db));
      return;
    }
  }
}

void SpatialiteDatabase::RemoveChart(int uid) {
  // Order is rows, version, update log, catalogue; the first failing step skips the rest and is
  // noted.
  DeleteChartRows(uid);
  if (report.Faulted()) return;
  int rc = SQLITE_OK;
  const std::string key = std::to_string(uid);
  // A failed check leaves its code in rc, which then skips the remaining deletes.
  if (TableExists(db, "CHART_VERSION", &rc))
    rc = ExecSql(db, "DELETE FROM CHART_VERSION WHERE CHART_UID = " + key);
  if (rc == SQLITE_OK) rc = DeleteUpdateLog(db, uid);
  if (rc == SQLITE_OK) rc = ExecSql(db, "DELETE FROM CHART_FILE_NAME WHERE CHART_UID = " + key);
  if (rc != SQLITE_OK) report.NoteFaultOrIo(rc, ErrorText(db));
}

void SpatialiteDatabase::WriteChartVersion(int edition, int updateNumber,
                                           const std::string& issueDate,
                                           const std::string& updateDate) {
  if (report.Faulted() || chartUid < 0) return;
  // INSERT OR REPLACE on the CHART_UID key keeps one row per chart.
  int rc = ExecSql(db,
                   "CREATE TABLE IF NOT EXISTS CHART_VERSION (CHART_UID INTEGER PRIMARY KEY, "
                   "EDITION INTEGER, UPDATE_NUMBER INTEGER, ISSUE_DATE TEXT, UPDATE_DATE TEXT)");
  if (rc == SQLITE_OK) {
    Statement insert = PrepareStatement(
        db, "INSERT OR REPLACE INTO CHART_VERSION (CHART_UID, EDITION, UPDATE_NUMBER, ISSUE_DATE, "
            "UPDATE_DATE) VALUES (?, ?, ?, ?, ?)");
    if (!insert) {
      rc = sqlite3_errcode(db);
    } else {
      sqlite3_bind_int(insert.get(), 1, chartUid);
      // A negative number or empty date leaves its parameter unbound, so NULL is stored.
      if (edition >= 0) sqlite3_bind_int(insert.get(), 2, edition);
      if (updateNumber >= 0) sqlite3_bind_int(insert.get(), 3, updateNumber);
      if (!issueDate.empty())
        sqlite3_bind_text(insert.get(), 4, issueDate.data(), static_cast<int>(issueDate.size()),
                          SQLITE_TRANSIENT);
      if (!updateDate.empty())
        sqlite3_bind_text(insert.get(), 5, updateDate.data(), static_cast<int>(updateDate.size()),
                          SQLITE_TRANSIENT);
      rc = sqlite3_step(insert.get());
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) report.NoteFaultOrIo(rc, ErrorText(db));
}

void SpatialiteDatabase::UpdateChartScale() {
  if (report.Faulted() || chartUid < 0 || !chart) return;
  const int rc = ExecSql(db, "UPDATE CHART_FILE_NAME SET CHART_SCALE = " +
                                 std::to_string(chart->dspm.CSCL) + " WHERE CHART_UID = " + chartUidText);
  if (rc != SQLITE_OK) report.NoteFaultOrIo(rc, ErrorText(db));
}

std::unique_ptr<LayerRows> SpatialiteDatabase::NewLayerRows(const std::string& prefix) {
  return std::make_unique<SpatialiteRows>(*this, prefix);
}

void SpatialiteDatabase::WriteUpdateLog(int edition, const std::vector<s57::UpdateChanges>& files,
                                        double comf) {
  db::WriteUpdateLog(*this, edition, files, comf);
}

void SpatialiteDatabase::PrepareCoverage() { PrepareChartCoverage(*this); }

void SpatialiteDatabase::RefreshCoverage(int uid) { RefreshChartCoverage(*this, uid); }

// The handler prints and goes on after database errors; for the run as a
// whole one clear line is better than an error per chart and writer. The
// probe takes the write lock and releases it at once, so it changes nothing.
bool SpatialiteDatabase::Usable(const std::string& path) {
  // The reason used when the connection never opened.
  const char* reason = "cannot be opened";
  if (IsOpen()) {
    int metadata = -1;
    std::string readError;
    {
      Statement check = PrepareStatement(db, "SELECT CheckSpatialMetaData()");
      const int rc = check ? sqlite3_step(check.get()) : SQLITE_ERROR;
      if (rc == SQLITE_ROW)
        metadata = sqlite3_column_int(check.get(), 0);
    }
    if (metadata <= 0) {
      // SpatiaLite's check says 0 for a file it could not read at all.
      Statement read = PrepareStatement(db, "SELECT count(*) FROM sqlite_master");
      const int rc = read ? sqlite3_step(read.get()) : sqlite3_errcode(db);
      // Only a database fault, such as a lock held past the busy timeout, gives a read error; a
      // plain SQL error does not.
      if (IsDatabaseFault(rc)) readError = sqlite3_errstr(rc);  // e.g. locked past the busy timeout
    }
    // BEGIN IMMEDIATE takes the write lock; rolling back at once releases it unchanged.
    if (metadata > 0 && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return true;
    }
    reason = sqlite3_errmsg(db);
    // Missing metadata with no SQLite error is reported as no spatial metadata.
    if (metadata <= 0 && sqlite3_errcode(db) == SQLITE_OK) reason = "no spatial metadata";
    if (!readError.empty()) {
      report.Out(Reporter::Format("[ERROR] Spatial database is not usable: %s: %s",
                                  path.c_str(), readError.c_str()),
                 false);
      return false;
    }
  }
  report.Out(
      Reporter::Format("[ERROR] Spatial database is not usable: %s: %s", path.c_str(), reason),
      false);
  return false;
}

void SpatialiteDatabase::NoteRemovedRows(const std::string& table,
                                         const std::vector<sqlite3_int64>* keys, int uid) {
  if (!keeping_ || removedUnknown_) return;
  // Null keys mean all of the chart's rows in the table; after one failed count further noting
  // stops and removedUnknown_ stays set.
  if (AddStoredRows(db, table, keys, uid, &chartRemoved[Lower(table)]) != SQLITE_OK) removedUnknown_ = true;
}

bool SpatialiteDatabase::BeginChart(const std::string&) {
  chartStats.clear();
  chartRemoved.clear();
  // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than in the
  // middle of the chart.
  const int rc = ExecSql(db, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) return true;
  report.NoteFaultOrIo(rc, ErrorText(db));
  return false;
}

bool SpatialiteDatabase::InChart() { return db && !sqlite3_get_autocommit(db); }

bool SpatialiteDatabase::CommitChart(bool rowsDeleted) {
  const int rc = ExecSql(db, "COMMIT");
  if (rc != SQLITE_OK) {
    report.NoteFaultOrIo(rc, ErrorText(db));
    return false;
  }
  // Statistics change only after a successful commit, so a rolled-back chart leaves them as they
  // were.
  if (keeping_) {
    keeper_.Add(chartStats);
    keeper_.Remove(chartRemoved);
    // When removed rows could not all be counted and rows were deleted, the kept statistics are
    // marked invalid.
    if (rowsDeleted && removedUnknown_) keeper_.Invalidate();
  }
  return true;
}

void SpatialiteDatabase::RollbackChart() {
  if (InChart()) ExecSql(db, "ROLLBACK");
  // Schema made inside the rolled-back transaction is gone, so the handler forgets what it knew of
  // it.
  ForgetSchema();
}

void SpatialiteDatabase::BeginStatistics() {
  keeper_.Begin(db);
  keeping_ = true;
  removedUnknown_ = false;
}

int SpatialiteDatabase::FinishRun(const std::string& resourceFolder, const std::set<std::string>&,
                                  std::string* error) {
  int classes = -1;
  if (ExecSql(db, "BEGIN IMMEDIATE") != SQLITE_OK) {
    *error = ErrorText(db);
    return -1;
  }
  try {
    // Runs inside its own write transaction; a negative result or an exception leaves classes
    // negative and leads to the rollback below.
    classes = finishOpenDatabase(db, resourceFolder, keeper_);
    if (ExecSql(db, "COMMIT") != SQLITE_OK) {
      *error = ErrorText(db);
      classes = -1;
    }
  } catch (const std::exception& e) {
    *error = e.what();
  }
  if (classes < 0) ExecSql(db, "ROLLBACK");
  return classes;
}

bool RemoveSpatialiteWithoutCharts(const std::string& path) {
  sqlite3* db = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a missing file is not created.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // The write lock, not waited for: whoever holds it is writing charts.
  bool removable = ExecSql(db, "BEGIN IMMEDIATE") == SQLITE_OK;
  if (removable) {
    Statement catalogue = PrepareStatement(
        db, "SELECT count(*) FROM sqlite_master WHERE name = 'CHART_FILE_NAME'");
    // Without a catalogue table the count is 0 and the file counts as holding no charts.
    removable = catalogue && sqlite3_step(catalogue.get()) == SQLITE_ROW;
    if (removable && sqlite3_column_int(catalogue.get(), 0) > 0) {
      Statement charts = PrepareStatement(db, "SELECT count(*) FROM CHART_FILE_NAME");
      removable = charts && sqlite3_step(charts.get()) == SQLITE_ROW &&
                  sqlite3_column_int64(charts.get(), 0) == 0;
    }
  }
  // Unlinked while the lock is held, so that no writer slips in between.
  const bool removed = removable && ::unlink(path.c_str()) == 0;
  sqlite3_close_v2(db);
  return removed;
}

}  // namespace db
