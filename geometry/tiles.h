// A square tile grid in Web-Mercator layout and the cutting of area
// features into its tiles.
//
// Tile x counts eastwards from longitude -180, tile y northwards from the
// grid's southern limit (about -85.0511 degrees); a level has 2^level tiles
// each way. The forward projection uses 0.785398 for a quarter turn and the
// inverse a single-precision half turn, so a tile's rectangle and the
// forward row boundary differ by about 2e-5 degrees: kept, since stored
// tile numbers depend on exactly this arithmetic.
#pragma once

#include <map>
#include <vector>

#include "geometry/gaia_geometry.h"
#include "s57/chart.h"

namespace geometry {

using s57::AreaFeature;
using s57::EdgeVector;

struct TileIndex {
  int x = 0;
  int y = 0;
  int level = 0;
};

struct TilePiece {
  GeomColl geometry;  // SRID 4326, one polygon
  int level = 0;
  int x = 0;
  int y = 0;
};

struct TileRect {
  double west = 0, south = 0, east = 0, north = 0;
};

constexpr int kMaxTileLevel = 30;

// REQUIRES: 0 <= level <= kMaxTileLevel. x and y are clamped to 0..2^level
// (2^level is one past the last tile: longitude 180, the northern limit),
// so that damaged coordinates cannot ask for an unbounded tile range.
TileIndex LonLatToTile(double lon, double lat, int level);

// Bounds in degrees of tile (x, y). REQUIRES: 0 <= level <= kMaxTileLevel.
TileRect TileRectangle(int x, int y, int level);

// The area's polygon (rings as AssembleAreaRings builds them, the open
// chain closed) intersected with every tile its envelope touches: one piece
// per resulting polygon, tiles west to east and south to north within.
// No pieces for an area without a ring or for a level outside 0..30.
std::vector<TilePiece> ClipAreaToTiles(const std::map<int, EdgeVector>& edges,
                                       const AreaFeature& feature, int level);

}  // namespace geometry
