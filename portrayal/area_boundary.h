// The area boundary layer AREA_COMMON_L_<level>: one outline row per live
// area of the boundary classes, with its names and line style.
#pragma once

namespace db {
class SpatialiteDatabase;
}  // namespace db

namespace portrayal {

using db::SpatialiteDatabase;

void WriteAreaCommonL(SpatialiteDatabase& handler);

}  // namespace portrayal
