// The area marker layer AREA_COMMON_M_<level>: one centroid row per live
// area of the marker classes, with its symbol names and orientation.
#pragma once

class SpatialiteDatabase;

namespace portrayal {

void WriteAreaCommonM(SpatialiteDatabase& handler);

}  // namespace portrayal
