// Point features take their position from the node they reference;
// soundings are the 3-D points of theirs.
#pragma once

#include <map>
#include <vector>

#include "geometry/gaia_geometry.h"
#include "s57/chart.h"

namespace geometry {

using s57::ConnectedNodeVector;
using s57::IsolatedNodeVector;
using s57::PointFeature;

// Resolves the node named by the feature's first spatial reference and writes
// its position into the feature's x / y (and depth / hasDepth when the
// position comes from the node's first 3-D sounding). The pointer's RCNM
// picks the map (110 isolated, 120 connected); any other RCNM tries the
// isolated then the connected nodes.
//
// Returns 0 when the chart holds a position for the feature, -1 otherwise
// (no reference, no such node, or a node at exactly (0, 0) without
// soundings); the feature is then left unchanged and gets no position.
int ResolvePointPosition(PointFeature& feature, const std::map<int, IsolatedNodeVector>& isolated,
                         const std::map<int, ConnectedNodeVector>& connected);

// The feature's position (ResolvePointPosition, which stores it in the
// feature) as a POINT, SRID 4326; null when the chart holds none.
GeomColl BuildPointGeometry(const s57::Chart& chart, PointFeature& feature);

// The soundings of the isolated node the feature first references; null
// when it references none the chart has.
const std::vector<s57::SoundingPoint>* FeatureSoundings(const s57::Chart& chart,
                                                        const PointFeature& feature);

// One sounding as a POINTZ (x, y, depth), SRID 4326.
GeomColl BuildSoundingPoint(const s57::SoundingPoint& sounding);

}  // namespace geometry
