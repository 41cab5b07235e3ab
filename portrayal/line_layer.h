// The line layer LINE_COMMON_ML_<level>: one row per live line feature with
// its label, line-style number and edges as a multi-line.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

void WriteLineCommonML(db::DBH_Base& handler);

}  // namespace portrayal
