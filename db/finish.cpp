#include "db/finish.h"

#include <sqlite3.h>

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

// `say`: a line names the tables scanned (among a run's progress lines).
void WriteStatistics(sqlite3* db, const db::StatisticsKeeper& keeper, bool say) {
  std::string error;
  std::vector<std::string> scanned;
  if (keeper.Finish(db, &error, &scanned) != SQLITE_OK) throw std::runtime_error(error);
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
