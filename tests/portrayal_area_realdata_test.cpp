// The common area layers of real cells against GDAL's own S-57 reader: the
// same area features (RCID, OBJL), boundaries as long as GDAL's exterior
// rings, markers on GDAL's centroids.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "support/real_cells.h"
#include "module/driver.h"
#include "portrayal/area_rules.h"

using namespace db;
using namespace portrayal;
using namespace module;

namespace {

using Key = std::pair<int, int>;  // RCID, OBJL

// One GDAL area feature. acronym is the name of the GDAL layer it came from and is matched against
// the class lists. geometry is a clone, so it outlives the dataset that ReadWithGdal closes on
// return.
struct GdalArea {
  std::string acronym;
  std::unique_ptr<OGRGeometry> geometry;  // null when GDAL built none
};

// Area features of the base cell, by (RCID, OBJL), as GDAL reads them.
std::map<Key, GdalArea> ReadWithGdal(const std::string& cell) {
  GDALAllRegister();
  // Only the S57 driver may open the file, and UPDATES=IGNORE makes GDAL read the base cell
  // without its update files.
  const char* const drivers[] = {"S57", nullptr};
  const char* const options[] = {"UPDATES=IGNORE", "RETURN_LINKAGES=ON", nullptr};
  std::unique_ptr<GDALDataset> ds(
      GDALDataset::Open(cell.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options));
  std::map<Key, GdalArea> areas;
  if (!ds) {
    ADD_FAILURE() << "GDAL cannot open " << cell;
    return areas;
  }
  for (OGRLayer* layer : ds->GetLayers()) {
    const OGRFeatureDefn* defn = layer->GetLayerDefn();
    const int prim = defn->GetFieldIndex("PRIM");
    const int rcid = defn->GetFieldIndex("RCID");
    const int objl = defn->GetFieldIndex("OBJL");
    // Layers lacking any of the three fields are skipped.
    if (prim < 0 || rcid < 0 || objl < 0) continue;
    for (const auto& feature : *layer) {
      // PRIM 3 is the S-57 area primitive, so points and lines are dropped.
      if (feature->GetFieldAsInteger(prim) != 3) continue;
      // A repeated (RCID, OBJL) overwrites the earlier entry's acronym, but overwrites its
      // geometry only when the new feature has one.
      GdalArea& area = areas[{feature->GetFieldAsInteger(rcid), feature->GetFieldAsInteger(objl)}];
      area.acronym = layer->GetName();
      if (const OGRGeometry* g = feature->GetGeometryRef()) area.geometry.reset(g->clone());
    }
  }
  return areas;
}

// Two numbers whose meaning the query sets: fill type and 0, length and closed flag, or x and y.
struct Row {
  double value1 = 0, value2 = 0;
};

// The query's first two columns must be RCID and OBJL, and the next two fill Row. A second row for
// the same key fails the test and replaces the first.
std::map<Key, Row> ReadLayer(DBHandler_Spatialite& db, const std::string& sql) {
  std::map<Key, Row> rows;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.db);
    return rows;
  }
  Statement s(raw);
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    const Key key{sqlite3_column_int(s.get(), 0), sqlite3_column_int(s.get(), 1)};
    EXPECT_EQ(rows.count(key), 0u) << "second row for RCID " << key.first;
    rows[key] = {sqlite3_column_double(s.get(), 2), sqlite3_column_double(s.get(), 3)};
  }
  return rows;
}

// Only a plain polygon passes. Null, a multipolygon or any other type gives nullptr, which the
// test treats as nothing to compare.
const OGRPolygon* SinglePolygon(const OGRGeometry* g) {
  if (!g) return nullptr;
  if (wkbFlatten(g->getGeometryType()) == wkbPolygon) return g->toPolygon();
  return nullptr;
}

// Every ring, exterior and interior, must be closed.
bool AllRingsClosed(const OGRPolygon& polygon) {
  for (const OGRLinearRing* ring : polygon) {
    if (!ring->get_IsClosed()) return false;
  }
  return true;
}

// Ring 0 is the exterior, then the interior rings.
double RingLength(const OGRPolygon& polygon, int ring) {
  // Ring numbers past the interior count are not checked; the test only asks for ring 0.
  return ring == 0 ? polygon.getExteriorRing()->get_Length()
                   : polygon.getInteriorRing(ring - 1)->get_Length();
}

// Each cell is converted by the driver into a fresh database and read back, and its three area
// layers are compared with GDAL's reading of the same cell.
TEST(AreaLayersOnRealCells, MatchGdal) {
  const std::string dir = real_cells::MakeScratchFolder("marlune_area_real");
  ASSERT_FALSE(dir.empty());
  int totalCompared = 0;
  for (const std::string& cell : real_cells::NoaaAndValidationCells()) {
    SCOPED_TRACE(cell);
    struct stat st;
    // A missing cell fails the test rather than being skipped.
    if (::stat(cell.c_str(), &st) != 0) {
      ADD_FAILURE() << "missing cell";
      continue;
    }
    const std::string dbPath = dir + "/out.sqlite";
    testing::internal::CaptureStdout();  // the driver's progress lines
    // The cache may drop the trailing separator the driver needs.
    processCharts(dbPath, {cell}, std::string(MARLUNE_RESOURCES) + "/");
    // Flushes C stdio, so the driver's buffered lines reach the capture before it ends.
    std::fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("[EXCEPTION]"), std::string::npos) << log;

    const std::map<Key, GdalArea> gdal = ReadWithGdal(cell);
    DBHandler_Spatialite db;
    // Opening prints too; that output is captured and dropped.
    testing::internal::CaptureStdout();
    db.OpenDatabase(dbPath);
    testing::internal::GetCapturedStdout();
    // The 0 pads the row to the four columns that ReadLayer reads.
    const auto fills = ReadLayer(db, "SELECT RCID, OBJL, FillType, 0 FROM AREA_COMMON_A_10");
    const auto lines =
        ReadLayer(db, "SELECT RCID, OBJL, ST_Length(Geometry), ST_IsClosed(Geometry) "
                      "FROM AREA_COMMON_L_10");
    const auto markers =
        ReadLayer(db, "SELECT RCID, OBJL, X(Geometry), Y(Geometry) FROM AREA_COMMON_M_10");
    db.CloseDatabase();
    // Deleted so the next cell starts from an empty database at the same path.
    std::remove(dbPath.c_str());

    const struct {
      const char* name;
      portrayal::ClassList classes;
      const std::map<Key, Row>& rows;
    } layers[] = {{"fill", portrayal::AreaFillClasses(), fills},
                  {"boundary", portrayal::AreaBoundaryClasses(), lines},
                  {"marker", portrayal::AreaMarkerClasses(), markers}};
    // Expected keys are GDAL's areas whose layer name is in this layer's class list. Rows outside
    // that set and expected keys with no row are both reported.
    for (const auto& layer : layers) {
      std::set<Key> expected, missing;
      for (const auto& a : gdal) {
        if (layer.classes.Contains(a.second.acronym)) expected.insert(a.first);
      }
      for (const Key& key : expected) {
        if (!layer.rows.count(key)) missing.insert(key);
      }
      for (const auto& row : layer.rows) {
        EXPECT_TRUE(expected.count(row.first))
            << layer.name << ": row for RCID " << row.first.first << " OBJL " << row.first.second
            << " that GDAL does not list";
      }
      // Only a marker may be absent: where no ring closes there is no centroid.
      for (const Key& key : missing) {
        // !p is also true for a multipolygon, so a missing marker is accepted for those as well as
        // for an empty polygon.
        const OGRPolygon* p = SinglePolygon(gdal.at(key).geometry.get());
        EXPECT_TRUE(std::string(layer.name) == "marker" && (!p || p->IsEmpty()))
            << layer.name << ": no row for RCID " << key.first << " OBJL " << key.second;
      }
    }

    int compared = 0, skipped = 0;
    for (const auto& line : lines) {
      // GDAL's geometry must be a single, non-empty polygon with every ring closed.
      const OGRPolygon* p = SinglePolygon(gdal.at(line.first).geometry.get());
      // GDAL keeps the loose edges of an outline that never closes: nothing to compare.
      if (!p || p->IsEmpty() || !AllRingsClosed(*p)) {
        ++skipped;
        continue;
      }
      SCOPED_TRACE("boundary RCID " + std::to_string(line.first.first));
      // value2 holds ST_IsClosed, which is 1 for a closed outline.
      EXPECT_EQ(line.second.value2, 1.0) << "not closed";
      // The outline is the exterior ring, the largest one (as GDAL takes it)
      // even where an interior ring is listed first.
      const double expected = RingLength(*p, 0);
      // The tolerance is relative to the length: a length of 0.5 allows 5e-7.
      EXPECT_NEAR(line.second.value1, expected, 1e-6 * expected);
      ++compared;
    }
    for (const auto& marker : markers) {
      const OGRPolygon* p = SinglePolygon(gdal.at(marker.first).geometry.get());
      if (!p || p->IsEmpty() || !AllRingsClosed(*p)) {
        ++skipped;
        continue;
      }
      SCOPED_TRACE("marker RCID " + std::to_string(marker.first.first));
      OGRPoint centroid;
      ASSERT_EQ(p->Centroid(&centroid), OGRERR_NONE);
      // Absolute tolerance in the layer's coordinate units, unlike the relative one used for
      // lengths.
      EXPECT_NEAR(marker.second.value1, centroid.getX(), 1e-6);
      EXPECT_NEAR(marker.second.value2, centroid.getY(), 1e-6);
      ++compared;
    }
    totalCompared += compared;
    // %zu matches the size_t that the map sizes return.
    std::printf("%s: %zu fills, %zu boundaries, %zu markers, %d compared with GDAL, %d skipped\n",
                cell.c_str(), fills.size(), lines.size(), markers.size(), compared, skipped);
  }
  EXPECT_GT(totalCompared, 500);  // the oracle really ran
  ::rmdir(dir.c_str());
}
}  // namespace
