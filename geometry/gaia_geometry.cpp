/*
 * Wraps SpatiaLite geometry collections: new ones get SRID 4326, and they convert to and from
 * SpatiaLite's blob format. A null geometry gives an empty blob and an EncodedGeometry with given
 * false. A null blob decodes to null.
 */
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
  // A failed encode leaves data null, so the size is forced to 0.
  blob.size = data ? size : 0;
  return blob;
}

EncodedGeometry Encode(gaiaGeomColl* geometry) {
  EncodedGeometry encoded;
  if (!geometry) return encoded;
  encoded.given = true;
  encoded.srid = geometry->Srid;
  encoded.type = gaiaGeometryType(geometry);
  encoded.blob = EncodeGeometry(geometry);
  return encoded;
}

GeomColl DecodeGeometry(const GeometryBlob& blob) {
  if (!blob.data) return nullptr;
  return GeomColl(gaiaFromSpatiaLiteBlobWkb(blob.data.get(), static_cast<unsigned int>(blob.size)));
}

}  // namespace geometry
