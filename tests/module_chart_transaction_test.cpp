// A chart is in the database whole or not at all: a full disk mid-chart,
// another connection's lock, a crash's hot journal and a writer that throws,
// each through the real driver or the real writer.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "db/layer_writer.h"
#include "module/driver.h"

using s57::Chart;
using namespace geometry;
using namespace db;
using namespace portrayal;
using namespace module;

namespace {

const std::string kData = MARLUNE_SHARED_DATA;
const std::string kNoaa = kData + "/noaa/US4MD81M.000";
const std::string kCellB = kData + "/iho-s64/GB5X01SW.000";
const std::string kCellC = kData + "/iho-s64/GB5X01NW.000";

// A file system that fills: once armed, every write that would make a file
// longer fails with SQLITE_FULL after `budget` bytes of growth; overwriting
// what a file already holds still works, as on a full disk.
struct FullDisk {
  // The default file system captured by Install; every wrapped file forwards its real work to a
  // file opened through it.
  static sqlite3_vfs* base;
  static sqlite3_vfs vfs;
  // Static and shared by every file of every connection, so the database and its journal draw
  // growth from the same budget.
  static long long budget;  // < 0: not armed
  // head must stay the first member: SQLite hands back the sqlite3_file* it allocated, and Real
  // reinterprets it as a File to reach the separately allocated real file.
  struct File {
    sqlite3_file head;
    sqlite3_file* real;
  };
  // Zero-initialised as a static, so iVersion 0 means not yet filled; Open fills it once and every
  // wrapped file then shares it.
  static sqlite3_io_methods methods;

  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
    std::memset(file->real, 0, base->szOsFile);
    const int rc = base->xOpen(base, name, file->real, flags, outFlags);
    // If the base open fails or leaves no methods, the real file is freed and a null head.pMethods
    // tells SQLite not to call Close on it; an SQLITE_OK without methods is turned into
    // SQLITE_CANTOPEN so the caller still sees a failure.
    if (rc != SQLITE_OK || !file->real->pMethods) {
      sqlite3_free(file->real);
      file->real = nullptr;
      file->head.pMethods = nullptr;
      return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    // Copying the first real file's table keeps any entry not replaced below; iVersion 1 stops
    // SQLite from calling the shared-memory and fetch entries, which would otherwise receive the
    // wrapper instead of the real file.
    if (methods.iVersion == 0) {
      methods = *file->real->pMethods;
      methods.xClose = Close;
      methods.xWrite = Write;
      // Captureless lambdas convert to the plain function pointers the table needs; each unwraps
      // to the real file and forwards unchanged.
      methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return Real(f)->pMethods->xRead(Real(f), b, n, o);
      };
      // Shared memory and fetch pass straight through (no WAL here).
      methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
      methods.xSync = [](sqlite3_file* f, int fl) { return Real(f)->pMethods->xSync(Real(f), fl); };
      methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
      methods.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
      methods.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
      methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
      };
      methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
        return Real(f)->pMethods->xFileControl(Real(f), op, a);
      };
      methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
      methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
      };
      methods.iVersion = 1;  // no shared memory, no memory mapping
    }
    file->head.pMethods = &methods;
    return SQLITE_OK;
  }
  // Forwards the close, then frees the real file allocated in Open; the head itself belongs to
  // SQLite.
  static int Close(sqlite3_file* f) {
    const int rc = Real(f)->pMethods->xClose(Real(f));
    sqlite3_free(Real(f));
    return rc;
  }
  // Only growth past the current size is charged. With a 8192-byte file, 4096 bytes at offset 8192
  // cost 4096; the same write at offset 0 costs nothing, so a budget of 0 still allows overwriting
  // pages.
  static int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 offset) {
    sqlite3_int64 size = 0;
    Real(f)->pMethods->xFileSize(Real(f), &size);
    const sqlite3_int64 growth = offset + n > size ? offset + n - size : 0;
    if (budget >= 0 && growth > 0) {
      // A refused write does not consume budget, so a later, smaller growth can still fit.
      if (growth > budget) return SQLITE_FULL;
      budget -= growth;
    }
    return Real(f)->pMethods->xWrite(Real(f), b, n, offset);
  }
  // Runs once per process; registering with makeDflt 1 makes it the default, so every sqlite3_open
  // afterwards, the driver's included, goes through Write. szOsFile sizes SQLite's allocation to
  // hold a File.
  static void Install() {
    if (base) return;
    base = sqlite3_vfs_find(nullptr);
    vfs = *base;
    vfs.iVersion = 1;
    vfs.zName = "full_disk";
    vfs.szOsFile = sizeof(File);
    vfs.xOpen = Open;
    sqlite3_vfs_register(&vfs, 1);
  }
};
sqlite3_vfs* FullDisk::base = nullptr;
sqlite3_vfs FullDisk::vfs;
// Unarmed until a test sets it.
long long FullDisk::budget = -1;
sqlite3_io_methods FullDisk::methods;

class ChartTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FullDisk::Install();
    // The budget is static and outlives each test, so it is disarmed before anything opens a
    // database.
    FullDisk::budget = -1;
    char dir[] = "/tmp/chart_txn_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    db_ = dir_ + "/out.sqlite";
  }
  void TearDown() override {
    // Disarmed again so a failed assertion that left it armed cannot make the next test's writes
    // fail.
    FullDisk::budget = -1;
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // onChart receives each chart's result; the tests use it to change conditions (arm the budget,
  // take a lock) before the next chart starts.
  std::vector<ChartResult> Convert(const std::vector<std::string>& cells, double timeout = 30,
                                   std::function<void(const ChartResult&)> onChart = nullptr) {
    ConvertOptions options;
    options.busyTimeoutSeconds = timeout;
    options.onChart = std::move(onChart);
    return convertCharts(db_, cells, MARLUNE_RESOURCES, options);
  }

  // Opens its own read-only connection each time, so it sees only committed data; returns -1 when
  // the query cannot be prepared or yields no row, such as a missing table.
  long long Count(const std::string& sql) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(db_.c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(c);
    return n;
  }

  // Lists tables with a column named geometry, chart_coverage among them; when the database cannot
  // be opened the statement stays null and the list is empty.
  std::vector<std::string> LayerTables() {
    std::vector<std::string> tables;
    sqlite3* c = nullptr;
    sqlite3_open_v2(db_.c_str(), &c, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c, "SELECT f_table_name FROM geometry_columns WHERE f_geometry_column = 'geometry' "
                          "ORDER BY 1", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(c);
    return tables;
  }

  // Every layer table and the charts' coverage: its R-tree matches its rows,
  // and no row belongs to a chart missing from the catalogue.
  void ExpectConsistent() {
    DBHandler_Spatialite h;
    h.OpenDatabase(db_);
    ASSERT_TRUE(h.IsOpen());
    Statement ok = PrepareStatement(h.db, "PRAGMA integrity_check");
    ASSERT_EQ(sqlite3_step(ok.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(ok.get(), 0)), "ok");
    ok.reset();
    for (const std::string& t : LayerTables()) {
      // CheckSpatialIndex gives 1 when the R-tree agrees with the table's geometries.
      Statement check = PrepareStatement(h.db, ("SELECT CheckSpatialIndex('" + t + "', 'Geometry')").c_str());
      ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW) << t;
      EXPECT_EQ(sqlite3_column_int(check.get(), 0), 1) << t;
      // The coverage table refers to its chart by CHART_UID, the layer tables by CHARTID.
      const std::string key = t == "chart_coverage" ? "CHART_UID" : "CHARTID";
      EXPECT_EQ(Count("SELECT count(*) FROM " + t + " WHERE " + key +
                      " NOT IN (SELECT CHART_UID FROM CHART_FILE_NAME)"), 0)
          << t;
    }
  }

  // A chart absent from the catalogue makes the subquery NULL, which matches no row, so its total
  // is 0.
  long long RowsOf(const std::string& chartName) {
    long long total = 0;
    for (const std::string& t : LayerTables())
      if (t != "chart_coverage") total += Count("SELECT count(*) FROM " + t + " WHERE CHARTID = (SELECT CHART_UID FROM CHART_FILE_NAME "
                     "WHERE CHART_NAME = '" + chartName + "')");
    return total;
  }

  // Totals the row counts the chart's result reports per table, to compare with what RowsOf finds
  // in the file.
  static long long Sum(const ChartResult& r) {
    long long n = 0;
    for (const auto& entry : r.rows) n += entry.second;
    return n;
  }

  std::string dir_, db_;
};

// compare with an explicit length also handles warnings shorter than the prefix, which simply do
// not count.
int Lines(const ChartResult& r, const char* prefix) {
  int n = 0;
  for (const std::string& line : r.warnings) n += line.compare(0, std::strlen(prefix), prefix) == 0;
  return n;
}

TEST_F(ChartTransactionTest, FullDiskRollsTheChartBackAndStopsTheRun) {
  // Clean reference: the rows of each chart.
  const auto clean = Convert({kNoaa, kCellB, kCellC});
  ASSERT_EQ(clean.size(), 3u);
  for (const auto& r : clean) ASSERT_EQ(r.outcome, Outcome::Converted) << r.path;
  for (const auto& r : clean) EXPECT_EQ(Sum(r), RowsOf(r.chartName)) << r.path;
  std::remove(db_.c_str());

  // Disk full at several points of the second chart: while its catalogue row
  // and first rows go in, mid-writer, and at COMMIT.
  for (long long budget : {0LL, 4096LL, 40000LL, 400000LL, 4000000LL}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    std::remove(db_.c_str());
    // Armed only once the first chart is done, so the first chart is written in full and the
    // second meets the full disk.
    const auto results = Convert({kNoaa, kCellB, kCellC}, 30, [&](const ChartResult& r) {
      if (r.path == kNoaa) FullDisk::budget = budget;
    });
    FullDisk::budget = -1;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].outcome, Outcome::Converted);
    const ChartResult& failed = results[1];
    if (failed.outcome == Outcome::Converted) continue;  // the chart fitted; nothing to check
    EXPECT_EQ(failed.outcome, Outcome::Failed);
    EXPECT_NE(failed.reason.find("database or disk is full"), std::string::npos) << failed.reason;
    EXPECT_NE(failed.reason.find(kCellB), std::string::npos) << failed.reason;
    EXPECT_EQ(Lines(failed, "[ERROR]"), 1);
    EXPECT_LE(Lines(failed, "sqlite3_step() error"), 1);  // no flood of row errors
    EXPECT_TRUE(failed.rows.empty());
    // The run stops at the failed chart, so the third is never tried.
    EXPECT_EQ(results[2].outcome, Outcome::NotAttempted);
    EXPECT_FALSE(results[2].reason.empty());

    ExpectConsistent();
    EXPECT_EQ(Count("SELECT count(*) FROM CHART_FILE_NAME"), 1);
    EXPECT_EQ(RowsOf("GB5X01SW.000"), 0);
    EXPECT_EQ(RowsOf("US4MD81M.000"), Sum(clean[0]));

    // With room again the run completes, row for row as a clean one.
    const auto again = Convert({kNoaa, kCellB, kCellC});
    // The first chart committed before the failure, so the rerun finds it and skips it.
    EXPECT_EQ(again[0].outcome, Outcome::AlreadyPresent);
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(again[i].outcome, Outcome::Converted);
      EXPECT_EQ(Sum(again[i]), Sum(clean[i]));
    }
    ExpectConsistent();
  }
}

struct LockCase {
  const char* name;
  // holdMs is how long the other connection keeps its lock; timeout is the busy timeout in
  // seconds; converts is whether the second chart should succeed.
  bool writer;        // another writer's lock, or a reader's open transaction
  int holdMs;
  double timeout;
  bool converts;
};

TEST_F(ChartTransactionTest, OtherConnectionsAreWaitedForUpToTheBusyTimeout) {
  const LockCase cases[] = {
      {"writer, waited for", true, 2000, 30, true},
      {"reader, waited for", false, 2000, 30, true},
      {"writer, longer than the timeout", true, 3000, 0.5, false},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(db_.c_str());
    sqlite3* other = nullptr;
    std::thread holder;
    // kCellC converts first; once it is done the other connection takes its lock, so kCellB's
    // conversion meets it.
    const auto results = Convert({kCellC, kCellB}, c.timeout, [&](const ChartResult& r) {
      if (r.path != kCellC) return;
      ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
      if (c.writer) {
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
      } else {
        // An open read transaction holds a shared lock, which keeps a writer in rollback-journal
        // mode from committing until it ends.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM CHART_FILE_NAME", nullptr, nullptr, nullptr),
                  SQLITE_OK);
      }
      // The thread releases the lock after holdMs; it uses other by reference, which stays valid
      // until the join below.
      holder = std::thread([&, hold = c.holdMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      });
    });
    // In the failing case the holder is still sleeping, so joining waits for its COMMIT before
    // other is closed.
    if (holder.joinable()) holder.join();
    sqlite3_close(other);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].outcome, Outcome::Converted);
    if (c.converts) {
      EXPECT_EQ(results[1].outcome, Outcome::Converted) << results[1].reason;
      // A loose bound: 2000 ms held needs at least 1.0 s, showing the chart waited instead of
      // failing at once.
      EXPECT_GE(results[1].seconds, c.holdMs / 1000.0 * 0.5);
      EXPECT_EQ(RowsOf("GB5X01SW.000"), Sum(results[1]));
    } else {
      EXPECT_EQ(results[1].outcome, Outcome::Failed);
      EXPECT_NE(results[1].reason.find("locked"), std::string::npos) << results[1].reason;
      EXPECT_EQ(Lines(results[1], "[ERROR]"), 1);
      EXPECT_EQ(results[1].warnings.size(), 1u);
      EXPECT_EQ(Count("SELECT count(*) FROM CHART_FILE_NAME WHERE CHART_NAME = 'GB5X01SW.000'"), 0);
      EXPECT_EQ(RowsOf("GB5X01SW.000"), 0);
    }
    ExpectConsistent();
  }
}

TEST_F(ChartTransactionTest, HotJournalOfACrashIsRolledBackOnOpen) {
  ASSERT_EQ(Convert({kCellB})[0].outcome, Outcome::Converted);
  const long long before = RowsOf("GB5X01SW.000");
  ASSERT_GT(before, 0);
  // A writer that dies mid-transaction: its changed pages already in the
  // file (a tiny cache spills them), the journal beside it. Copies of both
  // taken then are what a kill leaves behind.
  const std::string crashed = dir_ + "/crashed.sqlite";
  {
    sqlite3* w = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &w), SQLITE_OK);
    // A two-page cache forces changed pages into the database file before commit, so the copies
    // hold uncommitted pages plus the journal with the originals, a hot journal.
    ASSERT_EQ(sqlite3_exec(w, "PRAGMA cache_size = 2; BEGIN; DELETE FROM LINE_COMMON_ML_10; "
                              "DELETE FROM AREA_COMMON_A_10; DELETE FROM CHART_FILE_NAME",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(std::system(("cp '" + db_ + "' '" + crashed + "' && cp '" + db_ + "-journal' '" + crashed +
                           "-journal'").c_str()),
              0);
    sqlite3_exec(w, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(w);
  }
  // Still inside dir_, so TearDown removes the crashed copy and its journal too.
  db_ = crashed;
  const auto results = Convert({kCellB, kCellC});
  // AlreadyPresent shows the deleted catalogue row came back, that is, the journal was rolled back
  // when the driver opened the file.
  EXPECT_EQ(results[0].outcome, Outcome::AlreadyPresent);
  EXPECT_EQ(results[1].outcome, Outcome::Converted);
  EXPECT_EQ(RowsOf("GB5X01SW.000"), before);
  EXPECT_NE(access((crashed + "-journal").c_str(), F_OK), 0);
  ExpectConsistent();
}

// A chart whose catalogue row is its own transaction's has no rows to probe
// for: the writers keep its RCIDs instead. Both ways must keep the same rows:
// a record once per table and chart, and a thrown writer's records free again.
TEST_F(ChartTransactionTest, ChartKeysKeptInMemoryDecideAsTheProbeDoes) {
  // fresh sets chartRowsFresh, under which the writers decide duplicates from RCIDs kept in memory
  // rather than by probing the table.
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "keys in memory" : "probe");
    std::remove(db_.c_str());
    DBHandler_Spatialite h;
    h.OpenDatabase(db_);
    Chart chart;
    chart.fileName = "KEYS.000";
    chart.chartLevel = 10;
    ASSERT_EQ(ExecSql(h.db, "BEGIN IMMEDIATE"), SQLITE_OK);
    h.BindChart(&chart);
    h.InitChartLevelTables();
    h.chartRowsFresh = fresh;
    const auto write = [&](const char* prefix, std::vector<int> rcids, bool throwAfter) {
      std::vector<bool> inserted;
      LayerWriter w(h, prefix);
      for (int rcid : rcids) {
        GeomColl g = NewGeomColl();
        gaiaAddPointToGeomColl(g.get(), 1.0 + rcid * 0.01, 2.0);
        w.StartRow(rcid, 75);
        w.Text(0, "name");
        inserted.push_back(w.Insert(g.get()));
      }
      if (throwAfter) throw std::invalid_argument("bad number");
      w.Commit();
      return inserted;
    };
    // The repeated RCID 1 in the same table and chart is refused.
    EXPECT_EQ(write("AREA_COMMON_M_", {1, 2, 1}, false), (std::vector<bool>{true, true, false}));
    // This writer throws before Commit, so its RCIDs 3 and 4 are not kept and become free again.
    EXPECT_THROW(write("AREA_COMMON_M_", {3, 4}, true), std::invalid_argument);
    // 2 is already present and the second 3 repeats, leaving RCIDs 1 to 4, the 4 rows counted
    // below.
    EXPECT_EQ(write("AREA_COMMON_M_", {2, 3, 4, 3}, false),
              (std::vector<bool>{false, true, true, false}));
    // The same RCIDs in another table are separate records and both go in.
    EXPECT_EQ(write("POINT_COMMON_ICON_", {1, 2}, false), (std::vector<bool>{true, true}));
    ASSERT_EQ(ExecSql(h.db, "COMMIT"), SQLITE_OK);
    h.CloseDatabase();
    EXPECT_EQ(Count("SELECT count(*) FROM AREA_COMMON_M_10"), 4);
    EXPECT_EQ(Count("SELECT count(*) FROM POINT_COMMON_ICON_10"), 2);
    ExpectConsistent();
  }
}

TEST_F(ChartTransactionTest, AWriterThatThrowsLosesOnlyItsOwnRowsInTheChartTransaction) {
  DBHandler_Spatialite h;
  h.OpenDatabase(db_);
  Chart chart;
  chart.fileName = "THROWS.000";
  chart.chartLevel = 10;
  ASSERT_EQ(ExecSql(h.db, "BEGIN IMMEDIATE"), SQLITE_OK);
  h.BindChart(&chart);
  h.InitChartLevelTables();
  ASSERT_GE(h.chartUid, 0);
  const auto write = [&](const char* prefix, int first, int rows, bool throwAfter) {
    LayerWriter w(h, prefix);
    for (int i = 0; i < rows; ++i) {
      GeomColl g = NewGeomColl();
      gaiaAddPointToGeomColl(g.get(), 1.0 + i * 0.01, 2.0);
      w.StartRow(first + i, 75);
      w.Text(0, "name");
      w.Text(1, "");
      EXPECT_TRUE(w.Insert(g.get()));
    }
    if (throwAfter) throw std::invalid_argument("bad number");
    w.Commit();
  };
  write("AREA_COMMON_M_", 1, 5, false);
  // All 7 rows of the throwing writer are dropped, yet the chart's transaction stays open for the
  // writers after it.
  EXPECT_THROW(write("POINT_COMMON_ICON_", 1, 7, true), std::invalid_argument);
  EXPECT_FALSE(sqlite3_get_autocommit(h.db));  // still the chart's transaction
  write("AREA_COMMON_M_", 101, 3, false);
  ASSERT_EQ(ExecSql(h.db, "COMMIT"), SQLITE_OK);
  h.CloseDatabase();

  // 5 rows from the first writer plus 3 from the last; the point table keeps none.
  EXPECT_EQ(Count("SELECT count(*) FROM AREA_COMMON_M_10"), 8);
  EXPECT_EQ(Count("SELECT count(*) FROM POINT_COMMON_ICON_10"), 0);
  // The report counts only committed writers, so the thrown point writer has no entry and the two
  // area writers add up to 8.
  EXPECT_EQ(h.report.rows, (std::vector<std::pair<std::string, long long>>{{"AREA_COMMON_M_10", 8}}));
  ExpectConsistent();
}

}  // namespace
