// A light whose sector limit is not a number, in a synthetic cell converted
// by the driver: that value counts as absent (the light is drawn as an
// unsectored one) with one warning line, and every layer of the chart, and
// the next chart of the same call, is written in full.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "module/driver.h"
#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

using namespace portrayal;
using namespace module;

namespace {

using namespace marlune_test;

// Object class codes (OBJL) of the features in the synthetic cell.
constexpr unsigned kCOALNE = 30, kLIGHTS = 75, kSOUNDG = 129;
// Attribute codes written into the ATTF fields of the two lights.
constexpr unsigned kCOLOUR = 75, kSECTR1 = 136, kSECTR2 = 137;

// A cell with two lights (the second with SECTR1 `sector1`), a coastline of
// one edge and a sounding node with two soundings. Coordinates in 1e-7 deg.
// clang-format off
std::string Cell(const std::string& name, const std::string& sector1) {
  marlune_test::Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  b.S57Record(++id, {{"DSID", Subfields().b11(10).b14(1).b11(1).b11(1).A(name).A("1").A("0")
                                  .Fixed("20200101", 8).Fixed("20200101", 8).Fixed("03.1", 4)
                                  .b11(1).A("").A("").b11(1).b12(550).A("")},
                     {"DSSI", Subfields().b11(2).b11(1).b11(2).b14(0).b14(0).b14(0).b14(0)
                                  .b14(2).b14(2).b14(1).b14(4)}});
  b.S57Record(++id, {{"DSPM", Subfields().b11(20).b14(1).b11(2).b11(17).b11(23).b14(22000)
                                  .b11(1).b11(1).b11(1).b11(1).b14(10000000).b14(10).A("")}});
  // Isolated node 1, in 2-D: the position both lights point at.
  b.S57Record(++id, {Vrid(110, 1), {"SG2D", Subfields().b24(545000000).b24(105000000)}});
  // Isolated node 2, in 3-D: two soundings, each given as x, y and depth.
  b.S57Record(++id, {Vrid(110, 2), {"SG3D", Subfields().b24(546000000).b24(106000000).b24(123)
                                                .b24(546100000).b24(106100000).b24(45)}});
  // Connected nodes 3 and 4 are the two ends of the coastline edge.
  b.S57Record(++id, {Vrid(120, 3), {"SG2D", Subfields().b24(540000000).b24(100000000)}});
  b.S57Record(++id, {Vrid(120, 4), {"SG2D", Subfields().b24(541000000).b24(101000000)}});
  // Edge 5 has no vertices of its own. Its VRPT names node 3 as the begin node and node 4 as the
  // end node.
  b.S57Record(++id, {Vrid(130, 5),
                     {"VRPT", Subfields().Name(120, 3).b11(1).b11(255).b11(1).b11(255)
                                  .Name(120, 4).b11(1).b11(255).b11(2).b11(255)}});
  b.S57Record(++id, {Frid(10, 2, kCOALNE), Foid(10, 1), Fspt({{130, 5}})});
  // Light 11 has a colour and no sector, so it is unaffected by the bad value.
  b.S57Record(++id, {Frid(11, 1, kLIGHTS), Foid(11, 1),
                     {"ATTF", Subfields().b12(kCOLOUR).A("3")}, Fspt({{110, 1}})});
  // Light 12 carries the SECTR1 text under test, with SECTR2 set to 90.
  b.S57Record(++id, {Frid(12, 1, kLIGHTS), Foid(12, 1),
                     {"ATTF", Subfields().b12(kSECTR1).A(sector1).b12(kSECTR2).A("90")},
                     Fspt({{110, 1}})});
  // The sounding feature on node 2 should give one row per sounding.
  b.S57Record(++id, {Frid(13, 1, kSOUNDG), Foid(13, 1), Fspt({{110, 2}})});
  return b.Bytes();
}
// clang-format on

using db_test::QueryRows;

TEST(PointIconSectorError, CostsOnlyThatValue) {
  char dir[] = "/tmp/marlune_sector_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string bad = std::string(dir) + "/BAD00001.000";
  const std::string good = std::string(dir) + "/GOOD0001.000";
  const std::string dbPath = std::string(dir) + "/out.sqlite";
  std::ofstream(bad, std::ios::binary) << Cell("BAD00001.000", "north");
  std::ofstream(good, std::ios::binary) << Cell("GOOD0001.000", "270");

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both cells go in one call with the bad one first, so the good cell shows that conversion goes
  // on after the warning.
  processCharts(dbPath, {bad, good}, MARLUNE_RESOURCES "/");
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("[EXCEPTION]"), std::string::npos) << out;
  // All of stderr must be exactly one warning, naming the cell, the RCID and the rejected value.
  EXPECT_EQ(err, "[WARNING] BAD00001.000: RCID 12: SECTR1 \"north\" is not a number, taken as "
                 "absent\n");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::string byChart =
      " t JOIN CHART_FILE_NAME c ON c.CHART_UID = t.CHARTID GROUP BY c.CHART_NAME "
      "ORDER BY c.CHART_NAME";
  // Each chart still writes its one coastline row.
  EXPECT_EQ(QueryRows(db, "SELECT c.CHART_NAME, count(*) FROM LINE_COMMON_ML_10" + byChart),
            (std::vector<std::string>{"BAD00001.000|1", "GOOD0001.000|1"}));
  // In the bad chart light 12 falls back to category 1 with no VAL1. In the good chart it gets
  // category 204 with its SECTR1 of 270 in VAL1, and light 11 is category 2 in both charts.
  EXPECT_EQ(QueryRows(db,
                      "SELECT c.CHART_NAME, group_concat(t.RCID || ':' || t.CATEGORY || ':' || "
                      "ifnull(t.VAL1, 'NULL')) FROM POINT_COMMON_ICON_10" +
                          byChart),
            (std::vector<std::string>{"BAD00001.000|11:2:NULL,12:1:NULL",
                                      "GOOD0001.000|11:2:NULL,12:204:270.0"}));
  // Both soundings of node 2 are written in each chart, so the bad value costs no sounding rows.
  EXPECT_EQ(
      QueryRows(db, "SELECT c.CHART_NAME, group_concat(t.RCID) FROM POINT_SOUNDG_10" + byChart),
      (std::vector<std::string>{"BAD00001.000|130000,130001", "GOOD0001.000|130000,130001"}));
  sqlite3_close(db);

  for (const std::string& f : {bad, good, dbPath}) std::remove(f.c_str());
  ::rmdir(dir);
}

}  // namespace
