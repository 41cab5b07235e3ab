// LayerWriter checks a row's geometry against its column by asking the
// collection for its class (gaiaGeometryType) instead of reading the encoded
// blob: both must agree for every shape the writers make, or a row would be
// refused or let through differently than SpatiaLite's own trigger does.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "geometry/gaia_geometry.h"

using namespace geometry;

namespace {

// Class int32 of a SpatiaLite blob, after 0x00, endian byte, SRID, MBR, 0x7C.
int BlobClass(const GeometryBlob& blob) {
  const unsigned char* b = blob.data.get();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int byte = b[1] == 0x01 ? 39 + i : 42 - i;
    v |= static_cast<uint32_t>(b[byte]) << (8 * i);
  }
  return static_cast<int32_t>(v);
}

GeomColl Alloc(int dims) {
  GeomColl g(dims == GAIA_XY_Z     ? gaiaAllocGeomCollXYZ()
             : dims == GAIA_XY_M   ? gaiaAllocGeomCollXYM()
             : dims == GAIA_XY_Z_M ? gaiaAllocGeomCollXYZM()
                                   : gaiaAllocGeomColl());
  g->Srid = 4326;
  return g;
}

// The gaiaSetPoint* macros are brace blocks: each one in braces of its own.
void SetVertex(const gaiaGeomColl* g, double* coords, int i, double x, double y) {
  if (g->DimensionModel == GAIA_XY_Z) {
    gaiaSetPointXYZ(coords, i, x, y, 1);
  } else if (g->DimensionModel == GAIA_XY_M) {
    gaiaSetPointXYM(coords, i, x, y, 1);
  } else if (g->DimensionModel == GAIA_XY_Z_M) {
    gaiaSetPointXYZM(coords, i, x, y, 1, 1);
  } else {
    gaiaSetPoint(coords, i, x, y);
  }
}

void AddLine(gaiaGeomColl* g) {
  gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(g, 2);
  for (int i = 0; i < 2; ++i) SetVertex(g, line->Coords, i, i, i);
}

void AddPolygon(gaiaGeomColl* g) {
  gaiaPolygonPtr polygon = gaiaAddPolygonToGeomColl(g, 4, 0);
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  for (int i = 0; i < 4; ++i) SetVertex(g, polygon->Exterior->Coords, i, xy[i][0], xy[i][1]);
}

void AddPoint(gaiaGeomColl* g) {
  if (g->DimensionModel == GAIA_XY_Z)
    gaiaAddPointToGeomCollXYZ(g, 1, 2, 3);
  else if (g->DimensionModel == GAIA_XY_M)
    gaiaAddPointToGeomCollXYM(g, 1, 2, 3);
  else if (g->DimensionModel == GAIA_XY_Z_M)
    gaiaAddPointToGeomCollXYZM(g, 1, 2, 3, 4);
  else
    gaiaAddPointToGeomColl(g, 1, 2);
}

}  // namespace

TEST(GeometryClassTest, CollectionClassEqualsTheEncodedClass) {
  struct Shape {
    const char* name;
    int declared;  // GAIA_UNKNOWN: as the contents give it
    std::function<void(gaiaGeomColl*)> fill;
  };
  const Shape shapes[] = {
      {"point", GAIA_UNKNOWN, AddPoint},
      {"point declared multi", GAIA_MULTIPOINT, AddPoint},
      {"point declared collection", GAIA_GEOMETRYCOLLECTION, AddPoint},
      {"two points", GAIA_UNKNOWN,
       [](gaiaGeomColl* g) {
         AddPoint(g);
         AddPoint(g);
       }},
      {"line", GAIA_UNKNOWN, AddLine},
      {"line declared multi", GAIA_MULTILINESTRING, AddLine},
      {"two lines declared multi", GAIA_MULTILINESTRING,
       [](gaiaGeomColl* g) {
         AddLine(g);
         AddLine(g);
       }},
      {"polygon", GAIA_UNKNOWN, AddPolygon},
      {"polygon declared multi", GAIA_MULTIPOLYGON, AddPolygon},
      {"two polygons", GAIA_UNKNOWN,
       [](gaiaGeomColl* g) {
         AddPolygon(g);
         AddPolygon(g);
       }},
      {"point and line", GAIA_UNKNOWN,
       [](gaiaGeomColl* g) {
         AddPoint(g);
         AddLine(g);
       }},
      {"line and polygon", GAIA_UNKNOWN,
       [](gaiaGeomColl* g) {
         AddLine(g);
         AddPolygon(g);
       }},
  };
  for (int dims : {GAIA_XY, GAIA_XY_Z, GAIA_XY_M, GAIA_XY_Z_M}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + ", dimension model " + std::to_string(dims));
      GeomColl g = Alloc(dims);
      shape.fill(g.get());
      if (shape.declared != GAIA_UNKNOWN) g->DeclaredType = shape.declared;
      const GeometryBlob blob = EncodeGeometry(g.get());
      ASSERT_TRUE(blob.data);
      EXPECT_EQ(gaiaGeometryType(g.get()), BlobClass(blob));
    }
  }
}
