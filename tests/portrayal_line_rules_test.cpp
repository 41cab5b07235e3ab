// Line-style numbers, labels and the multi-line geometry of the line layer.
#include <gtest/gtest.h>

#include <string>

#include "geometry/line_geometry.h"
#include "portrayal/line_rules.h"
#include "portrayal_point_test_chart.h"

using s57::LineFeature;
using s57::SpatialPointer;
using namespace geometry;
using namespace portrayal;

namespace {

// One LineCategory expectation: the class acronym, space-separated attributes with comma lists,
// and the style number. 0 marks a class without rules, as DEPCNT and the empty acronym show.
struct Case {
  const char* objectClass;
  const char* attributes;
  int expected;
};

// Every rule at least once, each literal of a cell that lists several, the
// overlaps in first-match order, list values and absent attributes.
const Case kCategories[] = {
    {"CAUSWY", "WATLEV=4", 1},
    {"CAUSWY", "WATLEV=4,3", 2},
    {"CAUSWY", "", 2},
    {"COALNE", "CATCOA=10", 1},
    {"COALNE", "CATCOA=6", 1},
    {"COALNE", "CATCOA=7", 1},
    {"COALNE", "CATCOA=8", 1},
    {"COALNE", "CATCOA=6,7", 2},
    {"COALNE", "CATCOA=1", 2},
    {"CONVYR", "CATCON=2", 2},
    {"CONVYR", "", 1},
    {"DYKCON", "CONRAD=1", 1},
    {"DYKCON", "CONRAD=2", 2},
    {"FNCLNE", "CONVIS=1", 1},
    {"FNCLNE", "", 2},
    {"FERYRT", "CATFRY=1", 1},
    {"FERYRT", "CATFRY=2", 2},
    {"FSHFAC", "CATFIF=1", 1},
    {"FSHFAC", "", 2},
    {"LNDMRK", "CONVIS=1", 1},
    {"LNDMRK", "CONVIS=2", 2},
    {"MORFAC", "CATMOR=6", 1},
    {"MORFAC", "CATMOR=1", 2},
    {"OBSTRN", "CATOBS=10 VALSOU=30", 1},
    {"OBSTRN", "CATOBS=8", 1},
    {"OBSTRN", "CATOBS=9 WATLEV=7", 2},
    {"OBSTRN", "WATLEV=7 VALSOU=30", 1},
    {"OBSTRN", "VALSOU=20", 3},
    {"OBSTRN", "VALSOU=20.5", 4},
    {"OBSTRN", "VALSOU=21m", 4},
    {"OBSTRN", "VALSOU=x", 3},
    {"OBSTRN", "", 3},
    {"RECTRC", "CATTRK=1 TRAFIC=1", 1},
    {"RECTRC", "CATTRK=1 TRAFIC=2", 1},
    {"RECTRC", "CATTRK=1 TRAFIC=3", 1},
    {"RECTRC", "CATTRK=1 TRAFIC=4", 2},
    {"RECTRC", "CATTRK=2 TRAFIC=1", 3},
    {"RECTRC", "CATTRK=2 TRAFIC=4", 4},
    {"RECTRC", "CATTRK=3 TRAFIC=2", 3},
    {"RECTRC", "CATTRK=3 TRAFIC=4", 4},
    {"RECTRC", "CATTRK=1", 5},
    {"RECTRC", "", 5},
    {"SLCONS", "QUAPOS=4 CATSLC=6 WATLEV=2", 1},
    {"SLCONS", "QUAPOS=2", 1},
    {"SLCONS", "QUAPOS=9", 1},
    {"SLCONS", "QUAPOS=1 CATSLC=6", 2},
    {"SLCONS", "QUAPOS=10 WATLEV=4", 4},
    {"SLCONS", "CONDTN=1 CATSLC=6", 1},
    {"SLCONS", "CONDTN=2", 1},
    {"SLCONS", "CATSLC=6 WATLEV=2", 2},
    {"SLCONS", "CATSLC=15", 2},
    {"SLCONS", "CATSLC=16", 2},
    {"SLCONS", "WATLEV=2", 3},
    {"SLCONS", "WATLEV=3", 4},
    {"SLCONS", "WATLEV=4", 4},
    {"SLCONS", "WATLEV=3,4", 5},
    {"SLCONS", "", 5},
    {"SLOTOP", "CATSLO=2 CONRAD=1", 1},
    {"SLOTOP", "CATSLO=6 CONRAD=1", 1},
    {"SLOTOP", "CATSLO=6 CONVIS=1", 1},
    {"SLOTOP", "CATSLO=2 CONVIS=1", 2},
    {"SLOTOP", "CATSLO=6", 2},
    {"SLOTOP", "CONRAD=1", 3},
    {"TUNNEL", "BURDEP=0", 1},
    {"TUNNEL", "BURDEP=0.0", 2},
    {"WATFAL", "CONVIS=1", 1},
    {"WATFAL", "", 2},
    {"DEPCNT", "VALDCO=10", 0},
    {"", "CONVIS=1", 0},
};

// The cases pin how values are read. VALSOU=21m counts as above 20 and gives 4, while VALSOU=x
// falls back to 3 like an absent one. BURDEP=0 gives 1 but BURDEP=0.0 gives 2, so that rule
// compares the text, not the number. A list does not stand for its members: WATLEV=3,4 gives 5,
// not the 4 of either literal, and CAUSWY WATLEV=4,3 gives 2 where WATLEV=4 gives 1.
TEST(LineRules, CategoryByClassInFirstMatchOrder) {
  layer_test::TestChart tc;
  for (const Case& c : kCategories) {
    // Each case makes a fresh feature from its attribute string. The streamed class and attributes
    // name the failing case.
    EXPECT_EQ(portrayal::LineCategory(tc.chart, tc.Make<LineFeature>(c.attributes), c.objectClass),
              c.expected)
        << c.objectClass << " " << c.attributes;
  }
}

// NAVLNE shows only ORIENT and gives "" without it, even when named. PIPOHD puts "clr " before
// VERCLR and keeps that prefix when VERCLR is absent. Other classes fall back to OBJNAM.
TEST(LineRules, Labels) {
  layer_test::TestChart tc;
  const struct {
    const char* objectClass;
    const char* attributes;
    const char* expected;
  } cases[] = {
      {"NAVLNE", "ORIENT=45 OBJNAM=Leading", "45"},   {"NAVLNE", "OBJNAM=Leading", ""},
      {"PIPOHD", "VERCLR=12 OBJNAM=Cable", "clr 12"}, {"PIPOHD", "", "clr "},
      {"COALNE", "OBJNAM=Shore ORIENT=45", "Shore"},  {"COALNE", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portrayal::LineLabel(tc.chart, tc.Make<LineFeature>(c.attributes), c.objectClass),
              c.expected)
        << c.objectClass << " " << c.attributes;
  }
}

// The parts of a geometry as (x y, x y; ...) text.
std::string Parts(const gaiaGeomColl* g) {
  // g must not be null. Linestrings are joined with "; " and their points with ", ", and each
  // coordinate is truncated to an int. Edge 2 below prints as "5 5, 6 5, 7 6"; a coordinate of 1.5
  // would print as 1.
  std::string out;
  for (const gaiaLinestring* l = g->FirstLinestring; l; l = l->Next) {
    if (!out.empty()) out += "; ";
    for (int i = 0; i < l->Points; ++i) {
      double x, y;
      gaiaGetPoint(l->Coords, i, &x, &y);
      out += (i ? ", " : "") + std::to_string(static_cast<int>(x)) + " " +
             std::to_string(static_cast<int>(y));
    }
  }
  return out;
}

// Edges 1 to 3 are plain. Edge 4 has a single point and edge 5 is flagged incomplete, so both must
// be skipped just like the unknown edge 99.
TEST(LineRules, GeometryHasOnePartPerKnownEdgeAndNoFalseParts) {
  layer_test::TestChart tc;
  tc.Edge(1, {{1, 1}, {2, 2}});
  tc.Edge(2, {{5, 5}, {6, 5}, {7, 6}});
  tc.Edge(3, {{9, 9}, {8, 8}});
  tc.Edge(4, {{4, 4}});  // degenerate: one point only
  tc.Edge(5, {{3, 3}, {3, 4}});
  // The flag is set after Edge(), so edge 5 still holds two points; only the completeness flag can
  // keep it out of the geometry.
  tc.chart.edges[5].complete = false;  // an end node is missing

  const struct {
    std::vector<int> edges;
    int ornt;           // of every pointer
    const char* parts;  // empty: no geometry at all
  } cases[] = {
      // One edge: a single part, no (0, 0) filler.
      {{2}, 1, "5 5, 6 5, 7 6"},
      // Reference order; each edge from begin to end node, turned round
      // where the feature runs against it.
      {{3, 1, 2}, 1, "9 9, 8 8; 1 1, 2 2; 5 5, 6 5, 7 6"},
      {{3, 1, 2}, 2, "8 8, 9 9; 2 2, 1 1; 7 6, 6 5, 5 5"},
      // Missing, incomplete and one-point edges add no part.
      {{1, 99, 4, 5}, 2, "2 2, 1 1"},
      {{5}, 1, ""},
      {{99}, 2, ""},
      {{}, 1, ""},
  };
  for (const auto& c : cases) {
    // Each case adds a new feature with class 30 and RCID 7, and BuildLineGeometry is handed that
    // feature directly.
    LineFeature& f = tc.AddLine(30, 7, "", c.edges);
    // By the cases, ORNT 1 keeps each edge in begin-to-end order and ORNT 2 reverses it. The parts
    // always stay in pointer order.
    for (SpatialPointer& p : f.spatialPointers) p.ORNT = c.ornt;
    GeomColl g = geometry::BuildLineGeometry(tc.chart, f);
    // An empty expected string stands for no geometry: the builder returns null rather than an
    // empty collection.
    if (c.parts[0] == '\0') {
      EXPECT_EQ(g, nullptr);
      continue;
    }
    ASSERT_NE(g, nullptr);
    // The collection must declare itself a multi-linestring in SRID 4326 and hold no points, so no
    // filler vertex such as (0, 0) joins the line parts.
    EXPECT_EQ(g->DeclaredType, GAIA_MULTILINESTRING);
    EXPECT_EQ(g->Srid, 4326);
    EXPECT_EQ(g->FirstPoint, nullptr);
    EXPECT_EQ(Parts(g.get()), c.parts);
  }
}

}  // namespace
