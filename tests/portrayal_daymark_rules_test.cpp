// Icon categories of the daymark and topmark blocks.
#include <gtest/gtest.h>

#include "portrayal/dbhandler_spatialite.h"
#include "portrayal/point_rules.h"
#include "portrayal_point_rules_fixture.h"

using s57::PointFeature;
using namespace portrayal;

namespace {

using point_rules_test::RuleChart;

// Object class codes, passed as the first argument of RuleChart::Add; the light float is the
// floating aid of ExpectTopmarks' "off" chart, where it stands just beside the topmark's position.
constexpr int kLITFLT = 76;
// The lateral buoy: the only floating aid of the "on" chart, and the single feature of the chart
// that ExpectDaymarks binds.
constexpr int kBOYLAT = 17;

// One daymark expectation: the attribute text that RuleChart::Feature turns into a feature, and
// the category DaymarkTopmarkCategory must return for it.
struct DaymarkCase {
  const char* attributes;  // "ACRONYM=value ..."
  // Exact category; 1 when no rule row matches, as the empty attribute text shows.
  int expected;
};

// One case per rule row: the row's own tested values (every literal of a
// cell that lists several), nothing else set, expecting the row's result.
const DaymarkCase kDaymarkEveryRow[] = {
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,1,2,1", 66},
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,1,3,1", 65},
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,1,6,1", 67},
    {"TOPSHP=21 COLPAT=5,2 COLOUR=3,1,3,6", 84},
    {"TOPSHP=12 COLPAT=4 COLOUR=3,1,1,3", 64},
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,2,1", 63},
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,3,1", 62},
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,4,1", 56},
    {"TOPSHP=12 COLPAT=6 COLOUR=1,1,3,1", 65},
    {"TOPSHP=19 COLPAT=6,1 COLOUR=4,3,4", 46},
    {"TOPSHP=19 COLPAT=6,1 COLOUR=4,4,3", 46},
    {"TOPSHP=21 COLPAT=5,2 COLOUR=3,1,3", 78},
    {"TOPSHP=24 COLPAT=2 COLOUR=11,2,11", 23},
    {"TOPSHP=24 COLPAT=6,1 COLOUR=3,3,4", 16},
    {"TOPSHP=24 COLPAT=6,1 COLOUR=3,3,6", 15},
    {"TOPSHP=33 COLPAT=6,5 COLOUR=1,1,3", 9},
    {"TOPSHP=19 COLPAT=2 COLOUR=1,11,1", 38},
    {"TOPSHP=19 COLPAT=6,4 COLOUR=11,1", 42},
    {"TOPSHP=12 COLPAT=6 COLOUR=1,3,1", 55},
    {"TOPSHP=19 COLPAT=1 COLOUR=11,11", 44},
    {"TOPSHP=19 COLPAT=6 COLOUR=3,4,3", 33},
    {"TOPSHP=19 COLPAT=6 COLOUR=4,3,4", 37},
    {"TOPSHP=19 COLPAT=6 COLOUR=4,4,6", 34},
    {"TOPSHP=20 COLPAT=2 COLOUR=3,1,3", 77},
    {"TOPSHP=21 COLPAT=2 COLOUR=1,2,1", 93},
    {"TOPSHP=21 COLPAT=2 COLOUR=1,3,1", 82},
    {"TOPSHP=21 COLPAT=2 COLOUR=2,1,2", 89},
    {"TOPSHP=21 COLPAT=2 COLOUR=3,1,3", 78},
    {"TOPSHP=21 COLPAT=2 COLOUR=3,2,3", 88},
    {"TOPSHP=21 COLPAT=2 COLOUR=3,4,3", 91},
    {"TOPSHP=21 COLPAT=2 COLOUR=4,3,4", 95},
    {"TOPSHP=21 COLPAT=2 COLOUR=6,2,6", 85},
    {"TOPSHP=24 COLPAT=6 COLOUR=3,3,6", 21},
    {"TOPSHP=33 COLPAT=6 COLOUR=1,1,3", 9},
    {"TOPSHP=33 COLPAT=6 COLOUR=1,3,1", 103},
    {"TOPSHP=12 COLPAT=2 COLOUR=1,11", 54},
    {"TOPSHP=12 COLPAT=2 COLOUR=11,1", 53},
    {"TOPSHP=12 COLPAT=6 COLOUR=1,11", 61},
    {"TOPSHP=12 COLPAT=6 COLOUR=11,1", 58},
    {"TOPSHP=19 COLPAT=6 COLOUR=1,11", 31},
    {"TOPSHP=19 COLPAT=6 COLOUR=11,1", 35},
    {"TOPSHP=20 COLPAT=1 COLOUR=11,1", 73},
    {"TOPSHP=20 COLPAT=2 COLOUR=11,2", 70},
    {"TOPSHP=20 COLPAT=6 COLOUR=11,1", 68},
    {"TOPSHP=22 COLPAT=2 COLOUR=1,11", 12},
    {"TOPSHP=23 COLPAT=2 COLOUR=1,11", 10},
    {"TOPSHP=24 COLPAT=2 COLOUR=11,2", 20},
    {"TOPSHP=25 COLPAT=2 COLOUR=11,2", 14},
    {"TOPSHP=6 COLPAT=2 COLOUR=1,2,1", 104},
    {"TOPSHP=12 COLPAT=1 COLOUR=3,1", 52},
    {"TOPSHP=12 COLPAT=2 COLOUR=1,3", 57},
    {"TOPSHP=12 COLPAT=4 COLOUR=3,1", 64},
    {"TOPSHP=12 COLPAT=6 COLOUR=1,3", 59},
    {"TOPSHP=12 COLPAT=6 COLOUR=6,6", 60},
    {"TOPSHP=19 COLPAT=1 COLOUR=3,1", 45},
    {"TOPSHP=19 COLPAT=2 COLOUR=3,1", 36},
    {"TOPSHP=19 COLPAT=6 COLOUR=1,2", 43},
    {"TOPSHP=19 COLPAT=6 COLOUR=1,3", 4},
    {"TOPSHP=19 COLPAT=6 COLOUR=2,2", 41},
    {"TOPSHP=19 COLPAT=6 COLOUR=4,4", 49},
    {"TOPSHP=19 COLPAT=6 COLOUR=6,6", 47},
    {"TOPSHP=20 COLPAT=1 COLOUR=3,1", 74},
    {"TOPSHP=20 COLPAT=2 COLOUR=1,3", 75},
    {"TOPSHP=20 COLPAT=2 COLOUR=3,1", 76},
    {"TOPSHP=20 COLPAT=6 COLOUR=3,1", 69},
    {"TOPSHP=21 COLPAT=1 COLOUR=1,3", 97},
    {"TOPSHP=21 COLPAT=1 COLOUR=3,1", 98},
    {"TOPSHP=21 COLPAT=2 COLOUR=1,2", 87},
    {"TOPSHP=21 COLPAT=2 COLOUR=1,3", 80},
    {"TOPSHP=21 COLPAT=2 COLOUR=1,4", 81},
    {"TOPSHP=21 COLPAT=2 COLOUR=3,1", 79},
    {"TOPSHP=21 COLPAT=2 COLOUR=3,2", 86},
    {"TOPSHP=21 COLPAT=2 COLOUR=3,4", 90},
    {"TOPSHP=21 COLPAT=2 COLOUR=4,2", 96},
    {"TOPSHP=21 COLPAT=6 COLOUR=3,1", 92},
    {"TOPSHP=22 COLPAT=2 COLOUR=3,2", 13},
    {"TOPSHP=23 COLPAT=2 COLOUR=3,2", 11},
    {"TOPSHP=24 COLPAT=6 COLOUR=3,1", 22},
    {"TOPSHP=24 COLPAT=6 COLOUR=3,3", 26},
    {"TOPSHP=24 COLPAT=6 COLOUR=3,6", 25},
    {"TOPSHP=24 COLPAT=6 COLOUR=4,4", 105},
    {"TOPSHP=24 COLPAT=6 COLOUR=6,6", 24},
    {"TOPSHP=12 COLPAT=6 COLOUR=11", 51},
    {"TOPSHP=3 COLPAT=6 COLOUR=4,4", 100},
    {"TOPSHP=12 COLPAT=6 COLOUR=1,4", 5},
    {"TOPSHP=20 COLPAT=4 COLOUR=1,2", 72},
    {"TOPSHP=19 COLOUR=4,1,2", 32},
    {"TOPSHP=10 COLOUR=3,4", 8},
    {"TOPSHP=19 COLOUR=3,3", 48},
    {"TOPSHP=19 COLOUR=4,4", 49},
    {"TOPSHP=24 COLOUR=3,3", 26},
    {"TOPSHP=12 COLOUR=11", 51},
    {"TOPSHP=19 COLOUR=11", 40},
    {"TOPSHP=24 COLOUR=11", 18},
    {"TOPSHP=26 COLOUR=11", 99},
    {"TOPSHP=12 COLOUR=1", 50},
    {"TOPSHP=19 COLOUR=1", 27},
    {"TOPSHP=19 COLOUR=2", 29},
    {"TOPSHP=19 COLOUR=3", 28},
    {"TOPSHP=19 COLOUR=4", 30},
    {"TOPSHP=19 COLOUR=6", 39},
    {"TOPSHP=20 COLOUR=1", 72},
    {"TOPSHP=20 COLOUR=2", 71},
    {"TOPSHP=21 COLOUR=1", 83},
    {"TOPSHP=21 COLOUR=3", 94},
    {"TOPSHP=24 COLOUR=3", 19},
    {"TOPSHP=24 COLOUR=4", 3},
    {"TOPSHP=24 COLOUR=6", 17},
    {"TOPSHP=25 COLOUR=3", 2},
    {"TOPSHP=1 COLOUR=3", 8},
    {"TOPSHP=3 COLOUR=3", 101},
    {"TOPSHP=7 COLOUR=6", 7},
    {"TOPSHP=8 COLOUR=6", 6},
    {"TOPSHP=2 COLOUR=3", 2},
    {"TOPSHP=1 COLOUR=4", 3},
    {"TOPSHP=7 COLOUR=2", 102},
    {"TOPSHP=10", 8},
    {"TOPSHP=11", 8},
    {"TOPSHP=12", 8},
    {"TOPSHP=13", 8},
    {"TOPSHP=14", 8},
    {"TOPSHP=15", 109},
    {"TOPSHP=16", 110},
    {"TOPSHP=17", 111},
    {"TOPSHP=18", 112},
    {"TOPSHP=19", 113},
    {"TOPSHP=20", 114},
    {"TOPSHP=21", 115},
    {"TOPSHP=22", 116},
    {"TOPSHP=23", 117},
    {"TOPSHP=24", 118},
    {"TOPSHP=25", 119},
    {"TOPSHP=26", 120},
    {"TOPSHP=27", 121},
    {"TOPSHP=28", 122},
    {"TOPSHP=29", 123},
    {"TOPSHP=30", 124},
    {"TOPSHP=31", 125},
    {"TOPSHP=32", 126},
    {"TOPSHP=33", 8},
    {"TOPSHP=1", 8},
    {"TOPSHP=2", 8},
    {"TOPSHP=3", 8},
    {"TOPSHP=4", 8},
    {"TOPSHP=5", 8},
    {"TOPSHP=6", 106},
    {"TOPSHP=7", 107},
    {"TOPSHP=8", 108},
    {"TOPSHP=9", 8},
    {"", 1},
};

// Runs every case through the DAYMAR block on one shared handler. Because the handler outlives all
// the cases, any lookup that built the aid lists would still show in the flag at the end.
void ExpectDaymarks(const DaymarkCase* begin, const DaymarkCase* end) {
  RuleChart rc;
  // A buoy is present, so building the aid lists would find something to index if a daymark lookup
  // ever triggered it.
  rc.Add(kBOYLAT, "", 0, 0);
  DBHandler_Spatialite handler;
  handler.chart = &rc.chart;
  for (const DaymarkCase* c = begin; c != end; ++c) {
    // The result is an optional compared with an int, so an empty result fails here too; DAYMAR
    // must always have a block.
    EXPECT_EQ(DaymarkTopmarkCategory(handler, rc.Feature(c->attributes), "DAYMAR"), c->expected)
        << c->attributes;
  }
  // Checked once after all the cases, so no single case, including the ones that fall through, may
  // set the flag.
  EXPECT_FALSE(handler.aidListsBuilt) << "a daymark never needs the aid lists";
}

// Where two rows could both take a case, the table expects the same value from either; "TOPSHP=19
// COLPAT=6 COLOUR=4,4" and "TOPSHP=19 COLOUR=4,4" both give 49. The order of the cases therefore
// does not hide a row that was reached through another one.
TEST(DaymarkRules, EveryRowIsReachedInFirstMatchOrder) {
  ExpectDaymarks(std::begin(kDaymarkEveryRow), std::end(kDaymarkEveryRow));
}

// Cases one step away from a row. A COLOUR list that no row names falls to the shape-only row
// (TOPSHP=12 gives 8). A missing COLPAT skips the pattern rows. A list-valued or out-of-range
// TOPSHP matches no shape row and gives 1, the result for no attributes at all.
const DaymarkCase kDaymarkNearMisses[] = {
    {"TOPSHP=12 COLPAT=6,4 COLOUR=1,1,2", 8},    // no such colour row: shape 12
    {"TOPSHP=19 COLPAT=6 COLOUR=4,4", 49},       // specific and general row agree
    {"TOPSHP=19 COLPAT=1 COLOUR=4,4", 49},       // the general row alone
    {"TOPSHP=19 COLPAT=2 COLOUR=4,3,4", 113},    // pattern 2 has no such row
    {"TOPSHP=12 COLPAT=6 COLOUR=11", 51},
    {"TOPSHP=12 COLOUR=11,1", 8},                // needs COLPAT
    {"TOPSHP=9 COLOUR=3", 8},
    {"TOPSHP=15,1", 1},                          // whole text: no shape row
    {"TOPSHP=34", 1},
    {"COLPAT=6,4 COLOUR=1,1,2,1", 1},
};

// The daymark block compares whole values with its literals, so only exact matches reach a colour
// row.
TEST(DaymarkRules, ValuesOutsideTheLiteralsFallThrough) {
  ExpectDaymarks(std::begin(kDaymarkNearMisses), std::end(kDaymarkNearMisses));
}

// Expected topmark categories for the two charts that ExpectTopmarks builds. Rows that do not
// defer to the shape table give the same value in both fields.
struct TopmarkCase {
  const char* attributes;
  int onFloatingAid;  // a buoy, light float or light vessel at the same position
  // No floating aid stands exactly at the topmark's position: the shape table's second column, so
  // TOPSHP=1 gives 21 here where it gives 8 on a buoy.
  int elsewhere;
};

// Each row once, as above; rows that defer to the shape table expect its
// two values for the leading integer of TOPSHP.
const TopmarkCase kTopmarkEveryRow[] = {
    {"TOPSHP=12 COLPAT=6 COLOUR=1,11", 42, 42},
    {"TOPSHP=24 COLPAT=3 COLOUR=1,3", 67, 67},
    {"TOPSHP=3 COLPAT=1 COLOUR=3,4", 14, 27},
    {"TOPSHP=3 COLPAT=1 COLOUR=3,6", 14, 27},
    {"TOPSHP=6 COLPAT=2 COLOUR=3,1", 61, 61},
    {"TOPSHP=7 COLPAT=3 COLOUR=1,3", 55, 55},
    {"TOPSHP=6 COLPAT=1 COLOUR=3,1,3", 5, 5},
    {"TOPSHP=5 COLPAT=1 COLOUR=3,1,3", 5, 5},
    {"TOPSHP=26 COLPAT=1 COLOUR=3,4", 6, 6},
    {"TOPSHP=12 COLOUR=1,11", 43, 43},
    {"TOPSHP=6 COLOUR=11,2", 65, 65},
    {"TOPSHP=6 COLOUR=2,11", 66, 66},
    {"TOPSHP=23 COLOUR=11", 44, 44},
    {"TOPSHP=6 COLOUR=1,2", 64, 64},
    {"TOPSHP=6 COLOUR=2,1", 63, 63},
    {"TOPSHP=10 COLOUR=2", 13, 26},
    {"TOPSHP=11 COLOUR=2", 12, 25},
    {"TOPSHP=12 COLOUR=1", 49, 49},
    {"TOPSHP=12 COLOUR=2", 50, 50},
    {"TOPSHP=12 COLOUR=3", 52, 52},
    {"TOPSHP=12 COLOUR=6", 51, 51},
    {"TOPSHP=13 COLOUR=2", 10, 23},
    {"TOPSHP=14 COLOUR=2", 11, 24},
    {"TOPSHP=17 COLOUR=1", 57, 57},
    {"TOPSHP=17 COLOUR=6", 56, 56},
    {"TOPSHP=19 COLOUR=2", 47, 47},
    {"TOPSHP=22 COLOUR=2", 59, 59},
    {"TOPSHP=24 COLOUR=6", 45, 45},
    {"TOPSHP=1 COLOUR=3", 8, 21},
    {"TOPSHP=1 COLOUR=4", 4, 4},
    {"TOPSHP=2 COLOUR=3", 9, 22},
    {"TOPSHP=3 COLOUR=3", 14, 27},
    {"TOPSHP=3 COLOUR=6", 14, 27},
    {"TOPSHP=4 COLOUR=2", 15, 28},
    {"TOPSHP=5 COLOUR=3", 3, 3},
    {"TOPSHP=5 COLOUR=4", 16, 29},
    {"TOPSHP=6 COLOUR=2", 62, 62},
    {"TOPSHP=6 COLOUR=3", 60, 60},
    {"TOPSHP=7 COLOUR=2", 54, 54},
    {"TOPSHP=7 COLOUR=6", 53, 53},
    {"TOPSHP=8 COLOUR=6", 58, 58},
    {"TOPSHP=5 COLOUR=6", 51, 51},
    {"TOPSHP=10", 13, 26},
    {"TOPSHP=11", 12, 25},
    {"TOPSHP=12", 17, 17},
    {"TOPSHP=13", 10, 23},
    {"TOPSHP=14", 11, 24},
    {"TOPSHP=17", 71, 71},
    {"TOPSHP=19", 72, 72},
    {"TOPSHP=20", 73, 73},
    {"TOPSHP=21", 74, 74},
    {"TOPSHP=22", 75, 75},
    {"TOPSHP=23", 76, 76},
    {"TOPSHP=24", 77, 77},
    {"TOPSHP=25", 78, 78},
    {"TOPSHP=26", 79, 79},
    {"TOPSHP=27", 80, 80},
    {"TOPSHP=28", 81, 81},
    {"TOPSHP=29", 82, 82},
    {"TOPSHP=30", 83, 83},
    {"TOPSHP=31", 84, 84},
    {"TOPSHP=32", 85, 85},
    {"TOPSHP=33", 2, 1},
    {"TOPSHP=98", 86, 86},
    {"TOPSHP=99", 86, 86},
    {"COLOUR=3", 39, 39},
    {"COLOUR=4", 40, 40},
    {"TOPSHP=1", 8, 21},
    {"TOPSHP=2", 9, 22},
    {"TOPSHP=3", 14, 27},
    {"TOPSHP=4", 15, 28},
    {"TOPSHP=5", 16, 29},
    {"TOPSHP=6", 68, 68},
    {"TOPSHP=7", 69, 69},
    {"TOPSHP=8", 70, 70},
    {"TOPSHP=9", 18, 31},
    {"TOPSHP=16", 38, 38},
    {"TOPSHP=15", 41, 41},
    {"", 2, 1},
};

// Every row of the shape table: a list-valued TOPSHP matches no literal of
// the first table and reaches the shape table through its leading integer.
const TopmarkCase kTopmarkShapeTable[] = {
    {"TOPSHP=1,1", 8, 21},
    {"TOPSHP=2,2", 9, 22},
    {"TOPSHP=3,3", 14, 27},
    {"TOPSHP=4,4", 15, 28},
    {"TOPSHP=5,5", 16, 29},
    {"TOPSHP=6,6", 17, 30},
    {"TOPSHP=7,7", 32, 33},
    {"TOPSHP=8,8", 19, 34},
    {"TOPSHP=9,9", 18, 31},
    {"TOPSHP=10,10", 13, 26},
    {"TOPSHP=11,11", 12, 25},
    {"TOPSHP=12,12", 17, 17},
    {"TOPSHP=13,13", 10, 23},
    {"TOPSHP=14,14", 11, 24},
    {"TOPSHP=15,15", 2, 36},
    {"TOPSHP=16,16", 2, 35},
    {"TOPSHP=17,17", 2, 1},
    {"TOPSHP=18,18", 14, 27},
    {"TOPSHP=19,19", 16, 29},
    {"TOPSHP=20,20", 17, 30},
    {"TOPSHP=21,21", 16, 29},
    {"TOPSHP=22,22", 17, 30},
    {"TOPSHP=23,23", 17, 30},
    {"TOPSHP=24,24", 8, 21},
    {"TOPSHP=25,25", 9, 22},
    {"TOPSHP=26,26", 14, 27},
    {"TOPSHP=27,27", 19, 34},
    {"TOPSHP=28,28", 20, 37},
    {"TOPSHP=29,29", 8, 21},
    {"TOPSHP=30,30", 19, 34},
    {"TOPSHP=31,31", 17, 17},
    {"TOPSHP=32,32", 14, 27},
    {"TOPSHP=33,33", 2, 1},
    {"TOPSHP=0", 2, 1},
    {"TOPSHP=34", 2, 1},
    {"TOPSHP=-3", 2, 1},
    {"TOPSHP=x7", 2, 1},
    {"TOPSHP=7x", 32, 33},
    {"", 2, 1},
};

// Rows that compete for one input. "TOPSHP=3 COLOUR=4" takes the COLOUR-only row (40) ahead of the
// shape rows, while COLOUR=6 has no such row and reaches the shape table (14 or 27). A COLOUR or
// COLPAT without TOPSHP gives 2 or 1, like the empty text.
const TopmarkCase kTopmarkEdges[] = {
    {"TOPSHP=3 COLOUR=4", 40, 40},               // the colour-only row before the shape rows
    {"TOPSHP=3 COLOUR=6", 14, 27},
    {"TOPSHP=3 COLPAT=1 COLOUR=3,6", 14, 27},
    {"TOPSHP=3 COLPAT=2 COLOUR=3,4", 14, 27},    // pattern row missed, shape row next
    {"TOPSHP=12 COLOUR=1", 49, 49},
    {"TOPSHP=12 COLPAT=6 COLOUR=1,11", 42, 42},
    {"TOPSHP=20", 73, 73},
    {"TOPSHP=18", 14, 27},                       // no row of its own: otherwise
    {"TOPSHP=6 COLPAT=1 COLOUR=3,1", 68, 68},
    {"COLOUR=3,4", 2, 1},
    {"COLPAT=1", 2, 1},
};

// Classifies each case twice: on a chart whose only floating aid stands at
// the topmark's position, and on one whose aids (a light float elsewhere, a
// beacon at the same position) put no floating aid there.
void ExpectTopmarks(const TopmarkCase* begin, const TopmarkCase* end) {
  // Each topmark is placed here on both charts, so only the chart's aids choose the column.
  constexpr double kX = -70.25, kY = 41.5;
  RuleChart on;
  // The only floating aid, at exactly the topmark's position.
  on.Add(kBOYLAT, "BOYSHP=2", kX, kY);
  RuleChart off;
  // This point is 1e-7 off in y. Under the exact equality test it does not count as the topmark's
  // position, although almost any tolerance would accept it.
  off.Add(kLITFLT, "", kX, kY + 1e-7);
  // A fixed aid at the exact position must still give the second column, because only floating
  // aids are compared.
  off.Add(5, "BCNSHP=1", kX, kY);  // BCNCAR: fixed
  for (const TopmarkCase* c = begin; c != end; ++c) {
    for (RuleChart* rc : {&on, &off}) {
      // A fresh handler for each classification, so the lists built for one chart never carry over
      // to the other chart or the next case.
      DBHandler_Spatialite handler;
      handler.chart = &rc->chart;
      // Feature supplies only the attributes; the position is then overwritten with the shared
      // point.
      PointFeature topmark = rc->Feature(c->attributes);
      topmark.x = kX;
      topmark.y = kY;
      // Picks the column from the chart in use: "on" holds the buoy at the point, "off" holds only
      // the shifted light float and the beacon.
      const int expected = rc == &on ? c->onFloatingAid : c->elsewhere;
      EXPECT_EQ(DaymarkTopmarkCategory(handler, topmark, "TOPMAR"), expected)
          << c->attributes << (rc == &on ? " on a buoy" : " elsewhere");
    }
  }
}

// Every row of the first table, on and off a floating aid.
TEST(TopmarkRules, EveryRowIsReachedInFirstMatchOrder) {
  ExpectTopmarks(std::begin(kTopmarkEveryRow), std::end(kTopmarkEveryRow));
}

// The shape table is keyed by TOPSHP's leading integer: "TOPSHP=7x" reads as 7 (32 or 33). "x7",
// "-3", 0 and 34 find no row and give 2 on a floating aid and 1 elsewhere.
TEST(TopmarkRules, ShapeTableByLeadingIntegerOfTopmarkShape) {
  ExpectTopmarks(std::begin(kTopmarkShapeTable), std::end(kTopmarkShapeTable));
}

// Boundaries between rows, and inputs that fall through to the shape table or to no row.
TEST(TopmarkRules, EdgeCases) {
  ExpectTopmarks(std::begin(kTopmarkEdges), std::end(kTopmarkEdges));
}

// Each feature carries an INFORM text that names a shape, yet the COLOUR-only rows still decide.
// The results are 39 and 40, the same as in the every-row table, where these values hold in both
// columns.
TEST(TopmarkRules, InformNeverOverridesTheColourRows) {
  RuleChart rc;
  DBHandler_Spatialite handler;
  handler.chart = &rc.chart;
  PointFeature triangle = rc.Feature("COLOUR=3");
  // Set adds INFORM after Feature has built the feature, so the COLOUR value from Feature stays.
  rc.Set(triangle, "INFORM", "triangle, point up|TR");
  PointFeature square = rc.Feature("COLOUR=4");
  rc.Set(square, "INFORM", "square|SG");
  EXPECT_EQ(DaymarkTopmarkCategory(handler, triangle, "TOPMAR"), 39);
  EXPECT_EQ(DaymarkTopmarkCategory(handler, square, "TOPMAR"), 40);
}

// Only the exact acronyms DAYMAR and TOPMAR have a block. A shorter or longer name, lower case,
// another class or the empty string returns an empty optional before any attribute or aid is
// looked at.
TEST(DaymarkTopmarkRules, OtherClassesHaveNoBlockAndBuildNothing) {
  RuleChart rc;
  rc.Add(kBOYLAT, "", 0, 0);
  DBHandler_Spatialite handler;
  handler.chart = &rc.chart;
  const PointFeature feature = rc.Feature("TOPSHP=1 COLOUR=3");
  for (const char* acronym : {"BOYLAT", "LIGHTS", "TOPMA", "TOPMARK", "daymar", ""}) {
    EXPECT_FALSE(DaymarkTopmarkCategory(handler, feature, acronym).has_value()) << acronym;
  }
  // Because of that early return, the buoy on this chart never gets indexed.
  EXPECT_FALSE(handler.aidListsBuilt);
  EXPECT_TRUE(handler.floatingAids.empty());
}

// A default handler with no chart bound, and a default feature. Both blocks still answer with the
// results for an empty attribute text, and TOPMAR takes the column for no floating aid.
TEST(DaymarkTopmarkRules, WithoutBoundChartEveryAttributeIsAbsent) {
  DBHandler_Spatialite handler;
  const PointFeature feature;
  EXPECT_EQ(DaymarkTopmarkCategory(handler, feature, "DAYMAR"), 1);
  EXPECT_EQ(DaymarkTopmarkCategory(handler, feature, "TOPMAR"), 1);
  // No chart means no aids, so the attempted build leaves the floating list empty.
  EXPECT_TRUE(handler.floatingAids.empty());
}

}  // namespace
