// The navigation aids of the bound chart, kept by the handler for the
// topmark rules: a topmark standing exactly on a buoy, light float or light
// vessel takes another icon than one on a beacon or on its own.
#pragma once

#include "db/dbhandler.h"

namespace portrayal {

using s57::PointFeature;
using db::DBH_Base;

// Replaces the handler's `floatingAids` (LITFLT, LITVES, BOY*) and
// `fixedAids` (BCN*) with copies of the bound chart's point features, with
// the positions the point writer has resolved so far, and sets
// `aidListsBuilt`. Only live features count: the writer never resolves
// deleted ones, so they would stand at a false (0, 0). Without a bound
// chart both lists end up empty.
void BuildAidIndex(DBH_Base& handler);

// True when a floating aid has exactly (no tolerance) the longitude and
// latitude of `feature`. Builds the lists first unless `aidListsBuilt`, so
// they are built once per chart however many topmarks ask, and a chart
// without floating aids does not rebuild them. REQUIRES: the point writer
// clears `aidListsBuilt` when it starts on a new chart.
bool OnFloatingAid(DBH_Base& handler, const PointFeature& feature);

}  // namespace portrayal
