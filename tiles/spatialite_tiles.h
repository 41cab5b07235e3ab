// Tiles made from a SpatiaLite chart database: rows found through each
// layer table's R-tree, blobs decoded in the process, clipped and encoded
// here (no SQL function per row).
#pragma once

#include <memory>
#include <string>

#include "tiles/tile_source.h"

namespace tiles {

// Throws std::runtime_error when `path` is no readable chart database.
std::unique_ptr<TileSource> OpenSpatialiteTiles(const std::string& path);

}  // namespace tiles
