#include "s57/update_log.h"

#include <algorithm>
#include <cstring>

#include "s57/codes.h"

namespace s57 {

namespace {

// A 64-bit running hash of the values fed in order; a change goes unseen
// only by a collision.
struct Hash {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  void Add(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    h = (h ^ v) * 0x100000001b3ull + (h << 7) + (h >> 3);
  }
  void Int(int v) { Add(static_cast<uint64_t>(static_cast<uint32_t>(v)) | (1ull << 40)); }
  void Real(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Add(bits);
  }
  void Text(const std::string& s) {
    Int(static_cast<int>(s.size()));
    uint64_t word = 0;
    size_t n = 0;
    for (unsigned char c : s) {
      word = (word << 8) | c;
      if (++n % 8 == 0) {
        Add(word);
        word = 0;
      }
    }
    Add(word);
  }
};

void HashAttributes(Hash* h, const std::vector<AttributeEntry>& list) {
  h->Int(static_cast<int>(list.size()));
  for (const AttributeEntry& a : list) {
    h->Int(a.code);
    h->Text(a.value);
  }
}

uint64_t AttributesHash(const Feature& f) {
  Hash h;
  HashAttributes(&h, f.attributes);
  HashAttributes(&h, f.nationalAttributes);
  h.Int(static_cast<int>(f.objectPointers.size()));
  for (const ObjectPointer& p : f.objectPointers) {
    h.Int(p.AGEN);
    h.Int(p.FIDN);
    h.Int(p.FIDS);
    h.Int(p.RIND);
    h.Text(p.COMT);
  }
  return h.h;
}

// The edge's points from its begin node to its end node, the nodes that
// are missing left out.
std::vector<SpatialPoint> EdgePoints(const Chart& chart, const EdgeVector& edge) {
  std::vector<SpatialPoint> points;
  points.reserve(edge.points.size() + 2);
  const auto begin = chart.connectedNodes.find(edge.beginNode);
  if (begin != chart.connectedNodes.end()) points.push_back(begin->second.position);
  points.insert(points.end(), edge.points.begin(), edge.points.end());
  const auto end = chart.connectedNodes.find(edge.endNode);
  if (end != chart.connectedNodes.end()) points.push_back(end->second.position);
  return points;
}

// The shape in raw units.
FeatureShape ShapeOf(const Chart& chart, const Feature& f) {
  FeatureShape shape;
  const auto add = [&](std::vector<SpatialPoint> part) { shape.parts.push_back(std::move(part)); };
  if (f.PRIM == kPrimPoint) {
    if (f.spatialPointers.empty()) return shape;
    const SpatialPointer& p = f.spatialPointers.front();
    if (p.RCNM == kRcnmConnectedNode) {
      const auto node = chart.connectedNodes.find(p.RCID);
      if (node == chart.connectedNodes.end()) return shape;
      shape.kind = FeatureShape::Kind::Point;
      add({node->second.position});
      return shape;
    }
    const auto node = chart.isolatedNodes.find(p.RCID);
    if (node == chart.isolatedNodes.end()) return shape;
    if (node->second.soundings.empty()) {
      shape.kind = FeatureShape::Kind::Point;
      add({node->second.position});
      return shape;
    }
    shape.kind = FeatureShape::Kind::Points;
    std::vector<SpatialPoint> points;
    for (const SoundingPoint& s : node->second.soundings) {
      SpatialPoint q;
      q.x = s.x;
      q.y = s.y;
      points.push_back(q);
    }
    add(std::move(points));
    return shape;
  }
  shape.kind = f.PRIM == kPrimLine ? FeatureShape::Kind::Lines : FeatureShape::Kind::Area;
  for (const SpatialPointer& p : f.spatialPointers) {
    const auto edge = chart.edges.find(p.RCID);
    if (edge == chart.edges.end()) continue;
    std::vector<SpatialPoint> points = EdgePoints(chart, edge->second);
    if (p.ORNT == kOrntReverse) std::reverse(points.begin(), points.end());
    if (points.size() < 2) continue;
    add(std::move(points));
    shape.usage.push_back(p.USAG);
  }
  if (shape.parts.empty()) shape.kind = FeatureShape::Kind::None;
  return shape;
}

// The hash of each edge's points from its begin to its end node (the
// nodes that are missing left out); edges of fewer than two points are not
// drawn and get none.
std::unordered_map<int, uint64_t> EdgeHashes(const Chart& chart) {
  std::unordered_map<int, uint64_t> out;
  out.reserve(chart.edges.size());
  for (const auto& entry : chart.edges) {
    const EdgeVector& e = entry.second;
    const auto begin = chart.connectedNodes.find(e.beginNode);
    const auto end = chart.connectedNodes.find(e.endNode);
    const bool hasBegin = begin != chart.connectedNodes.end();
    const bool hasEnd = end != chart.connectedNodes.end();
    const size_t count = e.points.size() + (hasBegin ? 1 : 0) + (hasEnd ? 1 : 0);
    if (count < 2) continue;
    Hash h;
    h.Int(static_cast<int>(count));
    const auto point = [&h](const SpatialPoint& p) {
      h.Real(p.x);
      h.Real(p.y);
    };
    if (hasBegin) point(begin->second.position);
    for (const SpatialPoint& q : e.points) point(q);
    if (hasEnd) point(end->second.position);
    out.emplace(entry.first, h.h);
  }
  return out;
}

// A hash of the coordinates ShapeOf gives (depths too), without building
// them: an edge by its hash and direction.
uint64_t CoordinatesHash(const Chart& chart, const std::unordered_map<int, uint64_t>& edges,
                         const Feature& f) {
  Hash h;
  const auto point = [&h](const SpatialPoint& p) {
    h.Real(p.x);
    h.Real(p.y);
  };
  if (f.PRIM == kPrimPoint) {
    if (f.spatialPointers.empty()) return h.h;
    const SpatialPointer& p = f.spatialPointers.front();
    if (p.RCNM == kRcnmConnectedNode) {
      const auto node = chart.connectedNodes.find(p.RCID);
      if (node != chart.connectedNodes.end()) point(node->second.position);
      return h.h;
    }
    const auto node = chart.isolatedNodes.find(p.RCID);
    if (node == chart.isolatedNodes.end()) return h.h;
    if (node->second.soundings.empty()) {
      point(node->second.position);
      return h.h;
    }
    for (const SoundingPoint& s : node->second.soundings) {
      h.Real(s.x);
      h.Real(s.y);
      h.Real(s.depth);
    }
    return h.h;
  }
  for (const SpatialPointer& p : f.spatialPointers) {
    const auto edge = edges.find(p.RCID);
    if (edge == edges.end()) continue;
    h.Add(edge->second);
    h.Int(p.ORNT == kOrntReverse ? kOrntReverse : kOrntForward);
  }
  return h.h;
}

}  // namespace

ChartState::ChartState(const Chart& chart) {
  const std::unordered_map<int, uint64_t> edges = EdgeHashes(chart);
  features_.reserve(chart.loadedFeatures.size());
  const auto take = [&](const Feature& f) {
    if (f.RUIN == kDelete) return;  // deleted, kept in its list
    Entry& e = features_[f.RCID];
    e.objl = f.OBJL;
    e.prim = f.PRIM;
    e.attributes = AttributesHash(f);
    e.coordinates = CoordinatesHash(chart, edges, f);
    e.feature = &f;
  };
  for (const auto& entry : chart.pointFeaturesByClass)
    for (const Feature& f : entry.second) take(f);
  for (const auto& entry : chart.lineFeaturesByClass)
    for (const Feature& f : entry.second) take(f);
  for (const auto& entry : chart.areaFeaturesByClass)
    for (const Feature& f : entry.second) take(f);
}

void ChartState::KeepShapes(const Chart& chart, const std::unordered_set<int>& rcids) {
  for (int rcid : rcids) {
    const auto found = features_.find(rcid);
    if (found != features_.end() && !shapes_.count(rcid))
      shapes_[rcid] = ShapeOf(chart, *found->second.feature);
  }
}

std::vector<FeatureChange> ChartState::ChangesSince(const ChartState& before,
                                                    const Chart& chart) const {
  // Only the features that differ are sorted: a chart has tens of
  // thousands, an update touches a few.
  std::vector<int> rcids;
  for (const auto& entry : before.features_) {
    const auto now = features_.find(entry.first);
    if (now == features_.end() || now->second.attributes != entry.second.attributes ||
        now->second.coordinates != entry.second.coordinates)
      rcids.push_back(entry.first);
  }
  for (const auto& entry : features_)
    if (!before.features_.count(entry.first)) rcids.push_back(entry.first);
  std::sort(rcids.begin(), rcids.end());
  std::vector<FeatureChange> out;
  const auto push = [&out](int rcid, const Entry& e, const char* change, FeatureShape shape) {
    FeatureChange c;
    c.rcid = rcid;
    c.objl = e.objl;
    c.prim = e.prim;
    c.change = change;
    c.shape = std::move(shape);
    out.push_back(std::move(c));
  };
  for (int rcid : rcids) {
    const auto old = before.features_.find(rcid);
    const auto now = features_.find(rcid);
    if (old == before.features_.end()) {
      push(rcid, now->second, "inserted", ShapeOf(chart, *now->second.feature));
    } else if (now == features_.end()) {
      const auto shape = before.shapes_.find(rcid);
      push(rcid, old->second, "deleted",
           shape != before.shapes_.end() ? shape->second : FeatureShape());
    } else {
      const bool attributes = old->second.attributes != now->second.attributes;
      const bool geometry = old->second.coordinates != now->second.coordinates;
      if (!attributes && !geometry) continue;
      const FeatureShape shape = ShapeOf(chart, *now->second.feature);
      if (attributes) push(rcid, now->second, "attributes", shape);
      if (geometry) push(rcid, now->second, "geometry", shape);
    }
  }
  return out;
}

}  // namespace s57
