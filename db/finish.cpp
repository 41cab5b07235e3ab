#include "db/finish.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <spatialite.h>

#include "db/db_resources.h"
#include "iso8211/reporter.h"
#include "s57/catalogue.h"

using db::ErrorText;
using db::ExecSql;
using db::PrepareStatement;
using db::Statement;
using s57::CatalogueEntry;

namespace db {

namespace {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct SpatialiteCacheDeleter {
  void operator()(void* cache) const { spatialite_cleanup_ex(cache); }
};
using SpatialiteCache = std::unique_ptr<void, SpatialiteCacheDeleter>;

void Exec(sqlite3* db, const std::string& sql) {
  if (ExecSql(db, sql) != SQLITE_OK) {
    throw std::runtime_error(sql.substr(0, sql.find(' ', 8)) + ": " + ErrorText(db));
  }
}

void WriteObjectClasses(sqlite3* db, const std::vector<CatalogueEntry>& classes) {
  Exec(db,
       "CREATE TABLE IF NOT EXISTS OBJECT_CLASS "
       "(OBJL INTEGER PRIMARY KEY, ACRONYM TEXT, NAME TEXT)");
  Statement insert =
      PrepareStatement(db, "INSERT OR REPLACE INTO OBJECT_CLASS (OBJL, ACRONYM, NAME) VALUES (?, ?, ?)");
  if (!insert) throw std::runtime_error(std::string("OBJECT_CLASS: ") + ErrorText(db));
  for (const CatalogueEntry& c : classes) {
    sqlite3_reset(insert.get());
    sqlite3_bind_int(insert.get(), 1, c.code);
    sqlite3_bind_text(insert.get(), 2, c.acronym.c_str(), static_cast<int>(c.acronym.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 3, c.name.c_str(), static_cast<int>(c.name.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
      throw std::runtime_error(std::string("OBJECT_CLASS: ") + ErrorText(db));
    }
  }
}

// Layer tables: <prefix>_<level> with CHARTID and Geometry, as the tool
// reads them.
std::vector<std::string> LayerTables(sqlite3* db) {
  Statement list = PrepareStatement(
      db,
      "SELECT m.name FROM geometry_columns g JOIN sqlite_master m ON m.type = 'table' AND "
      "lower(m.name) = lower(g.f_table_name) WHERE g.f_geometry_column = 'geometry' "
      "AND EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE "
      "lower(name) = 'chartid') ORDER BY m.name");
  if (!list) throw std::runtime_error(std::string("geometry_columns: ") + ErrorText(db));
  std::vector<std::string> tables;
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
    const size_t cut = name.find_last_of('_');
    if (cut == std::string::npos || cut + 1 == name.size() || cut == 0 ||
        name.find_first_not_of("0123456789", cut + 1) != std::string::npos)
      continue;
    tables.push_back(name);
  }
  return tables;
}

// CHART_ROWS: per chart and layer table the rows and the box of their
// geometry, so that a national set's summary is read from a row per chart
// and table rather than from every row of the set. Kept here, in the
// transaction that writes the layer statistics: the charts whose rows the
// run added are counted again (their rows are the newest, mostly still
// cached); a table scanned for its statistics (another writer changed it)
// or whose sums disagree with its statistics is counted again whole.
// CHART_ROWS_STATE notes when: a reader trusts the rows only while no
// table's statistics are newer and every table's sum is its row count.
void WriteChartRows(sqlite3* db, const db::StatisticsKeeper& keeper,
                    const std::vector<std::string>& scanned) {
  int64_t had = 0, catalogue = 0;
  {
    Statement s = PrepareStatement(
        db,
        "SELECT count(*) FILTER (WHERE name = 'CHART_ROWS'), count(*) FILTER (WHERE name = "
        "'CHART_FILE_NAME') FROM sqlite_master WHERE type = 'table'");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW)
      throw std::runtime_error(std::string("CHART_ROWS: ") + ErrorText(db));
    had = sqlite3_column_int64(s.get(), 0);
    catalogue = sqlite3_column_int64(s.get(), 1);
  }
  if (!catalogue) return;  // not a chart database (yet)
  Exec(db,
       "CREATE TABLE IF NOT EXISTS CHART_ROWS (CHART_UID INTEGER NOT NULL, TABLE_NAME TEXT NOT "
       "NULL, ROW_COUNT INTEGER, MIN_X DOUBLE, MIN_Y DOUBLE, MAX_X DOUBLE, MAX_Y DOUBLE, "
       "PRIMARY KEY (CHART_UID, TABLE_NAME)) WITHOUT ROWID");
  Exec(db, "CREATE TABLE IF NOT EXISTS CHART_ROWS_STATE (VERIFIED TEXT)");
  const std::vector<std::string> tables = LayerTables(db);
  // Withdrawn charts first: a table counted again below may hold rows of
  // a chart the catalogue lacks (another writer's), which then stay.
  Exec(db, "DELETE FROM CHART_ROWS WHERE CHART_UID NOT IN (SELECT CHART_UID FROM CHART_FILE_NAME)");
  std::string known = "''";
  for (const std::string& t : tables) known += ", " + Quoted(t, '\'');
  Exec(db, "DELETE FROM CHART_ROWS WHERE TABLE_NAME NOT IN (" + known + ")");
  const bool all = std::find(scanned.begin(), scanned.end(), "*") != scanned.end();
  for (const std::string& t : tables) {
    const std::string quoted = Quoted(t, '"');
    const std::string count = "INSERT OR REPLACE INTO CHART_ROWS SELECT CHARTID, " +
                              Quoted(t, '\'') +
                              ", count(*), min(MbrMinX(\"Geometry\")), min(MbrMinY(\"Geometry\")), "
                              "max(MbrMaxX(\"Geometry\")), max(MbrMaxY(\"Geometry\")) FROM " +
                              quoted;
    const std::string lower = Lowered(t);
    bool whole = !had || all ||
                 std::find(scanned.begin(), scanned.end(), lower + ".geometry") != scanned.end();
    int64_t sequence = 0;
    if (!whole && !keeper.BaseSequence(t, &sequence)) whole = true;
    if (!whole) {
      Exec(db, count + " WHERE CHARTID IN (SELECT DISTINCT CHARTID FROM " + quoted +
                   " WHERE ROWID > " + std::to_string(sequence) + ") GROUP BY CHARTID");
      // A chart that lost every row of the table, or anything the run did
      // not see: the sums disagree with the statistics just written.
      Statement check = PrepareStatement(
          db,
          "SELECT (SELECT coalesce(sum(ROW_COUNT), 0) FROM CHART_ROWS WHERE TABLE_NAME = ?1) "
          "IS NOT (SELECT row_count FROM geometry_columns_statistics WHERE "
          "lower(f_table_name) = lower(?1) AND f_geometry_column = 'geometry')");
      if (!check) throw std::runtime_error(std::string("CHART_ROWS: ") + ErrorText(db));
      sqlite3_bind_text(check.get(), 1, t.c_str(), -1, SQLITE_TRANSIENT);
      whole = sqlite3_step(check.get()) != SQLITE_ROW || sqlite3_column_int(check.get(), 0) != 0;
    }
    if (whole) {
      Exec(db, "DELETE FROM CHART_ROWS WHERE TABLE_NAME = " + Quoted(t, '\''));
      Exec(db, count + " GROUP BY CHARTID");
    }
  }
  Exec(db, "DELETE FROM CHART_ROWS_STATE");
  Exec(db,
       "INSERT INTO CHART_ROWS_STATE (VERIFIED) VALUES (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
}

// `say`: a line names the tables scanned (among a run's progress lines).
void WriteStatistics(sqlite3* db, const db::StatisticsKeeper& keeper, bool say) {
  std::string error;
  std::vector<std::string> scanned;
  if (keeper.Finish(db, &error, &scanned) != SQLITE_OK) throw std::runtime_error(error);
  WriteChartRows(db, keeper, scanned);
  // The tables whose statistics took a scan rather than the writers' sums.
  std::string list;
  for (const std::string& t : scanned) list += (list.empty() ? "" : ", ") + t;
  if (say && !list.empty()) iso8211::Reporter::Current().Progress("[DEBUG] Layer statistics scanned: " + list);
}

}  // namespace

std::vector<CatalogueEntry> ReadObjectClasses(const std::string& path) {
  std::vector<CatalogueEntry> classes;
  if (!s57::ReadCatalogue(path, &classes))
    throw std::runtime_error("cannot read the object class catalogue " + path);
  if (classes.empty()) throw std::runtime_error("no object classes in " + path);
  return classes;
}

int finishOpenDatabase(sqlite3* db, const std::string& resourceFolder,
                       const db::StatisticsKeeper& keeper) {
  const std::vector<CatalogueEntry> classes = ReadObjectClasses(resourceFolder + "s57objectclasses.csv");
  WriteObjectClasses(db, classes);
  WriteStatistics(db, keeper, true);
  return static_cast<int>(classes.size());
}

int finishDatabase(const std::string& db_path, const std::string& resourceFolder,
                   double busyTimeoutSeconds) {
  // Read first, so that a missing catalogue leaves the database untouched.
  const std::vector<CatalogueEntry> classes = ReadObjectClasses(resourceFolder + "s57objectclasses.csv");

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + db_path + ": " +
                             (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  SpatialiteCache cache(spatialite_alloc_connection());
  spatialite_init_ex(db.get(), cache.get(), 0);
  sqlite3_busy_timeout(db.get(), static_cast<int>(busyTimeoutSeconds * 1000));

  Exec(db.get(), "BEGIN IMMEDIATE");
  try {
    WriteObjectClasses(db.get(), classes);
    WriteStatistics(db.get(), db::StatisticsKeeper(), false);
    Exec(db.get(), "COMMIT");
  } catch (...) {
    ExecSql(db.get(), "ROLLBACK");
    throw;
  }
  return static_cast<int>(classes.size());
}

}  // namespace db
