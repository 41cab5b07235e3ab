// The area marker layer AREA_COMMON_M_<level>: one centroid row per live
// area of the marker classes, with its symbol names and orientation.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

void WriteAreaCommonM(db::DBH_Base& handler);

}  // namespace portrayal
