// Lines that run a given distance along a bearing on the WGS 84 ellipsoid,
// as a chart's light-sector legs do.
#pragma once

#include <vector>

#include "geometry/gaia_geometry.h"

namespace geometry {

constexpr double kMetresPerNauticalMile = 1852.0;

struct LonLat {
  double lon, lat;  // degrees
};

// The point `metres` from `from` along the geodesic that leaves it at
// `bearing` (degrees clockwise from true north), by Vincenty's direct
// formula on WGS 84 (sub-millimetre over a light's range).
// REQUIRES: `from` is a position (|lat| < 90), metres >= 0.
LonLat GeodesicDestination(LonLat from, double bearing, double metres);

// One line per bearing of `bearings`, each from `from` along its geodesic
// for `metres`, with a vertex every nautical mile or less (at least 2 and
// at most 65 per line) so that a client drawing straight segments in any
// projection stays on the geodesic. A MULTILINESTRING, SRID 4326; null for
// no bearings or a distance that is not a finite number >= 0.
GeomColl GeodesicLegs(LonLat from, const std::vector<double>& bearings, double metres);

}  // namespace geometry
