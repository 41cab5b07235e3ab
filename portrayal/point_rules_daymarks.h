// Icon categories of daymarks and topmarks.
#pragma once

#include <optional>
#include <string>

#include "db/dbhandler.h"

namespace portrayal {

using s57::PointFeature;
using db::DBH_Base;

// DAYMAR and TOPMAR; TOPMAR may build the handler's aid lists once per chart.
std::optional<int> DaymarkTopmarkCategory(DBH_Base& handler, const PointFeature& feature,
                                          const std::string& acronym);

}  // namespace portrayal
