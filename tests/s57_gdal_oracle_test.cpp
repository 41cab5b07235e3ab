// Every real base cell, read by the chart model (load, completion, scaling),
// against GDAL's own S-57 reader of the same file: live features, node and
// edge geometry, soundings and object names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "s57/chart.h"
#include "s57_gdal_reader.h"
#include "s57_test_util.h"

using namespace s57;

namespace {

namespace fs = std::filesystem;

constexpr double kDegreeTolerance = 1e-9;
constexpr int kSoundingClass = 129;  // SOUNDG

// ---- GDAL side ------------------------------------------------------------

bool IsPrimitiveLayer(const std::string& name) {
  return name == "IsolatedNode" || name == "ConnectedNode" || name == "Edge" || name == "Face";
}

// The text of a field; empty when the layer lacks it or it is unset.
std::string TextField(OGRFeatureH f, const char* name) {
  const int i = OGR_F_GetFieldIndex(f, name);
  if (i < 0 || !OGR_F_IsFieldSetAndNotNull(f, i)) return "";
  return OGR_F_GetFieldAsString(f, i);
}

// ---- chart side -----------------------------------------------------------

struct Loaded {
  Chart chart;
  int result = 0;
  std::string errors;
};

void LoadChart(const std::string& path, Loaded* l) {
  s57_test::CerrCapture err;
  l->chart.LoadCodeNameSystem(s57_test::ResourceFolder());
  l->result = l->chart.S57Load(path);
  l->chart.SetupFeatures();
  l->chart.ApplyScaleFactors();
  l->errors = err.text();
}

using FeatureKey = std::tuple<int, int, int>;  // OBJL, PRIM, RCID

std::map<FeatureKey, const Feature*> LiveFeatures(const Chart& chart) {
  std::map<FeatureKey, const Feature*> out;
  auto add = [&out](const auto& byClass) {
    for (const auto& entry : byClass) {
      for (const Feature& f : entry.second) {
        if (f.RUIN != 2) out[{f.OBJL, f.PRIM, f.RCID}] = &f;
      }
    }
  };
  add(chart.pointFeaturesByClass);
  add(chart.lineFeaturesByClass);
  add(chart.areaFeaturesByClass);
  return out;
}

std::string Without8BitBytes(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

void ExpectNear(const XYZ& gdal, const SpatialPoint& ours, const std::string& what) {
  EXPECT_NEAR(ours.x, gdal.x, kDegreeTolerance) << what;
  EXPECT_NEAR(ours.y, gdal.y, kDegreeTolerance) << what;
}

// ---- the comparison ---------------------------------------------------------

std::vector<std::string> BaseCells() {
  std::vector<std::string> cells;
  const fs::path root(MARLUNE_SHARED_DATA);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".000") {
      cells.push_back(it->path().string());
    }
  }
  std::sort(cells.begin(), cells.end());
  return cells;
}

class AgainstGdal : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    LoadChart(GetParam(), &ours);
    gdal = OpenWithGdal(GetParam(), "IGNORE", false);
    ASSERT_TRUE(gdal) << "GDAL cannot open " << GetParam();
  }
  Loaded ours;
  Dataset gdal;
};

TEST_P(AgainstGdal, LoadsCleanlyAndLiveFeaturesAndNamesEqualGdals) {
  EXPECT_EQ(ours.result, 0);
  // One IHO test cell counts a feature record in its DSSI that it lacks.
  const bool countsOneMore = GetParam().find("/AA400004.000") != std::string::npos;
  EXPECT_EQ(ours.errors,
            countsOneMore ? "[WARNING] AA400004.000: the file ends after 109 of the 110 feature "
                            "and vector records its DSSI counts (cut between two records?)\n"
                          : "");
  EXPECT_EQ(ours.chart.skippedRecords, 0);
  const std::map<FeatureKey, const Feature*> features = LiveFeatures(ours.chart);
  std::set<FeatureKey> seen;
  int namesCompared = 0, nationalNamesCompared = 0;
  for (int i = 0; i < GDALDatasetGetLayerCount(gdal.get()); ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(gdal.get(), i);
    const std::string name = OGR_L_GetName(layer);
    if (name == "DSID" || IsPrimitiveLayer(name)) continue;
    ForEachFeature(layer, [&](OGRFeatureH f) {
      const int prim = IntField(f, "PRIM");
      if (prim < 1 || prim > 3) return;  // no geometry: not kept
      const FeatureKey key{IntField(f, "OBJL"), prim, IntField(f, "RCID")};
      const std::string what = name + " RCID " + std::to_string(std::get<2>(key));
      EXPECT_TRUE(seen.insert(key).second) << "twice in GDAL: " << what;
      auto it = features.find(key);
      if (it == features.end()) {
        ADD_FAILURE() << "missing from the chart: " << what;
        return;
      }
      // GDAL drops attributes that its class schema lacks (inland classes).
      if (OGR_F_GetFieldIndex(f, "OBJNAM") >= 0) {
        EXPECT_EQ(AttfValue(ours.chart, *it->second, "OBJNAM"),
                  Without8BitBytes(TextField(f, "OBJNAM")))
            << what;
      }
      if (OGR_F_GetFieldIndex(f, "NOBJNM") >= 0) {
        EXPECT_EQ(NatfValue(ours.chart, *it->second, "NOBJNM"), TextField(f, "NOBJNM")) << what;
      }
      namesCompared += !TextField(f, "OBJNAM").empty();
      nationalNamesCompared += !TextField(f, "NOBJNM").empty();
    });
  }
  for (const auto& entry : features) {
    EXPECT_TRUE(seen.count(entry.first))
        << "not in GDAL: OBJL " << std::get<0>(entry.first) << " RCID "
        << std::get<2>(entry.first);
  }
  RecordProperty("features", static_cast<int>(features.size()));
  RecordProperty("objectNames", namesCompared);
  RecordProperty("nationalNames", nationalNamesCompared);
}

TEST_P(AgainstGdal, NodesAndCompletedEdgesEqualGdalsPrimitives) {
  const Chart& c = ours.chart;
  size_t isolated = 0, connected = 0, edges = 0;
  ForEachFeature(GDALDatasetGetLayerByName(gdal.get(), "IsolatedNode"), [&](OGRFeatureH f) {
    ++isolated;
    const int rcid = IntField(f, "RCID");
    auto it = c.isolatedNodes.find(rcid);
    ASSERT_NE(it, c.isolatedNodes.end()) << "isolated node " << rcid;
    const std::vector<XYZ> pts = Points(OGR_F_GetGeometryRef(f));
    if (it->second.is2D) {
      ASSERT_EQ(pts.size(), 1u) << "isolated node " << rcid;
      ExpectNear(pts[0], it->second.position, "isolated node " + std::to_string(rcid));
    } else {
      ASSERT_EQ(pts.size(), it->second.soundings.size()) << "isolated node " << rcid;
      for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(it->second.soundings[i].x, pts[i].x, kDegreeTolerance);
        EXPECT_NEAR(it->second.soundings[i].y, pts[i].y, kDegreeTolerance);
      }
    }
  });
  std::map<int, XYZ> gdalConnected;
  ForEachFeature(GDALDatasetGetLayerByName(gdal.get(), "ConnectedNode"), [&](OGRFeatureH f) {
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
  ForEachFeature(GDALDatasetGetLayerByName(gdal.get(), "Edge"), [&](OGRFeatureH f) {
    ++edges;
    const int rcid = IntField(f, "RCID");
    auto it = c.edges.find(rcid);
    ASSERT_NE(it, c.edges.end()) << "edge " << rcid;
    std::vector<XYZ> expected = Points(OGR_F_GetGeometryRef(f));
    std::map<int, int> nodeByTopi;
    for (const char* suffix : {"_0", "_1"}) {
      const std::string topi = std::string("TOPI") + suffix;
      const std::string node = std::string("NAME_RCID") + suffix;
      nodeByTopi[IntField(f, topi.c_str())] = IntField(f, node.c_str());
    }
    const auto begin = gdalConnected.find(nodeByTopi[1]);
    const auto end = gdalConnected.find(nodeByTopi[2]);
    const bool completable = begin != gdalConnected.end() && end != gdalConnected.end();
    EXPECT_EQ(it->second.complete, completable) << "edge " << rcid;
    if (completable) {
      expected.insert(expected.begin(), begin->second);
      expected.push_back(end->second);
    }
    ASSERT_EQ(it->second.points.size(), expected.size()) << "edge " << rcid;
    for (size_t i = 0; i < expected.size(); ++i) {
      ExpectNear(expected[i], it->second.points[i],
                 "edge " + std::to_string(rcid) + " point " + std::to_string(i));
    }
  });
  EXPECT_EQ(isolated, c.isolatedNodes.size());
  EXPECT_EQ(connected, c.connectedNodes.size());
  EXPECT_EQ(edges, c.edges.size());
}

TEST_P(AgainstGdal, SoundingsEqualGdalsSplitSoundings) {
  Dataset split = OpenWithGdal(GetParam(), "IGNORE", true);
  ASSERT_TRUE(split);
  std::map<int, std::vector<XYZ>> gdalByRcid;
  if (OGRLayerH layer = GDALDatasetGetLayerByName(split.get(), "SOUNDG")) {
    ForEachFeature(layer, [&](OGRFeatureH f) {
      const std::vector<XYZ> pts = Points(OGR_F_GetGeometryRef(f));
      ASSERT_EQ(pts.size(), 1u);
      const int depth = OGR_F_GetFieldIndex(f, "DEPTH");
      ASSERT_GE(depth, 0);
      gdalByRcid[IntField(f, "RCID")].push_back(
          {pts[0].x, pts[0].y, OGR_F_GetFieldAsDouble(f, depth)});
    });
  }
  std::map<int, std::vector<XYZ>> oursByRcid;
  const auto soundings = ours.chart.pointFeaturesByClass.find(kSoundingClass);
  if (soundings != ours.chart.pointFeaturesByClass.end()) {
    for (const PointFeature& f : soundings->second) {
      std::vector<XYZ>& list = oursByRcid[f.RCID];
      for (const SpatialPointer& p : f.spatialPointers) {
        auto node = ours.chart.isolatedNodes.find(p.RCID);
        if (node == ours.chart.isolatedNodes.end()) continue;
        // GDAL gives a 2-D node under a sounding as one point of depth 0;
        // the chart keeps it as the node's position.
        if (node->second.is2D) {
          list.push_back({node->second.position.x, node->second.position.y, 0.0});
        }
        for (const SoundingPoint& s : node->second.soundings) list.push_back({s.x, s.y, s.depth});
      }
    }
  }
  ASSERT_EQ(oursByRcid.size(), gdalByRcid.size());
  for (const auto& [rcid, expected] : gdalByRcid) {
    const std::vector<XYZ>& actual = oursByRcid[rcid];
    ASSERT_EQ(actual.size(), expected.size()) << "SOUNDG RCID " << rcid;
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i].x, expected[i].x, kDegreeTolerance) << rcid;
      EXPECT_NEAR(actual[i].y, expected[i].y, kDegreeTolerance) << rcid;
      EXPECT_NEAR(actual[i].z, expected[i].z, 1e-9) << rcid;
    }
  }
}

std::string CellName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(RealCells, AgainstGdal, ::testing::ValuesIn(BaseCells()), CellName);

// The data folder must be there, or the comparison above would silently
// run on nothing.
TEST(RealCells, AreFound) {
  const std::vector<std::string> cells = BaseCells();
  EXPECT_TRUE(std::find(cells.begin(), cells.end(),
                        (fs::path(MARLUNE_SHARED_DATA) / "noaa/US4MD81M.000").string()) !=
              cells.end())
      << MARLUNE_SHARED_DATA;
}

}  // namespace
