// The dedicated depth, land, dredged-area and obstruction tables, the tile
// arithmetic and the tiled tables, on hand-built charts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "portrayal/area_tables.h"
#include "geometry/tiles.h"
#include "db_test_util.h"

using s57::AreaFeature;
using s57::AttributeEntry;
using namespace geometry;
using namespace portrayal;

namespace {

using namespace db_test;
using Rows = std::vector<std::string>;

// Area builds a unit square from x = rcid to rcid + 1 and places the feature on it, so its
// centroid x is rcid + 0.5 (1.5 for RCID 1). InTransaction is true while SQLite's autocommit is
// off, that is, while a transaction is still open.
class AreaTablesTest : public HandlerFixture {
 protected:
  // Feature RCIDs are also the RCIDs of their square edges, unit squares
  // along the equator.
  AreaFeature& Area(int objl, int rcid, const std::vector<AttributeEntry>& attributes = {},
                    const std::vector<AttributeEntry>& national = {}) {
    AddSquareEdge(&chart, rcid, rcid, 0, rcid + 1, 1);
    return AddArea(&chart, MakeArea(objl, rcid, {{rcid, 1}}, attributes, national));
  }
  bool InTransaction() { return sqlite3_get_autocommit(handler.db) == 0; }
};

// Absent depths become -10, " 3.2 m" reads as 3.2, and an empty DRVAL2 counts as absent. A RUIN of
// 2, a missing edge 99, and a second RCID 2 each add no row and print nothing. OBJL 46 goes to the
// DRGARE table.
TEST_F(AreaTablesTest, DepthAreasCarryTheirRangeAndPolygon) {
  Area(42, 1);
  Area(42, 2, {{kDRVAL1, "5.5"}, {kDRVAL2, "10"}});
  Area(42, 3, {{kDRVAL1, " 3.2 m"}, {kDRVAL2, ""}});
  Area(42, 4, {{kDRVAL1, "1"}}).RUIN = 2;                      // deleted
  AddArea(&chart, MakeArea(42, 5, {{99, 1}}, {{kDRVAL1, "x"}}));  // no ring: no row, no error
  AddArea(&chart, MakeArea(42, 2, {{1, 1}}));                  // same RCID again
  Area(46, 6, {{kDRVAL1, "2"}, {kDRVAL2, "4.25"}});

  const auto lines = PrintedBy([&] { handler.ProcessAreaCustomize(); });
  EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(QueryRows(handler.db, "SELECT CHARTID, RCID, OBJL, DRVAL1, DRVAL2, ST_Area(Geometry), "
                                  "ST_X(ST_Centroid(Geometry)) FROM AREA_DEPARE_10 ORDER BY PK_UID"),
            (Rows{"1|1|42|-10.0|-10.0|1.0|1.5", "1|2|42|5.5|10.0|1.0|2.5",
                  "1|3|42|3.2|-10.0|1.0|3.5"}));
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID, OBJL, DRVAL1, DRVAL2 FROM AREA_DRGARE_10"),
            Rows{"6|46|2.0|4.25"});

  // The same chart again adds nothing.
  PrintedBy([&] { handler.ProcessAreaCustomize(); });
  EXPECT_EQ(QueryInt(handler.db, "SELECT count(*) FROM AREA_DEPARE_10"), 3);
}

// A depth that does not parse, or that overflows a double like 1e999, is stored as -10 with one
// warning per value, in RCID order. An absent depth raises no warning.
TEST_F(AreaTablesTest, DepthThatIsNoNumberCountsAsAbsent) {
  Area(46, 1, {{kDRVAL1, "1"}});
  Area(46, 2, {{kDRVAL1, "2"}, {kDRVAL2, "abc"}});
  Area(46, 3, {{kDRVAL1, "1e999"}, {kDRVAL2, "4"}});
  Area(46, 4, {{kDRVAL1, "UNKNOWN"}});
  handler.ProcessAreaDRGARE();
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID, DRVAL1, DRVAL2 FROM AREA_DRGARE_10 ORDER BY RCID"),
            (Rows{"1|1.0|-10.0", "2|2.0|-10.0", "3|-10.0|4.0", "4|-10.0|-10.0"}));
  const std::string prefix = "[WARNING] " + chart.fileName + ": RCID ";
  EXPECT_EQ(chart.Report().warnings,
            (Rows{prefix + "2: DRVAL2 \"abc\" is not a number, taken as absent",
                  prefix + "3: DRVAL1 \"1e999\" is not a number, taken as absent",
                  prefix + "4: DRVAL1 \"UNKNOWN\" is not a number, taken as absent"}));
}

// NOBJNM arrives as UCS-2 and is stored as text. Absent names are stored as empty strings, not
// NULL, as quote() shows. The fill types 1 (CATOBS 6) and 4 (WATLEV 4) follow ObstructionFillType.
TEST_F(AreaTablesTest, LandAndObstructionAreasCarryNamesAndFill) {
  Area(71, 1, {{kOBJNAM, "Ilha Grande"}}, {{kNOBJNM, Ucs2(u"Ilha Gr\u00e2nde \u6771")}});
  Area(71, 2);
  Area(86, 3, {{kOBJNAM, "Wreck field"}, {kCATOBS, "6"}, {kWATLEV, "4"}});
  Area(86, 4, {{kWATLEV, "4"}});

  PrintedBy([&] { handler.ProcessAreaCustomize(); });
  EXPECT_EQ(QueryRows(handler.db,
                      "SELECT RCID, OBJL, OBJNAM, quote(NOBJNM) FROM AREA_LNDARE_10 ORDER BY RCID"),
            (Rows{"1|71|Ilha Grande|'Ilha Gr\u00e2nde \u6771'", "2|71||''"}));
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID, OBJL, OBJNAM, quote(NOBJNM), FILLTYPE, "
                                  "ST_GeometryType(Geometry) FROM AREA_OBSTRN_10 ORDER BY RCID"),
            (Rows{"3|86|Wreck field|''|1|POLYGON", "4|86||''|4|POLYGON"}));
}

// CATOBS codes and WATLEV 7 match whole texts only, so "6,7" hits no CATOBS code and "7,1" is not
// WATLEV 7. The remaining WATLEV rules read the leading integer: 1 or 2 give 3 and 4 gives 4.
// Anything else, including "7,1" and "x", falls to 2.
TEST(ObstructionFillTest, FirstRuleThatAppliesWins) {
  struct Case {
    const char* catobs;
    const char* watlev;
    const char* valsou;
    int fill;
  } cases[] = {
      {"7", "4", "12.5", 0}, {"10", "4", "", 0}, {"6", "4", "", 1}, {"6", "", "", 1},
      {"7", "4", "", 0},     {"8", "4", "", 0},  {"9", "", "", 0},  {"", "7", "", 0},
      {"", "", "", 2},       {"", "1", "", 3},   {"", "2", "", 3},  {"", "4", "", 4},
      {"", "3", "", 2},      {"", "5", "", 2},   {"1", "x", "", 2},
      // Lists match no whole-text test; only WATLEV's leading digits count.
      {"6,7", "4", "", 4},   {"", "2,4", "", 3}, {"", "7,1", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.catobs) + "/" + c.watlev + "/" + c.valsou);
    EXPECT_EQ(ObstructionFillType(c.catobs, c.watlev, c.valsou), c.fill);
  }
}

// Level 10 has 1024 tiles per axis, with x = floor((lon + 180) / 360 * 1024). So lon 10.5 gives
// 541.9, which is tile 541, and lat 0 lands on row 512. Out-of-range results are clamped to
// 0..1024, and NaN goes to 0.
TEST(TileGridTest, TileNumbersAndRectangles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double lon, lat;
    int x, y;
  } cases[] = {
      {0, 0, 512, 512},        {10.5, 54.3, 541, 696},  {-180, -86, 0, 0},
      {180, 85.2, 1024, 1024},  // one past the last tile both ways
      // Damaged coordinates stay on the grid instead of asking for
      // billions of tiles.
      {-200, -90, 0, 0},       {1e300, 1e300, 1024, 1024}, {nan, nan, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lon) + "," + std::to_string(c.lat));
    const TileIndex t = LonLatToTile(c.lon, c.lat, 10);
    EXPECT_EQ(t.x, c.x);
    EXPECT_EQ(t.y, c.y);
    EXPECT_EQ(t.level, 10);
  }
  // Level 0 has a single tile, so x is 0.
  EXPECT_EQ(LonLatToTile(10.5, 54.3, 0).x, 0);

  // The inverse gives tile 541 a west edge of 541 * 360 / 1024 - 180 = 10.1953125 and an east edge
  // of 542 * 360 / 1024 - 180 = 10.546875.
  const TileRect r = TileRectangle(541, 696, 10);
  EXPECT_NEAR(r.west, 10.1953125, 1e-9);
  EXPECT_NEAR(r.east, 10.546875, 1e-9);
  EXPECT_NEAR(r.south, 54.1623044, 1e-7);
  EXPECT_NEAR(r.north, 54.3676296, 1e-7);

  // The inverse's single-precision half turn: row 511 ends south of where
  // the forward projection starts row 512.
  EXPECT_NEAR(TileRectangle(0, 511, 10).north, -0.00021955, 1e-8);
  // The forward boundary between rows 511 and 512 lies between these two latitudes, just north of
  // row 511's inverse edge.
  EXPECT_EQ(LonLatToTile(0, -0.00021, 10).y, 511);
  EXPECT_EQ(LonLatToTile(0, -0.00019, 10).y, 512);
}

// Areas near tile (541, 696) at level 10: lon 10.1953..10.5469,
// lat 54.1623..54.3676; the row below, 695, starts at 53.9560.
class TiledTablesTest : public AreaTablesTest {
 protected:
  void SetUp() override {
    AreaTablesTest::SetUp();
    // Inside tile (541, 696).
    AddEdge(&chart, 10, {{10.3, 54.2}, {10.4, 54.2}, {10.4, 54.3}, {10.3, 54.3}, {10.3, 54.2}});
    // Across the border to tile x 542.
    AddEdge(&chart, 11, {{10.5, 54.2}, {10.6, 54.2}, {10.6, 54.3}, {10.5, 54.3}, {10.5, 54.2}});
    // A U opening north whose bar lies in row 695: the tile of row 696 cuts
    // its two arms apart.
    AddEdge(&chart, 12, {{10.25, 54.10}, {10.45, 54.10}, {10.45, 54.30}, {10.40, 54.30},
                         {10.40, 54.15}, {10.30, 54.15}, {10.30, 54.30}, {10.25, 54.30},
                         {10.25, 54.10}});
  }

  // Clips an OBJL 42 area of RCID 1 that has a single edge to the level-10 tiles.
  std::vector<TilePiece> Clip(int edge) {
    return ClipAreaToTiles(chart.edges, MakeArea(42, 1, {{edge, 1}}), 10);
  }
  // Shoelace area of the exterior ring only. Coords holds x,y pairs, and the sum runs over
  // consecutive points, so the closing edge counts only when the ring ends on its first point.
  static double PieceArea(const TilePiece& piece) {
    double area = 0;
    gaiaRingPtr ring = piece.geometry->FirstPolygon->Exterior;
    for (int i = 0; i + 1 < ring->Points; ++i)
      area += ring->Coords[2 * i] * ring->Coords[2 * i + 3] - ring->Coords[2 * i + 2] * ring->Coords[2 * i + 1];
    return std::fabs(area) / 2;
  }
};

// The 0.1 by 0.1 square gives 0.01. The square crossing lon 10.546875 splits between x 541 and
// 542, and the west piece is 0.046875 wide. The U's bar lies in row 695, and its two 0.05-wide
// arms run from the tile's south edge, 54.1623044, up to 54.30.
TEST_F(TiledTablesTest, AreasAreCutIntoTheTilesTheyOverlap) {
  auto inside = Clip(10);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].level, 10);
  EXPECT_EQ(inside[0].x, 541);
  EXPECT_EQ(inside[0].y, 696);
  EXPECT_EQ(inside[0].geometry->Srid, 4326);
  EXPECT_NEAR(PieceArea(inside[0]), 0.01, 1e-12);

  auto across = Clip(11);
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[0].x, 541);
  EXPECT_EQ(across[1].x, 542);
  EXPECT_NEAR(PieceArea(across[0]), (10.546875 - 10.5) * 0.1, 1e-9);
  EXPECT_NEAR(PieceArea(across[0]) + PieceArea(across[1]), 0.01, 1e-12);

  auto u = Clip(12);
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].y, 695);
  EXPECT_EQ(u[1].y, 696);
  EXPECT_EQ(u[2].y, 696);
  EXPECT_NEAR(PieceArea(u[1]) + PieceArea(u[2]), 2 * 0.05 * (54.30 - 54.1623044), 1e-7);

  // A missing edge and level 31 both yield no pieces.
  EXPECT_TRUE(ClipAreaToTiles(chart.edges, MakeArea(42, 1, {{99, 1}}), 10).empty());
  EXPECT_TRUE(ClipAreaToTiles(chart.edges, MakeArea(42, 1, {{10, 1}}), 31).empty());
}

// Before CreateTiledTables, the insert fails and prints one line. Afterwards, a RUIN of 2 writes
// nothing and a second LNDARE pass adds nothing. The DEPARE area crossing the tile border gets one
// row per tile, with -10 for its absent DRVAL2.
TEST_F(TiledTablesTest, TiledWritersWriteOneRowPerFeatureAndTile) {
  // Without their tables the writers report once and write nothing.
  AddArea(&chart, MakeArea(42, 1, {{11, 1}}, {{kDRVAL1, "3"}}));
  auto lines = PrintedBy([&] { handler.ProcessAreaDEPARETiled(); });
  EXPECT_EQ(lines, Rows{"INSERT SQL error: no such table: AREA_DEPARE_TILED_10"});

  PrintedBy([&] { handler.CreateTiledTables(); });
  EXPECT_EQ(QueryRows(handler.db, "SELECT name FROM pragma_table_info('AREA_LNDARE_TILED_10')"),
            (Rows{"PK_UID", "CHARTID", "RCID", "OBJL", "OBJNAM", "NOBJNM", "TILE_LEVEL", "TILE_X",
                  "TILE_Y", "SCAMIN", "COVERED", "Geometry"}));
  for (const char* t : {"AREA_DEPARE_TILED_10", "AREA_LNDARE_TILED_10"}) {
    SCOPED_TRACE(t);
    // Both the idx_<table>_Geometry entry and the <table>_CHECK entry must be listed in
    // sqlite_master.
    EXPECT_EQ(QueryInt(handler.db, std::string("SELECT count(*) FROM sqlite_master WHERE name IN "
                                               "('idx_") + t + "_Geometry', '" + t + "_CHECK')"),
              2);
  }

  AddArea(&chart, MakeArea(71, 2, {{12, 1}}, {{kOBJNAM, "U"}}));
  AddArea(&chart, MakeArea(71, 3, {{10, 1}})).RUIN = 2;
  lines = PrintedBy([&] {
    handler.ProcessAreaDEPARETiled();
    handler.ProcessAreaLNDARETiled();
    handler.ProcessAreaLNDARETiled();  // again: nothing new
  });
  EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
  EXPECT_EQ(QueryRows(handler.db, "SELECT CHARTID, RCID, OBJL, DRVAL1, DRVAL2, TILE_LEVEL, TILE_X, "
                                  "TILE_Y, ST_SRID(Geometry) FROM AREA_DEPARE_TILED_10"),
            (Rows{"1|1|42|3.0|-10.0|10|541|696|4326", "1|1|42|3.0|-10.0|10|542|696|4326"}));
  // The U's two arms share RCID and tile: the duplicate check keeps the first.
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID, OBJNAM, quote(NOBJNM), TILE_X, TILE_Y, "
                                  "ST_GeometryType(Geometry) FROM AREA_LNDARE_TILED_10"),
            (Rows{"2|U|''|541|695|POLYGON", "2|U|''|541|696|POLYGON"}));
  EXPECT_FALSE(InTransaction());
}

}  // namespace
