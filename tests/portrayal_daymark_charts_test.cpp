// Topmark icons through the whole conversion of real cells: a topmark's
// category must not depend on which chart was converted before its own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/driver.h"

using namespace module;

namespace {

const std::string kData = MARLUNE_SHARED_DATA;

// The catalogue folder with its separator: the loader appends none.
std::string Resources() {
  std::string folder = MARLUNE_RESOURCES;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// RCID -> CATEGORY of the TOPMAR rows (OBJL 144) of the chart `chartName`.
std::map<int, int> TopmarkCategories(const std::string& dbPath, const std::string& chartName) {
  std::map<int, int> out;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << dbPath;
    return out;
  }
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db.get(),
                     "SELECT RCID, CATEGORY FROM POINT_COMMON_ICON_10 WHERE OBJL = 144 AND "
                     "CHARTID = (SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = ?)",
                     -1, &s, nullptr);
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(s);
  if (!stmt) {
    ADD_FAILURE() << sqlite3_errmsg(db.get());
    return out;
  }
  sqlite3_bind_text(stmt.get(), 1, chartName.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    out[sqlite3_column_int(stmt.get(), 0)] = sqlite3_column_int(stmt.get(), 1);
  }
  return out;
}

class TempDb {
 public:
  explicit TempDb(const char* tag)
      : path_(::testing::TempDir() + "marlune_topmark_" + tag + "_" + std::to_string(getpid()) +
              ".sqlite") {
    std::remove(path_.c_str());
  }
  ~TempDb() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The overlapping S-64 cells place their buoys at slightly different
// positions, so the topmarks of GB5X01SW that stand on its own buoys stand
// on none of GB5X01NE's: compared with the wrong chart's aids they would
// take the other column of the shape table.
TEST(TopmarkCharts, EachChartUsesItsOwnFloatingAids) {
  const std::string first = kData + "/iho-s64/GB5X01NE.000";
  const std::string second = kData + "/iho-s64/GB5X01SW.000";
  if (!Readable(first) || !Readable(second)) GTEST_SKIP() << "shared cells not available";

  TempDb forward("forward"), backward("backward");
  processCharts(forward.path(), {first, second}, Resources());
  processCharts(backward.path(), {second, first}, Resources());

  // GB5X01SW's topmarks that reach the shape table, by RCID. GDAL's reader
  // puts the first four exactly on a buoy and the others on none; TOPSHP 14,
  // 11, 10 and 3 give 11, 12, 13, 14 on a floating aid, 24 to 27 elsewhere.
  const std::map<int, int> kShapeTopmarks = {{45, 11}, {52, 12}, {42, 13}, {49, 13},
                                             {17, 24}, {20, 25}, {23, 26}, {38, 27}};
  for (const std::string& db : {forward.path(), backward.path()}) {
    const std::map<int, int> categories = TopmarkCategories(db, "GB5X01SW.000");
    for (const auto& topmark : kShapeTopmarks) {
      const auto found = categories.find(topmark.first);
      ASSERT_NE(found, categories.end()) << "RCID " << topmark.first;
      EXPECT_EQ(found->second, topmark.second) << "RCID " << topmark.first;
    }
  }
  const std::map<int, int> firstCategories = TopmarkCategories(forward.path(), "GB5X01NE.000");
  EXPECT_FALSE(firstCategories.empty());
  EXPECT_EQ(TopmarkCategories(backward.path(), "GB5X01NE.000"), firstCategories);
}

}  // namespace
