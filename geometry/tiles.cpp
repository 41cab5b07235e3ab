#include "geometry/tiles.h"

#include <cpl_error.h>

#include <cmath>

#include "geometry/area_geometry.h"

using s57::AreaFeature;
using s57::EdgeVector;

namespace geometry {

namespace {

constexpr double kRadius = 6378137.0;
constexpr double kHalfCircumference = 20037508.342789244;
constexpr double kCircumference = 40075016.68557849;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kLatitudeLimit = 1.4844222297453322;
constexpr double kQuarterTurn = 0.785398;
constexpr double kSouthArgument = 0.04318688512733393;
constexpr double kNorthArgument = 1.527609114872666;
constexpr double kHalfTurnSingle = 1.5707963705062866;

double SouthY() { return kRadius * std::log(std::tan(kSouthArgument)); }
double NorthY() { return kRadius * std::log(std::tan(kNorthArgument)); }

// Truncated toward zero into 0..n; NaN gives 0.
int TileNumber(double value, int n) {
  if (!(value > 0)) return 0;
  if (value >= n) return n;
  return static_cast<int>(value);
}

// Members of the intersection that become pieces, in member order: every
// polygon with an exterior ring. GEOS returns a mixed collection when the
// area runs along a tile border (polygon plus the shared line); its polygons
// are kept, or that part of the area would be missing from the tile.
void CollectPolygons(const OGRGeometry& result, std::vector<const OGRPolygon*>* out) {
  switch (wkbFlatten(result.getGeometryType())) {
    case wkbPolygon: {
      const auto& polygon = *result.toPolygon();
      if (polygon.getExteriorRing()) out->push_back(&polygon);
      break;
    }
    case wkbMultiPolygon:
    case wkbGeometryCollection:
      for (const OGRGeometry* member : *result.toGeometryCollection())
        CollectPolygons(*member, out);
      break;
    default:
      break;
  }
}

}  // namespace

TileIndex LonLatToTile(double lon, double lat, int level) {
  const int n = 1 << level;
  TileIndex tile;
  tile.level = level;
  tile.x = TileNumber((lon * kDegToRad * kRadius + kHalfCircumference) / (kCircumference / n), n);
  double phi = lat * kDegToRad;
  if (phi < -kLatitudeLimit) phi = -kLatitudeLimit;
  if (phi > kLatitudeLimit) phi = kLatitudeLimit;
  const double y = kRadius * std::log(std::tan(phi / 2 + kQuarterTurn));
  const double south = SouthY();
  tile.y = TileNumber((y - south) / ((NorthY() - south) / n), n);
  return tile;
}

TileRect TileRectangle(int x, int y, int level) {
  const int n = 1 << level;
  const double width = kCircumference / n;
  const double south = SouthY();
  const double height = (NorthY() - south) / n;
  const auto longitude = [&](int tx) {
    return (tx * width - kHalfCircumference) / kRadius * kRadToDeg;
  };
  const auto latitude = [&](int ty) {
    return (2 * std::atan(std::exp((ty * height + south) / kRadius)) - kHalfTurnSingle) * kRadToDeg;
  };
  return {longitude(x), latitude(y), longitude(x + 1), latitude(y + 1)};
}

std::vector<TilePiece> ClipAreaToTiles(const std::map<int, EdgeVector>& edges,
                                       const AreaFeature& feature, int level) {
  std::vector<TilePiece> pieces;
  if (level < 0 || level > kMaxTileLevel) return pieces;
  const std::unique_ptr<OGRPolygon> polygon = AssembleAreaRings(edges, feature, true);
  if (!polygon->getExteriorRing()) return pieces;

  OGREnvelope envelope;
  polygon->getEnvelope(&envelope);
  const TileIndex low = LonLatToTile(envelope.MinX, envelope.MinY, level);
  const TileIndex high = LonLatToTile(envelope.MaxX, envelope.MaxY, level);

  // GEOS refuses rings it cannot read (too few points, self-crossings); a
  // repaired copy is tried before the area is given up. Those refusals are
  // expected on damaged charts and are not reported.
  CPLErrorStateBackuper keepErrorState;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  std::unique_ptr<OGRGeometry> repaired;
  bool repairTried = false;
  const OGRGeometry* area = polygon.get();

  for (int tx = low.x; tx <= high.x; ++tx) {
    for (int ty = low.y; ty <= high.y; ++ty) {
      const TileRect r = TileRectangle(tx, ty, level);
      OGRLinearRing ring;
      ring.addPoint(r.west, r.south);
      ring.addPoint(r.east, r.south);
      ring.addPoint(r.east, r.north);
      ring.addPoint(r.west, r.north);
      ring.closeRings();
      OGRPolygon tilePolygon;
      tilePolygon.addRing(&ring);

      std::unique_ptr<OGRGeometry> cut(area->Intersection(&tilePolygon));
      if (!cut && !repairTried) {
        repairTried = true;
        repaired.reset(polygon->MakeValid());
        if (repaired) {
          area = repaired.get();
          cut.reset(area->Intersection(&tilePolygon));
        }
      }
      if (!cut) continue;

      std::vector<const OGRPolygon*> parts;
      CollectPolygons(*cut, &parts);
      for (const OGRPolygon* part : parts) {
        TilePiece piece;
        piece.geometry = NewGeomColl();
        CopyPolygonToGaia(*part, piece.geometry.get());
        piece.level = level;
        piece.x = tx;
        piece.y = ty;
        pieces.push_back(std::move(piece));
      }
    }
  }
  return pieces;
}

}  // namespace geometry
