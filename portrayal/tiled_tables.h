// The tiled area tables AREA_DEPARE_TILED_<level> and
// AREA_LNDARE_TILED_<level>: each depth and land area cut into the tiles of
// the chart's level, one row per piece. REQUIRES: the tables exist
// (SpatialiteDatabase::CreateTiledTables).
#pragma once

namespace db {
class SpatialiteDatabase;
}  // namespace db

namespace portrayal {

using db::SpatialiteDatabase;

void WriteAreaDEPARETiled(SpatialiteDatabase& handler);
void WriteAreaLNDARETiled(SpatialiteDatabase& handler);

}  // namespace portrayal
