// COVERED in a PostGIS schema as finer charts meet a coarser chart without a
// coverage, in either order, and a finer chart elsewhere in the set: the
// upkeep looks only where the chart lies, so a chart it fails to find there
// leaves a flag wrong. Needs MARLUNE_PG_URL (skips without it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db/postgis_connection.h"
#include "db/postgis_schema.h"
#include "db_test_util.h"
#include "module/driver.h"
#include "support/coverage_cell.h"

using db::PgConnection;
using db::PgResult;
using marlune_test::CoverageCell;
using module::ConvertOptions;

namespace {

// 0.1 degree square at 1:90,000; RCIDs 5 land and 7 a landmark lie inside
// the harbour chart's (20,20)-(50,50), 4 and 6 straddle its edge, 8 and 9
// lie outside it.
CoverageCell Approach(bool covered) {
  CoverageCell c;
  c.name = "APPR0001.000";
  c.scale = 90000;
  c.usageBand = 3;
  c.coverage = {0, 0, 100, 100};
  c.coverageCategory = covered ? 1 : 2;
  c.coastline = true;
  c.coastlineLine = {10, 45, 40, 45};
  c.landAreas = {{30, 35, 35, 40}, {15, 25, 25, 30}};
  c.landmarks = {{30, 30, -1}, {70, 70, -1}, {95, 5, -1}};
  return c;
}

CoverageCell Harbour(CoverageCell::Box box, const char* name = "HARB0001.000") {
  CoverageCell c;
  c.name = name;
  c.scale = 22000;
  c.usageBand = 5;
  c.coverage = box;
  c.landmarks = {{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2, -1}};
  return c;
}

const CoverageCell::Box kInside{20, 20, 50, 50};
const CoverageCell::Box kElsewhere{400, 400, 430, 430};  // beyond the approach chart

struct Case {
  const char* name;
  std::vector<CoverageCell> cells;  // converted one run each, in order
  std::set<int> covered;            // the approach chart's RCIDs flagged 1
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"FinerAfterAChartWithoutCoverage", {Approach(false), Harbour(kInside)}, {5, 7}},
    {"ChartWithoutCoverageAfterAFinerOne", {Harbour(kInside), Approach(false)}, {5, 7}},
    {"FinerElsewhereBeforeAndAfter",
     {Harbour(kElsewhere, "HARB0002.000"), Approach(false), Harbour(kElsewhere, "HARB0003.000")},
     {}},
    {"CoveredChartBetweenFinerOnes",
     {Harbour(kElsewhere, "HARB0002.000"), Approach(true), Harbour(kInside)},
     {5, 7}},
};

class PostgisCoverage : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const char* url = std::getenv("MARLUNE_PG_URL");
    if (!url || !*url) GTEST_SKIP() << "MARLUNE_PG_URL is not set (scripts/postgres.sh prints one)";
    url_ = url;
    ASSERT_TRUE(conn_.Open(url_)) << conn_.ErrorText(nullptr);
    schema_ = "marlune_coverage_" + std::string(GetParam().name) + "_" + std::to_string(getpid());
    conn_.Exec("DROP SCHEMA IF EXISTS " + conn_.Identifier(schema_) + " CASCADE");
    char pattern[] = "/tmp/marlune_pgcoverage_XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    if (conn_.IsOpen())
      conn_.Exec("DROP SCHEMA IF EXISTS " + conn_.Identifier(schema_) + " CASCADE");
  }

  std::string Convert(const CoverageCell& cell) {
    const std::string path = dir_ + "/" + cell.name;
    std::ofstream(path, std::ios::binary) << marlune_test::CoverageCellBytes(cell);
    files_.insert(path);
    ConvertOptions options;
    options.schema = schema_;
    std::vector<module::ChartResult> results;
    db_test::PrintedBy(
        [&] { results = module::convertCharts(url_, {path}, "/usr/share/gdal/", options); });
    return std::string(module::OutcomeWord(results.at(0).outcome)) + " " + results[0].reason;
  }

  // RCIDs of the chart's rows with COVERED = `flag`, over every table that has one.
  std::set<int> Rcids(const std::string& chart, int flag) {
    PgResult tables = conn_.Exec(
        "SELECT table_name FROM information_schema.columns WHERE "
        "table_schema = '" +
        schema_ + "' AND column_name = 'covered'");
    std::set<int> rcids;
    for (int t = 0; t < PQntuples(tables.get()); ++t) {
      PgResult rows = conn_.Exec("SELECT r.rcid FROM " +
                                 db::PgTableName(conn_, schema_, PQgetvalue(tables.get(), t, 0)) +
                                 " r JOIN " + db::PgTableName(conn_, schema_, "chart_file_name") +
                                 " f ON f.chart_uid = r.chartid WHERE f.chart_name = '" + chart +
                                 "' AND r.covered = " + std::to_string(flag));
      EXPECT_TRUE(PgConnection::Ok(rows.get())) << conn_.ErrorText(rows.get());
      for (int i = 0; i < PQntuples(rows.get()); ++i)
        rcids.insert(std::atoi(PQgetvalue(rows.get(), i, 0)));
    }
    return rcids;
  }

  std::string url_, schema_, dir_;
  std::set<std::string> files_;
  PgConnection conn_;
};

TEST_P(PostgisCoverage, RowsOfTheCoarserChartFollowTheFinerChartsAroundIt) {
  const Case& c = GetParam();
  for (const CoverageCell& cell : c.cells) {
    const std::string outcome = Convert(cell);
    EXPECT_EQ(outcome.rfind("converted", 0), 0u) << cell.name << ": " << outcome;
  }
  EXPECT_EQ(Rcids("APPR0001.000", 1), c.covered);
  // The rest are there, flagged 0 (the chart's own coverage-wide areas too).
  const std::set<int> uncovered = Rcids("APPR0001.000", 0);
  for (int rcid : {4, 5, 6, 7, 8, 9})
    EXPECT_TRUE(c.covered.count(rcid) || uncovered.count(rcid)) << rcid;
  // CATCOV 2 leaves the chart without a coverage row, as the cases mean.
  bool covered = false;
  for (const CoverageCell& cell : c.cells)
    if (cell.name == "APPR0001.000") covered = cell.coverageCategory == 1;
  PgResult rows =
      conn_.Exec("SELECT count(*) FROM " + db::PgTableName(conn_, schema_, "chart_coverage") +
                 " c JOIN " + db::PgTableName(conn_, schema_, "chart_file_name") +
                 " f USING (chart_uid) WHERE f.chart_name = 'APPR0001.000'");
  ASSERT_TRUE(PgConnection::Ok(rows.get())) << conn_.ErrorText(rows.get());
  EXPECT_EQ(std::string(PQgetvalue(rows.get(), 0, 0)), covered ? "1" : "0");
}

INSTANTIATE_TEST_SUITE_P(Charts, PostgisCoverage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
