// Vector tiles of a chart database: each tile holds the rows the one-chart
// rule (tiles/chart_rule.h) draws at its zoom, one MVT layer per layer
// table prefix (tiles/tile_layers.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tiles/tile_geometry.h"

namespace tiles {

constexpr int kExtent = 4096;
constexpr double kBuffer = 64;  // tile units around the tile kept by the clip
constexpr int kMaxZoom = 24;

struct LayerFields {
  std::string name;
  std::map<std::string, std::string> fields;  // name -> "Number" or "String"
};

struct TileMetadata {
  double west = -180, south = -85, east = 180, north = 85;
  int minzoom = 0, maxzoom = 14;
  std::vector<LayerFields> layers;
};

// A box in degrees.
struct LonLatBox {
  double west, south, east, north;
};

// What a chart's rows are in one cell of the grid of zoom kCellZoom: an
// order-free digest of the rows (every column, the geometry's bytes, and
// the update log's rows drawn from it) whose box meets the cell, and one of
// those of them a zoom below kLowZoomsBelow may draw. A tile can change
// with a chart's rows only where one of the digests did.
constexpr int kCellZoom = 12;
constexpr int kLowZoomsBelow = 8;
struct ChartCell {
  int x, y;
  uint64_t all, low;
};

struct TileXYZ {
  int z, x, y;
};

// Called with each tile that has features; returns false to stop the walk.
using TileSink = std::function<bool(int z, int x, int y, const std::string& tile)>;

class TileSource {
 public:
  virtual ~TileSource() = default;
  // The uncompressed MVT tile; empty when it has no feature. Throws
  // std::invalid_argument for a z/x/y outside the tile grid.
  virtual std::string Tile(int z, int x, int y) = 0;
  // A text that changes whenever the database's charts change.
  virtual std::string Version() = 0;
  virtual TileMetadata Metadata() = 0;
  // Every tile with features of zooms minzoom..maxzoom that meets one of
  // `boxes` (all tiles with data when empty), to `sink`, a parent before
  // its children. Each tile is as Tile() makes it.
  virtual void Walk(int minzoom, int maxzoom, const std::vector<LonLatBox>& boxes,
                    const TileSink& sink);
  // Tile() of each of `tiles`, made from `olds`, the same tiles as Tile()
  // made them before: since then only `charts` changed (their rows, their
  // coverage, or how the rule draws them), the set's bands and the other
  // charts' rows and rule stayed. Keeps old's features of the other charts
  // and makes the named charts' anew. A source that cannot makes the tiles
  // afresh.
  virtual std::vector<std::string> Patch(const std::vector<TileXYZ>& tiles,
                                         const std::vector<std::string>& olds,
                                         const std::vector<std::string>& charts) {
    (void)olds;
    (void)charts;
    std::vector<std::string> out;
    for (const TileXYZ& t : tiles) out.push_back(Tile(t.z, t.x, t.y));
    return out;
  }
  // Readies `connections` connections (statements prepared) for the
  // threads to come, so that their first tiles do not pay for it.
  virtual void Warm(int connections) { (void)connections; }
  // The cells of each named chart (every chart when `names` is empty);
  // a source that cannot tell gives none.
  virtual std::map<std::string, std::vector<ChartCell>> ChartCells(
      const std::vector<std::string>& names) {
    (void)names;
    return {};
  }
};

// A SpatiaLite file or a PostgreSQL URL ("postgresql://", "postgres://",
// "PG:"), the latter's tiles made by `<schema>.chart_tile`. Throws
// std::runtime_error when the source cannot be opened or holds no charts.
std::unique_ptr<TileSource> OpenTileSource(const std::string& source, const std::string& schema);

// Checks z/x/y; throws std::invalid_argument when outside the grid.
void CheckTile(int z, int x, int y);

// A walk's zooms checked and its boxes in Web Mercator metres.
std::vector<Box> WalkBoxes(int minzoom, int maxzoom, const std::vector<LonLatBox>& boxes);

}  // namespace tiles
