// The line layer LINE_COMMON_ML_<level>: one row per live line feature with
// its label, line-style number and edges as a multi-line.
#pragma once

namespace db {
class SpatialiteDatabase;
}  // namespace db

namespace portrayal {

using db::SpatialiteDatabase;

void WriteLineCommonML(SpatialiteDatabase& handler);

}  // namespace portrayal
