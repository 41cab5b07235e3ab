/*
 * Compares the chart reader's primitives and soundings with GDAL's reading of the same cell.
 * ExpectPrimitivesEqualGdal walks GDAL's IsolatedNode, ConnectedNode and Edge layers in that
 * order, because completing an edge needs the connected node positions collected on the way. The
 * sounding helpers build RCID-keyed lists from each side for ExpectSoundingsEqual to compare.
 * LiveFeatures indexes the chart's undeleted features by the key GDAL features are matched on.
 */
#include "support/gdal_primitives.h"

#include "s57/codes.h"

#include <gtest/gtest.h>

#include <string>

namespace marlune_test {

std::map<FeatureKey, const s57::Feature*> LiveFeatures(const s57::Chart& chart) {
  std::map<FeatureKey, const s57::Feature*> out;
  auto add = [&out](const auto& byClass) {
    for (const auto& entry : byClass) {
      for (const s57::Feature& f : entry.second) {
        // A later feature with the same OBJL, PRIM and RCID replaces an earlier one. The map
        // points into the chart, so the chart must outlive it.
        if (f.RUIN != s57::kDelete) out[{f.OBJL, f.PRIM, f.RCID}] = &f;
      }
    }
  };
  add(chart.pointFeaturesByClass);
  add(chart.lineFeaturesByClass);
  add(chart.areaFeaturesByClass);
  return out;
}

namespace {

constexpr double kDegreeTolerance = 1e-9;
constexpr int kSoundingClass = 129;  // SOUNDG
constexpr int kDeletedFeature = 2;   // RUIN

void ExpectNear(const XYZ& gdal, const s57::SpatialPoint& ours, const std::string& what) {
  EXPECT_NEAR(ours.x, gdal.x, kDegreeTolerance) << what;
  EXPECT_NEAR(ours.y, gdal.y, kDegreeTolerance) << what;
}

}  // namespace

void ExpectPrimitivesEqualGdal(const s57::Chart& c, GDALDatasetH gdal, bool everyEdgeComplete) {
  size_t isolated = 0, connected = 0, edges = 0;
  ForEachFeature(GDALDatasetGetLayerByName(gdal, "IsolatedNode"), [&](OGRFeatureH f) {
    ++isolated;
    const int rcid = IntField(f, "RCID");
    auto it = c.isolatedNodes.find(rcid);
    // An ASSERT inside the lambda returns from the lambda only, so a missing node skips this
    // feature and the walk goes on. The count checks at the end still run.
    ASSERT_NE(it, c.isolatedNodes.end()) << "isolated node " << rcid;
    const std::vector<XYZ> pts = Points(OGR_F_GetGeometryRef(f));
    // A 2-D node has one point. Otherwise the sounding array is compared point by point in stored
    // order, with depth left out here.
    if (it->second.is2D) {
      ASSERT_EQ(pts.size(), 1u) << "isolated node " << rcid;
      ExpectNear(pts[0], it->second.position, "isolated node " + std::to_string(rcid));
    } else {
      ASSERT_EQ(pts.size(), it->second.soundings.size()) << "isolated node " << rcid;
      for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(it->second.soundings[i].x, pts[i].x, kDegreeTolerance) << rcid;
        EXPECT_NEAR(it->second.soundings[i].y, pts[i].y, kDegreeTolerance) << rcid;
      }
    }
  });
  std::map<int, XYZ> gdalConnected;
  ForEachFeature(GDALDatasetGetLayerByName(gdal, "ConnectedNode"), [&](OGRFeatureH f) {
    ++connected;
    const int rcid = IntField(f, "RCID");
    auto it = c.connectedNodes.find(rcid);
    ASSERT_NE(it, c.connectedNodes.end()) << "connected node " << rcid;
    const std::vector<XYZ> pts = Points(OGR_F_GetGeometryRef(f));
    ASSERT_EQ(pts.size(), 1u) << "connected node " << rcid;
    ExpectNear(pts[0], it->second.position, "connected node " + std::to_string(rcid));
    gdalConnected[rcid] = pts[0];
  });
  // GDAL's edge holds the interior points only; its VRPT linkage names the
  // nodes that complete it.
  ForEachFeature(GDALDatasetGetLayerByName(gdal, "Edge"), [&](OGRFeatureH f) {
    ++edges;
    const int rcid = IntField(f, "RCID");
    auto it = c.edges.find(rcid);
    ASSERT_NE(it, c.edges.end()) << "edge " << rcid;
    std::vector<XYZ> expected = Points(OGR_F_GetGeometryRef(f));
    std::map<int, int> nodeByTopi;
    for (const char* suffix : {"_0", "_1"}) {
      const std::string topi = std::string("TOPI") + suffix;
      const std::string node = std::string("NAME_RCID") + suffix;
      // Both VRPT entries are read by slot and keyed by their TOPI, so begin and end are found
      // whichever order they are stored in. For example, with the end node stored first, TOPI_0 is
      // 2 and NAME_RCID_0 is the end node.
      nodeByTopi[IntField(f, topi.c_str())] = IntField(f, node.c_str());
    }
    // operator[] yields 0 for a TOPI that neither entry carries.
    const auto begin = gdalConnected.find(nodeByTopi[1]);
    const auto end = gdalConnected.find(nodeByTopi[2]);
    const bool completable = begin != gdalConnected.end() && end != gdalConnected.end();
    if (everyEdgeComplete) {
      ASSERT_TRUE(completable) << "edge " << rcid;
    }
    EXPECT_EQ(it->second.complete, completable) << "edge " << rcid;
    // An incomplete edge is checked only for its completeness flag, not for its points or nodes.
    if (!completable) return;
    EXPECT_EQ(it->second.beginNode, nodeByTopi[1]) << "edge " << rcid;
    EXPECT_EQ(it->second.endNode, nodeByTopi[2]) << "edge " << rcid;
    // The expected points are the begin node, GDAL's interior points, then the end node. An edge
    // with 2 interior points therefore compares 4 points.
    expected.insert(expected.begin(), begin->second);
    expected.push_back(end->second);
    ASSERT_EQ(it->second.points.size(), expected.size()) << "edge " << rcid;
    for (size_t i = 0; i < expected.size(); ++i) {
      ExpectNear(expected[i], it->second.points[i],
                 "edge " + std::to_string(rcid) + " point " + std::to_string(i));
    }
  });
  // The counts catch primitives the chart has and GDAL lacks; the finds above catch the reverse.
  EXPECT_EQ(isolated, c.isolatedNodes.size());
  EXPECT_EQ(connected, c.connectedNodes.size());
  EXPECT_EQ(edges, c.edges.size());
}

std::map<int, std::vector<XYZ>> GdalSoundings(GDALDatasetH split) {
  std::map<int, std::vector<XYZ>> byRcid;
  ForEachFeature(GDALDatasetGetLayerByName(split, "SOUNDG"), [&](OGRFeatureH f) {
    const std::vector<XYZ> pts = Points(OGR_F_GetGeometryRef(f));
    ASSERT_EQ(pts.size(), 1u);
    const int depth = OGR_F_GetFieldIndex(f, "DEPTH");
    ASSERT_GE(depth, 0);
    // Features sharing an RCID are appended in layer order, so each list follows the order in
    // which GDAL returns the split soundings.
    byRcid[IntField(f, "RCID")].push_back({pts[0].x, pts[0].y, OGR_F_GetFieldAsDouble(f, depth)});
  });
  return byRcid;
}

std::map<int, std::vector<XYZ>> ChartSoundings(const s57::Chart& chart) {
  std::map<int, std::vector<XYZ>> byRcid;
  const auto soundings = chart.pointFeaturesByClass.find(kSoundingClass);
  if (soundings == chart.pointFeaturesByClass.end()) return byRcid;
  for (const s57::PointFeature& f : soundings->second) {
    // Features with RUIN 2 are skipped and get no entry at all.
    if (f.RUIN == kDeletedFeature) continue;
    std::vector<XYZ>& list = byRcid[f.RCID];
    for (const s57::SpatialPointer& p : f.spatialPointers) {
      auto node = chart.isolatedNodes.find(p.RCID);
      // A pointer to anything that is not an isolated node adds nothing.
      if (node == chart.isolatedNodes.end()) continue;
      // A 2-D node yields one point of depth 0. Any sounding entries of the node are appended
      // after it.
      if (node->second.is2D) list.push_back({node->second.position.x, node->second.position.y, 0.0});
      for (const s57::SoundingPoint& s : node->second.soundings) list.push_back({s.x, s.y, s.depth});
    }
  }
  return byRcid;
}

void ExpectSoundingsEqual(const std::map<int, std::vector<XYZ>>& ours,
                          const std::map<int, std::vector<XYZ>>& gdal) {
  // Comparing sizes first and then finding every GDAL RCID means an extra RCID on either side
  // fails.
  ASSERT_EQ(ours.size(), gdal.size());
  for (const auto& [rcid, expected] : gdal) {
    const auto found = ours.find(rcid);
    ASSERT_NE(found, ours.end()) << "SOUNDG RCID " << rcid;
    const std::vector<XYZ>& actual = found->second;
    ASSERT_EQ(actual.size(), expected.size()) << "SOUNDG RCID " << rcid;
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i].x, expected[i].x, kDegreeTolerance) << rcid;
      EXPECT_NEAR(actual[i].y, expected[i].y, kDegreeTolerance) << rcid;
      // Depth uses the same 1e-9 tolerance as the coordinates.
      EXPECT_NEAR(actual[i].z, expected[i].z, 1e-9) << rcid;
    }
  }
}

}  // namespace marlune_test
