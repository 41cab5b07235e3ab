#include "portrayal/rewritten_features.h"

#include "portrayal/soundings.h"

namespace portrayal {

bool RewrittenFeatures::HasRow(const std::string& table, long long rowRcid) const {
  if (table.rfind(kSoundingPrefix, 0) != 0) return features.count(static_cast<int>(rowRcid)) > 0;
  // SoundingRcid wraps in 32 bits: a row is feature r's when it lies
  // within 10000 of r's first.
  const uint32_t id = static_cast<uint32_t>(rowRcid);
  for (uint32_t base : soundingBases_)
    if (id - base < 10000u) return true;
  return false;
}

RewrittenFeatures FeaturesToRewrite(const s57::Chart& chart,
                                    const std::vector<s57::UpdateChanges>& files,
                                    int afterUpdate) {
  RewrittenFeatures out;
  for (const s57::UpdateChanges& file : files) {
    if (file.number <= afterUpdate) continue;
    for (const s57::FeatureChange& change : file.changes) out.features.insert(change.rcid);
    out.features.insert(file.namedFeatures.begin(), file.namedFeatures.end());
  }
  // One walk over the points: the soundings among the set, and whether any
  // other point is in it.
  std::vector<int> points;
  bool pointsChanged = false;
  for (const auto& group : chart.pointFeaturesByClass)
    for (const s57::PointFeature& feature : group.second) {
      const bool in = out.features.count(feature.RCID) > 0;
      if (group.first == kSoundingClass) {
        if (in) out.soundingBases_.push_back(static_cast<uint32_t>(SoundingRcid(feature.RCID, 0)));
      } else {
        points.push_back(feature.RCID);
        pointsChanged = pointsChanged || in;
      }
    }
  if (pointsChanged) out.features.insert(points.begin(), points.end());
  return out;
}

}  // namespace portrayal
