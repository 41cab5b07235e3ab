// Applying the records of one update cell to a loaded base chart, in
// memory, before topology completion and scaling (update coordinates are
// in the base's raw file units).
//
// Targets are found by (RCNM, RCID): features among the three feature maps,
// vectors in the node and edge maps. A deleted feature stays in its class
// list marked RUIN 2, as a deletion inside a base cell leaves it, so list
// positions never move while a chain is applied; a deleted vector leaves
// its map. Features without geometry (PRIM other than 1-3) and faces are
// not kept by the chart, so records naming them are passed over silently.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "iso8211/iso8211.h"
#include "s57/chart.h"

namespace s57 {

using iso8211::Iso8211Record;

// One record of an update cell, read whole before anything is applied.
struct UpdateRecord {
  enum class Kind { Feature, Vector, Ignored };
  Kind kind = Kind::Ignored;
  int rcnm = 0, rcid = 0, rver = 0, ruin = 0;
  std::string problem;  // set when the record cannot be read: it is skipped

  // Feature records: every field as the base loader reads it, and which
  // fields the record holds.
  std::unique_ptr<Feature> feature;
  bool hasAttf = false, hasNatf = false, hasFfpc = false, hasFfpt = false, hasFspc = false,
       hasFspt = false;

  // Vector records.
  std::vector<AttributeEntry> attv;
  bool hasAttv = false;
  bool hasVrpc = false, hasVrpt = false;
  int vrpcInstruction = 0, vrpcIndex = 0, vrpcCount = 0;
  std::vector<VectorPointer> vrpt;
  bool hasSgcc = false;
  int sgccInstruction = 0, sgccIndex = 0, sgccCount = 0;
  int coordinateDimensions = 0;  // 2 (SG2D), 3 (SG3D), 0 without coordinates
  std::vector<SoundingPoint> coordinates;  // depth 0 for SG2D
};

// Reads one data record of an update cell.
UpdateRecord ReadUpdateRecord(const Iso8211Record& record);

class UpdateApplier {
 public:
  // REQUIRES: chart outlives the applier and is changed through it only
  // until Finish.
  explicit UpdateApplier(Chart& chart);

  // Applies the records in order. A record that cannot be applied is
  // skipped whole with one line "<label>: record (RCNM r, RCID i) skipped:
  // <reason>" in `lines`.
  void Apply(const std::vector<UpdateRecord>& records, const std::string& label);

  // Brings the chart's load-order lists (vectors and kept features) in line
  // with the maps: changed entries are copied again, deleted vectors leave,
  // inserted records follow in their order; untouched entries stay as they
  // are.
  void Finish();

  std::vector<std::string> lines;
  int skippedRecords = 0;
  int appliedRecords = 0;

 private:
  struct FeatureRef {
    int prim = 0;
    int objl = 0;
    size_t pos = 0;
    bool operator<(const FeatureRef& o) const {
      return std::tie(prim, objl, pos) < std::tie(o.prim, o.objl, o.pos);
    }
  };
  struct VectorChanges {
    std::unordered_set<int> touched;  // inserted, modified or deleted
    std::vector<int> inserted;        // in order
  };

  Feature* At(const FeatureRef& ref);
  bool ApplyFeature(const UpdateRecord& r, std::string* why);
  bool ApplyVector(const UpdateRecord& r, std::string* why);
  template <typename V>
  bool ApplyVectorTo(std::map<int, V>& byRcid, VectorChanges& changes, const UpdateRecord& r,
                     std::string* why);
  std::unique_ptr<Feature> CopyOf(const FeatureRef& ref);

  Chart& chart_;
  std::unordered_map<int, FeatureRef> liveFeatures_;  // RCID -> kept feature
  std::vector<FeatureRef> featureOrder_;              // loadedFeatures, then inserts
  size_t loadedCount_ = 0;                            // of loadedFeatures before updates
  bool featureOrderKnown_ = true;
  std::set<FeatureRef> touchedFeatures_;              // modified or deleted
  VectorChanges isolated_, connected_, edges_;
  bool changed_ = false;
};

}  // namespace s57
