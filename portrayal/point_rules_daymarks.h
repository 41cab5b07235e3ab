// Icon categories of daymarks and topmarks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "db/dbhandler.h"
#include "portrayal/rule_table.h"

namespace portrayal {

using s57::PointFeature;
using db::DBH_Base;

// DAYMAR and TOPMAR; TOPMAR may build the handler's aid lists once per chart.
std::optional<int> DaymarkTopmarkCategory(DBH_Base& handler, const PointFeature& feature,
                                          const std::string& acronym);

// The result of a TOPMAR row that leaves the icon to the topmark's shape and
// whether it stands on a floating aid.
constexpr int kTopmarkByShapeTable = -2;

// The rows of the DAYMAR and TOPMAR blocks in first-match order (read-only,
// static storage), for clients that list what each class can be given.
std::pair<const Rule<int>*, size_t> DaymarkTopmarkRuleRows();

}  // namespace portrayal
