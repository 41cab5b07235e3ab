// Owners for SpatiaLite geometry collections and their encoded blobs, so
// that every one is released on every path, exceptions included.
#pragma once

#include <sqlite3.h>  // gaiageo.h needs it first

#include <cstdlib>
#include <memory>

#include <spatialite/gaiageo.h>

namespace geometry {

struct GeomCollDeleter {
  void operator()(gaiaGeomColl* g) const { gaiaFreeGeomColl(g); }
};
using GeomColl = std::unique_ptr<gaiaGeomColl, GeomCollDeleter>;

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// An encoded SpatiaLite geometry blob.
struct GeometryBlob {
  std::unique_ptr<unsigned char, FreeDeleter> data;
  int size = 0;
};

// A new XY (or XYZ) collection with SRID 4326.
GeomColl NewGeomColl(bool xyz = false);

// Encodes the collection as a SpatiaLite blob; empty blob when the
// collection holds nothing encodable.
GeometryBlob EncodeGeometry(gaiaGeomColl* geometry);

// A geometry encoded where it was made, with what a geometry column's check
// asks of the collection, so that it can be written later elsewhere.
struct EncodedGeometry {
  bool given = false;  // a collection was passed (it may encode to nothing)
  int srid = 0;
  int type = 0;        // gaiaGeometryType
  GeometryBlob blob;
};
EncodedGeometry Encode(gaiaGeomColl* geometry);

// The collection a blob holds; null for no blob or an unreadable one.
GeomColl DecodeGeometry(const GeometryBlob& blob);

}  // namespace geometry
