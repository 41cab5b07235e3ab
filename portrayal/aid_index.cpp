/*
 * Keeps two lists of the chart's navigation-aid point features on the handler and answers position
 * queries against the floating one. BuildAidIndex sorts each live point feature through AidListOf.
 * OnFloatingAid builds the lists on first use, then scans the floating list.
 */
#include "portrayal/aid_index.h"

#include <string>
#include <utility>

#include "s57/live_features.h"

using s57::Chart;
using s57::ForEachLiveFeature;
using s57::PointFeature;
using db::DBH_Base;

namespace portrayal {

namespace {

// kNone marks any acronym outside the table; BuildAidIndex's filter uses it to skip the feature.
enum class AidList { kNone, kFloating, kFixed };

// The list that features of `acronym` go to: buoys, light floats and light
// vessels float; beacons are fixed.
AidList AidListOf(const std::string& acronym) {
  static const std::pair<const char*, AidList> kAidClasses[] = {
      {"LITFLT", AidList::kFloating}, {"LITVES", AidList::kFloating},
      {"BOYCAR", AidList::kFloating}, {"BOYINB", AidList::kFloating},
      {"BOYISD", AidList::kFloating}, {"BOYLAT", AidList::kFloating},
      {"BOYSAW", AidList::kFloating}, {"BOYSPP", AidList::kFloating},
      {"BCNCAR", AidList::kFixed},    {"BCNISD", AidList::kFixed},
      {"BCNLAT", AidList::kFixed},    {"BCNSAW", AidList::kFixed},
      {"BCNSPP", AidList::kFixed}};
  // Linear scan over thirteen entries; each acronym occurs once, so row order never changes the
  // result, e.g. "BCNSPP" gives kFixed and "LNDMRK" gives kNone.
  for (const auto& c : kAidClasses) {
    if (acronym == c.first) return c.second;
  }
  return AidList::kNone;
}

}  // namespace

void BuildAidIndex(DBH_Base& handler) {
  handler.floatingAids.clear();
  handler.fixedAids.clear();
  // Set before the chart check, so a handler without a chart is marked built too and OnFloatingAid
  // does not retry on every call.
  handler.aidListsBuilt = true;
  if (handler.chart == nullptr) return;
  const Chart& chart = *handler.chart;
  const auto isAid = [](int, const std::string& acronym) {
    return AidListOf(acronym) != AidList::kNone;
  };
  // The filter admits only aids, so the AidListOf call inside the callback sees kFloating or
  // kFixed, never kNone.
  ForEachLiveFeature<PointFeature>(
      chart, isAid, [&](const PointFeature& feature, const std::string& acronym) {
        (AidListOf(acronym) == AidList::kFloating ? handler.floatingAids : handler.fixedAids)
            .push_back(feature);
      });
}

bool OnFloatingAid(DBH_Base& handler, const PointFeature& feature) {
  if (!handler.aidListsBuilt) BuildAidIndex(handler);
  for (const PointFeature& aid : handler.floatingAids) {
    if (aid.x == feature.x && aid.y == feature.y) return true;
  }
  return false;
}

}  // namespace portrayal
