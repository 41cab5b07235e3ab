// Position, label, icon values and rule-family dispatch of the point icon
// layer, on a hand-built chart.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "geometry/point_geometry.h"
#include "portrayal/dbhandler_spatialite.h"
#include "portrayal/point_icon.h"
#include "portrayal/point_rules.h"
#include "portrayal_point_test_chart.h"

using s57::PointFeature;
using namespace portrayal;

namespace {

using layer_test::TestChart;

// The sixth argument of AddPoint is the pointer's RCNM: 110 looks the node up among isolated nodes
// and 120 among connected ones, so RCID 1 resolves to two positions. A result of 0 means x and y
// were set, along with depth and hasDepth from the first sounding of an SG3D node. On -1 the
// feature keeps x, y and depth at 0 and hasDepth false.
TEST(ResolvePointPosition, TakesThePositionTheChartHolds) {
  TestChart tc;
  tc.IsolatedNode(1, 10.5, 54.25);
  tc.ConnectedNode(1, -3.0, 50.0);  // shares the RCID of isolated node 1
  tc.ConnectedNode(2, -4.0, 51.0);
  tc.SoundingNode(3, {{7.25, 53.5, 12.3, true}, {7.5, 53.0, 4.0, true}});
  tc.IsolatedNode(4, 0.0, 0.0);  // neither position nor sounding
  tc.ConnectedNode(5, 0.0, 0.0);
  tc.IsolatedNode(6, 0.0, 12.5);  // on the meridian: a real position

  const struct {
    int node;
    int rcnm;
    int result;
    double x, y, depth;
    bool hasDepth;
  } cases[] = {
      {1, 110, 0, 10.5, 54.25, 0, false},
      {1, 120, 0, -3.0, 50.0, 0, false},  // the pointer's RCNM picks the node
      {2, 120, 0, -4.0, 51.0, 0, false},
      {2, 110, -1, 0, 0, 0, false},         // no isolated node 2: no position
      {3, 110, 0, 7.25, 53.5, 12.3, true},  // SG3D node: its first sounding
      {4, 110, -1, 0, 0, 0, false},         // (0, 0) without soundings
      {5, 120, -1, 0, 0, 0, false},
      {6, 110, 0, 0.0, 12.5, 0, false},
      {99, 110, -1, 0, 0, 0, false},
      {-1, 110, -1, 0, 0, 0, false},  // no spatial reference at all
  };
  // Each case adds a fresh feature with RCID 1, so values from a previous case cannot carry over.
  for (const auto& c : cases) {
    PointFeature& f = tc.AddPoint(75, 1, "", c.node, c.rcnm);
    EXPECT_EQ(geometry::ResolvePointPosition(f, tc.chart.isolatedNodes, tc.chart.connectedNodes),
              c.result)
        << c.node << "/" << c.rcnm;
    EXPECT_EQ(f.x, c.x) << c.node;
    EXPECT_EQ(f.y, c.y) << c.node;
    EXPECT_EQ(f.depth, c.depth) << c.node;
    EXPECT_EQ(f.hasDepth, c.hasDepth) << c.node;
  }
}

// ANNOTA uses ANTXT1, and OBSTRN and UWTROC use VALSOU ahead of OBJNAM. TS_FEB appends " kn" even
// to an empty CURVEL, and WRECKS is always "Wk". SBDARE turns a single known NATSUR code into a
// word, shows a list or an unmapped code as its raw text, and gives "" when NATSUR is absent. Any
// other class, including the empty acronym, takes OBJNAM.
TEST(PointIconLayer, Labels) {
  TestChart tc;
  const struct {
    const char* objectClass;
    const char* attributes;
    const char* expected;
  } cases[] = {
      {"ANNOTA", "ANTXT1=Note OBJNAM=Name", "Note"},
      {"OBSTRN", "VALSOU=3.5 OBJNAM=Name", "3.5"},
      {"CURENT", "CURVEL=2.5", "2.5"},
      {"TS_FEB", "CURVEL=2.5", "2.5 kn"},
      {"TS_FEB", "", " kn"},
      {"LNDELV", "ELEVAT=120", "120"},
      {"MAGVAR", "VALMAG=4W", "4W"},
      {"UWTROC", "VALSOU=1.2", "1.2"},
      {"WRECKS", "OBJNAM=Name VALSOU=12", "Wk"},
      {"WRECKS", "", "Wk"},
      {"SBDARE", "NATSUR=4", "sand"},
      {"SBDARE", "NATSUR=1", "mud"},
      {"SBDARE", "NATSUR=11", "lava"},
      {"SBDARE", "NATSUR=18", "boulder"},
      {"SBDARE", "NATSUR=4,1", "4,1"},
      {"SBDARE", "NATSUR=10", "10"},
      {"SBDARE", "OBJNAM=Name", ""},
      {"LIGHTS", "OBJNAM=Name VALSOU=3", "Name"},
      {"", "OBJNAM=Name", "Name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portrayal::PointLabel(tc.chart, tc.Make<PointFeature>(c.attributes), c.objectClass),
              c.expected)
        << c.objectClass << " " << c.attributes;
  }
}

// NaN marks an expected NULL because it never equals any value, so the comparison below tests it
// with isnan instead.
constexpr double kNull = NAN;

// For LIGHTS, VAL1 and VAL2 carry SECTR1 and SECTR2 only when both limits are present and CATLIT
// holds none of 8, 9 or 11. An unsectored light with VALNMR of 10 or more gets VAL1 alone, chosen
// from range and colour: VALNMR=20 gives 15 for COLOUR=1,4 or 4,1 but 16 for 1,3. Below 10, or
// without VALNMR, it gets no value.
TEST(PointIconLayer, Values) {
  TestChart tc;
  const struct {
    const char* objectClass;
    const char* attributes;
    double val1, val2;  // NaN: NULL
  } cases[] = {
      {"LIGHTS", "SECTR1=45 SECTR2=135", 45, 135},
      {"LIGHTS", "SECTR1=45 SECTR2=135 VALNMR=20 COLOUR=3", 45, 135},
      {"LIGHTS", "CATLIT=1,8 SECTR1=45 SECTR2=135", kNull, kNull},
      {"LIGHTS", "CATLIT=9 VALNMR=20", kNull, kNull},
      {"LIGHTS", "CATLIT=11", kNull, kNull},
      {"LIGHTS", "CATLIT=1 VALNMR=12 COLOUR=3", 11, kNull},
      {"LIGHTS", "SECTR1=45 VALNMR=12 COLOUR=4", 10, kNull},
      {"LIGHTS", "VALNMR=20 COLOUR=1,4", 15, kNull},
      {"LIGHTS", "VALNMR=20 COLOUR=4,1", 15, kNull},
      {"LIGHTS", "VALNMR=20 COLOUR=1,3", 16, kNull},
      {"LIGHTS", "VALNMR=40", 23, kNull},
      {"LIGHTS", "VALNMR=30 COLOUR=1", 22, kNull},
      {"LIGHTS", "VALNMR=14.9 COLOUR=9", 12, kNull},
      {"LIGHTS", "VALNMR=15 COLOUR=6", 17, kNull},
      {"LIGHTS", "VALNMR=10 COLOUR=11", 15, kNull},
      {"LIGHTS", "VALNMR=10 COLOUR=1,6", 15, kNull},
      {"LIGHTS", "VALNMR=10 COLOUR=1,3,4", 15, kNull},
      {"LIGHTS", "VALNMR=9.9 COLOUR=3", kNull, kNull},
      {"LIGHTS", "COLOUR=3", kNull, kNull},
      {"RDOCAL", "ORIENT=270.5", 270.5, kNull},
      {"RCTLPT", "", 0, kNull},
      {"TS_FEB", "ORIENT=x", 0, kNull},
      {"WRECKS", "VALSOU=12.3", 12.3, kNull},
      {"WRECKS", "", kNull, kNull},
      {"OBSTRN", "VALSOU=12.3 ORIENT=4", kNull, kNull},
      {"CURENT", "ORIENT=4", kNull, kNull},
  };
  // An empty optional matches only a NaN expectation; otherwise the value must be present and
  // exactly equal.
  auto same = [](const std::optional<double>& got, double want) {
    return std::isnan(want) ? !got.has_value() : got.has_value() && *got == want;
  };
  // RDOCAL, RCTLPT and TS_FEB put ORIENT in VAL1, with 0 when it is absent or not a number. WRECKS
  // puts VALSOU there. OBSTRN and CURENT get no values at all.
  for (const auto& c : cases) {
    const portrayal::PointValues v =
        portrayal::PointIconValues(tc.chart, tc.Make<PointFeature>(c.attributes), c.objectClass);
    EXPECT_TRUE(same(v.val1, c.val1)) << c.objectClass << " " << c.attributes << " VAL1";
    EXPECT_TRUE(same(v.val2, c.val2)) << c.objectClass << " " << c.attributes << " VAL2";
  }
  // A sector limit that is not a number counts as absent: an unsectored light.
  const portrayal::PointValues bad =
      portrayal::PointIconValues(tc.chart, tc.Make<PointFeature>("SECTR1=a SECTR2=1"), "LIGHTS");
  // SECTR2=1 alone would be a valid limit, but with SECTR1 unreadable the pair is incomplete, so
  // neither value is written.
  EXPECT_FALSE(bad.val1.has_value());
  EXPECT_FALSE(bad.val2.has_value());
}

// PointCategory hands the class to whichever rule family has a block for it and returns that
// family's number, so the same feature reaches a different family as LIGHTS, BOYLAT and DAYMAR. A
// class no family knows, such as SOUNDG, ACHBRT or the empty acronym, gives -1.
TEST(PointIconLayer, CategoryTriesEachFamilyAndDefaultsToMinusOne) {
  TestChart tc;
  DBHandler_Spatialite handler;
  handler.chart = &tc.chart;
  const PointFeature f = tc.Make<PointFeature>("COLOUR=3 CATDAM=1 BOYSHP=1 TOPSHP=1");
  // Each class reaches the family that has its block.
  EXPECT_EQ(PointCategory(handler, f, "LIGHTS"), *LightHazardOtherCategory(tc.chart, f, "LIGHTS"));
  EXPECT_EQ(PointCategory(handler, f, "BOYLAT"), *BuoyBeaconCategory(tc.chart, f, "BOYLAT"));
  // DaymarkTopmarkCategory takes the handler rather than the chart, unlike the other two families.
  EXPECT_EQ(PointCategory(handler, f, "DAYMAR"), *DaymarkTopmarkCategory(handler, f, "DAYMAR"));
  EXPECT_EQ(PointCategory(handler, f, "DAMCON"), -1);  // a block where no row holds
  for (const char* none : {"SOUNDG", "ACHBRT", ""}) {
    EXPECT_EQ(PointCategory(handler, f, none), -1) << none;
  }
  // With no chart, even LIGHTS, which had a category above, falls to -1.
  handler.chart = nullptr;
  EXPECT_EQ(PointCategory(handler, f, "LIGHTS"), -1);
}

}  // namespace
