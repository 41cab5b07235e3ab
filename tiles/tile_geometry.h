// Feature geometry on its way into a vector tile: Web Mercator coordinates
// (EPSG:3857, metres), clipped to a tile's box with its buffer, then
// simplified to the tile's grid and written as MVT commands.
#pragma once

#include <cstdint>
#include <vector>

namespace tiles {

struct XY {
  double x, y;
};

struct Box {
  double minX, minY, maxX, maxY;
  bool Meets(const Box& other) const {
    return minX <= other.maxX && maxX >= other.minX && minY <= other.maxY && maxY >= other.minY;
  }
};

// MVT geometry types.
enum class Kind : uint8_t { Point = 1, Line = 2, Polygon = 3 };

// Points: each part one point. Lines: each part a line string. Polygons:
// each part a closed ring; `exterior` marks the rings that start a polygon
// (its holes follow it).
struct Shape {
  Kind kind = Kind::Point;
  std::vector<std::vector<XY>> parts;
  std::vector<uint8_t> exterior;  // polygons only, one per part
  Box box{0, 0, 0, 0};

  bool Empty() const { return parts.empty(); }
  void ComputeBox();
};

constexpr double kWorldHalf = 20037508.342789244;  // half the Mercator world, metres

XY LonLatToMercator(double lon, double lat);
double MercatorYToLat(double y);
// The tile's box in Mercator metres; `buffer` in tile units of `extent`.
Box TileBox(int z, int x, int y, double buffer = 0, double extent = 4096);

// The shape cut to `box`: points outside dropped, lines cut into the pieces
// inside, polygon rings clipped edge by edge (a ring reduced to nothing
// drops, and an exterior's holes with it). Polygon clipping is exact for
// the area inside the box; a concave ring may gain zero-width runs along
// the box's edge, which lie in the tile's buffer, outside what is drawn.
Shape Clip(const Shape& shape, const Box& box);

// The MVT command integers of the clipped shape in tile `tile` (unbuffered
// box) with `extent` units a side: simplified (Douglas-Peucker within half
// a unit, then snapped to the grid), rings with fewer than three distinct
// points or no area dropped, exteriors clockwise and holes anticlockwise
// on screen (y down). Empty when nothing is left.
std::vector<uint32_t> EncodeGeometry(const Shape& clipped, const Box& tile, int extent);

}  // namespace tiles
