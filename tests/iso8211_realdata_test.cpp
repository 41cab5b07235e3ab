// The reader against GDAL's own S-57 reader on every real cell and update:
// records counted by the tag of their leading field must agree with the
// primitives and features GDAL reports for the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gdal.h"
#include "iso8211/iso8211.h"
#include "ogr_api.h"

namespace {

using iso8211::Iso8211Module;
using iso8211::Iso8211Record;

namespace fs = std::filesystem;

// Files under the shared data folder whose names match pattern.
std::vector<std::string> DataFiles(const std::string& pattern) {
  std::vector<std::string> files;
  const fs::path root(MARLUNE_SHARED_DATA);
  if (!fs::is_directory(root)) return files;
  const std::regex re(pattern);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), re))
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Records of the file by the tag of field 1; "!" counts a reading error.
std::map<std::string, long> CountWithReader(const std::string& path) {
  std::map<std::string, long> counts;
  Iso8211Module module;
  if (!module.OpenFile(path)) {
    counts["!"] = 1;
    return counts;
  }
  while (Iso8211Record* rec = module.NextRecord())
    if (rec->FieldCount() > 1) ++counts[rec->Field(1)->def->tag];
  if (CPLGetLastErrorType() == CE_Failure) counts["!"] = 1;
  return counts;
}

struct GdalCounts {
  long vectors = 0;
  long features = 0;
  long dsid = 0;
};

bool CountWithGdal(const std::string& path, GdalCounts* out) {
  const char* drivers[] = {"S57", nullptr};
  // Updates stay unapplied so that each file is counted on its own.
  const char* options[] = {"RETURN_PRIMITIVES=ON", "UPDATES=IGNORE", nullptr};
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options,
                               nullptr);
  if (ds == nullptr) return false;
  for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(ds, i);
    const std::string name = OGR_L_GetName(layer);
    const long n = static_cast<long>(OGR_L_GetFeatureCount(layer, TRUE));
    if (name == "IsolatedNode" || name == "ConnectedNode" || name == "Edge" || name == "Face")
      out->vectors += n;
    else if (name == "DSID")
      out->dsid += n;
    else
      out->features += n;
  }
  GDALClose(ds);
  return true;
}

class RealCells : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GDALAllRegister(); }
};

TEST_F(RealCells, RecordCountsAgreeWithGdal) {
  // Cells and updates: base name, then .000, .001, ... (CATALOG.031 is no cell).
  const std::vector<std::string> files = DataFiles(R"((?!CATALOG\.).*\.\d{3})");
  if (files.empty()) GTEST_SKIP() << "no cells under " << MARLUNE_SHARED_DATA;

  // GDAL's warnings about the cells' contents are not this test's concern.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    CPLErrorReset();
    const std::map<std::string, long> mine = CountWithReader(path);
    GdalCounts gdal;
    ASSERT_TRUE(CountWithGdal(path, &gdal)) << "GDAL cannot open the file";
    EXPECT_EQ(mine.count("!"), 0u) << "the reader reported a failure";
    auto count = [&](const char* tag) {
      const auto it = mine.find(tag);
      return it == mine.end() ? 0L : it->second;
    };
    EXPECT_EQ(count("VRID"), gdal.vectors);
    EXPECT_EQ(count("FRID"), gdal.features);
    EXPECT_EQ(count("DSID"), gdal.dsid);
    EXPECT_GT(count("VRID") + count("FRID"), 0);
  }
  CPLPopErrorHandler();
}

// Exchange set catalogues are ISO 8211 files too; GDAL's S-57 reader does
// not open them, so only a clean read to the end is checked.
TEST_F(RealCells, CataloguesReadToTheEnd) {
  const std::vector<std::string> files = DataFiles(R"(CATALOG\.031)");
  if (files.empty()) GTEST_SKIP() << "no catalogues under " << MARLUNE_SHARED_DATA;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    CPLErrorReset();
    const std::map<std::string, long> mine = CountWithReader(path);
    EXPECT_EQ(mine.count("!"), 0u);
    EXPECT_GT(mine.count("CATD") ? mine.at("CATD") : 0L, 0);
  }
}

}  // namespace
