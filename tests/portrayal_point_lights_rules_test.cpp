// Icon categories of lights, hazards and the other point classes.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "portrayal/point_rules.h"
#include "portrayal/point_rules_lights.h"
#include "portrayal_point_test_chart.h"

using s57::PointFeature;
using namespace portrayal;

namespace {

// One expected LightHazardOtherCategory result: the class acronym, the attribute string that
// TestChart::Make turns into a feature, and the category number.
struct Case {
  const char* objectClass;
  const char* attributes;  // "ACRONYM=value ..."
  // -1 is a real result here, not a miss. DAMCON gives it when no row of its block holds, whereas
  // a class the family does not handle yields no value at all.
  int expected;
};

// Taking the array by reference lets N be deduced, so one helper serves every table below. Each
// case builds its feature from its own attribute string on one shared TestChart.
template <size_t N>
void ExpectCategories(const Case (&cases)[N]) {
  layer_test::TestChart tc;
  for (const Case& c : cases) {
    const PointFeature feature = tc.Make<PointFeature>(c.attributes);
    const std::optional<int> category = LightHazardOtherCategory(tc.chart, feature, c.objectClass);
    // ASSERT rather than EXPECT: an empty optional means the family does not handle the class, and
    // dereferencing it on the next line would be undefined, so the helper stops here.
    ASSERT_TRUE(category.has_value()) << c.objectClass;
    EXPECT_EQ(*category, c.expected) << c.objectClass << " " << c.attributes;
  }
}

// One case per row of the tabulated blocks with only the row's own values
// set (each literal of a cell that lists several); the specific rows come
// before the general ones that would also hold, so this pins their order.
const Case kEveryTableRow[] = {
    // LITFLT
    {"LITFLT", "COLOUR=3,1", 2},
    {"LITFLT", "COLOUR=4", 3},
    {"LITFLT", "", 1},
    // LITVES
    {"LITVES", "COLOUR=3", 2},
    {"LITVES", "COLOUR=4", 3},
    {"LITVES", "", 1},
    // LNDMRK
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=1,2,1", 30},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=1,3,1", 40},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=2,1,2", 46},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=2,1,7", 47},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=2,3,2", 41},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=1,2", 42},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=1,4", 27},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=2,1", 43},
    {"LNDMRK", "CATLMK=17 COLPAT=3 FUNCTN=33 COLOUR=2,1", 48},
    {"LNDMRK", "CATLMK=17 COLPAT=4 FUNCTN=33 COLOUR=3,1", 51},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=3,1,3,1", 44},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=1,6,1", 39},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=1,7,1", 38},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=1,2", 45},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=1,3", 31},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=2,1", 43},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=3,1", 32},
    {"LNDMRK", "CATLMK=17 COLPAT=2 COLOUR=1,2", 49},
    {"LNDMRK", "CATLMK=17 COLPAT=2 COLOUR=1,3", 29},
    {"LNDMRK", "CATLMK=17 COLPAT=2 COLOUR=2,1", 28},
    {"LNDMRK", "CATLMK=17 COLPAT=3 COLOUR=1,2", 50},
    {"LNDMRK", "CATLMK=15 FUNCTN=20 CONVIS=1", 2},
    {"LNDMRK", "CATLMK=15 FUNCTN=21 CONVIS=1", 2},
    {"LNDMRK", "CATLMK=17 FUNCTN=17 COLOUR=7", 37},
    {"LNDMRK", "CATLMK=17 FUNCTN=20 CONVIS=1", 2},
    {"LNDMRK", "CATLMK=17 FUNCTN=21 CONVIS=1", 2},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=1", 25},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=3", 34},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=4", 35},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=6", 36},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=7", 37},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=8", 33},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 CONVIS=1", 24},
    {"LNDMRK", "CATLMK=20 FUNCTN=20 CONVIS=1", 2},
    {"LNDMRK", "CATLMK=20 FUNCTN=21 CONVIS=1", 2},
    {"LNDMRK", "CATLMK=20 FUNCTN=26 CONVIS=1", 3},
    {"LNDMRK", "CATLMK=20 FUNCTN=27 CONVIS=1", 3},
    {"LNDMRK", "CATLMK=17 FUNCTN=31,33", 26},
    {"LNDMRK", "CATLMK=17 FUNCTN=20", 2},
    {"LNDMRK", "CATLMK=17 FUNCTN=31", 26},
    {"LNDMRK", "CATLMK=17 FUNCTN=33", 23},
    {"LNDMRK", "CATLMK=20 FUNCTN=20", 1},
    {"LNDMRK", "CATLMK=10 CONVIS=1", 16},
    {"LNDMRK", "CATLMK=12 CONVIS=1", 16},
    {"LNDMRK", "CATLMK=13 CONVIS=1", 16},
    {"LNDMRK", "CATLMK=15 CONVIS=1", 9},
    {"LNDMRK", "CATLMK=16 CONVIS=1", 22},
    {"LNDMRK", "CATLMK=17 COLOUR=1", 25},
    {"LNDMRK", "CATLMK=17 CONVIS=1", 24},
    {"LNDMRK", "CATLMK=18 CONVIS=1", 55},
    {"LNDMRK", "CATLMK=19 CONVIS=1", 53},
    {"LNDMRK", "CATLMK=20 CONVIS=1", 20},
    {"LNDMRK", "CATLMK=1 CONVIS=1", 5},
    {"LNDMRK", "CATLMK=3 CONVIS=1", 7},
    {"LNDMRK", "CATLMK=4 CONVIS=1", 11},
    {"LNDMRK", "CATLMK=5 CONVIS=1", 14},
    {"LNDMRK", "CATLMK=6 CONVIS=1", 13},
    {"LNDMRK", "CATLMK=7 CONVIS=1", 18},
    {"LNDMRK", "CATLMK=8 CONVIS=1", 20},
    {"LNDMRK", "CATLMK=9 CONVIS=1", 16},
    {"LNDMRK", "CATLMK=10", 15},
    {"LNDMRK", "CATLMK=12", 15},
    {"LNDMRK", "CATLMK=13", 15},
    {"LNDMRK", "CATLMK=15", 8},
    {"LNDMRK", "CATLMK=16", 21},
    {"LNDMRK", "CATLMK=17", 23},
    {"LNDMRK", "CATLMK=18", 54},
    {"LNDMRK", "CATLMK=19", 52},
    {"LNDMRK", "CATLMK=20", 19},
    {"LNDMRK", "CATLMK=1", 4},
    {"LNDMRK", "CATLMK=3", 6},
    {"LNDMRK", "CATLMK=4", 10},
    {"LNDMRK", "CATLMK=5", 14},
    {"LNDMRK", "CATLMK=6", 12},
    {"LNDMRK", "CATLMK=7", 17},
    {"LNDMRK", "CATLMK=8", 20},
    {"LNDMRK", "CATLMK=9", 15},
    {"LNDMRK", "CONVIS=1", 20},
    {"LNDMRK", "", 19},
    // BUISGL
    {"BUISGL", "FUNCTN=20 CONVIS=1", 4},
    {"BUISGL", "FUNCTN=21 CONVIS=1", 4},
    {"BUISGL", "FUNCTN=22 CONVIS=1", 5},
    {"BUISGL", "FUNCTN=23 CONVIS=1", 5},
    {"BUISGL", "FUNCTN=24 CONVIS=1", 5},
    {"BUISGL", "FUNCTN=25 CONVIS=1", 5},
    {"BUISGL", "FUNCTN=26 CONVIS=1", 6},
    {"BUISGL", "FUNCTN=27 CONVIS=1", 6},
    {"BUISGL", "FUNCTN=33", 9},
    {"BUISGL", "FUNCTN=35 CONVIS=1", 11},
    {"BUISGL", "FUNCTN=20", 1},
    {"BUISGL", "FUNCTN=21", 1},
    {"BUISGL", "FUNCTN=22", 2},
    {"BUISGL", "FUNCTN=23", 2},
    {"BUISGL", "FUNCTN=24", 2},
    {"BUISGL", "FUNCTN=25", 2},
    {"BUISGL", "FUNCTN=26", 3},
    {"BUISGL", "FUNCTN=27", 3},
    {"BUISGL", "FUNCTN=35", 10},
    {"BUISGL", "CONVIS=1", 8},
    {"BUISGL", "", 0},
    // CHKPNT
    {"CHKPNT", "CATCHP=1", 2},
    {"CHKPNT", "CATCHP=2", 1},
    {"CHKPNT", "", 3},
    // DISMAR
    {"DISMAR", "CATDIS=3 HUNITS=3", 2},
    {"DISMAR", "CATDIS=3 HUNITS=4", 1},
    {"DISMAR", "CATDIS=5", 2},
    {"DISMAR", "CATDIS=6", 1},
    {"DISMAR", "", 0},
    // FSHFAC
    {"FSHFAC", "CATFIF=1", 2},
    {"FSHFAC", "CATFIF=2", 1},
    {"FSHFAC", "CATFIF=3", 1},
    {"FSHFAC", "CATFIF=4", 1},
    {"FSHFAC", "", 3},
    // HRBFAC
    {"HRBFAC", "CATHAF=1", 3},
    {"HRBFAC", "CATHAF=4", 2},
    {"HRBFAC", "CATHAF=5", 4},
    {"HRBFAC", "", 1},
    // MORFAC
    {"MORFAC", "CATMOR=7 BOYSHP=3", 1},
    {"MORFAC", "CATMOR=7 BOYSHP=6", 2},
    {"MORFAC", "CATMOR=1", 4},
    {"MORFAC", "CATMOR=2", 5},
    {"MORFAC", "CATMOR=3", 6},
    {"MORFAC", "CATMOR=5", 6},
    {"MORFAC", "CATMOR=7", 3},
    {"MORFAC", "", 4},
    // PRDARE
    {"PRDARE", "CATPRA=5 CONVIS=1", 1},
    {"PRDARE", "CATPRA=8 CONVIS=1", 2},
    {"PRDARE", "CATPRA=9 CONVIS=1", 3},
    {"PRDARE", "", 0},
    // RDOCAL
    {"RDOCAL", "TRAFIC=1 ORIENT=x", 2},
    {"RDOCAL", "TRAFIC=2 ORIENT=x", 2},
    {"RDOCAL", "TRAFIC=3 ORIENT=x", 2},
    {"RDOCAL", "TRAFIC=4 ORIENT=x", 3},
    {"RDOCAL", "", 1},
    // SILTNK
    {"SILTNK", "CATSIL=1 CONVIS=1", 2},
    {"SILTNK", "CATSIL=2 CONVIS=1", 4},
    {"SILTNK", "CATSIL=3 CONVIS=1", 7},
    {"SILTNK", "CATSIL=4 CONVIS=1", 8},
    {"SILTNK", "CATSIL=1", 1},
    {"SILTNK", "CATSIL=2", 3},
    {"SILTNK", "CATSIL=3", 5},
    {"SILTNK", "CATSIL=4", 6},
    {"SILTNK", "CONVIS=1", 4},
    {"SILTNK", "", 3},
    // VEGATN
    {"VEGATN", "CATVEG=13", 1},
    {"VEGATN", "CATVEG=14", 1},
    {"VEGATN", "CATVEG=15", 1},
    {"VEGATN", "CATVEG=16", 1},
    {"VEGATN", "CATVEG=17", 1},
    {"VEGATN", "CATVEG=18", 1},
    {"VEGATN", "CATVEG=19", 1},
    {"VEGATN", "CATVEG=20", 1},
    {"VEGATN", "CATVEG=21", 2},
    {"VEGATN", "CATVEG=22", 1},
    {"VEGATN", "CATVEG=3", 1},
    {"VEGATN", "CATVEG=4", 1},
    {"VEGATN", "CATVEG=5", 1},
    {"VEGATN", "CATVEG=6", 1},
    {"VEGATN", "CATVEG=7", 2},
    {"VEGATN", "", 0},
    // TS_FEB
    {"TS_FEB", "CAT_TS=1 ORIENT=x", 4},
    {"TS_FEB", "CAT_TS=2 ORIENT=x", 3},
    {"TS_FEB", "CAT_TS=3 ORIENT=x", 2},
    {"TS_FEB", "", 1},
};

// Pins first-match order with cases where a specific row and a general one both hold. CATLMK=17
// FUNCTN=33 gives 23, adding COLOUR=1 gives 25, and adding COLPAT=1 with COLOUR=1,2,1 gives 30.
// Colour lists match whole and in order, so COLOUR=1,2 under the same keys gives 42. When no row
// holds, LNDMRK falls to 19 and SILTNK and CHKPNT to 3, while BUISGL, DISMAR, PRDARE and VEGATN
// give 0.
TEST(LightHazardOtherRules, EveryTableRowInFirstMatchOrder) { ExpectCategories(kEveryTableRow); }

// Blocks given as one or two rules, and the overlaps, list values and
// absent attributes that the row cases above do not reach.
const Case kSmallBlocksAndOverlaps[] = {
    {"CURENT", "ORIENT=90", 1},
    {"CURENT", "CURVEL=2", 0},
    {"DAMCON", "CATDAM=3", 3},
    {"DAMCON", "CATDAM=1", -1},
    {"DAMCON", "", -1},
    {"NEWOBJ", "SYMINS=NEWOBJ01", 1},
    {"NEWOBJ", "", 2},
    {"RADSTA", "CATRAS=2", 2},
    {"RADSTA", "CATRAS=1,2", 1},
    {"RCTLPT", "ORIENT=10", 1},
    {"RCTLPT", "", 2},
    {"SLCONS", "CATSLC=4", 4},
    {"SLCONS", "CATSLC=6", 1},
    {"SLCONS", "CATSLC=4,6", 1},
    {"LITFLT", "COLOUR=1,3", 1},  // only the listed order "3,1" matches
    {"LITVES", "COLOUR=3,4", 1},
    {"LNDMRK", "CATLMK=17 COLPAT=1 FUNCTN=33 COLOUR=1,2,1 CONVIS=1", 30},
    {"LNDMRK", "CATLMK=17", 23},
    {"LNDMRK", "CONVIS=1", 20},
    {"LNDMRK", "", 19},
    {"LNDMRK", "CATLMK=17,20", 19},
    {"LNDMRK", "CATLMK=17 FUNCTN=33 COLOUR=9", 23},
    {"LNDMRK", "CATLMK=17 COLPAT=1 COLOUR=1,2 FUNCTN=33", 42},
    {"LNDMRK", "CATLMK=2 CONVIS=1", 20},
    {"LNDMRK", "CATLMK=2", 19},
    {"BUISGL", "FUNCTN=33 CONVIS=1 OBJNAM=Church", 9},
    {"BUISGL", "FUNCTN=20,33", 0},
    {"MORFAC", "CATMOR=7 BOYSHP=4", 3},
    {"PRDARE", "CATPRA=9", 0},
    {"PRDARE", "CONVIS=1", 0},
    {"RDOCAL", "TRAFIC=4", 1},
    {"TS_FEB", "CAT_TS=1", 1},
    {"DISMAR", "CATDIS=3", 0},
    {"DISMAR", "CATDIS=3 HUNITS=1", 0},
    {"SILTNK", "CATSIL=9", 3},
};

// List values match differently per rule. CATSLC=4,6 takes the CATSLC=6 row, and CATRAS=1,2 gives
// 1 rather than the 2 of CATRAS=2. CATLMK=17,20 falls to the LNDMRK default 19, and FUNCTN=20,33
// gives BUISGL's 0. Two-attribute rows ignore one attribute alone: CATPRA=9 or CONVIS=1 alone
// gives PRDARE 0, and RDOCAL TRAFIC=4 and TS_FEB CAT_TS=1 drop to 1 without ORIENT. An unknown
// CATLMK acts like an absent one.
TEST(LightHazardOtherRules, SmallBlocksOverlapsAndAbsentValues) {
  ExpectCategories(kSmallBlocksAndOverlaps);
}

// CATLIT is checked before the sectors: a list holding 9 gives 5, and one holding 8 or 11 gives 6,
// even with both limits. Sectored lights give 201 for COLOUR 3, 202 for 4, 203 for 1, 6 or 11, and
// 204 for 9. The lists 1,3 and 3,1 count as 3 and 1,4 as 4, while 3,4, 1,3,4 or no colour give
// 204. VALNMR=3 does not change a sectored result.
const Case kLights[] = {
    // Strip light wins over flood and spot lights, wherever it stands.
    {"LIGHTS", "CATLIT=1,9", 5},
    {"LIGHTS", "CATLIT=8", 6},
    {"LIGHTS", "CATLIT=11,9", 5},
    {"LIGHTS", "CATLIT=11 SECTR1=10 SECTR2=20 COLOUR=3", 6},
    {"LIGHTS", "CATLIT=1 COLOUR=3", 2},
    // Sectored: both limits present.
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=3", 201},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=4", 202},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=1", 203},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=6", 203},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=11", 203},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=9", 204},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=1,3", 201},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=3,1", 201},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=1,4", 202},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=3,4", 204},
    {"LIGHTS", "SECTR1=10 SECTR2=20 COLOUR=1,3,4", 204},
    {"LIGHTS", "SECTR1=10 SECTR2=20", 204},
    {"LIGHTS", "SECTR1=10 SECTR2=20 VALNMR=3 COLOUR=3", 201},
    // Only one limit: not sectored.
    {"LIGHTS", "SECTR1=10 COLOUR=3", 2},
    {"LIGHTS", "SECTR2=10 VALNMR=12 COLOUR=4", 102},
    // Minor lights (range below 10 or absent).
    {"LIGHTS", "VALNMR=5 COLOUR=1", 4},
    {"LIGHTS", "COLOUR=4", 3},
    {"LIGHTS", "COLOUR=3", 2},
    {"LIGHTS", "COLOUR=9", 4},
    {"LIGHTS", "COLOUR=11", 1},
    {"LIGHTS", "COLOUR=1,3", 2},
    {"LIGHTS", "COLOUR=4,1", 3},
    {"LIGHTS", "COLOUR=3,4", 1},
    {"LIGHTS", "COLOUR=1,3,1", 1},
    {"LIGHTS", "VALNMR=9.9", 1},
    // Major lights (range 10 or more).
    {"LIGHTS", "VALNMR=10 COLOUR=3", 101},
    {"LIGHTS", "VALNMR=15 COLOUR=4", 102},
    {"LIGHTS", "VALNMR=15 COLOUR=9", 103},
    {"LIGHTS", "VALNMR=15 COLOUR=11", 104},
    {"LIGHTS", "VALNMR=15", 104},
    {"LIGHTS", "VALNMR=25 COLOUR=1,3", 101},
    {"LIGHTS", "VALNMR=25 COLOUR=1,4", 102},
    {"LIGHTS", "VALNMR=25 COLOUR=1,6", 104},
    {"LIGHTS", "VALNMR=25 COLOUR=1,3,4", 104},
    // A code that truncates to 0 ends the list: "3,,4" reads as one red
    // colour, and "256,3" as two codes of which neither is found.
    {"LIGHTS", "COLOUR=3,,4", 2},
    {"LIGHTS", "COLOUR=256,3", 1},
};

// Unsectored lights split at VALNMR 10: 10 gives the major 101 and 9.9 a minor 1. Major lights use
// 101 to 104, with 104 for no colour, COLOUR=11 or lists such as 1,6 and 1,3,4. Minor lights use 1
// to 4, where no colour, COLOUR=11, 3,4 or 1,3,1 give 1.
TEST(LightHazardOtherRules, Lights) { ExpectCategories(kLights); }

// A sector limit that is not a number counts as absent: the light is an
// unsectored one, and the chart hears of the value once.
TEST(LightHazardOtherRules, BadSectorLimitCountsAsAbsent) {
  // The reference is a plain COLOUR=3 light without limits, which the table gives 2, so each bad
  // value must reproduce the absent case exactly. The strings cover a non-numeric SECTR1, a
  // non-numeric SECTR2 and 1e999, which overflows a double and is treated like text.
  layer_test::TestChart tc;
  const char* const bad[] = {"COLOUR=3 SECTR1=abc SECTR2=20", "COLOUR=3 SECTR1=10 SECTR2=north",
                             "COLOUR=3 SECTR1=10 SECTR2=1e999"};
  const std::optional<int> unsectored =
      LightHazardOtherCategory(tc.chart, tc.Make<PointFeature>("COLOUR=3"), "LIGHTS");
  for (const char* attributes : bad) {
    // The warnings are cleared before each string, and the category is asked twice for the same
    // feature while one warning is expected, so a repeat evaluation must not warn again.
    tc.chart.Report().warnings.clear();
    const PointFeature f = tc.Make<PointFeature>(attributes);
    EXPECT_EQ(LightHazardOtherCategory(tc.chart, f, "LIGHTS"), unsectored) << attributes;
    EXPECT_EQ(LightHazardOtherCategory(tc.chart, f, "LIGHTS"), unsectored) << attributes;
    ASSERT_EQ(tc.chart.Report().warnings.size(), 1u) << attributes;
    EXPECT_NE(tc.chart.Report().warnings[0].find("is not a number, taken as absent"),
              std::string::npos);
  }
}

// VALSOU above 20 gives 11 (20.5 does; 20 gives 9). At 20 or below, WATLEV picks the number: 1 or
// 2 give 13, 4 or 5 give 12, 3 gives 11, 6 or a non-numeric value give 10, and absent gives 9.
// Without VALSOU, WATLEV gives 8, 7 or 6. CATOBS=6,7 with VALSOU=25 gives 11, like VALSOU=25
// alone, so the list never reaches the CATOBS=7 row that gives 4.
const Case kObstructions[] = {
    {"OBSTRN", "CATOBS=10 VALSOU=5", 2},
    {"OBSTRN", "CATOBS=7 VALSOU=25", 4},
    {"OBSTRN", "CATOBS=8", 2},
    {"OBSTRN", "CATOBS=9 WATLEV=7", 1},
    {"OBSTRN", "WATLEV=7 VALSOU=25", 2},
    {"OBSTRN", "CATOBS=6,7 VALSOU=25", 11},
    {"OBSTRN", "VALSOU=25", 11},
    {"OBSTRN", "VALSOU=20", 9},
    {"OBSTRN", "VALSOU=20.5 WATLEV=3", 11},
    {"OBSTRN", "VALSOU=5 WATLEV=3", 11},
    {"OBSTRN", "VALSOU=5", 9},
    {"OBSTRN", "VALSOU=5 WATLEV=1", 13},
    {"OBSTRN", "VALSOU=5 WATLEV=2", 13},
    {"OBSTRN", "VALSOU=5 WATLEV=4", 12},
    {"OBSTRN", "VALSOU=5 WATLEV=5", 12},
    {"OBSTRN", "VALSOU=5 WATLEV=6", 10},
    {"OBSTRN", "VALSOU=5 WATLEV=x", 10},  // present but not numeric: 0, not -9
    {"OBSTRN", "WATLEV=1", 8},
    {"OBSTRN", "WATLEV=2", 8},
    {"OBSTRN", "WATLEV=4", 7},
    {"OBSTRN", "WATLEV=5", 7},
    {"OBSTRN", "WATLEV=3", 6},
    {"OBSTRN", "", 6},
};

TEST(LightHazardOtherRules, Obstructions) { ExpectCategories(kObstructions); }

// VALSOU=1000000 is the unknown depth. A known VALSOU above 20 gives 2, and 20 or less gives 1
// unless WATLEV is 4 or 5, which give 6. Without VALSOU, WATLEV=3 gives 5, WATLEV=2 gives 3, and 4
// or absent give 6. CATOBS plays no part for rocks: CATOBS=6 WATLEV=2 gives the 3 of WATLEV=2.
const Case kRocks[] = {
    {"UWTROC", "VALSOU=25", 2},
    {"UWTROC", "VALSOU=5 WATLEV=4", 6},
    {"UWTROC", "VALSOU=5 WATLEV=5", 6},
    {"UWTROC", "VALSOU=5", 1},
    {"UWTROC", "VALSOU=20", 1},
    {"UWTROC", "WATLEV=3", 5},
    {"UWTROC", "WATLEV=2", 3},
    {"UWTROC", "WATLEV=4", 6},
    {"UWTROC", "", 6},
    // The unknown depth is an isolated danger unless EXPSOU 1 or WATLEV 1/2.
    {"UWTROC", "VALSOU=1000000", 4},
    {"UWTROC", "VALSOU=1000000 EXPSOU=1", 2},
    {"UWTROC", "VALSOU=1000000 WATLEV=2", 2},
    {"UWTROC", "VALSOU=1000000 WATLEV=3", 4},
    // Without VALSOU, EXPSOU 1 gives the unknown depth but is never a danger.
    {"UWTROC", "EXPSOU=1 WATLEV=3", 5},
    {"UWTROC", "CATOBS=6 WATLEV=2", 3},
};

TEST(LightHazardOtherRules, UnderwaterRocks) { ExpectCategories(kRocks); }

// Known depths split at 30: 29.9 gives 3 and 30 gives 4. CATWRK=3 with VALSOU gives 1 ahead of the
// depth. A QUASOU list holding 7 gives 8 with a known or unknown depth. EXPSOU=1 turns the unknown
// depth's 2 into 4. Without VALSOU, CATWRK with WATLEV chooses 5 to 7, and CATWRK alone or nothing
// gives 0.
const Case kWrecks[] = {
    {"WRECKS", "CATWRK=3 VALSOU=12", 1},
    {"WRECKS", "VALSOU=12", 3},
    {"WRECKS", "VALSOU=35", 4},
    {"WRECKS", "VALSOU=29.9", 3},
    {"WRECKS", "VALSOU=30", 4},
    {"WRECKS", "VALSOU=12 QUASOU=7", 8},
    {"WRECKS", "VALSOU=12 QUASOU=1,7", 8},
    {"WRECKS", "VALSOU=1000000", 2},
    {"WRECKS", "VALSOU=1000000 QUASOU=7", 8},
    {"WRECKS", "VALSOU=1000000 EXPSOU=1", 4},
    {"WRECKS", "CATWRK=1 WATLEV=3", 6},
    {"WRECKS", "CATWRK=2 WATLEV=3", 7},
    {"WRECKS", "CATWRK=2 WATLEV=1", 5},
    {"WRECKS", "CATWRK=4 WATLEV=3", 5},
    {"WRECKS", "CATWRK=5 WATLEV=6", 5},
    {"WRECKS", "CATWRK=1 WATLEV=4", 5},
    {"WRECKS", "CATWRK=1 WATLEV=7", 7},
    {"WRECKS", "", 0},
    {"WRECKS", "CATWRK=1", 0},
    // CATWRK absent: the water level decides the depth.
    {"WRECKS", "WATLEV=7", 2},
    {"WRECKS", "WATLEV=7 EXPSOU=1", 0},
    {"WRECKS", "WATLEV=7 QUASOU=7", 0},
    {"WRECKS", "WATLEV=3", 0},
    // An unknown category with a water level: unknown depth.
    {"WRECKS", "CATWRK=6 WATLEV=3", 2},
    {"WRECKS", "CATWRK=6 WATLEV=2", 5},
};

TEST(LightHazardOtherRules, Wrecks) { ExpectCategories(kWrecks); }

// An empty optional, not -1, is how the family leaves a class to others. The values test shows
// PointCategory then reaching another family for DAYMAR and BOYLAT. Here BOYLAT, BCNCAR, TOPMAR,
// DAYMAR, SOUNDG, DEPCNT and the empty acronym all get no value despite light and landmark
// attributes.
TEST(LightHazardOtherRules, OtherFamiliesAndUnknownClassesAreNotDecidedHere) {
  layer_test::TestChart tc;
  const PointFeature f = tc.Make<PointFeature>("COLOUR=3 CATLMK=17");
  for (const char* acronym : {"BOYLAT", "BCNCAR", "TOPMAR", "DAYMAR", "SOUNDG", "DEPCNT", ""}) {
    EXPECT_FALSE(LightHazardOtherCategory(tc.chart, f, acronym).has_value()) << acronym;
  }
}

// The depth is passed in, not read from VALSOU. 1000000 marks it as unknown, while 999999.9 and 0
// give "". EXPSOU=1, or WATLEV 1 or 2, then suppress the symbol name. EXPSOU=2, WATLEV=3 and a
// non-numeric WATLEV leave it in place.
TEST(IsolatedDanger, OnlyTheUnknownDepthOfAnUncoveredHazard) {
  layer_test::TestChart tc;
  const struct {
    const char* attributes;
    double depth;
    const char* expected;
  } cases[] = {
      {"", 1000000.0, "ISODGR51"},
      {"", 999999.9, ""},
      {"", 0.0, ""},
      {"EXPSOU=1", 1000000.0, ""},
      {"EXPSOU=2", 1000000.0, "ISODGR51"},
      {"WATLEV=1", 1000000.0, ""},
      {"WATLEV=2", 1000000.0, ""},
      {"WATLEV=3", 1000000.0, "ISODGR51"},
      {"WATLEV=x", 1000000.0, "ISODGR51"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portrayal::IsolatedDanger(tc.chart, tc.Make<PointFeature>(c.attributes), c.depth),
              c.expected)
        << c.attributes << " " << c.depth;
  }
}

}  // namespace
