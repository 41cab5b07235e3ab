// The layer statistics the writers keep must be what SpatiaLite's scan
// (UpdateLayerStatistics) finds on the same database, whichever way the
// finishing step took: the sums, or the scan when they do not hold.
#include <gtest/gtest.h>
#include <sqlite3.h>
// after sqlite3.h, whose types it uses
#include <spatialite.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "db_test_util.h"
#include "module/driver.h"

using namespace module;
using db_test::QueryInt;
using db_test::QueryRows;

namespace {

const std::string kData = MARLUNE_SHARED_DATA;
const std::string kResources = MARLUNE_RESOURCES;

// Every statistics row but the time stamps, in key order.
std::vector<std::string> Statistics(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<std::string> rows = QueryRows(
      db, "SELECT f_table_name, row_count, extent_min_x, extent_min_y, extent_max_x, extent_max_y "
          "FROM geometry_columns_statistics ORDER BY f_table_name");
  for (const std::string& r :
       QueryRows(db, "SELECT f_table_name, ordinal, column_name, null_values, integer_values, "
                     "double_values, text_values, blob_values, max_size, integer_min, integer_max, "
                     "double_min, double_max FROM geometry_columns_field_infos "
                     "ORDER BY f_table_name, ordinal"))
    rows.push_back(r);
  rows.push_back(std::to_string(QueryInt(
      db, "SELECT count(*) FROM spatialite_history WHERE event = 'UpdateLayerStatistics'")));
  sqlite3_close(db);
  return rows;
}

// The same database with SpatiaLite's own pass run over it.
std::vector<std::string> ScannedStatistics(const std::string& path) {
  const std::string copy = path + ".scan";
  EXPECT_EQ(std::system(("cp '" + path + "' '" + copy + "'").c_str()), 0);
  sqlite3* db = nullptr;
  sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  void* cache = spatialite_alloc_connection();
  spatialite_init_ex(db, cache, 0);
  // The finishing step's own history row stands in for the scan's.
  sqlite3_exec(db, "DELETE FROM spatialite_history WHERE rowid = (SELECT max(rowid) FROM "
                   "spatialite_history WHERE event = 'UpdateLayerStatistics')", nullptr, nullptr, nullptr);
  // Statistics verified after the last change are taken as they are: the
  // scan must not start from the ones under test.
  sqlite3_exec(db, "UPDATE geometry_columns_statistics SET last_verified = NULL", nullptr, nullptr, nullptr);
  EXPECT_EQ(QueryInt(db, "SELECT UpdateLayerStatistics()"), 1);
  sqlite3_close(db);
  spatialite_cleanup_ex(cache);
  std::vector<std::string> rows = Statistics(copy);
  std::remove(copy.c_str());
  return rows;
}

// CHART_ROWS as kept, and as counted afresh over every layer table.
std::pair<std::vector<std::string>, std::vector<std::string>> ChartRows(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  void* cache = spatialite_alloc_connection();
  spatialite_init_ex(db, cache, 0);
  const std::vector<std::string> kept = QueryRows(
      db,
      "SELECT CHART_UID, TABLE_NAME, ROW_COUNT, MIN_X, MIN_Y, MAX_X, MAX_Y FROM CHART_ROWS "
      "ORDER BY 1, 2");
  std::string counted;
  for (const std::string& t :
       QueryRows(db,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB "
                 "'*_[0-9]*' AND name NOT LIKE 'chart%' AND name NOT LIKE 'idx%'"))
    counted += std::string(counted.empty() ? "" : " UNION ALL ") + "SELECT CHARTID, '" + t +
               "', count(*), min(MbrMinX(Geometry)), min(MbrMinY(Geometry)), "
               "max(MbrMaxX(Geometry)), max(MbrMaxY(Geometry)) FROM \"" +
               t + "\" GROUP BY CHARTID";
  std::vector<std::string> fresh = QueryRows(db, "SELECT * FROM (" + counted + ") ORDER BY 1, 2");
  sqlite3_close(db);
  spatialite_cleanup_ex(cache);
  return {kept, fresh};
}

class LayerStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = ::testing::TempDir() + "layer_statistics_" + std::to_string(::getpid()) + ".sqlite";
    std::remove(db_.c_str());
  }
  void TearDown() override { std::remove(db_.c_str()); }

  // A finishing run; returns the classes written (-1 on failure). `scanned`
  // gets the tables the finishing step scanned instead of summing.
  int Convert(const std::vector<std::string>& cells, bool updates = false,
              std::string* scanned = nullptr) {
    ConvertOptions options;
    options.finish = true;
    options.applyUpdates = updates;
    int classes = -2;
    options.onFinish = [&](int n, const std::string& error) {
      classes = n;
      EXPECT_EQ(error, "");
    };
    testing::internal::CaptureStdout();
    convertCharts(db_, cells, kResources, options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string mark = "[DEBUG] Layer statistics scanned: ";
    const size_t at = out.find(mark);
    if (scanned)
      *scanned = at == std::string::npos ? "" : out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    return classes;
  }

  // The largest COVERED SpatiaLite's statistics give over the layer tables.
  int LargestCovered() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int largest = static_cast<int>(QueryInt(
        db, "SELECT coalesce(max(integer_max), -1) FROM geometry_columns_field_infos "
            "WHERE column_name = 'COVERED'"));
    sqlite3_close(db);
    return largest;
  }

  void ExpectAsScanned() {
    const std::vector<std::string> kept = Statistics(db_);
    EXPECT_EQ(kept, ScannedStatistics(db_));
    EXPECT_GT(kept.size(), 20u);
    // The rows per chart and table, kept by the same step, as counted.
    const auto rows = ChartRows(db_);
    EXPECT_EQ(rows.first, rows.second);
    EXPECT_GT(rows.first.size(), 10u);
  }

  std::string db_;
};

// A new database, then charts added to it (the sums start from the stored
// statistics) among them a harbour chart whose coverage flags rows of the
// approach chart already there, then rows another writer added, then a
// chart replaced by its updates (deleted rows), then that chart withdrawn:
// its rows held the west edge of every table it wrote to and the largest
// CHARTID and PK_UID, so those are read again. The tables the writers'
// sums cannot answer are scanned, and only those: the coverage table
// (written by the coverage upkeep), the update log and the table another
// writer added to.
TEST_F(LayerStatisticsTest, KeptStatisticsEqualSpatiaLitesScanEveryWay) {
  std::string scanned;
  ASSERT_GT(Convert({kData + "/iho-s64/GB4X0000.000", kData + "/inland-nl/1R7EMS01.000"}, false,
                    &scanned), 0);
  ExpectAsScanned();
  EXPECT_EQ(scanned, "chart_coverage.geometry");
  EXPECT_EQ(LargestCovered(), 0);

  ASSERT_GT(Convert({kData + "/iho-s64/GB5X01SW.000", kData + "/br-dhn/BR323000.000"}, false,
                    &scanned), 0);
  ExpectAsScanned();
  EXPECT_EQ(scanned, "chart_coverage.geometry");
  EXPECT_EQ(LargestCovered(), 1);  // the approach chart's rows rewritten in place

  {
    sqlite3* db = nullptr;
    sqlite3_open(db_.c_str(), &db);
    void* cache = spatialite_alloc_connection();
    spatialite_init_ex(db, cache, 0);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO AREA_COMMON_M_10 (CHARTID, RCID, OBJL, OBJNAM, Geometry) "
                               "VALUES (99, 1, 2, 'elsewhere', MakePoint(170, -80, 4326))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    spatialite_cleanup_ex(cache);
  }
  ASSERT_GT(Convert({kData + "/iho-s64/GB5X01SE.000"}, false, &scanned), 0);
  ExpectAsScanned();
  EXPECT_EQ(scanned, "area_common_m_10.geometry, chart_coverage.geometry");

  ASSERT_GT(Convert({kData + "/noaa/US4MD81M.000"}), 0);
  ASSERT_GT(Convert({kData + "/noaa/US4MD81M.000"}, true, &scanned), 0);
  ExpectAsScanned();
  EXPECT_EQ(scanned, "chart_coverage.geometry, chart_update_log.geometry");

  // The chart withdrawn by an update of edition 0 (its first update, renamed).
  const std::string folder = db_ + ".cells";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && cp '" + kData + "/noaa/US4MD81M.000' '" +
                         folder + "/'").c_str()),
            0);
  {
    std::ifstream in(kData + "/noaa/US4MD81M.001", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = std::string("US4MD81M.001\x1f") + "31\x1f";
    const size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, key.size(), std::string("US4MD81M.001\x1f") + "00\x1f");
    std::ofstream(folder + "/US4MD81M.001", std::ios::binary) << bytes;
  }
  ASSERT_GT(Convert({folder + "/US4MD81M.000"}, true, &scanned), 0);
  ExpectAsScanned();
  EXPECT_EQ(scanned, "chart_coverage.geometry, chart_update_log.geometry");
  std::system(("rm -r '" + folder + "'").c_str());
}

}  // namespace
