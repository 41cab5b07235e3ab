/*
 * Turns shapes in Web Mercator coordinates into vector-tile geometry in two stages that share the
 * Shape type. Clip cuts points, lines and polygon rings to a box and keeps the Shape form (parts,
 * exterior flags, recomputed box), so its result can be clipped again for a smaller tile.
 * EncodeGeometry then maps the clipped shape onto the integer tile grid with y flipped, simplifies
 * lines and rings by Douglas-Peucker at half a tile unit, and writes MoveTo/LineTo/ClosePath
 * command integers with zigzag deltas from a running cursor. In both stages a hole is dropped when
 * the exterior before it was dropped.
 */
#include "tiles/tile_geometry.h"

#include <algorithm>
#include <cmath>
#include <protozero/varint.hpp>

namespace tiles {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Squared into tol2 (0.25) in ToGrid, so a point less than half a tile unit from its chord can be
// dropped.
constexpr double kSimplifyTolerance = 0.5;  // tile units

// Liang-Barsky: the part of segment a-b inside `box`, as parameters t0 <= t1.
bool ClipSegment(const XY& a, const XY& b, const Box& box, double* t0, double* t1) {
  // Each edge i gives the condition t*p[i] <= q[i]. For a=(-1,0), b=(1,0) and a box from 0 to 2,
  // edge 0 gives r=0.5, which raises lo, and edge 1 gives r=1.5, which leaves hi at 1, so the
  // result is t0=0.5, t1=1.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - box.minX, box.maxX - a.x, a.y - box.minY, box.maxY - a.y};
  double lo = 0, hi = 1;
  for (int i = 0; i < 4; ++i) {
    // A segment parallel to this edge is either wholly outside it (q < 0) or places no limit on t.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0)
      lo = std::max(lo, r);
    else
      hi = std::min(hi, r);
    if (lo > hi) return false;
  }
  *t0 = lo;
  *t1 = hi;
  return true;
}

XY Lerp(const XY& a, const XY& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// Consecutive kept segments join into one piece. A piece ends when a segment is rejected, enters
// late or leaves early. Pieces with fewer than two points are dropped.
void ClipLine(const std::vector<XY>& line, const Box& box, std::vector<std::vector<XY>>* out) {
  std::vector<XY> piece;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    double t0, t1;
    if (!ClipSegment(line[i], line[i + 1], box, &t0, &t1)) {
      if (piece.size() >= 2) out->push_back(std::move(piece));
      piece.clear();
      continue;
    }
    // When t is exactly 0 or 1 the vertex itself is used, so neighbouring segments share identical
    // points instead of recomputed ones.
    const XY start = t0 == 0 ? line[i] : Lerp(line[i], line[i + 1], t0);
    // A segment that starts outside the box cannot continue the open piece.
    if (t0 > 0 && !piece.empty()) {
      if (piece.size() >= 2) out->push_back(std::move(piece));
      piece.clear();
    }
    if (piece.empty()) piece.push_back(start);
    piece.push_back(t1 == 1 ? line[i + 1] : Lerp(line[i], line[i + 1], t1));
    if (t1 < 1) {
      if (piece.size() >= 2) out->push_back(std::move(piece));
      piece.clear();
    }
  }
  if (piece.size() >= 2) out->push_back(std::move(piece));
}

// One Sutherland-Hodgman pass: the ring (closed, first == last) cut by the
// half plane `inside` of the box edge at `value` on axis `axis`.
std::vector<XY> ClipRingEdge(const std::vector<XY>& ring, int axis, double value, bool keepBelow) {
  std::vector<XY> out;
  if (ring.size() < 2) return out;
  auto coord = [axis](const XY& p) { return axis == 0 ? p.x : p.y; };
  auto inside = [&](const XY& p) { return keepBelow ? coord(p) <= value : coord(p) >= value; };
  out.reserve(ring.size() + 4);
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const XY& a = ring[i];
    const XY& b = ring[i + 1];
    const bool ina = inside(a), inb = inside(b);
    if (ina) out.push_back(a);
    // The division is never by zero, because one end is inside and the other is not, so their
    // coordinates on the axis differ.
    if (ina != inb) {
      // On the edge exactly, so that Tidy below sees runs along it.
      XY p = Lerp(a, b, (value - coord(a)) / (coord(b) - coord(a)));
      (axis == 0 ? p.x : p.y) = value;
      out.push_back(p);
    }
  }
  // The loop never emits the closing point, so the ring is closed again here.
  if (!out.empty()) out.push_back(out.front());
  return out;
}

// Whether a, b and c lie on one edge line of the box.
bool OnOneEdge(const XY& a, const XY& b, const XY& c, const Box& box) {
  // Exact equality works because ClipRingEdge sets crossing points exactly onto the edge value.
  for (double v : {box.minX, box.maxX})
    if (a.x == v && b.x == v && c.x == v) return true;
  for (double v : {box.minY, box.maxY})
    if (a.y == v && b.y == v && c.y == v) return true;
  return false;
}

// A clipped ring (closed) made the same whatever box the clip began from:
// repeated points and the inner points of runs along an edge of the box
// gone (a run that folds back on itself encloses nothing). A tile clipped
// out of its parent's clipped shape then equals the tile clipped out of
// the whole but for where its rings start. (Turning each ring to start at
// its least point would make them equal byte for byte, but a ring that
// touches itself there reads differently in GEOS.)
std::vector<XY> Tidy(const std::vector<XY>& ring, const Box& box) {
  std::vector<XY> out;
  out.reserve(ring.size());
  auto same = [](const XY& a, const XY& b) { return a.x == b.x && a.y == b.y; };
  for (size_t i = 0; i + 1 < ring.size(); ++i) {  // the closing point left out
    const XY& p = ring[i];
    if (!out.empty() && same(out.back(), p)) continue;
    out.push_back(p);
    // While the last three points run along one edge, the middle one goes. For (0,5),(0,2),(0,5)
    // on minX=0, erasing (0,2) leaves two equal points, and the fold back is removed as well,
    // leaving (0,5).
    while (out.size() >= 3 &&
           OnOneEdge(out[out.size() - 3], out[out.size() - 2], out.back(), box)) {
      out.erase(out.end() - 2);
      if (same(out[out.size() - 2], out.back())) out.pop_back();
    }
  }
  // Across the ring's start: its last points before its first ones.
  for (bool changed = true; changed && out.size() >= 3;) {
    changed = false;
    const size_t n = out.size();
    if (same(out[n - 1], out[0])) {
      out.pop_back();
      changed = true;
    } else if (OnOneEdge(out[n - 2], out[n - 1], out[0], box)) {
      out.pop_back();
      changed = true;
    } else if (OnOneEdge(out[n - 1], out[0], out[1], box)) {
      out.erase(out.begin());
      changed = true;
    }
  }
  // Fewer than three distinct points enclose no area.
  if (out.size() < 3) return {};
  out.push_back(out.front());
  return out;
}

// Each pass feeds the next, and the input is closed first if its ends differ. A result shorter
// than four points (a triangle plus closing point) is returned empty.
std::vector<XY> ClipRing(const std::vector<XY>& ring, const Box& box) {
  std::vector<XY> r = ring;
  if (r.size() >= 2 && (r.front().x != r.back().x || r.front().y != r.back().y))
    r.push_back(r.front());
  r = ClipRingEdge(r, 0, box.minX, false);
  r = ClipRingEdge(r, 0, box.maxX, true);
  r = ClipRingEdge(r, 1, box.minY, false);
  r = ClipRingEdge(r, 1, box.maxY, true);
  r = Tidy(r, box);
  if (r.size() < 4) r.clear();
  return r;
}

// Points on the boundary count as inside.
bool Inside(const XY& p, const Box& box) {
  return p.x >= box.minX && p.x <= box.maxX && p.y >= box.minY && p.y <= box.maxY;
}

// Marks keep[] for each point farther than sqrt(tol2) from the chord of its span. The caller must
// mark first and last itself; unmarked interior points are dropped.
void Simplify(const std::vector<XY>& in, size_t first, size_t last, double tol2,
              std::vector<uint8_t>* keep) {
  // Iterative Douglas-Peucker: deep recursion on long coastlines is avoided.
  std::vector<std::pair<size_t, size_t>> stack{{first, last}};
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (b <= a + 1) continue;
    const double dx = in[b].x - in[a].x, dy = in[b].y - in[a].y;
    const double len2 = dx * dx + dy * dy;
    double worst = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      double d2;
      if (len2 == 0) {
        // The chord has zero length, so distance is measured to point a itself.
        d2 = (in[i].x - in[a].x) * (in[i].x - in[a].x) + (in[i].y - in[a].y) * (in[i].y - in[a].y);
      } else {
        const double cross = (in[i].x - in[a].x) * dy - (in[i].y - in[a].y) * dx;
        // The cross product squared over len2 gives the squared perpendicular distance to the
        // chord's line.
        d2 = cross * cross / len2;
      }
      if (d2 > worst) {
        worst = d2;
        at = i;
      }
    }
    if (worst > tol2) {
      (*keep)[at] = 1;
      stack.push_back({a, at});
      stack.push_back({at, b});
    }
  }
}

struct IXY {
  int32_t x, y;
  bool operator==(const IXY& o) const { return x == o.x && y == o.y; }
};

// The part in tile units, simplified and snapped; consecutive repeats gone.
std::vector<IXY> ToGrid(const std::vector<XY>& part, const Box& tile, int extent) {
  // Screen y grows downward: tile.maxY maps to 0 and tile.minY maps to extent.
  const double sx = extent / (tile.maxX - tile.minX);
  const double sy = extent / (tile.maxY - tile.minY);
  std::vector<XY> local(part.size());
  for (size_t i = 0; i < part.size(); ++i)
    local[i] = {(part[i].x - tile.minX) * sx, (tile.maxY - part[i].y) * sy};
  std::vector<uint8_t> keep(local.size(), 0);
  const size_t n = local.size();
  if (n > 0) {
    keep[0] = 1;
    keep[n - 1] = 1;
    if (n > 2) {
      const double tol2 = kSimplifyTolerance * kSimplifyTolerance;
      // Ends that are equal mean a closed ring, whose chord from first to last point has zero
      // length.
      if (local.front().x == local.back().x && local.front().y == local.back().y) {
        // A closed ring's ends coincide: split it at its farthest point so
        // the simplification has a chord to measure against.
        size_t split = 1;
        double far = -1;
        for (size_t i = 1; i + 1 < n; ++i) {
          const double d = std::hypot(local[i].x - local[0].x, local[i].y - local[0].y);
          if (d > far) {
            far = d;
            split = i;
          }
        }
        keep[split] = 1;
        Simplify(local, 0, split, tol2, &keep);
        Simplify(local, split, n - 1, tol2, &keep);
      } else {
        Simplify(local, 0, n - 1, tol2, &keep);
      }
    }
  }
  std::vector<IXY> out;
  out.reserve(local.size());
  for (size_t i = 0; i < local.size(); ++i) {
    if (!keep[i]) continue;
    const IXY p{static_cast<int32_t>(std::lround(local[i].x)),
                static_cast<int32_t>(std::lround(local[i].y))};
    // Rounding can merge neighbouring points, so repeats are removed after snapping.
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  }
  return out;
}

// Twice the signed shoelace area, summed in 64 bits so that products of int32 coordinates cannot
// overflow. The square (0,0),(2,0),(2,2),(0,2) gives 0+4+4+0 = 8.
int64_t Area2(const std::vector<IXY>& ring) {  // ring without its closing point
  int64_t sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const IXY& a = ring[i];
    const IXY& b = ring[(i + 1) % ring.size()];
    sum += static_cast<int64_t>(a.x) * b.y - static_cast<int64_t>(b.x) * a.y;
  }
  return sum;
}

// The command id goes in the low three bits and the count above them, e.g. Command(2,3) = 2 | 24 =
// 26 and Command(7,1) = 15.
uint32_t Command(uint32_t id, uint32_t count) { return (id & 0x7) | (count << 3); }

// Writes each point as zigzag deltas from the previous point written. The cursor carries over
// across parts, so one writer must serve a whole geometry.
class CommandWriter {
 public:
  explicit CommandWriter(std::vector<uint32_t>* out) : out_(out) {}
  void Move(const IXY& p) {
    out_->push_back(protozero::encode_zigzag32(p.x - cursor_.x));
    out_->push_back(protozero::encode_zigzag32(p.y - cursor_.y));
    cursor_ = p;
  }

 private:
  std::vector<uint32_t>* out_;
  IXY cursor_{0, 0};
};

}  // namespace

void Shape::ComputeBox() {
  // A shape with no points keeps this inverted box.
  box = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const auto& part : parts)
    for (const XY& p : part) {
      box.minX = std::min(box.minX, p.x);
      box.minY = std::min(box.minY, p.y);
      box.maxX = std::max(box.maxX, p.x);
      box.maxY = std::max(box.maxY, p.y);
    }
}

XY LonLatToMercator(double lon, double lat) {
  // The clamp latitude is where Mercator y reaches ±kWorldHalf, so the projected world is square;
  // longitude 180 maps to x = kWorldHalf.
  lat = std::max(-85.0511287798, std::min(85.0511287798, lat));
  const double x = lon * kWorldHalf / 180.0;
  const double y = std::log(std::tan((90.0 + lat) * kPi / 360.0)) * kWorldHalf / kPi;
  return {x, y};
}

// Inverts the y formula above.
double MercatorYToLat(double y) { return std::atan(std::sinh(y * kPi / kWorldHalf)) * 180.0 / kPi; }

// Tile row 0 is at the top (maxY = kWorldHalf). pad turns `buffer` tile units into Mercator units,
// e.g. at z=0 with buffer 64 and extent 4096, pad is span/64.
Box TileBox(int z, int x, int y, double buffer, double extent) {
  const double span = 2 * kWorldHalf / std::ldexp(1.0, z);
  const double pad = span * buffer / extent;
  const double minX = -kWorldHalf + x * span;
  const double maxY = kWorldHalf - y * span;
  return {minX - pad, maxY - span - pad, minX + span + pad, maxY + pad};
}

Shape Clip(const Shape& shape, const Box& box) {
  Shape out;
  out.kind = shape.kind;
  // Even an empty result keeps the input's kind.
  if (!shape.box.Meets(box)) return out;
  const bool whole = shape.box.minX >= box.minX && shape.box.maxX <= box.maxX &&
                     shape.box.minY >= box.minY && shape.box.maxY <= box.maxY;
  // The whole shape is returned, box included, without clipping.
  if (whole) return shape;
  switch (shape.kind) {
    case Kind::Point:
      for (const auto& part : shape.parts)
        if (!part.empty() && Inside(part[0], box)) out.parts.push_back(part);
      break;
    case Kind::Line:
      for (const auto& part : shape.parts) ClipLine(part, box, &out.parts);
      break;
    case Kind::Polygon: {
      // Rings are expected in order, each exterior followed by its holes. A hole is kept only
      // while the last exterior survived clipping.
      bool exteriorKept = false;
      for (size_t i = 0; i < shape.parts.size(); ++i) {
        const bool isExterior = shape.exterior[i] != 0;
        if (!isExterior && !exteriorKept) continue;
        std::vector<XY> ring = ClipRing(shape.parts[i], box);
        if (isExterior) exteriorKept = !ring.empty();
        if (ring.empty()) continue;
        out.parts.push_back(std::move(ring));
        out.exterior.push_back(isExterior ? 1 : 0);
      }
      break;
    }
  }
  // The box is recomputed so a later Clip against a smaller box can use the Meets and whole-shape
  // shortcuts above.
  out.ComputeBox();
  return out;
}

std::vector<uint32_t> EncodeGeometry(const Shape& clipped, const Box& tile, int extent) {
  std::vector<uint32_t> out;
  CommandWriter writer(&out);
  // Points are snapped but not simplified, and repeated points stay. All of them go under one
  // MoveTo whose count is the number of points.
  if (clipped.kind == Kind::Point) {
    std::vector<IXY> points;
    const double sx = extent / (tile.maxX - tile.minX), sy = extent / (tile.maxY - tile.minY);
    for (const auto& part : clipped.parts)
      if (!part.empty())
        points.push_back({static_cast<int32_t>(std::lround((part[0].x - tile.minX) * sx)),
                          static_cast<int32_t>(std::lround((tile.maxY - part[0].y) * sy))});
    if (points.empty()) return out;
    out.push_back(Command(1, static_cast<uint32_t>(points.size())));
    for (const IXY& p : points) writer.Move(p);
    return out;
  }
  if (clipped.kind == Kind::Line) {
    for (const auto& part : clipped.parts) {
      std::vector<IXY> line = ToGrid(part, tile, extent);
      // Lines that collapse below two points on the grid are skipped.
      if (line.size() < 2) continue;
      out.push_back(Command(1, 1));
      writer.Move(line[0]);
      out.push_back(Command(2, static_cast<uint32_t>(line.size() - 1)));
      for (size_t i = 1; i < line.size(); ++i) writer.Move(line[i]);
    }
    return out;
  }
  bool exteriorKept = false;
  for (size_t i = 0; i < clipped.parts.size(); ++i) {
    const bool isExterior = clipped.exterior[i] != 0;
    if (!isExterior && !exteriorKept) continue;
    std::vector<IXY> ring = ToGrid(clipped.parts[i], tile, extent);
    // The closing point is left out because ClosePath closes the ring.
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    const int64_t area = ring.size() >= 3 ? Area2(ring) : 0;
    // An exterior that snaps to zero area is dropped, and its holes with it.
    if (isExterior) exteriorKept = area != 0;
    if (area == 0) continue;
    // Exteriors have positive area in tile coordinates (clockwise on screen).
    if ((area > 0) != isExterior) std::reverse(ring.begin() + 1, ring.end());
    out.push_back(Command(1, 1));
    writer.Move(ring[0]);
    out.push_back(Command(2, static_cast<uint32_t>(ring.size() - 1)));
    for (size_t k = 1; k < ring.size(); ++k) writer.Move(ring[k]);
    out.push_back(Command(7, 1));
  }
  return out;
}

}  // namespace tiles
