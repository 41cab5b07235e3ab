// The tiled area tables AREA_DEPARE_TILED_<level> and
// AREA_LNDARE_TILED_<level>: each depth and land area cut into the tiles of
// the chart's level, one row per piece. REQUIRES: the tables exist
// (SpatialiteDatabase::CreateTiledTables).
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

void WriteAreaDEPARETiled(db::DBH_Base& handler);
void WriteAreaLNDARETiled(db::DBH_Base& handler);

}  // namespace portrayal
