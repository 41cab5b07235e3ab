#include "geometry/area_geometry.h"

#include <cpl_error.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "s57/codes.h"

using s57::AreaFeature;
using s57::EdgeVector;
using s57::SpatialPoint;
using s57::SpatialPointer;

namespace geometry {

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

namespace {

// One referenced edge, oriented as the area references it.
struct Piece {
  Points points;
  int usag = 0;
  bool closed = false;
  bool used = false;
  bool hidden = false;  // a data limit (USAG 3) or masked (MASK 1) edge
};

// A piece's place in a ring: its index and whether it runs reversed.
struct Part {
  size_t piece;
  bool reversed;
};

struct Ring {
  Points points;
  int usag = 0;
  std::vector<Part> parts;  // in ring order
};

using PointKey = std::pair<double, double>;

bool Comparable(const OGRRawPoint& p) { return !std::isnan(p.x) && !std::isnan(p.y); }

// Joins the pieces into rings. Pieces listed in chain order are taken in
// that order (and a closed piece met on the way is a ring of its own at
// once), so rings come out as they always did; when the next listed piece
// does not continue the chain, any unused piece that starts there, or else
// ends there (then reversed), continues it.
class RingChainer {
 public:
  explicit RingChainer(std::vector<Piece>& pieces) : pieces_(pieces) {}

  std::vector<Ring> Chain(bool closeOpenRing) {
    std::vector<Ring> rings;
    Points chain;
    std::vector<Part> parts;
    int chainUsag = 0;
    for (;;) {
      const size_t next = NextInOrder();
      if (chain.empty()) {
        if (next == pieces_.size()) break;
        Piece& piece = Take(next);
        if (piece.closed) {
          rings.push_back({piece.points, piece.usag, {{next, false}}});
          continue;
        }
        chain = piece.points;
        parts.assign(1, {next, false});
        chainUsag = piece.usag;
      } else if (next < pieces_.size() && pieces_[next].closed) {
        Piece& piece = Take(next);
        rings.push_back({piece.points, piece.usag, {{next, false}}});
        continue;
      } else {
        bool reversed = false;
        const size_t found = Continuation(next, chain.back(), &reversed);
        if (found == pieces_.size() && next < pieces_.size()) {
          // A gap (an edge the chart lacks): the next listed piece is
          // joined across it, as the outline's order says.
          const Points& more = Take(next).points;
          chain.insert(chain.end(), more.begin(), more.end());
          parts.push_back({next, false});
        } else if (found == pieces_.size()) {
          // Nothing left to go on with: the chain stays open.
          if (closeOpenRing) {
            chain.push_back(chain.front());
            rings.push_back({chain, chainUsag, parts});
          }
          chain.clear();
          continue;
        } else {
          const Points& more = Take(found).points;
          if (reversed)
            chain.insert(chain.end(), more.rbegin(), more.rend());
          else
            chain.insert(chain.end(), more.begin(), more.end());
          parts.push_back({found, reversed});
        }
      }
      if (SamePoint(chain.front(), chain.back())) {
        rings.push_back({chain, chainUsag, parts});
        chain.clear();
      }
    }
    return rings;
  }

 private:
  size_t NextInOrder() {
    while (first_ < pieces_.size() && pieces_[first_].used) ++first_;
    return first_;
  }

  Piece& Take(size_t i) {
    pieces_[i].used = true;
    return pieces_[i];
  }

  // The piece that continues a chain ending at `end`: the next listed one
  // when it starts there, else the first unused open piece starting there,
  // else one ending there (reversed). pieces_.size() when none.
  size_t Continuation(size_t next, const OGRRawPoint& end, bool* reversed) {
    const size_t none = pieces_.size();
    if (next < none && SamePoint(pieces_[next].points.front(), end)) return next;
    if (!Comparable(end)) return none;
    if (!indexed_) BuildIndex();
    for (auto* index : {&heads_, &tails_}) {
      auto range = index->equal_range(PointKey(end.x, end.y));
      for (auto it = range.first; it != range.second; ++it) {
        if (pieces_[it->second].used) continue;
        *reversed = index == &tails_;
        return it->second;
      }
    }
    return none;
  }

  // Built only for pieces listed out of order, so that a long shuffled
  // ring costs n log n rather than n squared.
  void BuildIndex() {
    indexed_ = true;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      if (p.used || p.closed) continue;
      if (Comparable(p.points.front())) heads_.emplace(PointKey(p.points.front().x, p.points.front().y), i);
      if (Comparable(p.points.back())) tails_.emplace(PointKey(p.points.back().x, p.points.back().y), i);
    }
  }

  std::vector<Piece>& pieces_;
  size_t first_ = 0;
  bool indexed_ = false;
  std::multimap<PointKey, size_t> heads_;
  std::multimap<PointKey, size_t> tails_;
};

double AbsoluteArea(const Points& ring) {
  double twice = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    twice += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return std::fabs(twice / 2);
}

// 1 strictly inside `ring`, -1 strictly outside, 0 on its boundary.
int Locate(const Points& ring, const OGRRawPoint& p) {
  bool inside = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const OGRRawPoint& a = ring[i];
    const OGRRawPoint& b = ring[j];
    // An edge wholly above or below the point can neither hold nor cross
    // it: most of a large shell's edges, for each of its many holes.
    if ((p.y < a.y && p.y < b.y) || (p.y > a.y && p.y > b.y)) continue;
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
        std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y))
      return 0;
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside ? 1 : -1;
}

// A hole lies in its shell: its first vertex off the shell's outline
// decides (a hole may touch the shell at a node).
bool LiesWithin(const Points& hole, const Points& shell) {
  for (const OGRRawPoint& p : hole) {
    const int where = Locate(shell, p);
    if (where != 0) return where > 0;
  }
  return true;
}

// Index of the exterior ring: the first one USAG marks exterior (1, or 3
// when truncated by the data limit) when no other ring is larger, else the
// largest; the first ring when none has an area.
size_t ExteriorIndex(const std::vector<Ring>& rings) {
  size_t largest = 0;
  std::vector<double> areas(rings.size());
  for (size_t i = 0; i < rings.size(); ++i) {
    areas[i] = AbsoluteArea(rings[i].points);
    if (areas[i] > areas[largest]) largest = i;
  }
  for (size_t i = 0; i < rings.size(); ++i) {
    if (rings[i].usag != s57::kUsagExterior && rings[i].usag != s57::kUsagExteriorTruncated) continue;
    return areas[i] >= areas[largest] ? i : largest;
  }
  return largest;
}

}  // namespace

namespace {

// The area's edges as pieces and the rings they chain into; `exterior` is
// the index of the exterior ring (meaningless when there is no ring).
struct AreaRings {
  std::vector<Piece> pieces;
  std::vector<Ring> rings;
  size_t exterior = 0;
};

AreaRings ChainArea(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                    bool closeOpenRing) {
  AreaRings area;
  area.pieces.reserve(feature.spatialPointers.size());
  for (const SpatialPointer& ref : feature.spatialPointers) {
    const auto found = edges.find(ref.RCID);
    if (found == edges.end() || found->second.points.empty()) continue;
    Piece piece;
    AppendEdge(found->second, ref.ORNT == s57::kOrntReverse, &piece.points);
    piece.usag = ref.USAG;
    piece.hidden = ref.USAG == s57::kUsagExteriorTruncated || ref.MASK == s57::kMaskMasked;
    piece.closed = SamePoint(piece.points.front(), piece.points.back());
    area.pieces.push_back(std::move(piece));
  }
  area.rings = RingChainer(area.pieces).Chain(closeOpenRing);
  if (!area.rings.empty()) area.exterior = ExteriorIndex(area.rings);
  return area;
}

}  // namespace

std::unique_ptr<OGRPolygon> AssembleAreaRings(const std::map<int, EdgeVector>& edges,
                                              const AreaFeature& feature, bool closeOpenRing) {
  const AreaRings area = ChainArea(edges, feature, closeOpenRing);
  const std::vector<Ring>& rings = area.rings;
  auto polygon = std::make_unique<OGRPolygon>();
  if (rings.empty()) return polygon;
  const size_t exterior = area.exterior;
  const Points& shell = rings[exterior].points;
  AddRing(shell, polygon.get());
  for (size_t i = 0; i < rings.size(); ++i) {
    // A ring outside the shell cannot be one of its holes.
    if (i != exterior && LiesWithin(rings[i].points, shell)) AddRing(rings[i].points, polygon.get());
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

namespace {

// Appends the exterior ring's runs of visible pieces, one linestring each.
// A ring closed by joining its ends keeps that closing segment with its
// last piece. False when no piece is visible.
bool AppendVisible(const AreaRings& area, gaiaGeomCollPtr collection) {
  const Ring& ring = area.rings[area.exterior];
  std::vector<Points> lines;
  bool open = false;  // the last line takes the next visible piece
  for (const Part& part : ring.parts) {
    const Piece& piece = area.pieces[part.piece];
    if (piece.hidden) {
      open = false;
      continue;
    }
    if (!open) lines.emplace_back();
    Points& line = lines.back();
    const size_t before = line.size();
    if (part.reversed)
      line.insert(line.end(), piece.points.rbegin(), piece.points.rend());
    else
      line.insert(line.end(), piece.points.begin(), piece.points.end());
    // Consecutive pieces share their joining node: keep it once.
    if (before > 0 && SamePoint(line[before - 1], line[before])) line.erase(line.begin() + before);
    open = true;
  }
  if (lines.empty()) return false;
  if (open && !SamePoint(lines.back().back(), ring.points.back()))
    lines.back().push_back(ring.points.back());
  // The ring's last and first pieces both visible: one line across its start.
  const bool wraps = open && !area.pieces[ring.parts.front().piece].hidden;
  if (wraps && lines.size() > 1) {
    Points& last = lines.back();
    Points& first = lines.front();
    if (SamePoint(last.back(), first.front())) last.pop_back();
    last.insert(last.end(), first.begin(), first.end());
    first.swap(last);
    lines.pop_back();
  }
  for (const Points& points : lines) {
    if (points.size() < 2) continue;
    gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(collection, static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
      gaiaSetPoint(line->Coords, static_cast<int>(i), points[i].x, points[i].y);
  }
  return collection->FirstLinestring != nullptr;
}

}  // namespace

bool BuildVisibleBoundary(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                          gaiaGeomCollPtr collection) {
  const AreaRings area = ChainArea(edges, feature, true);
  return !area.rings.empty() && AppendVisible(area, collection);
}

bool BuildBoundaryAndVisible(const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                             gaiaGeomCollPtr boundary, gaiaGeomCollPtr visible, bool* anyVisible) {
  *anyVisible = false;
  const AreaRings area = ChainArea(edges, feature, true);
  if (area.rings.empty()) return false;
  // The shell AssembleAreaRings makes, without building the polygon.
  const Points& shell = area.rings[area.exterior].points;
  gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(boundary, static_cast<int>(shell.size()));
  for (size_t i = 0; i < shell.size(); ++i)
    gaiaSetPoint(line->Coords, static_cast<int>(i), shell[i].x, shell[i].y);
  *anyVisible = AppendVisible(area, visible);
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

}  // namespace geometry
