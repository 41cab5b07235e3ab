#include "s57/update_log.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace s57 {

namespace {

void Put(std::string* out, const void* data, size_t size) {
  out->append(static_cast<const char*>(data), size);
}

void PutInt(std::string* out, int v) { Put(out, &v, sizeof v); }

void PutDouble(std::string* out, double v) { Put(out, &v, sizeof v); }

void PutText(std::string* out, const std::string& s) {
  PutInt(out, static_cast<int>(s.size()));
  out->append(s);
}

void PutAttributes(std::string* out, const std::vector<AttributeEntry>& list) {
  PutInt(out, static_cast<int>(list.size()));
  for (const AttributeEntry& a : list) {
    PutInt(out, a.code);
    PutText(out, a.value);
  }
}

std::string EncodeAttributes(const Feature& f) {
  std::string out;
  PutAttributes(&out, f.attributes);
  PutAttributes(&out, f.nationalAttributes);
  PutInt(&out, static_cast<int>(f.objectPointers.size()));
  for (const ObjectPointer& p : f.objectPointers) {
    PutInt(&out, p.AGEN);
    PutInt(&out, p.FIDN);
    PutInt(&out, p.FIDS);
    PutInt(&out, p.RIND);
    PutText(&out, p.COMT);
  }
  return out;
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

// The shape, and its coordinates encoded (depths included) for comparison.
FeatureShape ShapeOf(const Chart& chart, const Feature& f, std::string* coordinates) {
  FeatureShape shape;
  const auto add = [&](std::vector<SpatialPoint> part) {
    PutInt(coordinates, static_cast<int>(part.size()));
    for (const SpatialPoint& p : part) {
      PutDouble(coordinates, p.x);
      PutDouble(coordinates, p.y);
    }
    shape.parts.push_back(std::move(part));
  };
  if (f.PRIM == 1) {
    if (f.spatialPointers.empty()) return shape;
    const SpatialPointer& p = f.spatialPointers.front();
    if (p.RCNM == 120) {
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
      PutDouble(coordinates, s.depth);
    }
    add(std::move(points));
    return shape;
  }
  shape.kind = f.PRIM == 2 ? FeatureShape::Kind::Lines : FeatureShape::Kind::Area;
  for (const SpatialPointer& p : f.spatialPointers) {
    const auto edge = chart.edges.find(p.RCID);
    if (edge == chart.edges.end()) continue;
    std::vector<SpatialPoint> points = EdgePoints(chart, edge->second);
    if (p.ORNT == 2) std::reverse(points.begin(), points.end());
    if (points.size() < 2) continue;
    add(std::move(points));
    shape.usage.push_back(p.USAG);
  }
  if (shape.parts.empty()) shape.kind = FeatureShape::Kind::None;
  return shape;
}

}  // namespace

ChartState::ChartState(const Chart& chart) {
  const auto take = [&](const Feature& f) {
    if (f.RUIN == 2) return;  // deleted, kept in its list
    Entry e;
    e.objl = f.OBJL;
    e.prim = f.PRIM;
    e.attributes = EncodeAttributes(f);
    e.shape = ShapeOf(chart, f, &e.coordinates);
    features_[f.RCID] = std::move(e);
  };
  for (const auto& entry : chart.pointFeaturesByClass)
    for (const Feature& f : entry.second) take(f);
  for (const auto& entry : chart.lineFeaturesByClass)
    for (const Feature& f : entry.second) take(f);
  for (const auto& entry : chart.areaFeaturesByClass)
    for (const Feature& f : entry.second) take(f);
}

std::vector<FeatureChange> ChartState::ChangesSince(const ChartState& before) const {
  std::set<int> rcids;
  for (const auto& entry : before.features_) rcids.insert(entry.first);
  for (const auto& entry : features_) rcids.insert(entry.first);
  std::vector<FeatureChange> out;
  const auto push = [&out](int rcid, const Entry& e, const char* change) {
    FeatureChange c;
    c.rcid = rcid;
    c.objl = e.objl;
    c.prim = e.prim;
    c.change = change;
    c.shape = e.shape;
    out.push_back(std::move(c));
  };
  for (int rcid : rcids) {
    const auto old = before.features_.find(rcid);
    const auto now = features_.find(rcid);
    if (old == before.features_.end()) {
      push(rcid, now->second, "inserted");
    } else if (now == features_.end()) {
      push(rcid, old->second, "deleted");
    } else {
      if (old->second.attributes != now->second.attributes) push(rcid, now->second, "attributes");
      if (old->second.coordinates != now->second.coordinates) push(rcid, now->second, "geometry");
    }
  }
  return out;
}

}  // namespace s57
