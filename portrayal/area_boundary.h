// The area boundary layer AREA_COMMON_L_<level>: one outline row per live
// area of the boundary classes, with its names and line style.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

void WriteAreaCommonL(db::DBH_Base& handler);

}  // namespace portrayal
