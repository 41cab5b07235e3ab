// The area fill layer AREA_COMMON_A_<level>: one polygon row per live area
// of the fill classes, with its names and fill style.
#pragma once

namespace db {
class SpatialiteDatabase;
}  // namespace db
using db::SpatialiteDatabase;

namespace portrayal {

void WriteAreaCommonA(SpatialiteDatabase& handler);

}  // namespace portrayal
