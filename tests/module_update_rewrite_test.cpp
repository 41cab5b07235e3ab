// A chart read ahead and replaced by its next update: only the features the
// update touches, and those whose rows read them, get their rows made and
// written again; the rest stay as they are. Either way the database must
// equal a fresh conversion of the same files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "module/driver.h"
#include "s57_test_util.h"
#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

using namespace marlune_test;
using db_test::PrintedBy;
using db_test::QueryRows;
using db_test::TempDb;
using module::ChartResult;
using s57_test::ResourceFolder;

namespace {

constexpr unsigned kBoylat = 17, kCoalne = 30, kLndmrk = 74, kTopmar = 144;
constexpr unsigned kColour = 75, kTopshp = 171;

// A lateral buoy (feature 1) and a topmark (2) on two nodes at one place:
// the topmark takes the icon of one on a floating aid. Another buoy (3) and
// a landmark (4) stand elsewhere; a coastline (5) runs along an edge.
std::string Base() {
  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  for (auto& header : CellHeader("CELL0001.000", "1", "0", "20200102", 1)) b.S57Record(++id, header);
  b.S57Record(++id, {Vrid(110, 1), Sg2d({{100, 200}})});
  b.S57Record(++id, {Vrid(110, 2), Sg2d({{100, 200}})});
  b.S57Record(++id, {Vrid(110, 3), Sg2d({{300, 400}})});
  b.S57Record(++id, {Vrid(110, 4), Sg2d({{500, 600}})});
  b.S57Record(++id, {Vrid(120, 5), Sg2d({{50, 40}})});
  b.S57Record(++id, {Vrid(120, 9), Sg2d({{90, 80}})});
  b.S57Record(++id, {Vrid(130, 20), Vrpt({{5, 1}, {9, 2}}), Sg2d({{60, 50}, {70, 60}})});
  b.S57Record(++id, {Frid(1, 1, kBoylat), Foid(1000), Fspt({{110, 1}})});
  b.S57Record(++id, {Frid(2, 1, kTopmar), Foid(1001), Attf({{kTopshp, "1"}, {kColour, "3"}}),
                     Fspt({{110, 2}})});
  b.S57Record(++id, {Frid(3, 1, kBoylat), Foid(1002), Fspt({{110, 3}})});
  b.S57Record(++id, {Frid(4, 1, kLndmrk), Foid(1003), Fspt({{110, 4}})});
  b.S57Record(++id, {Frid(5, 2, kCoalne), Foid(1004), Fspt({{130, 20}})});
  return b.Bytes();
}

// Update n: 1 deletes the first buoy (the topmark, untouched, stands on no
// aid any more); 2 moves the landmark's node. Edition "0" withdraws the cell.
std::string Update(int n, const std::string& edition = "1") {
  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  const std::string number = std::to_string(n);
  for (auto& header : CellHeader("CELL0001.00" + number, edition, number, "2020020" + number, 2))
    b.S57Record(++id, header);
  if (n == 1) b.S57Record(++id, {Frid(1, 1, kBoylat, 2, 2), Foid(1000)});
  if (n == 2) b.S57Record(++id, {Vrid(110, 4, 3, 2), Control("SGCC", 3, 1, 1), Sg2d({{510, 610}})});
  return b.Bytes();
}

// Three sectored lights on one node (1: white 100-200, 2: red 200-260 with
// no range, 3: green 260-100) and a light without sectors (4) elsewhere.
constexpr unsigned kLights = 75;
constexpr unsigned kLitchr = 107, kSiggrp = 141, kSigper = 142, kValnmr = 178, kSectr1 = 136,
                   kSectr2 = 137;

std::string LightsBase() {
  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  for (auto& header : CellHeader("CELL0001.000", "1", "0", "20200102", 1))
    b.S57Record(++id, header);
  b.S57Record(++id, {Vrid(110, 1), Sg2d({{389000000, -764000000}})});
  b.S57Record(++id, {Vrid(110, 2), Sg2d({{389100000, -764100000}})});
  const auto sector = [&](uint32_t rcid, const char* colour, const char* from, const char* to,
                          bool range) {
    std::vector<std::pair<unsigned, std::string>> attributes = {
        {kColour, colour}, {kLitchr, "2"}, {kSigper, "5"}, {kSectr1, from}, {kSectr2, to}};
    if (range) attributes.push_back({kValnmr, "10"});
    b.S57Record(++id,
                {Frid(rcid, 1, kLights), Foid(2000 + rcid), Attf(attributes), Fspt({{110, 1}})});
  };
  sector(1, "1", "100", "200", true);
  sector(2, "3", "200", "260", false);
  sector(3, "4", "260", "100", true);
  b.S57Record(++id, {Frid(4, 1, kLights), Foid(2004),
                     Attf({{kColour, "3"}, {kLitchr, "2"}, {kSiggrp, "(2)"}, {kSigper, "6"}}),
                     Fspt({{110, 2}})});
  return b.Bytes();
}

// Update 1 widens light 2 to 280, over light 3's sector; 2 deletes light 3.
std::string LightsUpdate(int n) {
  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  const std::string number = std::to_string(n);
  for (auto& header : CellHeader("CELL0001.00" + number, "1", number, "2020020" + number, 2))
    b.S57Record(++id, header);
  if (n == 1) b.S57Record(++id, {Frid(2, 1, kLights, 3, 2), Foid(2002), Attf({{kSectr2, "280"}})});
  if (n == 2) b.S57Record(++id, {Frid(3, 1, kLights, 2, 2), Foid(2003)});
  return b.Bytes();
}

class UpdateRewriteTest : public testing::Test {
 protected:
  UpdateRewriteTest() {
    char pattern[] = "/tmp/marlune_rewrite_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made ? made : "";
  }
  ~UpdateRewriteTest() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // A folder holding the base and updates 1..`last`; returns the base's path.
  std::string Cell(const std::string& folder, int last, std::string (*base)() = Base,
                   std::string (*update)(int) = [](int n) { return Update(n); }) {
    const std::string path = dir_ + "/" + folder;
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    Write(path + "/CELL0001.000", base());
    for (int n = 1; n <= last; ++n) Write(path + "/CELL0001.00" + std::to_string(n), update(n));
    return path + "/CELL0001.000";
  }

  // A second chart, converted first in each run: the charts after it are
  // read ahead.
  std::string Other() {
    const std::string path = dir_ + "/OTHR0001.000";
    Write(path, Base());
    return path;
  }

  static std::vector<ChartResult> Convert(const std::string& db, const std::vector<std::string>& files,
                                          std::string* printed = nullptr) {
    module::ConvertOptions options;
    options.applyUpdates = true;
    options.overlap = true;
    std::vector<ChartResult> results;
    std::string text;
    for (const std::string& line : PrintedBy([&] {
           results = module::convertCharts(db, files, ResourceFolder(), options);
         }))
      text += line + "\n";
    if (printed) *printed = text;
    return results;
  }

  // Every layer row of chart CELL0001.000, PK_UID and CHARTID left out,
  // with its spatial index entry; and whether the indexes check out.
  static std::vector<std::string> ChartState(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_enable_load_extension(db, 1);
    EXPECT_EQ(sqlite3_load_extension(db, "mod_spatialite", nullptr, nullptr), SQLITE_OK);
    std::vector<std::string> out;
    for (const std::string& table :
         QueryRows(db, "SELECT DISTINCT upper(f_table_name) FROM geometry_columns WHERE "
                       "upper(f_table_name) NOT IN ('CHART_COVERAGE', 'CHART_UPDATE_LOG') ORDER BY 1")) {
      std::string columns = "'" + table + "'";
      for (const std::string& column :
           QueryRows(db, "SELECT name FROM pragma_table_info('" + table +
                             "') WHERE name NOT IN ('PK_UID', 'CHARTID') ORDER BY cid"))
        columns += " || '|' || coalesce(quote(t." + column + "), 'null')";
      for (const std::string& row :
           QueryRows(db, "SELECT " + columns + " || '|' || coalesce(i.xmin, 'no index entry') FROM " +
                             table + " t JOIN CHART_FILE_NAME f ON f.CHART_UID = t.CHARTID LEFT JOIN "
                             "idx_" + table + "_Geometry i ON i.pkid = t.PK_UID WHERE "
                             "f.CHART_NAME = 'CELL0001.000' ORDER BY 1"))
        out.push_back(row);
      for (const std::string& check :
           QueryRows(db, "SELECT CheckSpatialIndex('" + table + "', 'Geometry')"))
        out.push_back(table + " index check " + check);
    }
    sqlite3_close(db);
    return out;
  }

  static long long Rows(const ChartResult& r) {
    long long n = 0;
    for (const auto& table : r.rows) n += table.second;
    return n;
  }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string dir_;
};

TEST_F(UpdateRewriteTest, EachUpdateInTurnEqualsAFreshConversion) {
  TempDb db;
  const std::string other = Other();
  ASSERT_EQ(module::OutcomeWord(Convert(db.path(), {other, Cell("u0", 0)}).at(1).outcome),
            std::string("converted"));
  for (int last = 1; last <= 2; ++last) {
    SCOPED_TRACE("update " + std::to_string(last));
    const std::string cell = Cell("u" + std::to_string(last), last);
    std::string printed;
    const std::vector<ChartResult> results = Convert(db.path(), {other, cell}, &printed);
    EXPECT_STREQ(module::OutcomeWord(results.at(1).outcome), "replaced");
    EXPECT_NE(printed.find("Writing again the rows of the"), std::string::npos) << printed;
    TempDb fresh;
    const std::vector<ChartResult> freshResults = Convert(fresh.path(), {cell});
    EXPECT_EQ(ChartState(db.path()), ChartState(fresh.path()));
    EXPECT_EQ(Rows(results.at(1)), Rows(freshResults.at(0)));
  }
  // The case above is the one it is meant to be: the topmark's icon moved
  // with the buoy's deletion.
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &check), SQLITE_OK);
  EXPECT_EQ(QueryRows(check, "SELECT RCID FROM POINT_COMMON_ICON_10 t JOIN CHART_FILE_NAME f ON "
                             "f.CHART_UID = t.CHARTID WHERE f.CHART_NAME = 'CELL0001.000' ORDER BY 1"),
            (std::vector<std::string>{"2", "3", "4"}));
  sqlite3_close(check);
}

TEST_F(UpdateRewriteTest, AChartTheRunRemovedBeforeItsTurnIsWrittenWhole) {
  // Read ahead while the database holds its base, the chart finds itself
  // removed at its turn (withdrawn by the element before it): all its rows
  // are written, not only those of the features its update touched.
  TempDb db;
  const std::string other = Other();
  Convert(db.path(), {other, Cell("base", 0)});
  const std::string withdrawn = Cell("withdrawn", 0);
  Write(withdrawn.substr(0, withdrawn.size() - 4) + ".001", Update(1, "0"));
  const std::string two = Cell("two", 2);
  const std::vector<ChartResult> results = Convert(db.path(), {other, withdrawn, two});
  EXPECT_STREQ(module::OutcomeWord(results.at(1).outcome), "cancelled");
  EXPECT_STREQ(module::OutcomeWord(results.at(2).outcome), "converted");
  TempDb fresh;
  const std::vector<ChartResult> freshResults = Convert(fresh.path(), {two});
  EXPECT_EQ(ChartState(db.path()), ChartState(fresh.path()));
  EXPECT_EQ(Rows(results.at(2)), Rows(freshResults.at(0)));
}

// A light an update changes or deletes gets its sector and characteristic
// rows again or loses them, and the lights at its position whose arcs it
// now overlaps (or no longer does) change with it.
TEST_F(UpdateRewriteTest, LightsChangedByAnUpdateGetTheirRowsAgain) {
  TempDb db;
  const std::string other = Other();
  const std::string base = Cell("l0", 0, LightsBase, LightsUpdate);
  ASSERT_STREQ(module::OutcomeWord(Convert(db.path(), {other, base}).at(1).outcome), "converted");
  const auto sectors = [&] {
    sqlite3* check = nullptr;
    EXPECT_EQ(sqlite3_open(db.path().c_str(), &check), SQLITE_OK);
    const std::vector<std::string> rows = QueryRows(
        check, "SELECT t.RCID || ' ' || BEARING_START || ' ' || BEARING_END || ' ' || "
               "LEG_LENGTH || ' ' || LARGE_RADIUS || ' ' || COLOUR_TOKEN FROM LIGHT_SECTOR_10 t "
               "JOIN CHART_FILE_NAME f ON f.CHART_UID = t.CHARTID WHERE "
               "f.CHART_NAME = 'CELL0001.000' ORDER BY t.RCID");
    std::vector<std::string> lights = QueryRows(
        check, "SELECT t.RCID || ' ' || CHARACTERISTIC FROM LIGHT_CHARACTER_10 t JOIN "
               "CHART_FILE_NAME f ON f.CHART_UID = t.CHARTID WHERE f.CHART_NAME = 'CELL0001.000' "
               "ORDER BY t.RCID");
    sqlite3_close(check);
    std::vector<std::string> out = rows;
    out.insert(out.end(), lights.begin(), lights.end());
    return out;
  };
  EXPECT_EQ(sectors(), (std::vector<std::string>{
                           "1 280.0 20.0 10.0 0 LITYW", "2 20.0 80.0 9.0 0 LITRD",
                           "3 80.0 280.0 10.0 0 LITGN", "1 Fl.W.5s10M", "2 Fl.R.5s",
                           "3 Fl.G.5s10M", "4 Fl(2)R.6s"}));
  const std::vector<std::vector<std::string>> expected = {
      {"1 280.0 20.0 10.0 0 LITYW", "2 20.0 100.0 9.0 1 LITRD", "3 80.0 280.0 10.0 1 LITGN",
       "1 Fl.W.5s10M", "2 Fl.R.5s", "3 Fl.G.5s10M", "4 Fl(2)R.6s"},
      {"1 280.0 20.0 10.0 0 LITYW", "2 20.0 100.0 9.0 0 LITRD", "1 Fl.W.5s10M", "2 Fl.R.5s",
       "4 Fl(2)R.6s"},
  };
  for (int last = 1; last <= 2; ++last) {
    SCOPED_TRACE("update " + std::to_string(last));
    const std::string cell = Cell("l" + std::to_string(last), last, LightsBase, LightsUpdate);
    std::string printed;
    const std::vector<ChartResult> results = Convert(db.path(), {other, cell}, &printed);
    EXPECT_STREQ(module::OutcomeWord(results.at(1).outcome), "replaced");
    EXPECT_NE(printed.find("Writing again the rows of the"), std::string::npos) << printed;
    EXPECT_EQ(sectors(), expected[last - 1]);
    TempDb fresh;
    Convert(fresh.path(), {cell});
    EXPECT_EQ(ChartState(db.path()), ChartState(fresh.path()));
  }
}

}  // namespace
