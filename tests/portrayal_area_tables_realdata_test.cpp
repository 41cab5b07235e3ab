// The depth, land, dredged-area and obstruction tables of real cells against
// GDAL's own S-57 reader: one row per area feature, the same depths and
// names, and polygons of the same area.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "support/real_cells.h"
#include "db_test_util.h"
#include "module/driver.h"

using namespace db;
using namespace portrayal;
using namespace module;

namespace {

// GDAL's view of one area feature. Depths start at -10, the constant the LNDARE and OBSTRN queries
// select, so those classes compare equal without depth fields. The geometry is an owned clone.
struct Expected {
  double drval1 = -10, drval2 = -10;
  std::string objnam, nobjnm;
  std::unique_ptr<OGRGeometry> geometry;
};

// One table row as a query returns it; valid is true only when ST_IsValid returned 1.
struct Stored {
  double drval1 = 0, drval2 = 0, area = 0;
  std::string objnam, nobjnm;
  bool valid = false;
};

struct Table {
  const char* acronym;
  const char* sql;  // RCID, DRVAL1, DRVAL2, OBJNAM, NOBJNM, area, validity
};

// Every query returns the same seven columns in the same order, so one reader serves all four
// tables. Classes without depths select -10, and classes without names select empty texts.
const Table kTables[] = {
    {"DEPARE", "SELECT RCID, DRVAL1, DRVAL2, '', '', ST_Area(Geometry), ST_IsValid(Geometry) "
               "FROM AREA_DEPARE_10"},
    {"LNDARE", "SELECT RCID, -10, -10, OBJNAM, NOBJNM, ST_Area(Geometry), ST_IsValid(Geometry) "
               "FROM AREA_LNDARE_10"},
    {"DRGARE", "SELECT RCID, DRVAL1, DRVAL2, '', '', ST_Area(Geometry), ST_IsValid(Geometry) "
               "FROM AREA_DRGARE_10"},
    {"OBSTRN", "SELECT RCID, -10, -10, OBJNAM, NOBJNM, ST_Area(Geometry), ST_IsValid(Geometry) "
               "FROM AREA_OBSTRN_10"},
};

// The converter reads attribute texts as 7-bit ASCII; GDAL recodes them.
std::string AsciiOnly(const char* text) {
  std::string out;
  // Each byte of 0x80 or above is dropped, so a multi-byte character vanishes whole.
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x80) out.push_back(*p);
  return out;
}

// Area features of one class in the base cell by RCID, as GDAL reads them.
std::map<int, Expected> ReadWithGdal(GDALDataset& ds, const char* acronym) {
  std::map<int, Expected> out;
  OGRLayer* layer = ds.GetLayerByName(acronym);
  // A cell without this class gives an empty map, so any stored row for the class then fails the
  // reverse check.
  if (!layer) return out;
  const OGRFeatureDefn* defn = layer->GetLayerDefn();
  const int prim = defn->GetFieldIndex("PRIM"), rcid = defn->GetFieldIndex("RCID");
  const int fields[] = {defn->GetFieldIndex("DRVAL1"), defn->GetFieldIndex("DRVAL2"),
                        defn->GetFieldIndex("OBJNAM"), defn->GetFieldIndex("NOBJNM")};
  // A field index of -1, meaning the layer lacks that field, counts as unset.
  const auto set = [](const OGRFeature& f, int i) { return i >= 0 && f.IsFieldSetAndNotNull(i); };
  for (const auto& f : *layer) {
    // Only PRIM 3 features are kept. A later feature with the same RCID writes its set fields over
    // the earlier entry.
    if (f->GetFieldAsInteger(prim) != 3) continue;
    Expected& e = out[f->GetFieldAsInteger(rcid)];
    if (set(*f, fields[0])) e.drval1 = f->GetFieldAsDouble(fields[0]);
    if (set(*f, fields[1])) e.drval2 = f->GetFieldAsDouble(fields[1]);
    if (set(*f, fields[2])) e.objnam = AsciiOnly(f->GetFieldAsString(fields[2]));
    // NOBJNM is kept as GDAL returns it, without the ASCII filter applied to OBJNAM.
    if (set(*f, fields[3])) e.nobjnm = f->GetFieldAsString(fields[3]);
    if (const OGRGeometry* g = f->GetGeometryRef()) e.geometry.reset(g->clone());
  }
  return out;
}

std::map<int, Stored> ReadTable(sqlite3* db, const char* sql) {
  std::map<int, Stored> rows;
  Statement s = PrepareStatement(db, sql);
  // A query that cannot be prepared, such as one on a missing table, fails the test and yields no
  // rows.
  if (!s) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  const auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(s.get(), i);
    // NULL reads as "<null>", so it can never equal the empty default of a missing GDAL name.
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>");
  };
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    const int rcid = sqlite3_column_int(s.get(), 0);
    EXPECT_EQ(rows.count(rcid), 0u) << "second row for RCID " << rcid;
    Stored& r = rows[rcid];
    r.drval1 = sqlite3_column_double(s.get(), 1);
    r.drval2 = sqlite3_column_double(s.get(), 2);
    r.objnam = text(3);
    r.nobjnm = text(4);
    r.area = sqlite3_column_double(s.get(), 5);
    r.valid = sqlite3_column_int(s.get(), 6) == 1;
  }
  return rows;
}

// A polygon whose every ring closes: GDAL keeps the loose edges of an
// outline that never closes, so there is no area to compare.
const OGRPolygon* ClosedPolygon(const OGRGeometry* g) {
  // Multipolygons, other geometry types and empty geometries give no polygon either.
  if (!g || wkbFlatten(g->getGeometryType()) != wkbPolygon || g->IsEmpty()) return nullptr;
  const OGRPolygon* p = g->toPolygon();
  for (const OGRLinearRing* ring : *p)
    if (!ring->get_IsClosed()) return nullptr;
  return p;
}

// For each cell, the database is rebuilt by the converter and its log must hold no exception or
// error lines. GDAL then opens the same cell with updates ignored. Each table is compared with
// GDAL in both directions.
TEST(AreaTablesOnRealCells, MatchGdal) {
  GDALAllRegister();
  db_test::TempDb file;
  int rows = 0, compared = 0, validHere = 0, validGdal = 0, gdalPolygons = 0;
  std::map<std::string, int> perClass;
  for (const std::string& cell : real_cells::NoaaAndValidationCells()) {
    SCOPED_TRACE(cell);
    ASSERT_EQ(::access(cell.c_str(), R_OK), 0) << "missing cell";
    // Deleting the file makes each cell start from an empty database, so the reverse check sees
    // only this cell's rows.
    std::remove(file.path().c_str());
    const auto log = db_test::PrintedBy(
        [&] { processCharts(file.path(), {cell}, std::string(MARLUNE_RESOURCES) + "/"); });
    for (const std::string& line : log) {
      EXPECT_EQ(line.find("[EXCEPTION]"), std::string::npos) << line;
      EXPECT_EQ(line.find("error"), std::string::npos) << line;
    }

    const char* const drivers[] = {"S57", nullptr};
    const char* const options[] = {"UPDATES=IGNORE", nullptr};
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(cell.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options));
    ASSERT_TRUE(ds) << "GDAL cannot open the cell";
    DBHandler_Spatialite db;
    db_test::PrintedBy([&] { db.OpenDatabase(file.path()); });

    for (const Table& table : kTables) {
      SCOPED_TRACE(table.acronym);
      const std::map<int, Expected> gdal = ReadWithGdal(*ds, table.acronym);
      const std::map<int, Stored> stored = ReadTable(db.db, table.sql);
      for (const auto& e : gdal) {
        const auto found = stored.find(e.first);
        if (found == stored.end()) {
          ADD_FAILURE() << "no row for RCID " << e.first;
          continue;
        }
        SCOPED_TRACE("RCID " + std::to_string(e.first));
        const Stored& r = found->second;
        const Expected& x = e.second;
        EXPECT_EQ(r.drval1, x.drval1);
        EXPECT_EQ(r.drval2, x.drval2);
        // Only these two queries select names; the others return empty texts.
        if (std::string(table.acronym) == "LNDARE" || std::string(table.acronym) == "OBSTRN") {
          EXPECT_EQ(r.objnam, x.objnam);
          EXPECT_EQ(r.nobjnm, x.nobjnm);
        }
        ++rows;
        ++perClass[table.acronym];
        validHere += r.valid;
        if (const OGRPolygon* p = ClosedPolygon(x.geometry.get())) {
          ++gdalPolygons;
          validGdal += p->IsValid();
          // Areas must agree within a millionth of GDAL's area.
          EXPECT_NEAR(r.area, p->get_Area(), 1e-6 * p->get_Area());
          ++compared;
        }
      }
      // Every stored row must also be listed by GDAL.
      for (const auto& r : stored)
        EXPECT_EQ(gdal.count(r.first), 1u) << "row for RCID " << r.first << " GDAL does not list";
    }
  }
  std::printf("%d rows checked, %d areas compared; ST_IsValid accepts %d of the rows, "
              "GEOS accepts %d of GDAL's %d closed polygons\n",
              rows, compared, validHere, validGdal, gdalPolygons);
  for (const auto& c : perClass) std::printf("  %s: %d rows\n", c.first.c_str(), c.second);
  EXPECT_GT(compared, 300);  // the oracle really ran
}

}  // namespace
