// Tiles of a PostGIS chart schema, made by the server's
// <schema>.chart_tile(z, x, y) (db/postgis_schema), which the converter
// installs with the tables.
#pragma once

#include <memory>
#include <string>

#include "tiles/tile_source.h"

namespace tiles {

// `conninfo` as libpq takes it. Throws std::runtime_error when the
// connection fails or the schema has no chart_tile function.
std::unique_ptr<TileSource> OpenPostgisTiles(const std::string& conninfo, const std::string& schema);

}  // namespace tiles
