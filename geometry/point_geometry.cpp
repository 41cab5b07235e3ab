#include "geometry/point_geometry.h"

#include "s57/codes.h"

using s57::Chart;
using s57::SoundingPoint;
using s57::SpatialPoint;

namespace geometry {

int ResolvePointPosition(PointFeature& feature, const std::map<int, IsolatedNodeVector>& isolated,
                         const std::map<int, ConnectedNodeVector>& connected) {
  if (feature.spatialRcids.empty()) return -1;
  const int rcid = feature.spatialRcids.front();
  const int rcnm = feature.spatialPointers.empty() ? 0 : feature.spatialPointers.front().RCNM;

  // A record is named by RCNM and RCID together: an isolated and a connected
  // node may share an RCID, so the pointer's RCNM decides when it has one.
  const IsolatedNodeVector* isolatedNode = nullptr;
  const ConnectedNodeVector* connectedNode = nullptr;
  if (rcnm != s57::kRcnmConnectedNode) {
    auto it = isolated.find(rcid);
    if (it != isolated.end()) isolatedNode = &it->second;
  }
  if (rcnm != s57::kRcnmIsolatedNode && !isolatedNode) {
    auto it = connected.find(rcid);
    if (it != connected.end()) connectedNode = &it->second;
  }
  if (!isolatedNode && !connectedNode) return -1;

  const SpatialPoint& position = isolatedNode ? isolatedNode->position : connectedNode->position;
  if (position.x == 0.0 && position.y == 0.0) {
    // A node read from SG3D has no 2-D position: its first sounding stands
    // for it. Without one the chart holds no position for the feature.
    if (!isolatedNode || isolatedNode->soundings.empty()) return -1;
    const SoundingPoint& first = isolatedNode->soundings.front();
    feature.x = first.x;
    feature.y = first.y;
    feature.depth = first.depth;
    feature.hasDepth = true;
    return 0;
  }
  feature.x = position.x;
  feature.y = position.y;
  return 0;
}

GeomColl BuildPointGeometry(const Chart& chart, PointFeature& feature) {
  if (ResolvePointPosition(feature, chart.isolatedNodes, chart.connectedNodes) != 0) return GeomColl();
  GeomColl geometry = NewGeomColl();
  gaiaAddPointToGeomColl(geometry.get(), feature.x, feature.y);
  return geometry;
}

const std::vector<SoundingPoint>* FeatureSoundings(const Chart& chart, const PointFeature& feature) {
  if (feature.spatialRcids.empty()) return nullptr;
  auto node = chart.isolatedNodes.find(feature.spatialRcids.front());
  if (node == chart.isolatedNodes.end()) return nullptr;
  return &node->second.soundings;
}

GeomColl BuildSoundingPoint(const SoundingPoint& sounding) {
  GeomColl geometry = NewGeomColl(true);
  gaiaAddPointToGeomCollXYZ(geometry.get(), sounding.x, sounding.y, sounding.depth);
  return geometry;
}

}  // namespace geometry
