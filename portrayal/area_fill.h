// The area fill layer AREA_COMMON_A_<level>: one polygon row per live area
// of the fill classes, with its names and fill style.
#pragma once

namespace db {
class SpatialiteDatabase;
}  // namespace db

namespace portrayal {

using db::SpatialiteDatabase;

void WriteAreaCommonA(SpatialiteDatabase& handler);

}  // namespace portrayal
