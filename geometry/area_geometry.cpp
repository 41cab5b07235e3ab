#include "geometry/area_geometry.h"

#include <cpl_error.h>

#include <algorithm>
#include <vector>

namespace {

using Points = std::vector<OGRRawPoint>;

// Points are compared exactly: edges of one chart share their node
// coordinates bit for bit, and a NaN never closes a ring.
bool SamePoint(const OGRRawPoint& a, const OGRRawPoint& b) { return a.x == b.x && a.y == b.y; }

void AppendEdge(const EdgeVector& edge, bool reverse, Points* out) {
  const size_t first = out->size();
  for (const SpatialPoint& p : edge.points) out->emplace_back(p.x, p.y);
  if (reverse) std::reverse(out->begin() + first, out->end());
}

void AddRing(const Points& points, OGRPolygon* polygon) {
  auto* ring = new OGRLinearRing();
  ring->setPoints(static_cast<int>(points.size()), points.data());
  polygon->addRingDirectly(ring);
}

void CopyRing(const OGRLinearRing& from, gaiaRingPtr to) {
  for (int i = 0; i < from.getNumPoints(); ++i) gaiaSetPoint(to->Coords, i, from.getX(i), from.getY(i));
}

}  // namespace

std::unique_ptr<OGRPolygon> AssembleAreaRings(const std::map<int, EdgeVector>& edges,
                                              const AreaFeature& feature, bool closeOpenRing) {
  auto polygon = std::make_unique<OGRPolygon>();
  Points chain;
  Points single;
  for (const SpatialPointer& ref : feature.spatialPointers) {
    const auto found = edges.find(ref.RCID);
    if (found == edges.end() || found->second.points.empty()) continue;
    const EdgeVector& edge = found->second;
    const bool reverse = ref.ORNT == 2;
    const SpatialPoint& head = edge.points.front();
    const SpatialPoint& tail = edge.points.back();
    if (head.x == tail.x && head.y == tail.y) {
      // A closed edge is a ring of its own, finished before any open chain.
      single.clear();
      AppendEdge(edge, reverse, &single);
      AddRing(single, polygon.get());
      continue;
    }
    AppendEdge(edge, reverse, &chain);
    if (SamePoint(chain.front(), chain.back())) {
      AddRing(chain, polygon.get());
      chain.clear();
    }
  }
  if (closeOpenRing && !chain.empty()) {
    if (!SamePoint(chain.front(), chain.back())) chain.push_back(chain.front());
    AddRing(chain, polygon.get());
  }
  return polygon;
}

void CopyPolygonToGaia(const OGRPolygon& polygon, gaiaGeomCollPtr collection) {
  const OGRLinearRing* exterior = polygon.getExteriorRing();
  const int interiors = polygon.getNumInteriorRings();
  gaiaPolygonPtr target = gaiaAddPolygonToGeomColl(collection, exterior->getNumPoints(), interiors);
  CopyRing(*exterior, target->Exterior);
  for (int i = 0; i < interiors; ++i) {
    const OGRLinearRing* ring = polygon.getInteriorRing(i);
    CopyRing(*ring, gaiaAddInteriorRing(target, i, ring->getNumPoints()));
  }
}

bool BuildAreaPolygon(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                      gaiaGeomCollPtr collection) {
  const auto polygon = AssembleAreaRings(edges, feature, true);
  if (!polygon->getExteriorRing()) return false;
  CopyPolygonToGaia(*polygon, collection);
  return true;
}

bool BuildAreaBoundary(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                       gaiaGeomCollPtr collection) {
  const auto polygon = AssembleAreaRings(edges, feature, true);
  const OGRLinearRing* exterior = polygon->getExteriorRing();
  if (!exterior) return false;
  // The outline only: holes belong to the fill, not to the boundary line.
  gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(collection, exterior->getNumPoints());
  for (int i = 0; i < exterior->getNumPoints(); ++i)
    gaiaSetPoint(line->Coords, i, exterior->getX(i), exterior->getY(i));
  return true;
}

bool BuildAreaCentroid(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                       gaiaGeomCollPtr collection) {
  const auto polygon = AssembleAreaRings(edges, feature, false);
  if (!polygon->getExteriorRing()) return false;
  OGRPoint centroid;
  // A ring GEOS refuses (too few points, say) just means no marker.
  CPLErrorStateBackuper keepErrorState;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  if (polygon->Centroid(&centroid) != OGRERR_NONE || centroid.IsEmpty()) return false;
  gaiaAddPointToGeomColl(collection, centroid.getX(), centroid.getY());
  return true;
}
