/*
 * Builds a chart's coverage from its live M_COVR areas whose CATCOV leads with 1. Each area is
 * assembled into a polygon from the chart's edges, and the polygons are joined into one
 * multipolygon. A single valid area is copied as it is. Otherwise a cascaded union is tried first,
 * then a union of the repaired areas. When both fail, the areas are returned unjoined.
 */
#include "geometry/coverage.h"

#include <cpl_error.h>

#include "geometry/area_geometry.h"
#include "s57/attribute_number.h"
#include "s57/live_features.h"

using s57::AreaFeature;

namespace geometry {

namespace {

// Takes ownership of `geometry`. Returns nullptr when it is null or empty, or when forcing it to a
// multipolygon gives another type.
std::unique_ptr<OGRMultiPolygon> AsMultiPolygon(OGRGeometry* geometry) {
  std::unique_ptr<OGRGeometry> owned(geometry);
  if (!owned || owned->IsEmpty()) return nullptr;
  std::unique_ptr<OGRGeometry> multi(OGRGeometryFactory::forceToMultiPolygon(owned.release()));
  if (!multi || wkbFlatten(multi->getGeometryType()) != wkbMultiPolygon) return nullptr;
  return std::unique_ptr<OGRMultiPolygon>(multi.release()->toMultiPolygon());
}

}  // namespace

std::unique_ptr<OGRMultiPolygon> BuildChartCoverage(const s57::Chart& chart) {
  OGRMultiPolygon areas;
  s57::ForEachLiveFeature<AreaFeature>(
      chart, [](int, const std::string& acronym) { return acronym == "M_COVR"; },
      [&](const AreaFeature& feature, const std::string&) {
        if (s57::LeadingInteger(s57::AttfValue(chart, feature, "CATCOV")) != 1) return;
        std::unique_ptr<OGRPolygon> polygon = AssembleAreaRings(chart.edges, feature, true);
        if (polygon->getExteriorRing()) areas.addGeometryDirectly(polygon.release());
      });
  if (areas.IsEmpty()) return nullptr;
  // A damaged outline is GEOS's to refuse: the areas are then repaired
  // first, and stored as they are when even that fails.
  CPLErrorStateBackuper keepErrorState;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // One valid area has nothing to union with, so it skips GEOS's union.
  if (areas.getNumGeometries() == 1 && areas.IsValid())
    return std::unique_ptr<OGRMultiPolygon>(areas.clone());
  if (auto joined = AsMultiPolygon(areas.UnionCascaded())) return joined;
  std::unique_ptr<OGRGeometry> valid(areas.MakeValid());
  if (valid) {
    if (auto joined = AsMultiPolygon(valid->UnionCascaded())) return joined;
  }
  return std::unique_ptr<OGRMultiPolygon>(areas.clone());
}

}  // namespace geometry
