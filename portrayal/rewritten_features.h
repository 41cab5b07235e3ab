// The features whose rows a weekly update can have changed, so that a
// replacement writes their rows again and leaves every other row as it is.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "s57/chart.h"
#include "s57/update_log.h"

namespace portrayal {

struct RewrittenFeatures {
  std::unordered_set<int> features;  // by RCID
  // Whether an old row of the chart in `table` (upper case) with record
  // identifier `rowRcid` belongs to one of `features` (a sounding row has
  // its own identifier, see SoundingRcid).
  bool HasRow(const std::string& table, long long rowRcid) const;

 private:
  friend RewrittenFeatures FeaturesToRewrite(const s57::Chart&,
                                             const std::vector<s57::UpdateChanges>&, int);
  std::vector<uint32_t> soundingBases_;  // SoundingRcid(feature, 0) of the SOUNDG among them
};

// The features that the files of `files` numbered above `afterUpdate` name
// or change (the update log's changes, deleted and inserted ones among
// them), on the updated `chart`. A point's rules read other points (a
// topmark takes the icon of the aid it stands on), so one changed point
// other than a sounding brings every such point with it.
RewrittenFeatures FeaturesToRewrite(const s57::Chart& chart,
                                    const std::vector<s57::UpdateChanges>& files,
                                    int afterUpdate);

}  // namespace portrayal
