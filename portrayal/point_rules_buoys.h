// Icon categories of buoys and beacons.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "portrayal/rule_table.h"
#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::PointFeature;

// Buoys and beacons: BOYCAR, BOYINB, BOYISD, BOYLAT, BOYSAW, BOYSPP, BCN*.
std::optional<int> BuoyBeaconCategory(const Chart& chart, const PointFeature& feature,
                                      const std::string& acronym);

// The rows of those blocks in first-match order (read-only, static storage),
// for clients that list what each class can be given.
std::pair<const Rule<int>*, size_t> BuoyBeaconRuleRows();

}  // namespace portrayal
