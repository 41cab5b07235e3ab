#include "geometry/line_geometry.h"

#include <vector>

#include "s57/codes.h"

using s57::Chart;
using s57::Feature;
using s57::SpatialPoint;

namespace geometry {

GeomColl BuildLineGeometry(const Chart& chart, const Feature& feature) {
  GeomColl geometry = NewGeomColl();
  // Declared as a multi-line so that a single part still encodes as one.
  geometry->DeclaredType = GAIA_MULTILINESTRING;
  bool any = false;
  for (const s57::SpatialPointer& pointer : feature.spatialPointers) {
    auto edge = chart.edges.find(pointer.RCID);
    // An edge without both end nodes is cut short: drawing what is left
    // would show a line the chart does not have.
    if (edge == chart.edges.end() || !edge->second.complete) continue;
    const std::vector<SpatialPoint>& points = edge->second.points;
    if (points.size() < 2) continue;
    // The edge runs from its begin node to its end node (TOPI); ORNT 2 has
    // the feature follow it the other way.
    const bool reverse = pointer.ORNT == s57::kOrntReverse;
    const size_t n = points.size();
    gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(geometry.get(), static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) {
      const SpatialPoint& p = points[reverse ? n - 1 - i : i];
      gaiaSetPoint(line->Coords, static_cast<int>(i), p.x, p.y);
    }
    any = true;
  }
  if (!any) return GeomColl();
  return geometry;
}

}  // namespace geometry
