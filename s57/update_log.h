// What each applied update file changed, feature by feature: the chart is
// looked at before and after the file, and every live feature whose record
// came or went, whose attributes (ATTF, NATF, FFPT) differ, or whose
// coordinates differ (its own pointers changed, or an edge or node it uses
// moved) is listed with the kind of change and its shape.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
  // The feature records the file names, changed in what the log tells or
  // not (a pointer's masking flag, say).
  std::unordered_set<int> namedFeatures;
};

// The records an update file names, by kind: the only features whose
// state the file can change are these and those drawn on these vectors.
struct TouchedRecords {
  std::unordered_set<int> features, isolatedNodes, connectedNodes, edges;
};

// The live features of a chart (after S57Load or an applied update file,
// before SetupFeatures), each as hashes of its attributes and coordinates:
// taken whole before a chain's first file, then moved forward file by file
// (Advance), hashing again only what each file can have changed.
class ChartState {
 public:
  explicit ChartState(const Chart& chart);

  // Keeps the shapes of these features (those the next file deletes,
  // logged as they were before it). REQUIRES: the chart is as it was
  // when this state was taken.
  void KeepShapes(const Chart& chart, const std::unordered_set<int>& rcids);

  // The features that differ from `before` to this state, which is that
  // of `chart` (the shapes of changed and inserted features are taken
  // from it).
  std::vector<FeatureChange> ChangesSince(const ChartState& before, const Chart& chart) const;

  // Brings this state, that of `chart` before an update file, to the chart
  // after it, taking again only the features `touched` can have changed,
  // and returns what ChangesSince would. The shapes kept are dropped.
  std::vector<FeatureChange> Advance(const Chart& chart, const TouchedRecords& touched);

 private:
  struct Entry {
    int objl = 0, prim = 0;
    uint64_t attributes = 0;   // ATTF, NATF and FFPT
    uint64_t coordinates = 0;  // the shape's coordinates, depths too
    const Feature* feature = nullptr;  // valid while the chart is unchanged
  };
  using Entries = std::unordered_map<int, Entry>;
  // The entry of live feature `f`, its edges' hashes from `edgeHash(rcid)`.
  template <typename EdgeHashOf>
  static Entry EntryOf(const Chart& chart, const EdgeHashOf& edgeHash, const Feature& f);
  // The changes of `rcids` (sorted) from `before` to `now`, the shapes of
  // deleted features from `shapes`.
  static std::vector<FeatureChange> Describe(const std::vector<int>& rcids, const Entries& before,
                                             const std::unordered_map<int, FeatureShape>& shapes,
                                             const Entries& now, const Chart& chart);
  Entries features_;
  std::unordered_map<int, FeatureShape> shapes_;
};

}  // namespace s57
