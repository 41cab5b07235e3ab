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
#include "support/gdal_primitives.h"

using namespace s57;

namespace {

namespace fs = std::filesystem;


// ---- GDAL side ------------------------------------------------------------

bool IsPrimitiveLayer(const std::string& name) {
  // Loads every .000 base cell under the shared data folder through the chart model (catalogue,
  // S57Load, SetupFeatures, ApplyScaleFactors) and compares it with the same file opened by GDAL's
  // S-57 driver. Each cell is one parameter of AgainstGdal, whose SetUp loads both sides for every
  // test. The tests check the load messages, match live features one to one by OBJL, PRIM and RCID
  // with their OBJNAM and NOBJNM, and hand node, edge and sounding comparison to shared helpers. A
  // last test fails when a known cell is not found, so the suite cannot pass on an empty list.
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

// Loads the catalogue, then the cell, then completes and scales it; every message written during
// these steps is captured into errors.
void LoadChart(const std::string& path, Loaded* l) {
  s57_test::CerrCapture err;
  l->chart.LoadCodeNameSystem(s57_test::ResourceFolder());
  l->result = l->chart.S57Load(path);
  l->chart.SetupFeatures();
  l->chart.ApplyScaleFactors();
  l->errors = err.text();
}

using marlune_test::FeatureKey;
using marlune_test::LiveFeatures;

// AttfValue drops bytes above 0x7F while GDAL's OBJNAM keeps them, so the GDAL text is filtered
// the same way before comparing.
std::string Without8BitBytes(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

// ---- the comparison ---------------------------------------------------------

std::vector<std::string> BaseCells() {
  std::vector<std::string> cells;
  const fs::path root(MARLUNE_SHARED_DATA);
  std::error_code ec;
  // An error, such as a missing root, ends the walk quietly with whatever was found;
  // RealCells.AreFound catches that case.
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
    // Updates are ignored so GDAL reads the base cell alone, and soundings stay one feature per
    // node here.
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
    // The DSID layer and the primitive layers hold nothing that the chart keeps as a feature.
    if (name == "DSID" || IsPrimitiveLayer(name)) continue;
    ForEachFeature(layer, [&](OGRFeatureH f) {
      const int prim = IntField(f, "PRIM");
      // PRIM 1 to 3 are point, line and area; any other value has no geometry.
      if (prim < 1 || prim > 3) return;  // no geometry: not kept
      const FeatureKey key{IntField(f, "OBJL"), prim, IntField(f, "RCID")};
      const std::string what = name + " RCID " + std::to_string(std::get<2>(key));
      // A key seen twice in GDAL would hide a missing chart feature, so duplicates fail here.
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
  // The reverse check: every chart feature must have been met in some GDAL layer.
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
  marlune_test::ExpectPrimitivesEqualGdal(ours.chart, gdal.get(), false);
}

TEST_P(AgainstGdal, SoundingsEqualGdalsSplitSoundings) {
  // A second dataset with split soundings gives one point per sounding with its depth as Z, the
  // form the chart's per-sounding list is compared with.
  Dataset split = OpenWithGdal(GetParam(), "IGNORE", true);
  ASSERT_TRUE(split);
  marlune_test::ExpectSoundingsEqual(marlune_test::ChartSoundings(ours.chart),
                                     marlune_test::GdalSoundings(split.get()));
}

// Test names allow only letters, digits and underscores, so the stem US4MD81M stays as it is while
// any dash or dot in a stem becomes an underscore.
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
