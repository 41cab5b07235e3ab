/*
 * Gives each live feature of a chart two hashes, one of its attributes and object pointers and one
 * of the coordinates it is drawn from, and lists the features whose hashes differ between two
 * moments. The constructor hashes the whole chart once. Before each update file, KeepShapes saves
 * the shapes of the features that file deletes. After the file, Advance hashes again only the
 * features it names or that are drawn on edges and nodes it names, and Describe turns the
 * differing RCIDs into FeatureChange entries. Entries point into the chart's feature lists, so
 * Advance re-points every entry it keeps.
 */
#include "s57/update_log.h"

#include <algorithm>
#include <cstring>
#include <optional>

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
  // Ints are cut to 32 bits and tagged with bit 40, which sets them apart from raw words lacking
  // the tag; -1 feeds 0xFFFFFFFF with the tag.
  void Int(int v) { Add(static_cast<uint64_t>(static_cast<uint32_t>(v)) | (1ull << 40)); }
  void Real(double v) {
    uint64_t bits;
    // A double is fed by its bit pattern, so 0.0 and -0.0 hash differently and a change in the
    // last bit counts.
    std::memcpy(&bits, &v, sizeof bits);
    Add(bits);
  }
  void Text(const std::string& s) {
    // The length comes first and the bytes go eight to a word, the last partial word always fed: a
    // 10-byte string feeds its length, one word of eight bytes and one of two.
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
  // The count first, then each code and value in list order, so reordering the same attributes
  // counts as an attribute change.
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
  // Object pointers are hashed with the attributes, so a changed FFPT is logged as an attributes
  // change.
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
  // A begin or end node not in the chart is left out rather than failing, so the edge still draws
  // from its own points.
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
  // A point feature is drawn only from its first spatial pointer; any further pointers are
  // ignored.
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
    // Soundings give a Points shape of x and y only; their depths stay out of the shape but are
    // hashed in CoordinatesHash.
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
    // Line and area pointers are looked up among the edges by RCID alone, and one not found is
    // skipped.
    const auto edge = chart.edges.find(p.RCID);
    if (edge == chart.edges.end()) continue;
    std::vector<SpatialPoint> points = EdgePoints(chart, edge->second);
    if (p.ORNT == kOrntReverse) std::reverse(points.begin(), points.end());
    // Parts of fewer than two points are dropped, and USAG is pushed only with a kept part, so
    // usage[i] always belongs to parts[i].
    if (points.size() < 2) continue;
    add(std::move(points));
    shape.usage.push_back(p.USAG);
  }
  // A line or area with no drawable edge reports None, as does a point whose node is missing.
  if (shape.parts.empty()) shape.kind = FeatureShape::Kind::None;
  return shape;
}

// The hash of each edge's points from its begin to its end node (the
// nodes that are missing left out); edges of fewer than two points are not
// drawn and get none.
std::optional<uint64_t> EdgeHash(const Chart& chart, const EdgeVector& e) {
  const auto begin = chart.connectedNodes.find(e.beginNode);
  const auto end = chart.connectedNodes.find(e.endNode);
  const bool hasBegin = begin != chart.connectedNodes.end();
  const bool hasEnd = end != chart.connectedNodes.end();
  // The count follows the rule of EdgePoints: one inner point plus one found node makes two points
  // and is hashed, while one point with no nodes is not.
  const size_t count = e.points.size() + (hasBegin ? 1 : 0) + (hasEnd ? 1 : 0);
  if (count < 2) return std::nullopt;
  Hash h;
  // The point count goes in first; direction is not part of an edge's hash, as CoordinatesHash
  // adds each feature's ORNT.
  h.Int(static_cast<int>(count));
  const auto point = [&h](const SpatialPoint& p) {
    h.Real(p.x);
    h.Real(p.y);
  };
  if (hasBegin) point(begin->second.position);
  for (const SpatialPoint& q : e.points) point(q);
  if (hasEnd) point(end->second.position);
  return h.h;
}

std::unordered_map<int, uint64_t> EdgeHashes(const Chart& chart) {
  std::unordered_map<int, uint64_t> out;
  out.reserve(chart.edges.size());
  for (const auto& entry : chart.edges)
    if (const auto h = EdgeHash(chart, entry.second)) out.emplace(entry.first, *h);
  return out;
}

// A hash of the coordinates ShapeOf gives (depths too), without building
// them: an edge by its hash (`edgeHash(rcid)`, none for an edge not drawn)
// and direction.
template <typename EdgeHashOf>
uint64_t CoordinatesHash(const Chart& chart, const EdgeHashOf& edgeHash, const Feature& f) {
  Hash h;
  const auto point = [&h](const SpatialPoint& p) {
    h.Real(p.x);
    h.Real(p.y);
  };
  if (f.PRIM == kPrimPoint) {
    // A point feature with no pointer or a missing node hashes to the seed alone, so losing its
    // node changes its coordinates hash.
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
      // Depth is hashed along with position, so a sounding whose depth alone changes is logged as
      // a geometry change.
      h.Real(s.depth);
    }
    return h.h;
  }
  for (const SpatialPointer& p : f.spatialPointers) {
    const std::optional<uint64_t> edge = edgeHash(p.RCID);
    if (!edge) continue;
    h.Add(*edge);
    // ORNT is folded to reverse or forward, matching ShapeOf, which turns an edge round only for
    // reverse.
    h.Int(p.ORNT == kOrntReverse ? kOrntReverse : kOrntForward);
  }
  return h.h;
}

// Calls `take` with each live feature of the chart (those deleted stay in
// their lists, marked).
template <typename F>
void ForEachLive(const Chart& chart, F take) {
  const auto each = [&take](const auto& byClass) {
    for (const auto& entry : byClass)
      for (const Feature& f : entry.second)
        if (f.RUIN != kDelete) take(f);
  };
  each(chart.pointFeaturesByClass);
  each(chart.lineFeaturesByClass);
  each(chart.areaFeaturesByClass);
}

}  // namespace

template <typename EdgeHashOf>
ChartState::Entry ChartState::EntryOf(const Chart& chart, const EdgeHashOf& edgeHash,
                                      const Feature& f) {
  // The entry keeps a pointer into the chart's feature list, valid only until the lists change;
  // Advance re-points it.
  return {f.OBJL, f.PRIM, AttributesHash(f), CoordinatesHash(chart, edgeHash, f), &f};
}

ChartState::ChartState(const Chart& chart) {
  // Every drawn edge is hashed once up front and shared by all the features that use it.
  const std::unordered_map<int, uint64_t> edges = EdgeHashes(chart);
  const auto edgeHash = [&edges](int rcid) -> std::optional<uint64_t> {
    const auto found = edges.find(rcid);
    if (found == edges.end()) return std::nullopt;
    return found->second;
  };
  features_.reserve(chart.loadedFeatures.size());
  // Entries are keyed by RCID, and lists are visited point, line, area, so a later feature with
  // the same RCID replaces an earlier one.
  ForEachLive(chart, [&](const Feature& f) { features_[f.RCID] = EntryOf(chart, edgeHash, f); });
}

std::vector<FeatureChange> ChartState::Advance(const Chart& chart, const TouchedRecords& touched) {
  // The edges drawn differently: those named, and those ending at a node named.
  std::unordered_set<int> edges = touched.edges;
  // A connected node named by the file moves the ends of every edge that starts or ends at it, so
  // those edges count as touched too; isolated nodes affect only point features.
  if (!touched.connectedNodes.empty())
    for (const auto& entry : chart.edges)
      if (touched.connectedNodes.count(entry.second.beginNode) ||
          touched.connectedNodes.count(entry.second.endNode))
        edges.insert(entry.first);
  const auto drawnOnTouched = [&](const Feature& f) {
    if (f.PRIM == kPrimPoint) {
      if (f.spatialPointers.empty()) return false;
      const SpatialPointer& p = f.spatialPointers.front();
      return p.RCNM == kRcnmConnectedNode ? touched.connectedNodes.count(p.RCID) > 0
                                          : touched.isolatedNodes.count(p.RCID) > 0;
    }
    for (const SpatialPointer& p : f.spatialPointers)
      if (edges.count(p.RCID)) return true;
    return false;
  };
  // Each edge hashed once, however many features taken again draw on it.
  std::unordered_map<int, std::optional<uint64_t>> hashed;
  const auto edgeHash = [&chart, &hashed](int rcid) -> std::optional<uint64_t> {
    // try_emplace stores an empty result first, so an edge missing from the chart is also
    // remembered as having no hash.
    const auto [at, added] = hashed.try_emplace(rcid);
    if (added) {
      const auto found = chart.edges.find(rcid);
      if (found != chart.edges.end()) at->second = EdgeHash(chart, found->second);
    }
    return at->second;
  };
  // Every entry's feature found again (the lists may have moved), the
  // features that may differ taken again, their old entries kept.
  Entries before;
  std::vector<int> rcids;
  std::unordered_set<int> live;
  ForEachLive(chart, [&](const Feature& f) {
    auto found = features_.find(f.RCID);
    const bool named = touched.features.count(f.RCID) > 0;
    if (named) live.insert(f.RCID);
    // A feature neither named nor drawn on a touched record keeps its hashes; only its pointer is
    // refreshed, since the update may have moved the lists.
    if (found != features_.end() && !named && !drawnOnTouched(f)) {
      found->second.feature = &f;
      return;
    }
    // The old entry is kept for Describe to compare; a feature not in the state before has none
    // and is reported as inserted.
    if (found != features_.end()) before.emplace(f.RCID, found->second);
    features_[f.RCID] = EntryOf(chart, edgeHash, f);
    // Every feature taken again is listed, even if unchanged; Describe drops those whose hashes
    // match.
    rcids.push_back(f.RCID);
  });
  // A feature leaves only by a record naming it.
  for (int rcid : touched.features) {
    const auto found = features_.find(rcid);
    if (live.count(rcid) || found == features_.end()) continue;
    before.emplace(rcid, found->second);
    features_.erase(found);
    rcids.push_back(rcid);
  }
  std::sort(rcids.begin(), rcids.end());
  // Sorting and removing repeats gives Describe each RCID once, in ascending order.
  rcids.erase(std::unique(rcids.begin(), rcids.end()), rcids.end());
  std::vector<FeatureChange> out = Describe(rcids, before, shapes_, features_, chart);
  // The shapes kept for this file are dropped, so the next file starts with none.
  shapes_.clear();
  return out;
}

void ChartState::KeepShapes(const Chart& chart, const std::unordered_set<int>& rcids) {
  for (int rcid : rcids) {
    const auto found = features_.find(rcid);
    // Only features in this state get a shape, and a shape already kept for an RCID is not
    // replaced.
    if (found != features_.end() && !shapes_.count(rcid))
      shapes_[rcid] = ShapeOf(chart, *found->second.feature);
  }
}

std::vector<FeatureChange> ChartState::ChangesSince(const ChartState& before,
                                                    const Chart& chart) const {
  // Only the features that differ are sorted: a chart has tens of
  // thousands, an update touches a few.
  std::vector<int> rcids;
  // A feature gone now, or with either hash changed, is listed; unchanged ones never reach the
  // sort.
  for (const auto& entry : before.features_) {
    const auto now = features_.find(entry.first);
    if (now == features_.end() || now->second.attributes != entry.second.attributes ||
        now->second.coordinates != entry.second.coordinates)
      rcids.push_back(entry.first);
  }
  for (const auto& entry : features_)
    if (!before.features_.count(entry.first)) rcids.push_back(entry.first);
  std::sort(rcids.begin(), rcids.end());
  return Describe(rcids, before.features_, before.shapes_, features_, chart);
}

std::vector<FeatureChange> ChartState::Describe(const std::vector<int>& rcids,
                                                const Entries& before,
                                                const std::unordered_map<int, FeatureShape>& shapes,
                                                const Entries& now, const Chart& chart) {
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
    const auto old = before.find(rcid);
    const auto found = now.find(rcid);
    if (old == before.end()) {
      push(rcid, found->second, "inserted", ShapeOf(chart, *found->second.feature));
    } else if (found == now.end()) {
      const auto shape = shapes.find(rcid);
      // A deleted feature with no kept shape gets a default shape of kind None.
      push(rcid, old->second, "deleted", shape != shapes.end() ? shape->second : FeatureShape());
    } else {
      const bool attributes = old->second.attributes != found->second.attributes;
      const bool geometry = old->second.coordinates != found->second.coordinates;
      // Features whose hashes both match give no entry, which drops the unchanged ones Advance
      // listed.
      if (!attributes && !geometry) continue;
      const FeatureShape shape = ShapeOf(chart, *found->second.feature);
      // A feature whose attributes and coordinates both differ gives two entries with the same
      // shape, attributes first, then geometry.
      if (attributes) push(rcid, found->second, "attributes", shape);
      if (geometry) push(rcid, found->second, "geometry", shape);
    }
  }
  return out;
}

}  // namespace s57
