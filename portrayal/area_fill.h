// The area fill layer AREA_COMMON_A_<level>: one polygon row per live area
// of the fill classes, with its names and fill style.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

void WriteAreaCommonA(db::DBH_Base& handler);

}  // namespace portrayal
