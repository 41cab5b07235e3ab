// Area features have no coordinates of their own: their outline is a list of
// edge references. These builders join the (completed, scaled) edges into
// OGR rings and append the result to a SpatiaLite collection.
#pragma once

#include <map>
#include <memory>

#include <ogr_geometry.h>
#include <sqlite3.h>  // gaiageo.h needs it first
#include <spatialite/gaiageo.h>

#include "s57/chart.h"

namespace geometry {

using s57::AreaFeature;
using s57::EdgeVector;

// Rings of the area, chained by matching end points whatever the order or
// direction its edges are listed in (listed order first, so rings of a
// well-ordered outline come out in that order). The exterior is the ring
// USAG marks exterior, or the largest when USAG is missing or marks a
// smaller ring; a ring outside the exterior is dropped. References to edges
// the chart lacks, and empty edges, are skipped (a gap is joined to the
// next listed edge). With closeOpenRing, a chain left open at the end is
// closed by repeating its first point; otherwise it is dropped.
std::unique_ptr<OGRPolygon> AssembleAreaRings(const std::map<int, EdgeVector>& edges,
                                              const AreaFeature& feature, bool closeOpenRing);

// Each appends one element to `collection` and returns true, or appends
// nothing and returns false when the area yields no ring (no centroid).
bool BuildAreaPolygon(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                      gaiaGeomCollPtr collection);
bool BuildAreaBoundary(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                       gaiaGeomCollPtr collection);
// The exterior ring of BuildAreaBoundary without the edges the feature
// marks USAG 3 (data limit) or MASK 1 (masked): one linestring per run of
// the other edges. False, nothing appended, when no edge is left.
bool BuildVisibleBoundary(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                          gaiaGeomCollPtr collection);
// BuildAreaBoundary into `boundary` and BuildVisibleBoundary into
// `visible` (*anyVisible says whether it appended), the edges chained once.
bool BuildBoundaryAndVisible(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                             gaiaGeomCollPtr boundary, gaiaGeomCollPtr visible, bool* anyVisible);
bool BuildAreaCentroid(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                       gaiaGeomCollPtr collection);

// REQUIRES: polygon has an exterior ring.
void CopyPolygonToGaia(const OGRPolygon& polygon, gaiaGeomCollPtr collection);

}  // namespace geometry
