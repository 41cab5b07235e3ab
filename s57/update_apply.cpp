// Update records (RUIN 1 insert, 2 delete, 3 modify) applied to the chart's
// maps. Every record is checked whole before anything of it changes: a
// modify works on copies of the target's lists and replaces them only when
// every change succeeded.
//
// Control fields (FFPC, FSPC, VRPC, SGCC): instruction (1 insert, 2 delete,
// 3 modify), 1-based index IX, count N; the record carries N entries for
// insert and modify and none for delete.
#include "s57/update_apply.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "s57/codes.h"
#include "s57/field_cursor.h"

namespace s57 {
namespace {

constexpr int kObjectNameCode = 116;  // OBJNAM
constexpr unsigned char kDeleteCharacter = 0x7F;

bool ReadInts(FieldCursor& c, int count, int* out) {
  for (int i = 0; i < count; ++i) {
    if (!c.Integer(i, &out[i])) return false;
  }
  return true;
}

bool ReadControl(const Iso8211Field& field, int* instruction, int* index, int* count) {
  FieldCursor c(field);
  int v[3] = {0, 0, 0};
  if (c.SubfieldCount() < 3 || !ReadInts(c, 3, v)) return false;
  *instruction = v[0];
  *index = v[1];
  *count = v[2];
  return true;
}

std::string RangeText(long long ix, long long n) {
  return n == 1 ? "entry " + std::to_string(ix)
                : "entries " + std::to_string(ix) + ".." + std::to_string(ix + n - 1);
}

// One control field's instruction on `list`; false with the reason when the
// range or the number of new entries does not fit (the list is unchanged).
template <typename T>
bool ApplyRange(std::vector<T>& list, int instruction, int ix, int n, const std::vector<T>& entries,
                const char* what, std::string* why) {
  const long long size = static_cast<long long>(list.size());
  const long long first = ix, count = n;
  const long long given = static_cast<long long>(entries.size());
  const std::string head = std::string(what) + " ";
  if (count < 1) {
    *why = head + "count " + std::to_string(n) + " is below 1";
    return false;
  }
  if (first < 1) {
    *why = head + "index " + std::to_string(ix) + " is below 1";
    return false;
  }
  switch (instruction) {
    case kInsert:
      if (first > size + 1) {
        *why = head + "insert at " + std::to_string(ix) + " beyond the end of " +
               std::to_string(size) + " entries";
        return false;
      }
      if (given != count) {
        *why = head + "insert of " + std::to_string(n) + " with " + std::to_string(given) +
               " new entries";
        return false;
      }
      list.insert(list.begin() + (first - 1), entries.begin(), entries.end());
      return true;
    case kDelete:
    case kModify:
      if (first + count - 1 > size) {
        *why = head + (instruction == kDelete ? "delete of " : "modify of ") +
               RangeText(first, count) + " outside the " + std::to_string(size) + " entries";
        return false;
      }
      if (instruction == kDelete) {
        if (given != 0) {
          *why = head + "delete carries " + std::to_string(given) + " new entries";
          return false;
        }
        list.erase(list.begin() + (first - 1), list.begin() + (first - 1 + count));
        return true;
      }
      if (given != count) {
        *why = head + "modify of " + std::to_string(n) + " with " + std::to_string(given) +
               " new entries";
        return false;
      }
      std::copy(entries.begin(), entries.end(), list.begin() + (first - 1));
      return true;
    default:
      *why = head + "unknown instruction " + std::to_string(instruction);
      return false;
  }
}

// ATTF / NATF / ATTV changes: per entry, a value starting with the delete
// character removes the attribute, any other value replaces it or adds it.
void ChangeAttributes(std::vector<AttributeEntry>& target,
                      const std::vector<AttributeEntry>& changes) {
  for (const AttributeEntry& change : changes) {
    const bool remove =
        !change.value.empty() && static_cast<unsigned char>(change.value[0]) == kDeleteCharacter;
    auto it = std::find_if(target.begin(), target.end(),
                           [&](const AttributeEntry& e) { return e.code == change.code; });
    if (remove) {
      if (it != target.end()) target.erase(it);
    } else if (it != target.end()) {
      it->value = change.value;
    } else {
      target.push_back(change);
    }
  }
}

bool SetEdgeEnds(EdgeVector& edge, std::string* why) {
  int begin = -1, end = -1;
  for (const VectorPointer& p : edge.pointers) {
    if (p.TOPI == kTopiBeginningNode) {
      begin = p.RCID;
    } else if (p.TOPI == kTopiEndNode) {
      end = p.RCID;
    } else {
      *why = "edge pointer with TOPI " + std::to_string(p.TOPI);
      return false;
    }
  }
  edge.beginNode = begin;
  edge.endNode = end;
  return true;
}

std::vector<SpatialPoint> PlanePoints(const UpdateRecord& r) {
  std::vector<SpatialPoint> out;
  out.reserve(r.coordinates.size());
  for (const SoundingPoint& s : r.coordinates) {
    SpatialPoint p;
    p.x = s.x;
    p.y = s.y;
    out.push_back(p);
  }
  return out;
}

// Coordinates of a vector kept as one position (2-D nodes): SGCC works on a
// one-entry list that must still hold one entry afterwards.
bool ChangePosition(const UpdateRecord& r, SpatialPoint* position, std::string* why) {
  if (r.coordinateDimensions == 3) {
    *why = "SG3D coordinates for a 2-D node";
    return false;
  }
  std::vector<SpatialPoint> list{*position};
  if (!ApplyRange(list, r.sgccInstruction, r.sgccIndex, r.sgccCount, PlanePoints(r), "SGCC", why))
    return false;
  if (list.size() != 1) {
    *why = "SGCC would leave a node with " + std::to_string(list.size()) + " coordinates";
    return false;
  }
  *position = list.front();
  return true;
}

// ---- vectors by class -------------------------------------------------------

bool BuildVector(const UpdateRecord& r, IsolatedNodeVector* v, std::string* why) {
  if (r.hasVrpt) {
    *why = "VRPT in an isolated node";
    return false;
  }
  if (r.coordinateDimensions == 3) {
    v->is2D = false;
    v->soundings = r.coordinates;
  } else if (r.coordinateDimensions == 2) {
    if (r.coordinates.size() != 1) {
      *why = "isolated node with " + std::to_string(r.coordinates.size()) + " SG2D coordinates";
      return false;
    }
    v->position = PlanePoints(r).front();
  }
  return true;
}

bool BuildVector(const UpdateRecord& r, ConnectedNodeVector* v, std::string* why) {
  if (r.hasVrpt) {
    *why = "VRPT in a connected node";
    return false;
  }
  if (r.coordinateDimensions == 3 || r.coordinates.size() > 1) {
    *why = "connected node with other than one SG2D coordinate";
    return false;
  }
  if (!r.coordinates.empty()) v->position = PlanePoints(r).front();
  return true;
}

bool BuildVector(const UpdateRecord& r, EdgeVector* v, std::string* why) {
  if (r.coordinateDimensions == 3) {
    *why = "SG3D coordinates in an edge";
    return false;
  }
  v->points = PlanePoints(r);
  v->pointers = r.vrpt;
  return SetEdgeEnds(*v, why);
}

bool ModifyVector(const UpdateRecord& r, IsolatedNodeVector* v, std::string* why) {
  if (r.hasVrpc) {
    *why = "VRPC on an isolated node";
    return false;
  }
  if (!r.hasSgcc) return true;
  if (v->is2D) return ChangePosition(r, &v->position, why);
  if (r.coordinateDimensions == 2) {
    *why = "SG2D coordinates for a node of soundings";
    return false;
  }
  return ApplyRange(v->soundings, r.sgccInstruction, r.sgccIndex, r.sgccCount, r.coordinates,
                    "SGCC", why);
}

bool ModifyVector(const UpdateRecord& r, ConnectedNodeVector* v, std::string* why) {
  if (r.hasVrpc) {
    *why = "VRPC on a connected node";
    return false;
  }
  return !r.hasSgcc || ChangePosition(r, &v->position, why);
}

bool ModifyVector(const UpdateRecord& r, EdgeVector* v, std::string* why) {
  if (r.hasVrpc) {
    if (!ApplyRange(v->pointers, r.vrpcInstruction, r.vrpcIndex, r.vrpcCount, r.vrpt, "VRPC", why) ||
        !SetEdgeEnds(*v, why))
      return false;
  }
  if (r.hasSgcc) {
    if (r.coordinateDimensions == 3) {
      *why = "SG3D coordinates for an edge";
      return false;
    }
    if (!ApplyRange(v->points, r.sgccInstruction, r.sgccIndex, r.sgccCount, PlanePoints(r), "SGCC",
                    why))
      return false;
  }
  return true;
}

// Untouched entries move over; touched ones are copied from the map once
// (or dropped when deleted); inserted ones follow.
template <typename V, typename Changes>
void RebuildList(const std::map<int, V>& byRcid, const Changes& changes, std::vector<V>* list) {
  if (changes.touched.empty()) return;
  std::vector<V> out;
  out.reserve(list->size() + changes.inserted.size());
  std::unordered_set<int> emitted;
  auto emit = [&](int rcid) {
    auto it = byRcid.find(rcid);
    if (it != byRcid.end() && emitted.insert(rcid).second) out.push_back(it->second);
  };
  for (V& v : *list) {
    if (changes.touched.count(v.RCID)) {
      emit(v.RCID);
    } else {
      out.push_back(std::move(v));
    }
  }
  for (int rcid : changes.inserted) emit(rcid);
  list->swap(out);
}

// ---- reading ------------------------------------------------------------------

void ReadFeature(const Iso8211Record& record, UpdateRecord* r) {
  FieldCursor frid(*record.Field(1));
  int v[7] = {0, 0, 0, 0, 0, 0, 0};
  if (!frid.Usable() || frid.SubfieldCount() < 7 || !ReadInts(frid, 7, v)) {
    r->problem = "FRID cannot be read";
    return;
  }
  r->rcnm = v[0];
  r->rcid = v[1];
  r->rver = v[5];
  r->ruin = v[6];
  const int prim = v[2];
  if (prim < 1 || prim > 3) return;  // not kept by the chart
  r->kind = UpdateRecord::Kind::Feature;

  int fspc = 0, ffpc = 0;
  for (int i = 2; i < record.FieldCount(); ++i) {
    const Iso8211Field& field = *record.Field(i);
    if (!field.def || !field.data) {
      r->problem = "field " + std::to_string(i) + " cannot be read";
      return;
    }
    const std::string& tag = FieldTag(field);
    if (i == 2) {
      if (tag == "FOID") continue;
      if (r->ruin != kDelete) {
        r->problem = "FOID missing";
        return;
      }
    }
    if (tag == "ATTF") {
      r->hasAttf = true;
    } else if (tag == "NATF") {
      r->hasNatf = true;
    } else if (tag == "FFPT") {
      r->hasFfpt = true;
    } else if (tag == "FSPT") {
      r->hasFspt = true;
    } else if (tag == "FFPC") {
      r->hasFfpc = ++ffpc > 0;
    } else if (tag == "FSPC") {
      r->hasFspc = ++fspc > 0;
    } else {
      r->problem = "unknown field " + tag;
      return;
    }
  }
  if (r->ruin != kDelete && record.FieldCount() < 3) {
    r->problem = "FOID missing";
    return;
  }
  if (fspc > 1 || ffpc > 1) {
    r->problem = std::string("more than one ") + (fspc > 1 ? "FSPC" : "FFPC") + " field";
    return;
  }
  switch (prim) {
    case kPrimPoint:
      r->feature = std::make_unique<PointFeature>();
      break;
    case kPrimLine:
      r->feature = std::make_unique<LineFeature>();
      break;
    default:
      r->feature = std::make_unique<AreaFeature>();
      break;
  }
  if (r->feature->Load(record) == -1) r->problem = "feature fields cannot be read";
}

bool ReadCoordinates(const Iso8211Field& field, int dimensions, UpdateRecord* r) {
  FieldCursor c(field);
  if (c.SubfieldCount() < dimensions) return false;
  const int repeats = field.CountRepeats();
  for (int i = 0; i < repeats; ++i) {
    int v[3] = {0, 0, 0};
    if (!ReadInts(c, dimensions, v)) return false;
    SoundingPoint s;
    s.y = v[0];
    s.x = v[1];
    s.depth = v[2];
    r->coordinates.push_back(s);
  }
  return true;
}

void ReadVector(const Iso8211Record& record, UpdateRecord* r) {
  FieldCursor vrid(*record.Field(1));
  int v[4] = {0, 0, 0, 0};
  if (!vrid.Usable() || vrid.SubfieldCount() < 4 || !ReadInts(vrid, 4, v)) {
    r->problem = "VRID cannot be read";
    return;
  }
  r->kind = UpdateRecord::Kind::Vector;
  r->rcnm = v[0];
  r->rcid = v[1];
  r->rver = v[2];
  r->ruin = v[3];
  for (int i = 2; i < record.FieldCount(); ++i) {
    const Iso8211Field& field = *record.Field(i);
    if (!field.def || !field.data) {
      r->problem = "field " + std::to_string(i) + " cannot be read";
      return;
    }
    const std::string& tag = FieldTag(field);
    bool ok = true;
    if (tag == "ATTV") {
      r->hasAttv = true;
      ok = ReadAttributeEntries(field, false, &r->attv);
    } else if (tag == "VRPC" || tag == "SGCC") {
      const bool vrpc = tag == "VRPC";
      bool& seen = vrpc ? r->hasVrpc : r->hasSgcc;
      if (seen) {
        r->problem = "more than one " + tag + " field";
        return;
      }
      seen = true;
      ok = vrpc ? ReadControl(field, &r->vrpcInstruction, &r->vrpcIndex, &r->vrpcCount)
                : ReadControl(field, &r->sgccInstruction, &r->sgccIndex, &r->sgccCount);
    } else if (tag == "VRPT") {
      r->hasVrpt = true;
      FieldCursor c(field);
      ok = c.SubfieldCount() >= 5;
      const int repeats = ok ? field.CountRepeats() : 0;
      for (int k = 0; k < repeats; ++k) {
        VectorPointer p;
        ReadName(c, 0, &p.RCNM, &p.RCID);
        c.Integer(1, &p.ORNT);
        c.Integer(2, &p.USAG);
        c.Integer(3, &p.TOPI);
        c.Integer(4, &p.MASK);
        r->vrpt.push_back(p);
      }
    } else if (tag == "SG2D" || tag == "SG3D") {
      const int dimensions = tag == "SG2D" ? 2 : 3;
      if (r->coordinateDimensions != 0 && r->coordinateDimensions != dimensions) {
        r->problem = "both SG2D and SG3D";
        return;
      }
      r->coordinateDimensions = dimensions;
      ok = ReadCoordinates(field, dimensions, r);
    } else {
      r->problem = "unknown field " + tag;
      return;
    }
    if (!ok) {
      r->problem = tag + " cannot be read";
      return;
    }
  }
}

}  // namespace

UpdateRecord ReadUpdateRecord(const Iso8211Record& record) {
  UpdateRecord r;
  if (record.FieldCount() < 2) {
    r.problem = "no leading field";
    return r;
  }
  const Iso8211Field& lead = *record.Field(1);
  if (TagIs(lead, "FRID")) {
    ReadFeature(record, &r);
  } else if (TagIs(lead, "VRID")) {
    ReadVector(record, &r);
  } else if (!TagIs(lead, "DSID") && !TagIs(lead, "DSPM") && !TagIs(lead, "CATD") &&
             !TagIs(lead, "DDDF") && !TagIs(lead, "DDSI")) {
    r.problem = "unknown leading field " + FieldTag(lead);
  }
  return r;
}

// ---- applier --------------------------------------------------------------------

UpdateApplier::UpdateApplier(Chart& chart) : chart_(chart) {
  auto index = [this](int prim, const auto& byClass) {
    for (const auto& [objl, list] : byClass) {
      for (size_t pos = 0; pos < list.size(); ++pos) {
        if (list[pos].RUIN != kDelete) liveFeatures_[list[pos].RCID] = FeatureRef{prim, objl, pos};
      }
    }
  };
  index(1, chart_.pointFeaturesByClass);
  index(2, chart_.lineFeaturesByClass);
  index(3, chart_.areaFeaturesByClass);

  // The class lists receive the kept features in load order, so the n-th
  // kept feature of a class and primitive is the n-th entry of its list.
  std::map<std::pair<int, int>, size_t> next;
  for (const auto& kept : chart_.loadedFeatures) {
    FeatureRef ref{kept->PRIM, kept->OBJL, next[{kept->PRIM, kept->OBJL}]++};
    const Feature* f = At(ref);
    if (!f || f->RCID != kept->RCID) {
      featureOrderKnown_ = false;
      break;
    }
    featureOrder_.push_back(ref);
  }
  loadedCount_ = featureOrder_.size();
}

Feature* UpdateApplier::At(const FeatureRef& ref) {
  auto pick = [&ref](auto& byClass) -> Feature* {
    auto it = byClass.find(ref.objl);
    if (it == byClass.end() || ref.pos >= it->second.size()) return nullptr;
    return &it->second[ref.pos];
  };
  switch (ref.prim) {
    case kPrimPoint:
      return pick(chart_.pointFeaturesByClass);
    case kPrimLine:
      return pick(chart_.lineFeaturesByClass);
    case kPrimArea:
      return pick(chart_.areaFeaturesByClass);
    default:
      return nullptr;
  }
}

void UpdateApplier::Apply(const std::vector<UpdateRecord>& records, const std::string& label) {
  for (const UpdateRecord& r : records) {
    std::string why = r.problem;
    if (why.empty()) {
      if (r.kind == UpdateRecord::Kind::Ignored) continue;
      const bool ok = r.kind == UpdateRecord::Kind::Feature ? ApplyFeature(r, &why)
                                                            : ApplyVector(r, &why);
      if (ok) {
        ++appliedRecords;
        changed_ = true;
        continue;
      }
    }
    ++skippedRecords;
    lines.push_back(label + ": record (RCNM " + std::to_string(r.rcnm) + ", RCID " +
                    std::to_string(r.rcid) + ") skipped: " + why);
  }
}

namespace {

std::string VersionMismatch(int given, int target) {
  return "record version " + std::to_string(given) + ", the target is at version " +
         std::to_string(target);
}

}  // namespace

bool UpdateApplier::ApplyFeature(const UpdateRecord& r, std::string* why) {
  const Feature& u = *r.feature;
  auto found = liveFeatures_.find(r.rcid);
  if (r.ruin == kInsert) {
    if (found != liveFeatures_.end()) {
      *why = "insert of a record that already exists";
      return false;
    }
    FeatureRef ref{u.PRIM, u.OBJL, 0};
    switch (u.PRIM) {
      case kPrimPoint: {
        auto& list = chart_.pointFeaturesByClass[u.OBJL];
        list.push_back(static_cast<const PointFeature&>(u));
        ref.pos = list.size() - 1;
        break;
      }
      case kPrimLine: {
        auto& list = chart_.lineFeaturesByClass[u.OBJL];
        list.push_back(static_cast<const LineFeature&>(u));
        ref.pos = list.size() - 1;
        break;
      }
      default: {
        auto& list = chart_.areaFeaturesByClass[u.OBJL];
        list.push_back(static_cast<const AreaFeature&>(u));
        ref.pos = list.size() - 1;
        break;
      }
    }
    liveFeatures_[r.rcid] = ref;
    featureOrder_.push_back(ref);
    return true;
  }
  if (r.ruin != kDelete && r.ruin != kModify) {
    *why = "unknown update instruction RUIN " + std::to_string(r.ruin);
    return false;
  }
  Feature* target = found == liveFeatures_.end() ? nullptr : At(found->second);
  if (!target) {
    *why = r.ruin == kDelete ? "delete of a record that does not exist"
                             : "modify of a record that does not exist";
    return false;
  }
  if (r.rver != target->RVER + 1) {
    *why = VersionMismatch(r.rver, target->RVER);
    return false;
  }
  touchedFeatures_.insert(found->second);
  if (r.ruin == kDelete) {
    target->RUIN = kDelete;
    target->RVER = r.rver;
    liveFeatures_.erase(found);
    return true;
  }

  if (u.AGEN != target->AGEN || u.FIDN != target->FIDN || u.FIDS != target->FIDS) {
    *why = "FOID " + std::to_string(u.AGEN) + "/" + std::to_string(u.FIDN) + "/" +
           std::to_string(u.FIDS) + " differs from the target's " + std::to_string(target->AGEN) +
           "/" + std::to_string(target->FIDN) + "/" + std::to_string(target->FIDS);
    return false;
  }
  if (u.OBJL != target->OBJL || u.PRIM != target->PRIM) {
    *why = "object class or primitive differs from the target's";
    return false;
  }
  if (!r.hasAttf && !r.hasNatf && !r.hasFfpc && !r.hasFspc) {
    *why = "modify without any change field";
    return false;
  }
  if ((r.hasFspt && !r.hasFspc) || (r.hasFfpt && !r.hasFfpc)) {
    *why = r.hasFspt && !r.hasFspc ? "FSPT without FSPC" : "FFPT without FFPC";
    return false;
  }
  std::vector<AttributeEntry> attributes = target->attributes;
  std::vector<AttributeEntry> national = target->nationalAttributes;
  std::vector<ObjectPointer> objectPointers = target->objectPointers;
  std::vector<SpatialPointer> spatialPointers = target->spatialPointers;
  if (r.hasAttf) ChangeAttributes(attributes, u.attributes);
  if (r.hasNatf) ChangeAttributes(national, u.nationalAttributes);
  if (r.hasFfpc &&
      !ApplyRange(objectPointers, u.FFUI, u.FFIX, u.NFPT, u.objectPointers, "FFPC", why))
    return false;
  if (r.hasFspc &&
      !ApplyRange(spatialPointers, u.FSUI, u.FSIX, u.NSPT, u.spatialPointers, "FSPC", why))
    return false;

  target->attributes = std::move(attributes);
  target->nationalAttributes = std::move(national);
  target->objectPointers = std::move(objectPointers);
  target->spatialPointers = std::move(spatialPointers);
  target->objectName.clear();
  for (const AttributeEntry& e : target->attributes) {
    if (e.code == kObjectNameCode) target->objectName = e.value;
  }
  target->spatialRcids.clear();
  for (const SpatialPointer& p : target->spatialPointers) target->spatialRcids.push_back(p.RCID);
  target->RVER = r.rver;
  return true;
}

bool UpdateApplier::ApplyVector(const UpdateRecord& r, std::string* why) {
  switch (r.rcnm) {
    case kRcnmIsolatedNode:
      return ApplyVectorTo(chart_.isolatedNodes, isolated_, r, why);
    case kRcnmConnectedNode:
      return ApplyVectorTo(chart_.connectedNodes, connected_, r, why);
    case kRcnmEdge:
      return ApplyVectorTo(chart_.edges, edges_, r, why);
    case kRcnmFace:
      return true;  // faces are not kept: areas are built from their edges
    default:
      *why = "unknown vector record name";
      return false;
  }
}

template <typename V>
bool UpdateApplier::ApplyVectorTo(std::map<int, V>& byRcid, VectorChanges& changes,
                                  const UpdateRecord& r, std::string* why) {
  auto found = byRcid.find(r.rcid);
  if (r.ruin == kInsert) {
    if (found != byRcid.end()) {
      *why = "insert of a record that already exists";
      return false;
    }
    V v;
    v.RCNM = r.rcnm;
    v.RCID = r.rcid;
    v.RVER = r.rver;
    v.RUIN = r.ruin;
    v.attributes = r.attv;
    if (!BuildVector(r, &v, why)) return false;
    byRcid.emplace(r.rcid, std::move(v));
    changes.inserted.push_back(r.rcid);
    changes.touched.insert(r.rcid);
    return true;
  }
  if (r.ruin != kDelete && r.ruin != kModify) {
    *why = "unknown update instruction RUIN " + std::to_string(r.ruin);
    return false;
  }
  if (found == byRcid.end()) {
    *why = r.ruin == kDelete ? "delete of a record that does not exist"
                             : "modify of a record that does not exist";
    return false;
  }
  if (r.rver != found->second.RVER + 1) {
    *why = VersionMismatch(r.rver, found->second.RVER);
    return false;
  }
  if (r.ruin == kDelete) {
    byRcid.erase(found);
    changes.touched.insert(r.rcid);
    return true;
  }
  if (!r.hasAttv && !r.hasVrpc && !r.hasSgcc) {
    *why = "modify without any change field";
    return false;
  }
  if ((r.hasVrpt && !r.hasVrpc) || (r.coordinateDimensions != 0 && !r.hasSgcc)) {
    *why = r.hasVrpt && !r.hasVrpc ? "VRPT without VRPC" : "coordinates without SGCC";
    return false;
  }
  V copy = found->second;
  if (r.hasAttv) ChangeAttributes(copy.attributes, r.attv);
  if (!ModifyVector(r, &copy, why)) return false;
  copy.RVER = r.rver;
  found->second = std::move(copy);
  changes.touched.insert(r.rcid);
  return true;
}

std::unique_ptr<Feature> UpdateApplier::CopyOf(const FeatureRef& ref) {
  const Feature* f = At(ref);
  if (!f) return nullptr;
  switch (ref.prim) {
    case kPrimPoint:
      return std::make_unique<PointFeature>(static_cast<const PointFeature&>(*f));
    case kPrimLine:
      return std::make_unique<LineFeature>(static_cast<const LineFeature&>(*f));
    default:
      return std::make_unique<AreaFeature>(static_cast<const AreaFeature&>(*f));
  }
}

void UpdateApplier::Finish() {
  if (!changed_) return;
  changed_ = false;
  RebuildList(chart_.isolatedNodes, isolated_, &chart_.isolatedNodeList);
  RebuildList(chart_.connectedNodes, connected_, &chart_.connectedNodeList);
  RebuildList(chart_.edges, edges_, &chart_.edgeList);

  std::vector<std::unique_ptr<Feature>>& kept = chart_.loadedFeatures;
  if (featureOrderKnown_ && kept.size() == loadedCount_) {
    for (size_t i = 0; i < loadedCount_; ++i) {
      if (!touchedFeatures_.count(featureOrder_[i])) continue;
      if (auto copy = CopyOf(featureOrder_[i])) kept[i] = std::move(copy);
    }
    for (size_t i = loadedCount_; i < featureOrder_.size(); ++i) {
      if (auto copy = CopyOf(featureOrder_[i])) kept.push_back(std::move(copy));
    }
  } else {
    // The lists did not follow the load order: keep every feature once, by
    // primitive and class.
    kept.clear();
    auto all = [this, &kept](int prim, const auto& byClass) {
      for (const auto& [objl, list] : byClass) {
        for (size_t pos = 0; pos < list.size(); ++pos) {
          if (auto copy = CopyOf(FeatureRef{prim, objl, pos})) kept.push_back(std::move(copy));
        }
      }
    };
    all(1, chart_.pointFeaturesByClass);
    all(2, chart_.lineFeaturesByClass);
    all(3, chart_.areaFeaturesByClass);
  }
  loadedCount_ = kept.size();
  featureOrder_.resize(std::min(featureOrder_.size(), loadedCount_));
  touchedFeatures_.clear();
  isolated_ = {};
  connected_ = {};
  edges_ = {};
}

}  // namespace s57
