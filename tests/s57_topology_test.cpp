// Edge completion with the connected nodes and scaling to degrees.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "s57/chart.h"
#include "s57_test_util.h"

using namespace s57;

namespace {

using XY = std::pair<double, double>;

SpatialPoint Pt(double x, double y) {
  SpatialPoint p;
  p.x = x;
  p.y = y;
  return p;
}

// Connected nodes carry RCNM 120, the S-57 record name for a connected node, and edges below carry
// 130; only the fields these tests read are set.
ConnectedNodeVector Node(int rcid, double x, double y) {
  ConnectedNodeVector n;
  n.RCNM = 120;
  n.RCID = rcid;
  n.position = Pt(x, y);
  return n;
}

// begin and end are connected-node RCIDs, and points holds the interior vertices only, before
// completion adds the node positions.
EdgeVector Edge(int rcid, int begin, int end, std::vector<SpatialPoint> points) {
  EdgeVector e;
  e.RCNM = 130;
  e.RCID = rcid;
  e.beginNode = begin;
  e.endNode = end;
  e.points = std::move(points);
  return e;
}

// Flattens the points to pairs so that a whole sequence compares and prints in one gtest
// expectation.
std::vector<XY> Coords(const EdgeVector& e) {
  std::vector<XY> out;
  for (const SpatialPoint& p : e.points) out.emplace_back(p.x, p.y);
  return out;
}

TEST(CompleteEdge, AddsNodePointsOnlyWhenBothNodesExist) {
  const std::map<int, ConnectedNodeVector> nodes = {{1, Node(1, 100, 200)},
                                                    {2, Node(2, 300, 400)}};
  struct Case {
    const char* what;
    int begin, end;
    std::vector<SpatialPoint> interior;
    int result;
    std::vector<XY> points;
  };
  // Node 1 is put in front and node 2 behind, so the interior (150,250),(250,350) becomes a run
  // from (100,200) to (300,400). A closed edge gets node 2 at both ends. When a node RCID is
  // absent, including -1, the call returns -1 and leaves the interior points as given.
  const Case cases[] = {
      {"interior points", 1, 2, {Pt(150, 250), Pt(250, 350)}, 0,
       {{100, 200}, {150, 250}, {250, 350}, {300, 400}}},
      {"no interior points", 1, 2, {}, 0, {{100, 200}, {300, 400}}},
      {"closed on one node", 2, 2, {Pt(5, 5)}, 0, {{300, 400}, {5, 5}, {300, 400}}},
      {"end node missing", 1, 9, {Pt(5, 5)}, -1, {{5, 5}}},
      {"begin node missing", 9, 2, {Pt(5, 5)}, -1, {{5, 5}}},
      {"no pointers", -1, -1, {Pt(5, 5)}, -1, {{5, 5}}},
  };
  for (const Case& c : cases) {
    EdgeVector e = Edge(7, c.begin, c.end, c.interior);
    EXPECT_EQ(e.CompleteEdge(nodes), c.result) << c.what;
    // The complete flag follows the return value: it is set on 0 and clear on -1.
    EXPECT_EQ(e.complete, c.result == 0) << c.what;
    EXPECT_EQ(Coords(e), c.points) << c.what;
  }
  // An empty node map fails even with both pointers set, and it adds nothing to an edge that has
  // no interior points.
  EdgeVector e = Edge(7, 1, 2, {});
  EXPECT_EQ(e.CompleteEdge({}), -1);
  EXPECT_TRUE(e.points.empty());
}

TEST(SetupAndScale, CompletesMapAndListOnceEachThenScalesTheMaps) {
  Chart chart;
  // Factors are set before setup but must not be applied by it: the raw coordinates checked after
  // SetupFeatures show that it only completes edges.
  chart.dspm.COMF = 100;
  chart.dspm.SOMF = 10;
  chart.dspmLoaded = true;
  chart.connectedNodes = {{1, Node(1, 100, 200)}, {2, Node(2, 300, 400)}};
  const EdgeVector edge = Edge(7, 1, 2, {Pt(150, 250), Pt(250, 350)});
  // The same edge sits in the map and in the load-order list, and each must get the two node
  // points exactly once, giving four points and not six.
  chart.edges[7] = edge;
  chart.edgeList.push_back(edge);
  IsolatedNodeVector iso;
  iso.RCID = 3;
  iso.position = Pt(-1000, -2000);
  SoundingPoint s;
  s.x = 10000000;
  s.y = 20000000;
  s.depth = 125;
  iso.soundings.push_back(s);
  chart.isolatedNodes[3] = iso;
  chart.isolatedNodeList.push_back(iso);

  chart.SetupFeatures();
  const std::vector<XY> raw = {{100, 200}, {150, 250}, {250, 350}, {300, 400}};
  EXPECT_EQ(Coords(chart.edges[7]), raw);
  EXPECT_EQ(Coords(chart.edgeList[0]), raw);

  // With COMF 10000000 each coordinate is divided by it: x 100 becomes 1e-5 and the isolated
  // node's -1000 becomes -1e-4. Depth uses SOMF instead, so 125 / 10 = 12.5, while the sounding's
  // x of 10000000 becomes 1.0.
  chart.dspm.COMF = 10000000;
  chart.ApplyScaleFactors();
  const std::vector<XY> degrees = {{1e-5, 2e-5}, {1.5e-5, 2.5e-5}, {2.5e-5, 3.5e-5}, {3e-5, 4e-5}};
  EXPECT_EQ(Coords(chart.edges[7]), degrees);
  EXPECT_EQ(chart.connectedNodes[2].position.x, 3e-5);
  EXPECT_EQ(chart.isolatedNodes[3].position.x, -1e-4);
  EXPECT_EQ(chart.isolatedNodes[3].position.y, -2e-4);
  const SoundingPoint& scaled = chart.isolatedNodes[3].soundings[0];
  EXPECT_EQ(scaled.x, 1.0);
  EXPECT_EQ(scaled.y, 2.0);
  EXPECT_EQ(scaled.depth, 12.5);
  // Load-order copies are not read after scaling and stay raw.
  EXPECT_EQ(Coords(chart.edgeList[0]), raw);
  EXPECT_EQ(chart.isolatedNodeList[0].soundings[0].depth, 125);
}

TEST(SetupAndScale, SmallFactorGivesDegreesAndNegativeValuesStayNegative) {
  Chart chart;
  chart.dspm.COMF = 100;
  chart.dspm.SOMF = 10;
  chart.connectedNodes = {{1, Node(1, 100, 200)}, {2, Node(2, 300, 400)}};
  chart.edges[7] = Edge(7, 1, 2, {Pt(150, 250), Pt(250, 350)});
  // COMF 100 gives 100 / 100 = 1 and -764312345 / 100 = -7643123.45. The latter is not exact in
  // binary, hence EXPECT_DOUBLE_EQ.
  chart.connectedNodes[3] = Node(3, -764312345, -381234567);
  chart.SetupFeatures();
  chart.ApplyScaleFactors();
  EXPECT_EQ(Coords(chart.edges[7]), (std::vector<XY>{{1, 2}, {1.5, 2.5}, {2.5, 3.5}, {3, 4}}));
  EXPECT_DOUBLE_EQ(chart.connectedNodes[3].position.x, -7643123.45);
  EXPECT_DOUBLE_EQ(chart.connectedNodes[3].position.y, -3812345.67);
}

// A factor that is not positive would turn every coordinate infinite.
TEST(SetupAndScale, NonPositiveFactorsLeaveValuesFiniteAndAreReported) {
  Chart chart;
  chart.connectedNodes = {{1, Node(1, 100, 200)}};
  IsolatedNodeVector iso;
  SoundingPoint s;
  s.x = 100;
  s.y = 100;
  s.depth = 125;
  iso.soundings.push_back(s);
  chart.isolatedNodes[3] = iso;
  {
    s57_test::CerrCapture err;
    chart.ApplyScaleFactors();  // COMF 0: no DSPM was read
    // A call with a bad factor writes one line to std::cerr, and the coordinates stay raw at 100.
    EXPECT_EQ(err.lines().size(), 1u) << err.text();
  }
  EXPECT_EQ(chart.connectedNodes[1].position.x, 100);
  // With COMF 10 but SOMF 0, node and sounding positions are scaled (100 / 10 = 10) while the
  // depth keeps 125, and the bad SOMF is again reported on one line.
  chart.dspm.COMF = 10;
  chart.dspm.SOMF = 0;
  {
    s57_test::CerrCapture err;
    chart.ApplyScaleFactors();
    EXPECT_EQ(err.lines().size(), 1u) << err.text();
  }
  EXPECT_EQ(chart.connectedNodes[1].position.x, 10);
  EXPECT_EQ(chart.isolatedNodes[3].soundings[0].x, 10);
  EXPECT_EQ(chart.isolatedNodes[3].soundings[0].depth, 125);
}

}  // namespace
