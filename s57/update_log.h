// What each applied update file changed, feature by feature: the chart is
// looked at before and after the file, and every live feature whose record
// came or went, whose attributes (ATTF, NATF, FFPT) differ, or whose
// coordinates differ (its own pointers changed, or an edge or node it uses
// moved) is listed with the kind of change and its shape.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "s57/chart.h"

namespace s57 {

// A feature's geometry in the chart's raw file units (divide by COMF):
// a point, a set of soundings (x, y only), or lines (an area's boundary
// edges, each from its begin to its end node and turned round where the
// feature's ORNT is 2).
struct FeatureShape {
  enum class Kind { None, Point, Points, Lines, Area };
  Kind kind = Kind::None;
  std::vector<std::vector<SpatialPoint>> parts;
  std::vector<int> usage;  // areas: each part's USAG (1 exterior, 2 interior)
};

struct FeatureChange {
  int rcid = 0, objl = 0, prim = 0;
  std::string change;  // "inserted" | "deleted" | "attributes" | "geometry"
  FeatureShape shape;  // after the update; before it for a deleted feature
};

struct UpdateChanges {
  int number = 0;         // the file's UPDN
  std::string issueDate;  // its ISDT
  std::vector<FeatureChange> changes;  // by RCID; "attributes" before "geometry"
};

// The live features of a chart (after S57Load or an applied update file,
// before SetupFeatures), each as plain comparable values.
class ChartState {
 public:
  explicit ChartState(const Chart& chart);

  // The features that differ from `before` to `after` (this state).
  std::vector<FeatureChange> ChangesSince(const ChartState& before) const;

 private:
  struct Entry {
    int objl = 0, prim = 0;
    std::string attributes;  // ATTF, NATF and FFPT, encoded
    std::string coordinates;  // the shape's coordinates (depths too), encoded
    FeatureShape shape;
  };
  std::unordered_map<int, Entry> features_;
};

}  // namespace s57
