// Ring assembly from edge references and the three area builders.
#include <gtest/gtest.h>

#include "db/db_resources.h"
#include "db_test_util.h"
#include "geometry/area_geometry.h"

using s57::AreaFeature;
using s57::Chart;
using namespace geometry;
using namespace portrayal;

namespace {

using db_test::AddEdge;
using db_test::MakeArea;
using db_test::Ref;
using Ring = std::vector<std::pair<double, double>>;

// Copies every vertex in order, the closing point included, so the cases compare exact sequences,
// repeated nodes and all.
Ring RingPoints(const OGRLinearRing& ring) {
  Ring out;
  for (int i = 0; i < ring.getNumPoints(); ++i) out.emplace_back(ring.getX(i), ring.getY(i));
  return out;
}

// Lists the exterior ring first and then the interior rings in index order; a polygon without an
// exterior ring gives an empty list, which is what "no references, no ring" expects.
std::vector<Ring> Rings(const OGRPolygon& polygon) {
  std::vector<Ring> out;
  if (const OGRLinearRing* exterior = polygon.getExteriorRing()) out.push_back(RingPoints(*exterior));
  for (int i = 0; i < polygon.getNumInteriorRings(); ++i)
    out.push_back(RingPoints(*polygon.getInteriorRing(i)));
  return out;
}

// Reads SpatiaLite's interleaved coordinate array, so `coords` must hold 2 * `points` doubles: x
// at even and y at odd positions.
Ring CoordsOf(const double* coords, int points) {
  Ring out;
  for (int i = 0; i < points; ++i) out.emplace_back(coords[2 * i], coords[2 * i + 1]);
  return out;
}

// Edges shared by the cases: an outer boundary of three open edges from P
// (0,0) via Q (4,0) and R (4,4) back to P, closed edges for a hole and an
// islet, and a chain that never closes.
class AreaGeometryTest : public testing::Test {
 protected:
  void SetUp() override {
    AddEdge(&chart, 1, {{0, 0}, {2, -1}, {4, 0}});   // P -> Q
    AddEdge(&chart, 2, {{4, 0}, {4, 4}});            // Q -> R
    AddEdge(&chart, 3, {{4, 4}, {0, 4}, {0, 0}});    // R -> P
    AddEdge(&chart, 4, {{1, 1}, {2, 1}, {2, 2}, {1, 1}});  // closed, a hole
    AddEdge(&chart, 5, {{4, 0}, {0, 0}});            // Q -> P, closes 1 alone
    AddEdge(&chart, 6, {{10, 10}, {12, 10}, {12, 12}});    // never closes
    // operator[] creates this entry with only its RCID, so its point list is empty and it stands
    // for the empty edge in "missing and empty edges are skipped".
    chart.edges[7].RCID = 7;                          // no points at all
    // Runs P to R, against the chain 1, 2 that ends at R, so the assembler must take it reversed,
    // R to P, to give `outer`. CentroidCountsHoles replaces it with a closed square.
    AddEdge(&chart, 9, {{0, 0}, {0, 4}, {4, 4}});    // P -> R
    AddEdge(&chart, 10, {{20, 20}, {21, 20}, {21, 21}, {20, 20}});  // closed, far away
  }
  Chart chart;
};

TEST_F(AreaGeometryTest, AssemblesRingsByTheirNodes) {
  // Edges are joined without dropping the shared node, so each of Q and R appears twice: 3 + 2 + 3
  // = 8 points.
  const Ring outer = {{0, 0}, {2, -1}, {4, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 0}};
  const Ring hole = {{1, 1}, {2, 1}, {2, 2}, {1, 1}};
  // ORNT 2 reverses a closed edge; the cases show ORNT 1 and 255 both read it forward.
  const Ring holeReversed = {{1, 1}, {2, 2}, {2, 1}, {1, 1}};
  struct Case {
    const char* name;
    std::vector<Ref> refs;
    bool close;
    // `close` decides what becomes of a chain that does not end on its first point: with true it
    // is closed by repeating that point, with false it is dropped, as the edge 6 cases show.
    std::vector<Ring> rings;
  } cases[] = {
      {"closed edge forward", {{4, 1}}, true, {hole}},
      {"closed edge reversed", {{4, 2}}, true, {holeReversed}},
      {"null orientation is forward", {{4, 255}}, true, {hole}},
      {"two open edges meet on the shared node twice",
       {{1, 1}, {5, 1}},
       true,
       {{{0, 0}, {2, -1}, {4, 0}, {4, 0}, {0, 0}}}},
      {"open chain then closed edge: the chain is exterior", {{1, 1}, {2, 1}, {3, 1}, {4, 1}},
       true, {outer, hole}},
      {"closed edge first: the larger ring is the exterior all the same",
       {{4, 1}, {1, 1}, {2, 1}, {3, 1}}, true, {outer, hole}},
      {"closed edge inside an open chain", {{1, 1}, {4, 1}, {2, 1}, {3, 1}}, true,
       {outer, hole}},
      {"edges out of order are chained by their nodes", {{2, 1}, {1, 1}, {4, 1}, {3, 1}}, true,
       {{{4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 0}, {0, 0}, {2, -1}, {4, 0}}, hole}},
      {"an edge listed against the chain's direction is reversed", {{1, 1}, {2, 1}, {9, 1}},
       true, {outer}},
      {"a ring outside the exterior is no hole", {{1, 1}, {2, 1}, {3, 1}, {10, 1}}, true,
       {outer}},
      {"reversed chain", {{3, 2}, {2, 2}, {1, 2}}, true,
       {{{0, 0}, {0, 4}, {4, 4}, {4, 4}, {4, 0}, {4, 0}, {2, -1}, {0, 0}}}},
      {"open chain is closed by its first point", {{6, 1}}, true,
       {{{10, 10}, {12, 10}, {12, 12}, {10, 10}}}},
      {"open chain is dropped without closing", {{6, 1}, {4, 1}}, false, {hole}},
      {"missing and empty edges are skipped", {{99, 1}, {7, 1}, {1, 1}, {5, 1}}, true,
       {{{0, 0}, {2, -1}, {4, 0}, {4, 0}, {0, 0}}}},
      {"no references, no ring", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is dereferenced for every case, the one with no references included, so
    // AssembleAreaRings must return a polygon even when it finds no ring.
    const auto polygon = AssembleAreaRings(chart.edges, MakeArea(42, 1, c.refs), c.close);
    EXPECT_EQ(Rings(*polygon), c.rings);
  }
}

TEST_F(AreaGeometryTest, PolygonAndBoundaryCarryTheRingsToSpatiaLite) {
  // References 1, 2, 3 form the outer ring and 4 the hole, so one polygon with one interior ring
  // is expected.
  const AreaFeature area = MakeArea(42, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}});

  GeomColl polygon = NewGeomColl();
  ASSERT_TRUE(BuildAreaPolygon(chart.edges, area, polygon.get()));
  ASSERT_NE(polygon->FirstPolygon, nullptr);
  EXPECT_EQ(polygon->FirstPolygon, polygon->LastPolygon);
  const gaiaPolygonPtr p = polygon->FirstPolygon;
  EXPECT_EQ(CoordsOf(p->Exterior->Coords, p->Exterior->Points),
            (Ring{{0, 0}, {2, -1}, {4, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 0}}));
  ASSERT_EQ(p->NumInteriors, 1);
  EXPECT_EQ(CoordsOf(p->Interiors[0].Coords, p->Interiors[0].Points),
            (Ring{{1, 1}, {2, 1}, {2, 2}, {1, 1}}));
  EXPECT_EQ(polygon->Srid, 4326);

  // The boundary is the outline only, a closed line without the hole.
  GeomColl boundary = NewGeomColl();
  ASSERT_TRUE(BuildAreaBoundary(chart.edges, area, boundary.get()));
  ASSERT_NE(boundary->FirstLinestring, nullptr);
  EXPECT_EQ(boundary->FirstLinestring, boundary->LastLinestring);
  EXPECT_EQ(boundary->FirstPolygon, nullptr);
  const Ring line = CoordsOf(boundary->FirstLinestring->Coords, boundary->FirstLinestring->Points);
  // The 8 vertices of the outer ring, closed with first equal to last; the hole's 4 points are not
  // appended.
  EXPECT_EQ(line.size(), 8u);
  EXPECT_EQ(line.front(), line.back());

  // The encoded blob must have data and a positive size; its bytes are not checked.
  const GeometryBlob blob = EncodeGeometry(polygon.get());
  EXPECT_NE(blob.data, nullptr);
  EXPECT_GT(blob.size, 0);
}

TEST_F(AreaGeometryTest, NothingIsAppendedForAnAreaWithoutRing) {
  // RCID 99 has no edge in the chart, so no ring is formed.
  const AreaFeature none = MakeArea(42, 1, {{99, 1}});
  GeomColl g = NewGeomColl();
  EXPECT_FALSE(BuildAreaPolygon(chart.edges, none, g.get()));
  EXPECT_FALSE(BuildAreaBoundary(chart.edges, none, g.get()));
  EXPECT_FALSE(BuildAreaCentroid(chart.edges, none, g.get()));
  // The centroid drops a chain that does not close by itself: no ring, no
  // marker (rather than a point at 0, 0).
  EXPECT_FALSE(BuildAreaCentroid(chart.edges, MakeArea(42, 1, {{6, 1}}), g.get()));
  // A "ring" GEOS cannot read has no centroid either.
  AddEdge(&chart, 8, {{3, 3}, {3, 3}});
  EXPECT_FALSE(BuildAreaCentroid(chart.edges, MakeArea(42, 1, {{8, 1}}), g.get()));
  // Checked only after all five calls, so this shows that no builder appended anything, even one
  // that returned false.
  EXPECT_EQ(g->FirstPoint, nullptr);
  EXPECT_EQ(g->FirstLinestring, nullptr);
  EXPECT_EQ(g->FirstPolygon, nullptr);
}

TEST_F(AreaGeometryTest, CentroidCountsHoles) {
  // Square 0..4 with the hole 1..2 (area 0.5, centroid (5/3, 4/3)):
  // centroid x = (16 * 2 - 0.5 * 5/3) / 15.5.
  AddEdge(&chart, 9, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
  GeomColl g = NewGeomColl();
  // Edge 9 was redefined just above as the closed square, so 9 is the exterior and 4 the hole. Net
  // area 16 − 0.5 = 15.5, x ≈ 31.1667 / 15.5 ≈ 2.0108, y = (32 − 0.6667) / 15.5 ≈ 2.0215.
  ASSERT_TRUE(BuildAreaCentroid(chart.edges, MakeArea(42, 1, {{9, 1}, {4, 1}}), g.get()));
  ASSERT_NE(g->FirstPoint, nullptr);
  const double expected = (16 * 2 - 0.5 * 5.0 / 3) / 15.5;
  EXPECT_NEAR(g->FirstPoint->X, expected, 1e-12);
  EXPECT_NEAR(g->FirstPoint->Y, (16 * 2 - 0.5 * 4.0 / 3) / 15.5, 1e-12);
}

}  // namespace
