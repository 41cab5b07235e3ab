// The one walk every layer writer makes over a chart: the features of the
// classes it wants, without those an update deleted.
#pragma once

#include <string>
#include <type_traits>

#include "s57/chart.h"
#include "s57/codes.h"

namespace s57 {

// A feature deleted by an update keeps its slot in the class list (so that
// later updates find the others at their positions) but is no longer part
// of the chart: it never gets a row or takes part in a rule.
inline bool IsLive(const Feature& feature) { return feature.RUIN != kDelete; }

// The chart's class lists of feature type F (PointFeature, LineFeature or
// AreaFeature), const when the chart is.
template <typename F, typename C>
auto& FeatureGroups(C& chart) {
  if constexpr (std::is_same_v<F, PointFeature>) {
    return chart.pointFeaturesByClass;
  } else if constexpr (std::is_same_v<F, LineFeature>) {
    return chart.lineFeaturesByClass;
  } else {
    static_assert(std::is_same_v<F, AreaFeature>, "a point, line or area feature");
    return chart.areaFeaturesByClass;
  }
}

// Calls visit(feature, acronym) for every live feature of type F whose class
// `keep(objl, acronym)` accepts; acronym is the catalogue's (empty when it
// lacks the class). Classes in ascending OBJL, features in load order: rows
// take their AUTOINCREMENT keys in this order, so it must not change.
// `chart` may be const; the features are then const too.
template <typename F, typename C, typename Keep, typename Visit>
void ForEachLiveFeature(C& chart, Keep keep, Visit visit) {
  for (auto& group : FeatureGroups<F>(chart)) {
    const std::string& acronym = chart.ObjectClassAcronym(group.first);
    if (!keep(group.first, acronym)) continue;
    for (auto& feature : group.second) {
      if (IsLive(feature)) visit(feature, acronym);
    }
  }
}

// Class selections for ForEachLiveFeature.
inline bool AnyClass(int, const std::string&) { return true; }

struct OnlyClass {
  int objl;
  bool operator()(int code, const std::string&) const { return code == objl; }
};

}  // namespace s57
