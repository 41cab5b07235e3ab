// Icon categories of the point icon layer. Each rule family (one header
// each, included here) returns the category of `acronym`'s block, or nullopt
// when the family has no block for that class, so that PointCategory can try
// the families in turn.
#pragma once

#include <string>

#include "db/dbhandler.h"
#include "portrayal/point_rules_buoys.h"
#include "portrayal/point_rules_daymarks.h"
#include "portrayal/point_rules_lights.h"

namespace portrayal {

using s57::PointFeature;
using db::DBH_Base;

// The icon number of a point feature: the first family with a block for the
// class decides; -1 when none has one.
int PointCategory(DBH_Base& handler, const PointFeature& feature,
                  const std::string& acronym);

}  // namespace portrayal
