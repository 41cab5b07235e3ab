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
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "iso8211/iso8211.h"
#include "s57/chart.h"

namespace s57 {

using iso8211::Iso8211Record;

// ---- update records ---------------------------------------------------------
//
// One record of an update cell, read whole before anything is applied: the
// target it names and what it does, as one of the kinds below. Each kind
// has one function of the applier; UpdateApplier::Apply picks it.

// The (RCNM, RCID) a record names and the record version it brings.
struct UpdateTarget {
  int rcnm = 0, rcid = 0, rver = 0;
};

// A control field (FFPC, FSPC, VRPC, SGCC): instruction (1 insert, 2
// delete, 3 modify) on the 1-based entries index .. index + count - 1.
struct ListChange {
  int instruction = 0, index = 0, count = 0;
};

// Data set records, and features the chart does not keep (PRIM other than
// 1-3): nothing to do, nothing said.
struct PassedOver {};

// A record that cannot be applied: skipped with one line giving `why`.
struct Unusable {
  std::string why;
};

// Feature records (FRID). An insert brings the whole feature; a delete
// names its target only; a modify brings the FOID, OBJL and PRIM that must
// equal the target's and the fields that change it (their control values
// FFUI/FFIX/NFPT and FSUI/FSIX/NSPT in the feature).
struct FeatureInsert {
  std::unique_ptr<Feature> feature;
};
struct FeatureDelete {};
struct FeatureModify {
  std::unique_ptr<Feature> fields;  // as the base loader reads them
  bool hasAttf = false, hasNatf = false, hasFfpc = false, hasFfpt = false, hasFspc = false,
       hasFspt = false;
};

// What a vector record (VRID) holds besides its identifier.
struct VectorFields {
  std::vector<AttributeEntry> attv;
  bool hasAttv = false;
  std::vector<VectorPointer> vrpt;
  bool hasVrpt = false;
  int coordinateDimensions = 0;            // 2 (SG2D), 3 (SG3D), 0 without coordinates
  std::vector<SoundingPoint> coordinates;  // depth 0 for SG2D
};

// Vector records of an isolated node, a connected node or an edge (the
// target's RCNM picks which).
struct VectorInsert {
  VectorFields fields;
};
struct VectorDelete {};
struct VectorModify {
  VectorFields fields;
  std::optional<ListChange> vrpc, sgcc;
};

// Faces are not kept (areas are built from their edges): a face record
// counts as applied and changes nothing.
struct FaceRecord {};

struct UpdateRecord {
  UpdateTarget target;
  std::variant<PassedOver, Unusable, FeatureInsert, FeatureDelete, FeatureModify, VectorInsert,
               VectorDelete, VectorModify, FaceRecord>
      kind;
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
  // One function per kind of record: true when applied, false with the
  // reason in `why`.
  bool Apply(const UpdateTarget& t, const FeatureInsert& record, std::string* why);
  bool Apply(const UpdateTarget& t, const FeatureDelete& record, std::string* why);
  bool Apply(const UpdateTarget& t, const FeatureModify& record, std::string* why);
  bool Apply(const UpdateTarget& t, const VectorInsert& record, std::string* why);
  bool Apply(const UpdateTarget& t, const VectorDelete& record, std::string* why);
  bool Apply(const UpdateTarget& t, const VectorModify& record, std::string* why);
  // The live feature a delete or modify names, at the version before the
  // record's (then marked touched); null with the reason otherwise.
  Feature* TargetFeature(const UpdateTarget& t, const char* instruction, std::string* why);
  // Calls `apply(map, changes)` with the vectors of the target's RCNM.
  template <typename F>
  bool OnVectors(const UpdateTarget& t, F apply, std::string* why);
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
