// Icon categories of buoys and beacons.
#pragma once

#include <optional>
#include <string>

#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::PointFeature;

// Buoys and beacons: BOYCAR, BOYINB, BOYISD, BOYLAT, BOYSAW, BOYSPP, BCN*.
std::optional<int> BuoyBeaconCategory(const Chart& chart, const PointFeature& feature,
                                      const std::string& acronym);

}  // namespace portrayal
