/*
 * Checks tile coordinates against the zoom grid, turns a walk's degree boxes into Mercator boxes,
 * and walks the tile quadtree depth first from 0/0/0. The walk asks Tile() for each tile whose
 * buffered box meets a wanted box and hands non-empty results to the sink. A false from the sink
 * unwinds every level of the recursion. Opening picks PostGIS or SpatiaLite by the parsed source.
 */
#include "tiles/tile_source.h"

#include <stdexcept>
#include <string>

#include "tiles/spatialite_tiles.h"
#ifdef MARLUNE_POSTGIS
#include "db/postgis_connection.h"
#include "tiles/postgis_tiles.h"
#endif

namespace tiles {

void CheckTile(int z, int x, int y) {
  if (z < 0 || z > kMaxZoom)
    throw std::invalid_argument("zoom " + std::to_string(z) + " is outside 0.." +
                                std::to_string(kMaxZoom));
  // Each side has 2^z tiles: z = 3 allows x and y in 0..7.
  const long long n = 1LL << z;
  if (x < 0 || y < 0 || x >= n || y >= n)
    throw std::invalid_argument("tile " + std::to_string(x) + "/" + std::to_string(y) +
                                " is outside the grid of zoom " + std::to_string(z));
}

std::vector<Box> WalkBoxes(int minzoom, int maxzoom, const std::vector<LonLatBox>& boxes) {
  // Only the zooms are checked here, since tile 0/0 lies in every grid.
  CheckTile(minzoom, 0, 0);
  CheckTile(maxzoom, 0, 0);
  if (minzoom > maxzoom) throw std::invalid_argument("minzoom is above maxzoom");
  std::vector<Box> wanted;
  for (const LonLatBox& b : boxes) {
    const XY lo = LonLatToMercator(b.west, b.south), hi = LonLatToMercator(b.east, b.north);
    wanted.push_back({lo.x, lo.y, hi.x, hi.y});
  }
  return wanted;
}

// Tiles meeting the boxes, each asked of Tile(); a tile's children are
// visited only where it had features or a box asks for them.
void TileSource::Walk(int minzoom, int maxzoom, const std::vector<LonLatBox>& boxes,
                      const TileSink& sink) {
  std::vector<Box> wanted = WalkBoxes(minzoom, maxzoom, boxes);
  // With no boxes, the walk covers the metadata's bounds.
  if (wanted.empty()) {
    const TileMetadata m = Metadata();
    const XY lo = LonLatToMercator(m.west, m.south), hi = LonLatToMercator(m.east, m.north);
    wanted.push_back({lo.x, lo.y, hi.x, hi.y});
  }
  auto visit = [&](auto& self, int z, int x, int y) -> bool {
    // This box includes the buffer, so a tile whose buffer alone reaches a wanted box is still
    // visited.
    const Box box = TileBox(z, x, y, kBuffer, kExtent);
    bool meets = false;
    for (const Box& w : wanted) meets = meets || w.Meets(box);
    // Returning true skips this whole subtree but lets its siblings go on.
    if (!meets) return true;
    // Tiles below minzoom are not made but are still descended through to reach their children.
    if (z >= minzoom) {
      const std::string tile = Tile(z, x, y);
      if (!tile.empty() && !sink(z, x, y, tile)) return false;
    }
    if (z == maxzoom) return true;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        if (!self(self, z + 1, 2 * x + dx, 2 * y + dy)) return false;
    return true;
  };
  visit(visit, 0, 0, 0);
}

std::unique_ptr<TileSource> OpenTileSource(const std::string& source, const std::string& schema) {
#ifdef MARLUNE_POSTGIS
  const db::DatabaseTarget target = db::ParseDatabaseTarget(source);
  // Only a Postgres target opens PostGIS tiles; anything else falls through to SpatiaLite.
  if (target.backend == db::Backend::Postgres) return OpenPostgisTiles(target.location, schema);
#else
  (void)schema;
#endif
  return OpenSpatialiteTiles(source);
}

}  // namespace tiles
