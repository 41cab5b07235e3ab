// Charts of different scales over the same water through the driver: the
// coverage each chart stores, the COVERED flag of the coarser chart's rows
// as finer charts come, move and go, SCAMIN per row, the visible boundary,
// and a database from before gaining the columns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "module/driver.h"
#include "support/coverage_cell.h"

using namespace module;
using marlune_test::CoverageCell;
using db_test::PrintedBy;
using db_test::QueryInt;
using db_test::QueryReal;
using db_test::QueryRows;
using db_test::QueryText;
using db_test::TempDb;

namespace {

const char* const kLayerTables[] = {
    "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10",
    "POINT_COMMON_ICON_10", "POINT_SOUNDG_10", "AREA_DEPARE_10", "AREA_LNDARE_10",
    "AREA_DRGARE_10", "AREA_OBSTRN_10"};

// The approach chart: 0.1 degree square at 1:90,000. Its feature RCIDs:
// 4 the coastline crossing the harbour chart's west edge, 5 land inside the
// harbour chart, 6 land across its west edge, 7 a landmark inside it, 8 a
// landmark inside the moved harbour chart, 9 a landmark outside both.
CoverageCell Approach() {
  CoverageCell c;
  c.name = "APPR0001.000";
  c.scale = 90000;
  c.usageBand = 3;
  c.coverage = {0, 0, 100, 100};
  c.coastline = true;
  c.coastlineLine = {10, 45, 40, 45};
  c.landAreas = {{30, 35, 35, 40}, {15, 25, 25, 30}};
  c.landmarks = {{30, 30, 259999}, {70, 70, -1}, {95, 5, 12000}};
  return c;
}

// The harbour chart at 1:22,000 over (20,20)-(50,50); `moved` puts it over
// (60,60)-(90,90) as edition 2.
CoverageCell Harbour(bool moved = false) {
  CoverageCell c;
  c.name = "HARB0001.000";
  c.scale = 22000;
  c.usageBand = 5;
  c.coverage = moved ? CoverageCell::Box{60, 60, 90, 90} : CoverageCell::Box{20, 20, 50, 50};
  c.edition = moved ? 2 : 1;
  c.landmarks = {{moved ? 75 : 25, moved ? 75 : 25, -1}};
  return c;
}

class ChartCoverageTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marlune_coverage_XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    ::rmdir(dir_.c_str());
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    files_.insert(path);
    return path;
  }
  std::string Write(const CoverageCell& c) { return Write(c.name, CoverageCellBytes(c)); }

  // Converts with updates applied, as a chart set is kept current; returns the outcome.
  std::string Convert(const std::string& path) {
    ConvertOptions options;
    options.applyUpdates = true;
    std::vector<ChartResult> results;
    PrintedBy([&] { results = convertCharts(db_.path(), {path}, "/usr/share/gdal/", options); });
    const std::string word = OutcomeWord(results.at(0).outcome);
    return word + (results[0].reason.empty() ? "" : ": " + results[0].reason);
  }

  // A connection with SpatiaLite's functions.
  sqlite3* Reader() {
    if (!reader_.IsOpen()) PrintedBy([&] { reader_.OpenDatabase(db_.path()); });
    return reader_.db;
  }

  std::string Uid(const std::string& chart) {
    return "(SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = '" + chart + "')";
  }

  // RCIDs of the chart's rows with COVERED = `flag`, over every layer table.
  std::set<int> Rcids(const std::string& chart, int flag) {
    std::set<int> rcids;
    for (const char* table : kLayerTables)
      for (const std::string& row : QueryRows(Reader(), std::string("SELECT RCID FROM ") + table +
                                                            " WHERE CHARTID = " + Uid(chart) +
                                                            " AND COVERED = " + std::to_string(flag)))
        rcids.insert(std::stoi(row));
    return rcids;
  }

  std::string dir_;
  std::set<std::string> files_;
  TempDb db_;
  portrayal::DBHandler_Spatialite reader_;
};

// Each case is a sequence of conversions, then the approach chart's covered
// rows and the coverage rows left.
struct Step {
  CoverageCell cell;
  bool cancel;  // write an update cell of edition 0 next to it instead
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::set<int> covered;                // the approach chart's RCIDs
  std::vector<std::string> coverages;   // CHART_NAME|USAGE_BAND|CHART_SCALE|box
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CoverageCases : public ChartCoverageTest, public testing::WithParamInterface<Case> {};

const std::string kApproachRow = "APPR0001.000|3|90000|0.0 0.0 0.1 0.1";
const std::string kHarbourRow = "HARB0001.000|5|22000|0.02 0.02 0.05 0.05";

// Straddling rows (4 the coastline, 6 the land across the edge) are never
// covered: the harbour chart's areas are drawn above them instead.
const Case kCases[] = {
    {"FinerChartAddedCoversTheRowsUnderIt", {{Approach(), false}, {Harbour(), false}}, {5, 7},
     {kApproachRow, kHarbourRow}},
    {"CoarserChartAddedAfterIsFlaggedAsWritten", {{Harbour(), false}, {Approach(), false}}, {5, 7},
     {kApproachRow, kHarbourRow}},
    {"FinerChartMovedUncoversTheOldPlaceAndCoversTheNew",
     {{Approach(), false}, {Harbour(), false}, {Harbour(true), false}}, {8},
     {kApproachRow, "HARB0001.000|5|22000|0.06 0.06 0.09 0.09"}},
    {"FinerChartWithdrawnUncoversEverything",
     {{Approach(), false}, {Harbour(), false}, {Harbour(), true}}, {}, {kApproachRow}},
    {"EqualScaleDoesNotCover",
     {{Approach(), false},
      {[] {
         CoverageCell c = Harbour();
         c.scale = 90000;
         return c;
       }(),
       false}},
     {},
     {kApproachRow, "HARB0001.000|5|90000|0.02 0.02 0.05 0.05"}},
};

TEST_P(CoverageCases, CoveredRowsFollowTheFinerCharts) {
  const Case& c = GetParam();
  for (const Step& step : c.steps) {
    const std::string base = Write(step.cell);
    if (step.cancel) {
      CoverageCell cancel = step.cell;
      cancel.edition = 0;
      Write(step.cell.name.substr(0, 9) + "001", CoverageCellBytes(cancel));
      EXPECT_EQ(Convert(base), "cancelled");
    } else {
      const std::string outcome = Convert(base);
      EXPECT_TRUE(outcome == "converted" || outcome == "replaced") << outcome;
    }
  }
  const std::set<int> all = {4, 5, 6, 7, 8, 9};
  std::set<int> uncovered;
  for (int rcid : all)
    if (!c.covered.count(rcid)) uncovered.insert(rcid);
  EXPECT_EQ(Rcids("APPR0001.000", 1), c.covered);
  // Every other feature that has rows is there, flagged 0.
  for (int rcid : uncovered) EXPECT_TRUE(Rcids("APPR0001.000", 0).count(rcid)) << rcid;
  EXPECT_TRUE(Rcids("HARB0001.000", 1).empty());
  EXPECT_EQ(QueryRows(Reader(),
                      "SELECT f.CHART_NAME, c.USAGE_BAND, c.CHART_SCALE, round(MbrMinX(c.Geometry), 6) "
                      "|| ' ' || round(MbrMinY(c.Geometry), 6) || ' ' || round(MbrMaxX(c.Geometry), 6) "
                      "|| ' ' || round(MbrMaxY(c.Geometry), 6) FROM CHART_COVERAGE c JOIN "
                      "CHART_FILE_NAME f ON f.CHART_UID = c.CHART_UID ORDER BY f.CHART_NAME"),
            c.coverages);
  // The spatial index holds exactly the coverages.
  EXPECT_EQ(QueryInt(Reader(), "SELECT count(*) FROM idx_CHART_COVERAGE_Geometry"),
            static_cast<long long>(c.coverages.size()));
}

INSTANTIATE_TEST_SUITE_P(Charts, CoverageCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(ChartCoverageTest, CoverageIsAMultiPolygonWithTheChartsArea) {
  Convert(Write(Approach()));
  EXPECT_EQ(QueryText(Reader(), "SELECT GeometryType(Geometry) || ' ' || ST_Srid(Geometry) || ' ' || "
                                "round(ST_Area(Geometry), 8) FROM CHART_COVERAGE"),
            "MULTIPOLYGON 4326 0.01");
}

TEST_F(ChartCoverageTest, ScaminIsStoredPerRowAndNullWithout) {
  Convert(Write(Approach()));
  EXPECT_EQ(QueryRows(Reader(), "SELECT RCID, SCAMIN FROM POINT_COMMON_ICON_10 ORDER BY RCID"),
            (std::vector<std::string>{"7|259999", "8|<null>", "9|12000"}));
  EXPECT_EQ(QueryInt(Reader(), "SELECT count(*) FROM AREA_DEPARE_10 WHERE SCAMIN IS NULL"), 1);
}

// The restricted area's south edge is a data limit (USAG 3) and its north
// edge is masked: only the west and east edges are drawn; Geometry stays
// the whole outline.
TEST_F(ChartCoverageTest, VisibleBoundaryLeavesOutDataLimitAndMaskedEdges) {
  CoverageCell limited = Approach();
  limited.limitEdges = true;
  Convert(Write(limited));
  const std::string row = "FROM AREA_COMMON_L_10 WHERE RCID = 3";
  EXPECT_EQ(QueryText(Reader(), "SELECT round(ST_Length(Geometry), 6) || ' ' || "
                                "AsText(VisibleGeometry) " + row),
            "0.4 MULTILINESTRING((0.1 0, 0.1 0.1), (0 0.1, 0 0))");
}

TEST_F(ChartCoverageTest, VisibleBoundaryOfAnUnmaskedAreaIsTheWholeOutline) {
  Convert(Write(Approach()));
  EXPECT_EQ(QueryText(Reader(), "SELECT ST_Equals(ST_Union(Geometry), ST_Union(VisibleGeometry)) || ' ' "
                                "|| ST_NumGeometries(VisibleGeometry) FROM AREA_COMMON_L_10 WHERE RCID = 3"),
            "1 1");
  // Only the boundary layer has the column.
  EXPECT_EQ(QueryInt(Reader(), "SELECT count(*) FROM geometry_columns WHERE "
                               "f_geometry_column = 'visiblegeometry'"),
            1);
}

// A database written before the columns: its layer table gains SCAMIN and
// COVERED (its rows not covered), keeps its rows and their order, and the
// new chart's rows get both.
TEST_F(ChartCoverageTest, DatabaseFromBeforeGainsTheColumns) {
  {
    portrayal::DBHandler_Spatialite old;
    PrintedBy([&] { old.OpenDatabase(db_.path()); });
    ASSERT_EQ(db::ExecSql(old.db,
                          "CREATE TABLE POINT_COMMON_ICON_10 (PK_UID INTEGER NOT NULL PRIMARY KEY "
                          "AUTOINCREMENT, CHARTID INTEGER, RCID INTEGER, OBJL INTEGER, OBJNAM TEXT, "
                          "NOBJNM TEXT, CATEGORY INTEGER, CATEGORY_S INTEGER, VAL1 DOUBLE, VAL2 DOUBLE);"
                          "SELECT AddGeometryColumn('POINT_COMMON_ICON_10', 'Geometry', 4326, 'POINT', 2);"
                          "SELECT CreateSpatialIndex('POINT_COMMON_ICON_10', 'Geometry');"
                          "INSERT INTO POINT_COMMON_ICON_10 (CHARTID, RCID, OBJL, Geometry) VALUES "
                          "(99, 1, 74, MakePoint(0.03, 0.03, 4326))"),
              SQLITE_OK);
  }
  Convert(Write(Harbour()));
  EXPECT_EQ(QueryRows(Reader(), "SELECT PK_UID, CHARTID, RCID, SCAMIN, COVERED FROM "
                                "POINT_COMMON_ICON_10 ORDER BY PK_UID"),
            (std::vector<std::string>{"1|99|1|<null>|0", "2|1|4|<null>|0"}));
}

// A chart replaced by a newer edition is rewritten row by row, keeping
// the rows that come out the same. Each case converts `steps` into one
// database and `fresh` into another: both must then hold the same rows in
// every column (SCAMIN, COVERED and VisibleGeometry too), the same spatial
// index entries and the same CHART_COVERAGE, charts told by name.
struct ReplaceCase {
  const char* name;
  std::vector<CoverageCell> steps;
  std::vector<CoverageCell> fresh;
  std::set<int> covered;  // the approach chart's covered RCIDs at the end
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

CoverageCell Edition2(CoverageCell c) {
  c.edition = 2;
  return c;
}

// The approach chart's edition 2: landmark 8 moved under the harbour chart
// (its COVERED turns 1), landmark 9's SCAMIN changed, the restricted
// area's south and north edges made data limit and masked (VisibleGeometry
// changes, Geometry does not).
CoverageCell ApproachChanged() {
  CoverageCell c = Edition2(Approach());
  c.landmarks = {{30, 30, 259999}, {40, 40, -1}, {95, 5, 45000}};
  c.limitEdges = true;
  return c;
}

CoverageCell HarbourWithoutCoverage() {
  CoverageCell c = Edition2(Harbour());
  c.coverageCategory = 2;
  return c;
}

// The approach chart recompiled at a scale finer than the harbour chart's:
// nothing of it is covered any more, the harbour chart's rows under it are.
CoverageCell ApproachFinest() {
  CoverageCell c = Edition2(Approach());
  c.scale = 12000;
  return c;
}

const ReplaceCase kReplaceCases[] = {
    {"FinerChartMoved", {Approach(), Harbour(), Harbour(true)}, {Approach(), Harbour(true)}, {8}},
    {"FinerChartLosesItsCoverage", {Approach(), Harbour(), HarbourWithoutCoverage()},
     {Approach(), HarbourWithoutCoverage()}, {}},
    {"CoarserChartChangedUnderFiner", {Harbour(), Approach(), ApproachChanged()},
     {Harbour(), ApproachChanged()}, {5, 7, 8}},
    {"CoarserChartBecomesFinest", {Approach(), Harbour(), ApproachFinest()},
     {ApproachFinest(), Harbour()}, {}},
};

class ReplaceCases : public ChartCoverageTest, public testing::WithParamInterface<ReplaceCase> {
 protected:
  std::string ConvertInto(const std::string& db, const CoverageCell& cell) {
    const std::string path = Write(cell);
    ConvertOptions options;
    options.applyUpdates = true;
    std::vector<ChartResult> results;
    PrintedBy([&] { results = convertCharts(db, {path}, "/usr/share/gdal/", options); });
    return OutcomeWord(results.at(0).outcome);
  }

  // Every layer row by chart name and content (PK_UID left out), each with
  // its PK_UID after a tab; the spatial index entries by their row's chart
  // and RCID; the index checks and the coverage rows.
  static std::vector<std::string> State(sqlite3* db, bool withKeys) {
    std::vector<std::string> out;
    for (const std::string& table : QueryRows(
             db, "SELECT DISTINCT upper(f_table_name) FROM geometry_columns WHERE "
                 "upper(f_table_name) NOT IN ('CHART_COVERAGE', 'CHART_UPDATE_LOG') ORDER BY 1")) {
      std::string columns;
      for (const std::string& column :
           QueryRows(db, "SELECT name FROM pragma_table_info('" + table + "') WHERE name NOT IN "
                         "('PK_UID', 'CHARTID') ORDER BY cid")) {
        const bool geometry = QueryInt(db, "SELECT count(*) FROM geometry_columns WHERE "
                                           "upper(f_table_name) = '" + table +
                                           "' AND f_geometry_column = lower('" + column + "')") > 0;
        columns += " || '|' || " + std::string(geometry ? "coalesce(hex(t." + column + "), 'null')"
                                                        : "coalesce(t." + column + ", 'null')");
      }
      for (const std::string& row :
           QueryRows(db, "SELECT '" + table + "|' || f.CHART_NAME" + columns +
                             (withKeys ? " || char(9) || t.PK_UID" : "") + " FROM " + table +
                             " t JOIN CHART_FILE_NAME f ON f.CHART_UID = t.CHARTID"))
        out.push_back(row);
      for (const std::string& column :
           QueryRows(db, "SELECT f_geometry_column FROM geometry_columns WHERE upper(f_table_name) = '" +
                             table + "' AND spatial_index_enabled = 1")) {
        for (const std::string& row : QueryRows(
                 db, "SELECT 'idx " + table + "." + column + "|' || coalesce(f.CHART_NAME, 'none') || '|' "
                     "|| coalesce(t.RCID, 'none') || '|' || round(i.xmin, 6) || ' ' || round(i.ymin, 6) "
                     "|| ' ' || round(i.xmax, 6) || ' ' || round(i.ymax, 6) FROM idx_" + table + "_" +
                     column + " i LEFT JOIN " + table + " t ON t.PK_UID = i.pkid LEFT JOIN "
                     "CHART_FILE_NAME f ON f.CHART_UID = t.CHARTID"))
          out.push_back(row);
        out.push_back("check " + table + "." + column + " " +
                      QueryText(db, "SELECT CheckSpatialIndex('" + table + "', '" + column + "')"));
      }
    }
    for (const std::string& row : QueryRows(
             db, "SELECT 'coverage|' || f.CHART_NAME || '|' || c.USAGE_BAND || '|' || c.CHART_SCALE "
                 "|| '|' || hex(c.Geometry) FROM CHART_COVERAGE c JOIN CHART_FILE_NAME f ON "
                 "f.CHART_UID = c.CHART_UID"))
      out.push_back(row);
    out.push_back("coverage index " + QueryText(db, "SELECT count(*) FROM idx_CHART_COVERAGE_Geometry"));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(ReplaceCases, ReplacedChartEqualsAFreshConversion) {
  const ReplaceCase& c = GetParam();
  std::vector<std::string> before;  // with PK_UIDs, before the last step
  for (size_t i = 0; i < c.steps.size(); ++i) {
    if (i + 1 == c.steps.size()) before = State(Reader(), true);
    EXPECT_EQ(ConvertInto(db_.path(), c.steps[i]), i + 1 == c.steps.size() ? "replaced" : "converted");
  }
  TempDb fresh;
  for (const CoverageCell& cell : c.fresh) EXPECT_EQ(ConvertInto(fresh.path(), cell), "converted");
  portrayal::DBHandler_Spatialite freshReader;
  PrintedBy([&] { freshReader.OpenDatabase(fresh.path()); });
  EXPECT_EQ(State(Reader(), false), State(freshReader.db, false));
  EXPECT_EQ(Rcids("APPR0001.000", 1), c.covered);

  // A row that came out the same kept its PK_UID; some rows did.
  std::map<std::string, std::string> keyOf;
  for (const std::string& row : before) {
    const size_t tab = row.find('\t');
    if (tab != std::string::npos) keyOf[row.substr(0, tab)] = row.substr(tab + 1);
  }
  size_t kept = 0;
  for (const std::string& row : State(Reader(), true)) {
    const size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    const auto found = keyOf.find(row.substr(0, tab));
    if (found == keyOf.end()) continue;
    EXPECT_EQ(row.substr(tab + 1), found->second) << row.substr(0, tab);
    ++kept;
  }
  EXPECT_GT(kept, 0u);
}

INSTANTIATE_TEST_SUITE_P(Charts, ReplaceCases, testing::ValuesIn(kReplaceCases),
                         [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

}  // namespace
