// The NOAA cell with its three update cells applied by the chart model,
// against GDAL's S-57 reader applying the same updates (its default): the
// live features with their attributes and spatial pointers, every node and
// completed edge, and the soundings one by one. The updates exercise SGCC
// on edges and soundings, VRPC, FSPC, ATTF and feature insert / delete /
// modify, so any slip in a range or a record version shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "s57/chart.h"
#include "s57/codes.h"
#include "s57/update_chain.h"
#include "s57_gdal_reader.h"
#include "s57_test_util.h"
#include "support/gdal_primitives.h"

using namespace s57;

namespace {

// Both the chart model's update chain and GDAL's reader are given this one base-cell path, so both
// start from the same file before applying updates.
const std::string kCell = std::string(MARLUNE_SHARED_DATA) + "/noaa/US4MD81M.000";

// Returns an empty vector when the field is missing or unset, so a feature without pointers
// compares equal to our empty pointer list rather than failing.
std::vector<int> IntList(OGRFeatureH f, const char* name) {
  const int i = OGR_F_GetFieldIndex(f, name);
  if (i < 0 || !OGR_F_IsFieldSetAndNotNull(f, i)) return {};
  int n = 0;
  const int* values = OGR_F_GetFieldAsIntegerList(f, i, &n);
  return std::vector<int>(values, values + n);
}

// Stops at the first NUL and drops every byte at or above 0x80, so only the 7-bit text decides a
// comparison; e.g. "ab\xC3\xA9c" becomes "abc".
std::string Without8BitBytes(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\0') break;
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

// An attribute value as GDAL's typed field shows it, in the file's text form.
std::string GdalAttributeText(OGRFeatureH f, int i) {
  OGRFieldDefnH def = OGR_F_GetFieldDefnRef(f, i);
  switch (OGR_Fld_GetType(def)) {
    // List fields are joined with commas so they read like the comma-separated text the chart
    // keeps.
    case OFTStringList: {
      std::string joined;
      for (char** v = OGR_F_GetFieldAsStringList(f, i); v && *v; ++v) {
        if (!joined.empty()) joined += ",";
        joined += *v;
      }
      return joined;
    }
    default:
      // Other types go through GDAL's string conversion and get the same 7-bit filtering as our
      // side.
      return Without8BitBytes(OGR_F_GetFieldAsString(f, i));
  }
}

bool SameAttributeValue(OGRFeatureH f, int i, const std::string& ours) {
  OGRFieldDefnH def = OGR_F_GetFieldDefnRef(f, i);
  switch (OGR_Fld_GetType(def)) {
    case OFTInteger:
      return std::atoi(ours.c_str()) == OGR_F_GetFieldAsInteger(f, i);
    case OFTReal:
      return std::fabs(std::atof(ours.c_str()) - OGR_F_GetFieldAsDouble(f, i)) < 1e-9;
    case OFTStringList: {
      // GDAL's list drops empty items (",4" reads as one item).
      std::string kept;
      size_t start = 0;
      const std::string text = Without8BitBytes(ours);
      // The `<=` lets the item after the last comma be handled; "3,,4" gives "3,4", ",4" gives "4"
      // and "" gives "".
      while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        // Only non-empty items are kept, which matches GDAL's list dropping empty ones.
        if (comma > start) kept += (kept.empty() ? "" : ",") + text.substr(start, comma - start);
        start = comma + 1;
      }
      return kept == GdalAttributeText(f, i);
    }
    default:
      return Without8BitBytes(ours) == GdalAttributeText(f, i);
  }
}

// The cell is loaded and updated once for the whole suite, because every test only reads the
// resulting chart.
class NoaaWithUpdates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chart_ = new Chart();
    // Anything written to std::cerr while loading is collected so the first test can require it to
    // be empty.
    s57_test::CerrCapture err;
    chart_->LoadCodeNameSystem(s57_test::ResourceFolder());
    loadResult_ = chart_->S57Load(kCell);
    // The update chain runs between the raw load and SetupFeatures/ApplyScaleFactors, so those
    // later steps work on the updated records.
    result_ = new s57::UpdateResult(s57::ApplyUpdates(*chart_, kCell));
    chart_->SetupFeatures();
    chart_->ApplyScaleFactors();
    // The captured text is copied out before the capture object goes out of scope.
    errors_ = new std::string(err.text());
  }
  static void TearDownTestSuite() {
    delete chart_;
    delete result_;
    delete errors_;
  }

  // Heap-allocated statics shared by every test in the suite, and freed in TearDownTestSuite.
  static Chart* chart_;
  static s57::UpdateResult* result_;
  static std::string* errors_;
  static int loadResult_;
};

Chart* NoaaWithUpdates::chart_ = nullptr;
s57::UpdateResult* NoaaWithUpdates::result_ = nullptr;
std::string* NoaaWithUpdates::errors_ = nullptr;
int NoaaWithUpdates::loadResult_ = 0;

// The dataset's version fields must take the edition, update number and issue date of the last of
// the three update files.
TEST_F(NoaaWithUpdates, WholeChainAppliesCleanlyAndTheVersionIsTheLastFiles) {
  EXPECT_EQ(loadResult_, 0);
  EXPECT_EQ(*errors_, "");
  EXPECT_EQ(result_->lines, std::vector<std::string>{});
  EXPECT_EQ(result_->filesApplied, 3);
  EXPECT_EQ(result_->skippedRecords, 0);
  EXPECT_FALSE(result_->cancelled);
  EXPECT_EQ(result_->edition, 31);
  EXPECT_EQ(result_->updateNumber, 3);
  EXPECT_EQ(result_->issueDate, "20250923");
  EXPECT_EQ(chart_->dsid.EDTN, "31");
  EXPECT_EQ(chart_->dsid.UPDN, "3");
  EXPECT_EQ(chart_->dsid.ISDT, "20250923");
  // Load-order lists follow the maps.
  EXPECT_EQ(chart_->edgeList.size(), chart_->edges.size());
  EXPECT_EQ(chart_->connectedNodeList.size(), chart_->connectedNodes.size());
  EXPECT_EQ(chart_->isolatedNodeList.size(), chart_->isolatedNodes.size());
  // `at()` throws for an edge in the list whose RCID has no map entry, so such an edge fails the
  // test too.
  for (const EdgeVector& e : chart_->edgeList) {
    EXPECT_EQ(e.points.size(), chart_->edges.at(e.RCID).points.size()) << "edge " << e.RCID;
  }
  // The kept-feature list holds the same versions as the class lists.
  std::map<int, const Feature*> live;
  // Collects every feature that is not deleted from the per-class maps, keyed by RCID.
  auto add = [&live](const auto& byClass) {
    for (const auto& entry : byClass) {
      for (const Feature& f : entry.second) {
        if (f.RUIN != kDelete) live[f.RCID] = &f;
      }
    }
  };
  add(chart_->pointFeaturesByClass);
  add(chart_->lineFeaturesByClass);
  add(chart_->areaFeaturesByClass);
  size_t keptLive = 0;
  // Each kept feature that is not deleted must match the live feature with the same RCID in its
  // version and spatial RCIDs. The count check afterwards catches live features that were never
  // kept.
  for (const auto& kept : chart_->loadedFeatures) {
    if (kept->RUIN == 2) continue;
    ++keptLive;
    auto it = live.find(kept->RCID);
    ASSERT_NE(it, live.end()) << kept->RCID;
    EXPECT_EQ(kept->RVER, it->second->RVER) << kept->RCID;
    EXPECT_EQ(kept->spatialRcids, it->second->spatialRcids) << kept->RCID;
  }
  EXPECT_EQ(keptLive, live.size());
}

TEST_F(NoaaWithUpdates, LiveFeaturesAttributesAndSpatialPointersEqualGdals) {
  // GDAL is opened with its APPLY option, so it reads the same base cell with the same updates
  // applied.
  Dataset gdal = OpenWithGdal(kCell, "APPLY", false);
  ASSERT_TRUE(gdal);
  using Key = marlune_test::FeatureKey;
  const std::map<Key, const Feature*> ours = marlune_test::LiveFeatures(*chart_);

  // GDAL names attribute fields by acronym, so this inverse map turns a field name back into our
  // attribute code.
  std::map<std::string, int> attributeCodes;
  for (const auto& [code, acronym] : chart_->attributeAcronyms) attributeCodes[acronym] = code;

  int gdalFeatures = 0, attributesCompared = 0;
  std::set<Key> seen;
  for (int l = 0; l < GDALDatasetGetLayerCount(gdal.get()); ++l) {
    OGRLayerH layer = GDALDatasetGetLayer(gdal.get(), l);
    const std::string name = OGR_L_GetName(layer);
    // Primitive and dataset layers are skipped here; nodes and edges have their own test.
    if (name == "DSID" || name == "IsolatedNode" || name == "ConnectedNode" || name == "Edge" ||
        name == "Face")
      continue;
    ForEachFeature(layer, [&](OGRFeatureH f) {
      ++gdalFeatures;
      const int prim = IntField(f, "PRIM");
      if (prim < 1 || prim > 3) return;  // no geometry: not kept
      // The key is object class, primitive and RCID, the same key LiveFeatures uses, so each GDAL
      // feature finds exactly its counterpart.
      const Key key{IntField(f, "OBJL"), prim, IntField(f, "RCID")};
      const std::string what = name + " RCID " + std::to_string(std::get<2>(key));
      seen.insert(key);
      auto it = ours.find(key);
      if (it == ours.end()) {
        ADD_FAILURE() << "missing from the chart: " << what;
        return;
      }
      const Feature& feature = *it->second;
      EXPECT_EQ(feature.RVER, IntField(f, "RVER")) << what;

      // Spatial pointers, in order.
      std::vector<int> rcids;
      for (const SpatialPointer& p : feature.spatialPointers) rcids.push_back(p.RCID);
      // RCIDs and orientations are compared in pointer order, so a reordering left by an FSPT
      // update shows up even when the sets agree.
      EXPECT_EQ(rcids, IntList(f, "NAME_RCID")) << what;
      std::vector<int> orientations;
      for (const SpatialPointer& p : feature.spatialPointers) orientations.push_back(p.ORNT);
      EXPECT_EQ(orientations, IntList(f, "ORNT")) << what;

      // Every attribute GDAL's class schema has, both ways.
      std::map<int, std::string> ourValues;
      for (const AttributeEntry& e : feature.attributes) ourValues[e.code] = e.value;
      for (int i = 0; i < OGR_F_GetFieldCount(f); ++i) {
        const std::string field = OGR_Fld_GetNameRef(OGR_F_GetFieldDefnRef(f, i));
        auto code = attributeCodes.find(field);
        // Fields that are not attribute acronyms, such as RCID or OBJL, are skipped here.
        if (code == attributeCodes.end()) continue;
        auto mine = ourValues.find(code->second);
        const bool gdalHas = OGR_F_IsFieldSetAndNotNull(f, i);
        // When our value is missing or empty, GDAL must also have nothing, or only empty text
        // after filtering.
        if (mine == ourValues.end() || mine->second.empty()) {
          EXPECT_FALSE(gdalHas && !GdalAttributeText(f, i).empty())
              << what << " " << field << " only in GDAL: " << GdalAttributeText(f, i);
          continue;
        }
        ++attributesCompared;
        EXPECT_TRUE(gdalHas && SameAttributeValue(f, i, mine->second))
            << what << " " << field << ": ours '" << mine->second << "', GDAL's '"
            << GdalAttributeText(f, i) << "'";
      }
    });
  }
  EXPECT_EQ(gdalFeatures, 7339);  // 7,340 with the DSID
  EXPECT_EQ(seen.size(), ours.size());
  // This is the reverse direction: every live chart feature must have been seen among GDAL's
  // features.
  for (const auto& entry : ours) {
    EXPECT_TRUE(seen.count(entry.first)) << "not in GDAL: RCID " << std::get<2>(entry.first);
  }
  RecordProperty("attributesCompared", attributesCompared);
  // Requires a large number of comparisons, so a run that silently matched no attribute names
  // still fails.
  EXPECT_GT(attributesCompared, 20000);
}

TEST_F(NoaaWithUpdates, NodesAndCompletedEdgesEqualGdalsPrimitives) {
  Dataset gdal = OpenWithGdal(kCell, "APPLY", false);
  ASSERT_TRUE(gdal);
  marlune_test::ExpectPrimitivesEqualGdal(*chart_, gdal.get(), true);
}

TEST_F(NoaaWithUpdates, SoundingsEqualGdalsOneByOne) {
  // This open passes true as the third argument, unlike the other tests, and the soundings are
  // read from it.
  Dataset split = OpenWithGdal(kCell, "APPLY", true);
  ASSERT_TRUE(split);
  const std::map<int, std::vector<XYZ>> gdal = marlune_test::GdalSoundings(split.get());
  const std::map<int, std::vector<XYZ>> ours = marlune_test::ChartSoundings(*chart_);
  size_t gdalCount = 0, ourCount = 0;
  for (const auto& entry : gdal) gdalCount += entry.second.size();
  for (const auto& entry : ours) ourCount += entry.second.size();
  // Totals are checked on both sides before the one-by-one comparison, so a count mismatch is
  // reported separately from value differences.
  EXPECT_EQ(gdalCount, 3326u);
  EXPECT_EQ(ourCount, 3326u);
  marlune_test::ExpectSoundingsEqual(ours, gdal);
}

}  // namespace
