#include "geometry/gaia_geometry.h"

namespace geometry {

GeomColl NewGeomColl(bool xyz) {
  GeomColl collection(xyz ? gaiaAllocGeomCollXYZ() : gaiaAllocGeomColl());
  collection->Srid = 4326;
  return collection;
}

GeometryBlob EncodeGeometry(gaiaGeomColl* geometry) {
  GeometryBlob blob;
  if (!geometry) return blob;
  unsigned char* data = nullptr;
  int size = 0;
  gaiaToSpatiaLiteBlobWkb(geometry, &data, &size);
  blob.data.reset(data);
  blob.size = data ? size : 0;
  return blob;
}

}  // namespace geometry
