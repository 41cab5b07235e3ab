// The area marker layer AREA_COMMON_M_<level>: one centroid row per live
// area of the marker classes, with its symbol names and orientation.
#pragma once

namespace db {
class SpatialiteDatabase;
}  // namespace db

namespace portrayal {

using db::SpatialiteDatabase;

void WriteAreaCommonM(SpatialiteDatabase& handler);

}  // namespace portrayal
