// The line, point icon and soundings layers of real cells against GDAL's
// own S-57 reader: one icon row per live non-sounding point feature at
// GDAL's position, one line row per line feature with GDAL's length, extent
// and direction, and exactly GDAL's soundings.
//
// Two differences are by design and left out of the comparison:
// - GDAL builds no geometry for the cartographic classes ($CSYMB, $LINES...)
//   that one S-58 cell carries; their nodes and edges are in the chart, so
//   the layers place them.
// - A SOUNDG feature on a 2-D node has no depth; GDAL reports depth 0 for it,
//   the soundings layer writes no row rather than a made-up depth.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "support/real_cells.h"
#include "module/driver.h"

using namespace db;
using namespace portrayal;
using namespace module;

namespace {

using Key = std::pair<int, int>;  // RCID, OBJL
using Sounding = std::tuple<double, double, double>;

// S-57 PRIM codes as GDAL reports them in the PRIM field: 1 for points, 2 for lines. Features with
// any other PRIM value, such as areas, are skipped by ReadWithGdal.
constexpr int kPoint = 1, kLine = 2;
// OBJL of soundings. Point features of this class go to the soundings list rather than to the icon
// map.
constexpr int kSoundingClass = 129;

// One feature's geometry, reduced to numbers that can be compared field by field. GDAL's reading
// and the converted database both fill this same struct.
struct Shape {
  bool present = false;  // GDAL / the layer has a geometry
  // Set only on GDAL's side, from a layer name starting with '$'. A cartographic feature that GDAL
  // gives no geometry is left out of every comparison except the row count.
  bool cartographic = false;
  double x = 0, y = 0;  // points
  double length = 0;    // lines
  // Bounding box of a line, compared for exact equality rather than within a tolerance.
  OGREnvelope extent;   // lines
  // Lines: the first vertex of the first part and the last of the last,
  // which tell the direction (edges from begin to end node by TOPI, turned
  // round where the feature's ORNT is 2).
  double startX = 0, startY = 0, endX = 0, endY = 0;
};

// Points and lines are keyed by (RCID, OBJL) so that both readings line up feature by feature.
// Soundings have no key and are compared as sorted lists.
struct Reading {
  std::map<Key, Shape> points, lines;
  std::vector<Sounding> soundings;
};

// Opens the cell twice: once as features with their linkages, and once as primitives, so that the
// isolated nodes without Z can be found before any sounding is kept.
Reading ReadWithGdal(const std::string& cell) {
  GDALAllRegister();
  const char* const drivers[] = {"S57", nullptr};
  // RETURN_LINKAGES adds NAME_RCID, the records a feature points at. SPLIT_MULTIPOINT makes each
  // sounding its own point feature, and ADD_SOUNDG_DEPTH puts the depth in Z.
  const char* const options[] = {"UPDATES=IGNORE", "RETURN_LINKAGES=ON", "SPLIT_MULTIPOINT=ON",
                                 "ADD_SOUNDG_DEPTH=ON", nullptr};
  std::unique_ptr<GDALDataset> ds(
      GDALDataset::Open(cell.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options));
  // The primitives view exposes the IsolatedNode layer, whose geometry type tells a 2-D node from
  // a 3-D one.
  const char* const primitiveOptions[] = {"UPDATES=IGNORE", "RETURN_PRIMITIVES=ON", nullptr};
  std::unique_ptr<GDALDataset> primitives(GDALDataset::Open(
      cell.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, primitiveOptions));
  Reading r;
  // On failure the reading stays empty, so the size checks in the comparisons also fail for this
  // cell.
  if (!ds || !primitives) {
    ADD_FAILURE() << "GDAL cannot open " << cell;
    return r;
  }
  std::set<int> flatNodes;  // isolated nodes without a depth
  if (OGRLayer* nodes = primitives->GetLayerByName("IsolatedNode")) {
    for (const auto& node : *nodes) {
      const OGRGeometry* g = node->GetGeometryRef();
      // A node whose geometry has no Z was read from 2-D coordinates. Its RCID marks soundings
      // that GDAL would report at depth 0.
      if (g && !OGR_GT_HasZ(g->getGeometryType()))
        flatNodes.insert(node->GetFieldAsInteger("RCID"));
    }
  }
  for (OGRLayer* layer : ds->GetLayers()) {
    const bool cartographic = layer->GetName()[0] == '$';
    const int nameRcid = layer->GetLayerDefn()->GetFieldIndex("NAME_RCID");
    const OGRFeatureDefn* defn = layer->GetLayerDefn();
    const int prim = defn->GetFieldIndex("PRIM");
    const int rcid = defn->GetFieldIndex("RCID");
    const int objl = defn->GetFieldIndex("OBJL");
    // Layers without all three fields carry nothing keyed by RCID and OBJL, so they are skipped.
    if (prim < 0 || rcid < 0 || objl < 0) continue;
    for (const auto& feature : *layer) {
      const int primitive = feature->GetFieldAsInteger(prim);
      const Key key{feature->GetFieldAsInteger(rcid), feature->GetFieldAsInteger(objl)};
      const OGRGeometry* g = feature->GetGeometryRef();
      const bool present = g && !g->IsEmpty();
      if (primitive == kPoint && key.second == kSoundingClass) {
        int count = 0;
        const int* node =
            nameRcid >= 0 ? feature->GetFieldAsIntegerList(nameRcid, &count) : nullptr;
        // node[0] is the RCID of the first linked record. A sounding on a flat node is dropped
        // here, matching the layer, which writes no row for it.
        if (count > 0 && flatNodes.count(node[0])) continue;
        // Only point geometries give a sounding; any other shape is dropped without a failure.
        if (present && wkbFlatten(g->getGeometryType()) == wkbPoint) {
          const OGRPoint* p = g->toPoint();
          r.soundings.emplace_back(p->getX(), p->getY(), p->getZ());
        }
      } else if (primitive == kPoint) {
        // operator[] creates the entry even when there is no geometry, so such a feature still
        // counts toward the point total.
        Shape& s = r.points[key];
        s.cartographic = cartographic;
        // Short-circuiting makes g non-null whenever present holds, and only a point geometry
        // counts as present.
        s.present = present && wkbFlatten(g->getGeometryType()) == wkbPoint;
        if (s.present) {
          s.x = g->toPoint()->getX();
          s.y = g->toPoint()->getY();
        }
      } else if (primitive == kLine) {
        Shape& s = r.lines[key];
        s.cartographic = cartographic;
        s.present = present;
        // Absent geometry leaves length, extent and ends at zero.
        if (!present) continue;
        const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
        const OGRLineString* first = nullptr;
        const OGRLineString* last = nullptr;
        if (type == wkbLineString) {
          s.length = g->toLineString()->get_Length();
          first = last = g->toLineString();
        }
        if (type == wkbMultiLineString) {
          const OGRMultiLineString* m = g->toMultiLineString();
          s.length = m->get_Length();
          // The first vertex of part 0 and the last vertex of the final part give the line's
          // direction. For a single linestring both come from the same part.
          if (m->getNumGeometries() > 0) {
            first = m->getGeometryRef(0);
            last = m->getGeometryRef(m->getNumGeometries() - 1);
          }
        }
        // A part with no points leaves the ends at zero.
        if (first && first->getNumPoints() > 0 && last->getNumPoints() > 0) {
          s.startX = first->getX(0);
          s.startY = first->getY(0);
          s.endX = last->getX(last->getNumPoints() - 1);
          s.endY = last->getY(last->getNumPoints() - 1);
        }
        g->getEnvelope(&s.extent);
      }
    }
  }
  return r;
}

// Runs `sql` on the converted database; each row gives RCID, OBJL and up to
// five reals, NULL geometry values leaving `present` false.
template <typename Each>
void Query(sqlite3* db, const std::string& sql, Each each) {
  // A statement that fails to prepare, for example one naming a missing table, is reported as a
  // failure and yields no rows.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return;
  }
  Statement s(raw);
  while (sqlite3_step(s.get()) == SQLITE_ROW) each(s.get());
}

// Fills a Reading from the three layer tables. A key seen twice is a failure, because GDAL yields
// one shape per key.
Reading ReadConverted(sqlite3* db) {
  Reading r;
  Query(db, "SELECT RCID, OBJL, X(Geometry), Y(Geometry) FROM POINT_COMMON_ICON_10",
        [&](sqlite3_stmt* s) {
          const Key key{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1)};
          EXPECT_EQ(r.points.count(key), 0u) << "second icon row for RCID " << key.first;
          Shape& p = r.points[key];
          // For a NULL geometry X() is NULL and sqlite3_column_double reads 0, so only `present`
          // tells this case apart.
          p.present = sqlite3_column_type(s, 2) != SQLITE_NULL;
          p.x = sqlite3_column_double(s, 2);
          p.y = sqlite3_column_double(s, 3);
        });
  // GeometryN is 1-based, so the start comes from part 1 and the end from part NumGeometries. This
  // mirrors the first and last parts taken in ReadWithGdal.
  Query(db,
        "SELECT RCID, OBJL, GLength(Geometry), MbrMinX(Geometry), MbrMinY(Geometry), "
        "MbrMaxX(Geometry), MbrMaxY(Geometry), X(StartPoint(GeometryN(Geometry, 1))), "
        "Y(StartPoint(GeometryN(Geometry, 1))), X(EndPoint(GeometryN(Geometry, "
        "NumGeometries(Geometry)))), Y(EndPoint(GeometryN(Geometry, NumGeometries(Geometry)))) "
        "FROM LINE_COMMON_ML_10",
        [&](sqlite3_stmt* s) {
          const Key key{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1)};
          EXPECT_EQ(r.lines.count(key), 0u) << "second line row for RCID " << key.first;
          Shape& l = r.lines[key];
          // The line counts as absent when GLength returns NULL.
          l.present = sqlite3_column_type(s, 2) != SQLITE_NULL;
          l.length = sqlite3_column_double(s, 2);
          l.extent.MinX = sqlite3_column_double(s, 3);
          l.extent.MinY = sqlite3_column_double(s, 4);
          l.extent.MaxX = sqlite3_column_double(s, 5);
          l.extent.MaxY = sqlite3_column_double(s, 6);
          l.startX = sqlite3_column_double(s, 7);
          l.startY = sqlite3_column_double(s, 8);
          l.endX = sqlite3_column_double(s, 9);
          l.endY = sqlite3_column_double(s, 10);
        });
  Query(db, "SELECT X(Geometry), Y(Geometry), Z(Geometry) FROM POINT_SOUNDG_10",
        [&](sqlite3_stmt* s) {
          r.soundings.emplace_back(sqlite3_column_double(s, 0), sqlite3_column_double(s, 1),
                                   sqlite3_column_double(s, 2));
        });
  return r;
}

// Counts must agree and every GDAL key needs a row. Extra rows on our side show up only through
// the size check.
void ComparePoints(const std::string& cell, const Reading& gdal, const Reading& ours) {
  EXPECT_EQ(ours.points.size(), gdal.points.size()) << cell;
  for (const auto& g : gdal.points) {
    auto o = ours.points.find(g.first);
    if (o == ours.points.end()) {
      ADD_FAILURE() << cell << ": no icon row for point RCID " << g.first.first;
      continue;
    }
    // Cartographic features without GDAL geometry are placed by the layer itself, so neither their
    // presence nor their position is compared.
    if (g.second.cartographic && !g.second.present) continue;
    EXPECT_EQ(o->second.present, g.second.present) << cell << " point RCID " << g.first.first;
    // Positions are compared to within 1e-9 only when both sides have a point.
    if (!o->second.present || !g.second.present) continue;
    EXPECT_NEAR(o->second.x, g.second.x, 1e-9) << cell << " point RCID " << g.first.first;
    EXPECT_NEAR(o->second.y, g.second.y, 1e-9) << cell << " point RCID " << g.first.first;
  }
}

void CompareLines(const std::string& cell, const Reading& gdal, const Reading& ours) {
  EXPECT_EQ(ours.lines.size(), gdal.lines.size()) << cell;
  for (const auto& g : gdal.lines) {
    auto o = ours.lines.find(g.first);
    if (o == ours.lines.end()) {
      ADD_FAILURE() << cell << ": no line row for RCID " << g.first.first;
      continue;
    }
    const Shape& a = o->second;
    const Shape& b = g.second;
    if (b.cartographic && !b.present) continue;
    EXPECT_EQ(a.present, b.present) << cell << " line RCID " << g.first.first;
    if (!a.present || !b.present) continue;
    // The tolerance is relative: a line of length 100 may differ by up to 1e-4.
    EXPECT_NEAR(a.length, b.length, 1e-6 * b.length) << cell << " line RCID " << g.first.first;
    EXPECT_TRUE(a.extent.MinX == b.extent.MinX && a.extent.MinY == b.extent.MinY &&
                a.extent.MaxX == b.extent.MaxX && a.extent.MaxY == b.extent.MaxY)
        << cell << " line RCID " << g.first.first << ": extent " << a.extent.MinX << " "
        << a.extent.MinY << " " << a.extent.MaxX << " " << a.extent.MaxY << " vs " << b.extent.MinX
        << " " << b.extent.MinY << " " << b.extent.MaxX << " " << b.extent.MaxY;
    // Exact endpoints catch a line drawn in reverse, which length and extent alone cannot reveal.
    EXPECT_TRUE(a.startX == b.startX && a.startY == b.startY && a.endX == b.endX &&
                a.endY == b.endY)
        << cell << " line RCID " << g.first.first << ": runs " << a.startX << " " << a.startY
        << " -> " << a.endX << " " << a.endY << ", GDAL's " << b.startX << " " << b.startY
        << " -> " << b.endX << " " << b.endY;
  }
}

TEST(PointLineSoundingLayersOnRealCells, MatchGdal) {
  const std::string dir = real_cells::MakeScratchFolder("marlune_point_line");
  ASSERT_FALSE(dir.empty());
  for (const std::string& cell : real_cells::NoaaAndValidationCells()) {
    SCOPED_TRACE(cell);
    const std::string dbPath = dir + "/layers.sqlite";
    // Removing the file first means each cell's database holds only that cell's rows.
    std::remove(dbPath.c_str());
    processCharts(dbPath, {cell}, MARLUNE_RESOURCES "/");
    // Flushes what processCharts printed, before this cell's own summary line.
    std::fflush(stdout);

    DBHandler_Spatialite db;
    db.OpenDatabase(dbPath);
    ASSERT_TRUE(db.IsOpen());
    Reading ours = ReadConverted(db.db);
    // The database is closed and removed before GDAL reads the cell, so the next cell starts from
    // no file.
    db.CloseDatabase();
    std::remove(dbPath.c_str());

    Reading gdal = ReadWithGdal(cell);
    ComparePoints(cell, gdal, ours);
    CompareLines(cell, gdal, ours);
    // Sorting by (x, y, depth) removes any difference in row order, leaving the two lists
    // comparable element by element.
    std::sort(gdal.soundings.begin(), gdal.soundings.end());
    std::sort(ours.soundings.begin(), ours.soundings.end());
    EXPECT_EQ(ours.soundings.size(), gdal.soundings.size());
    // Depths are compared exactly, as tuples, with no tolerance.
    EXPECT_TRUE(ours.soundings == gdal.soundings) << "soundings differ";
    std::printf("%s: %zu points, %zu lines, %zu soundings compared\n", cell.c_str(),
                gdal.points.size(), gdal.lines.size(), gdal.soundings.size());
  }
  ::rmdir(dir.c_str());
}

}  // namespace
