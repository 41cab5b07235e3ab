/*
 * Picks a point feature's icon number by asking the buoy and beacon, daymark and topmark, then
 * light, hazard and other rules in turn; the first value returned wins, and -1 means no bound
 * chart or no rule.
 */
#include "portrayal/point_rules.h"

using s57::Chart;
using s57::PointFeature;
using db::DBH_Base;

namespace portrayal {

int PointCategory(DBH_Base& handler, const PointFeature& feature,
                  const std::string& acronym) {
  if (!handler.chart) return -1;
  const Chart& chart = *handler.chart;
  if (auto category = BuoyBeaconCategory(chart, feature, acronym)) return *category;
  if (auto category = DaymarkTopmarkCategory(handler, feature, acronym)) return *category;
  if (auto category = LightHazardOtherCategory(chart, feature, acronym)) return *category;
  return -1;
}

}  // namespace portrayal
