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
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "s57/codes.h"
#include "s57/field_cursor.h"

namespace s57 {
namespace {

constexpr int kObjectNameCode = 116;  // OBJNAM
// A change value whose first byte is this character (ASCII DEL) removes the attribute instead of
// setting it; see ChangeAttributes.
constexpr unsigned char kDeleteCharacter = 0x7F;

// Reads subfields 0 .. count-1 as integers into out[0 .. count-1] and stops at the first failure,
// leaving the earlier entries written; out must hold at least count ints.
bool ReadInts(FieldCursor& c, int count, int* out) {
  for (int i = 0; i < count; ++i) {
    if (!c.Integer(i, &out[i])) return false;
  }
  return true;
}

// Takes the first three integer subfields as instruction, index and count; fewer than three
// subfields, or an unreadable one, gives false and leaves out unchanged.
bool ReadControl(const Iso8211Field& field, ListChange* out) {
  FieldCursor c(field);
  int v[3] = {0, 0, 0};
  if (c.SubfieldCount() < 3 || !ReadInts(c, 3, v)) return false;
  *out = ListChange{v[0], v[1], v[2]};
  return true;
}

// Names a 1-based range for reasons: ix 3 with n 1 gives "entry 3", and ix 3 with n 2 gives
// "entries 3..4".
std::string RangeText(long long ix, long long n) {
  return n == 1 ? "entry " + std::to_string(ix)
                : "entries " + std::to_string(ix) + ".." + std::to_string(ix + n - 1);
}

// One control field's instruction on `list`; false with the reason when the
// range or the number of new entries does not fit (the list is unchanged).
template <typename T>
bool ApplyRange(std::vector<T>& list, int instruction, int ix, int n, const std::vector<T>& entries,
                const char* what, std::string* why) {
  // Sizes and indexes are widened to long long so that ix + n - 1 cannot overflow int. Checks run
  // in order: count, index, the instruction's range, then the number of new entries. Every failing
  // path returns before the list is touched.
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
    // An insert accepts ix up to size + 1, which appends: with 5 entries, ix 6 and n 2 put the two
    // new entries at positions 6 and 7.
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
      // A delete or modify needs its whole range inside the list: with 5 entries, ix 4 and n 2
      // cover 4..5 and pass, while ix 5 and n 2 reach 6 and fail.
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
        // Erases the 0-based positions first-1 .. first+count-2, so ix 4 and n 2 on 5 entries
        // remove the last two.
        list.erase(list.begin() + (first - 1), list.begin() + (first - 1 + count));
        return true;
      }
      if (given != count) {
        *why = head + "modify of " + std::to_string(n) + " with " + std::to_string(given) +
               " new entries";
        return false;
      }
      // A modify overwrites entries in place; the size stays the same because given equals count.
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
  // Changes apply one at a time in order, so a later change for the same code sees the effect of
  // an earlier one. Only the first target entry with a matching code is found.
  for (const AttributeEntry& change : changes) {
    const bool remove =
        !change.value.empty() && static_cast<unsigned char>(change.value[0]) == kDeleteCharacter;
    auto it = std::find_if(target.begin(), target.end(),
                           [&](const AttributeEntry& e) { return e.code == change.code; });
    // Removing an attribute the target does not have does nothing and is not an error.
    if (remove) {
      if (it != target.end()) target.erase(it);
    } else if (it != target.end()) {
      it->value = change.value;
    } else {
      target.push_back(change);
    }
  }
}

// A later pointer with the same TOPI overrides an earlier one, and a missing end stays -1. Any
// other TOPI fails before beginNode and endNode are written, so the edge keeps its old ends.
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

// Keeps x and y of each coordinate, in order, and drops depth; no coordinates give an empty
// result.
std::vector<SpatialPoint> PlanePoints(const VectorFields& r) {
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

bool ApplySgcc(std::vector<SpatialPoint>& list, const ListChange& c,
               const std::vector<SpatialPoint>& entries, std::string* why) {
  return ApplyRange(list, c.instruction, c.index, c.count, entries, "SGCC", why);
}

// Coordinates of a vector kept as one position (2-D nodes): SGCC works on a
// one-entry list that must still hold one entry afterwards.
bool ChangePosition(const VectorModify& r, SpatialPoint* position, std::string* why) {
  // The single position becomes a one-entry list so the usual range rules apply, and only a result
  // of exactly one entry is kept. A modify of entry 1 with one new point passes. A delete leaves 0
  // entries and an insert leaves 2, so both are rejected; position is unchanged on every failure.
  if (r.fields.coordinateDimensions == 3) {
    *why = "SG3D coordinates for a 2-D node";
    return false;
  }
  std::vector<SpatialPoint> list{*position};
  if (!ApplySgcc(list, *r.sgcc, PlanePoints(r.fields), why)) return false;
  if (list.size() != 1) {
    *why = "SGCC would leave a node with " + std::to_string(list.size()) + " coordinates";
    return false;
  }
  *position = list.front();
  return true;
}

// ---- vectors by class -------------------------------------------------------

bool BuildVector(const VectorFields& r, IsolatedNodeVector* v, std::string* why) {
  // Isolated nodes take no pointers. SG3D keeps all soundings and clears is2D; SG2D needs exactly
  // one coordinate; without coordinates the vector keeps its defaults.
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

// A connected node takes zero or one SG2D coordinate; with none, position keeps its default.
bool BuildVector(const VectorFields& r, ConnectedNodeVector* v, std::string* why) {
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

// SG2D points are taken in order along with the VRPT pointers, and the begin and end nodes come
// from the pointers' TOPI.
bool BuildVector(const VectorFields& r, EdgeVector* v, std::string* why) {
  if (r.coordinateDimensions == 3) {
    *why = "SG3D coordinates in an edge";
    return false;
  }
  v->points = PlanePoints(r);
  v->pointers = r.vrpt;
  return SetEdgeEnds(*v, why);
}

// VRPC is always rejected. Without SGCC only the attributes, which the caller changes, can differ.
// A 2-D node changes its one position; a node of soundings accepts SGCC with SG3D coordinates or
// with none, but never with SG2D.
bool ModifyVector(const VectorModify& r, IsolatedNodeVector* v, std::string* why) {
  if (r.vrpc) {
    *why = "VRPC on an isolated node";
    return false;
  }
  if (!r.sgcc) return true;
  if (v->is2D) return ChangePosition(r, &v->position, why);
  if (r.fields.coordinateDimensions == 2) {
    *why = "SG2D coordinates for a node of soundings";
    return false;
  }
  return ApplyRange(v->soundings, r.sgcc->instruction, r.sgcc->index, r.sgcc->count,
                    r.fields.coordinates, "SGCC", why);
}

bool ModifyVector(const VectorModify& r, ConnectedNodeVector* v, std::string* why) {
  if (r.vrpc) {
    *why = "VRPC on a connected node";
    return false;
  }
  return !r.sgcc || ChangePosition(r, &v->position, why);
}

bool ModifyVector(const VectorModify& r, EdgeVector* v, std::string* why) {
  // Pointers change first and the ends are then recomputed from the new pointer list, so replacing
  // the TOPI 1 pointer also moves beginNode. The caller passes a copy, so a failure here leaves
  // the stored edge as it was.
  if (r.vrpc) {
    if (!ApplyRange(v->pointers, r.vrpc->instruction, r.vrpc->index, r.vrpc->count, r.fields.vrpt,
                    "VRPC", why) ||
        !SetEdgeEnds(*v, why))
      return false;
  }
  if (r.sgcc) {
    if (r.fields.coordinateDimensions == 3) {
      *why = "SG3D coordinates for an edge";
      return false;
    }
    if (!ApplySgcc(v->points, *r.sgcc, PlanePoints(r.fields), why)) return false;
  }
  return true;
}

// Untouched entries move over; touched ones are copied from the map once
// (or dropped when deleted); inserted ones follow.
template <typename V, typename Changes>
void RebuildList(const std::map<int, V>& byRcid, const Changes& changes, std::vector<V>* list) {
  // With no touched RCID the list already matches the map. Example: [A, B, C] with B modified, C
  // deleted and D inserted gives [A, B copied from the map, D]; C is no longer in the map and
  // drops out.
  if (changes.touched.empty()) return;
  std::vector<V> out;
  out.reserve(list->size() + changes.inserted.size());
  // emitted writes each RCID only once. A vector deleted and inserted again in one chain is
  // emitted at its old place, and the inserted loop then skips it.
  std::unordered_set<int> emitted;
  auto emit = [&](int rcid) {
    auto it = byRcid.find(rcid);
    if (it != byRcid.end() && emitted.insert(rcid).second) out.push_back(it->second);
  };
  for (V& v : *list) {
    if (changes.touched.count(v.RCID)) {
      emit(v.RCID);
    } else {
      // Untouched entries are moved out of the old list, which is swapped away right after.
      out.push_back(std::move(v));
    }
  }
  for (int rcid : changes.inserted) emit(rcid);
  list->swap(out);
}

// ---- reading ------------------------------------------------------------------

// The one choice by PRIM: `f` is called with a null pointer of the
// primitive's feature class; other values give R().
template <typename R, typename F>
R ByPrimitive(int prim, F f) {
  // The null pointer only carries the class type for overload and template choice; f must not
  // dereference it.
  switch (prim) {
    case kPrimPoint:
      return f(static_cast<PointFeature*>(nullptr));
    case kPrimLine:
      return f(static_cast<LineFeature*>(nullptr));
    case kPrimArea:
      return f(static_cast<AreaFeature*>(nullptr));
    default:
      return R();
  }
}

template <typename F>
using FeatureClass = std::remove_pointer_t<F>;

// Overloads chosen by the pointer type that ByPrimitive passes, so one generic lambda reaches the
// class map of its primitive.
std::map<int, std::vector<PointFeature>>& ClassLists(Chart& chart, PointFeature*) {
  return chart.pointFeaturesByClass;
}
std::map<int, std::vector<LineFeature>>& ClassLists(Chart& chart, LineFeature*) {
  return chart.lineFeaturesByClass;
}
std::map<int, std::vector<AreaFeature>>& ClassLists(Chart& chart, AreaFeature*) {
  return chart.areaFeaturesByClass;
}

void ReadFeature(const Iso8211Record& record, UpdateRecord* r) {
  // Field 1 is FRID. Subfields 0, 1, 5 and 6 give the target's RCNM, RCID, RVER and the RUIN;
  // subfield 2 gives the primitive.
  FieldCursor frid(*record.Field(1));
  int v[7] = {0, 0, 0, 0, 0, 0, 0};
  if (!frid.Usable() || frid.SubfieldCount() < 7 || !ReadInts(frid, 7, v)) {
    r->kind = Unusable{"FRID cannot be read"};
    return;
  }
  r->target = UpdateTarget{v[0], v[1], v[5]};
  const int prim = v[2], ruin = v[6];
  // Other primitives return with the target set and kind still at its default, PassedOver, so
  // Apply neither applies nor reports them.
  if (prim < kPrimPoint || prim > kPrimArea) return;  // not kept by the chart

  FeatureModify fields;
  int fspc = 0, ffpc = 0;
  // Fields from index 2 on are checked by tag only; the feature's Load below reads their contents.
  // Field 2 must be FOID unless the record is a delete.
  for (int i = 2; i < record.FieldCount(); ++i) {
    const Iso8211Field& field = *record.Field(i);
    if (!field.def || !field.data) {
      r->kind = Unusable{"field " + std::to_string(i) + " cannot be read"};
      return;
    }
    const std::string& tag = FieldTag(field);
    if (i == 2) {
      if (tag == "FOID") continue;
      if (ruin != kDelete) {
        r->kind = Unusable{"FOID missing"};
        return;
      }
    }
    if (tag == "ATTF") {
      fields.hasAttf = true;
    } else if (tag == "NATF") {
      fields.hasNatf = true;
    } else if (tag == "FFPT") {
      fields.hasFfpt = true;
    } else if (tag == "FSPT") {
      fields.hasFspt = true;
    } else if (tag == "FFPC") {
      // The repeats are counted so that a second FFPC or FSPC makes the record unusable after the
      // loop; the flag is set by the first.
      fields.hasFfpc = ++ffpc > 0;
    } else if (tag == "FSPC") {
      fields.hasFspc = ++fspc > 0;
    } else {
      r->kind = Unusable{"unknown field " + tag};
      return;
    }
  }
  // Catches a non-delete record that ends right after FRID, which the loop above never visits.
  if (ruin != kDelete && record.FieldCount() < 3) {
    r->kind = Unusable{"FOID missing"};
    return;
  }
  if (fspc > 1 || ffpc > 1) {
    r->kind = Unusable{std::string("more than one ") + (fspc > 1 ? "FSPC" : "FFPC") + " field"};
    return;
  }
  // A new feature of the primitive's class reads the whole record. For a modify it supplies the
  // FOID, OBJL, PRIM and control values that the applier compares and uses.
  auto feature = ByPrimitive<std::unique_ptr<Feature>>(
      prim, [](auto* of) -> std::unique_ptr<Feature> {
        return std::make_unique<FeatureClass<decltype(of)>>();
      });
  if (feature->Load(record) == -1) {
    r->kind = Unusable{"feature fields cannot be read"};
    return;
  }
  // RUIN is checked last, so an unknown RUIN is reported only when every field could be read.
  switch (ruin) {
    case kInsert:
      r->kind = FeatureInsert{std::move(feature)};
      break;
    case kDelete:
      r->kind = FeatureDelete{};
      break;
    case kModify:
      fields.fields = std::move(feature);
      r->kind = std::move(fields);
      break;
    default:
      r->kind = Unusable{"unknown update instruction RUIN " + std::to_string(ruin)};
      break;
  }
}

// Each repeat becomes y, x and, for SG3D, depth; with two dimensions v[2] stays 0, so SG2D points
// get depth 0. Coordinates from several fields are appended in order.
bool ReadCoordinates(const Iso8211Field& field, int dimensions, VectorFields* r) {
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
  // VRID subfields 0 to 3 give RCNM, RCID, RVER and RUIN.
  FieldCursor vrid(*record.Field(1));
  int v[4] = {0, 0, 0, 0};
  if (!vrid.Usable() || vrid.SubfieldCount() < 4 || !ReadInts(vrid, 4, v)) {
    r->kind = Unusable{"VRID cannot be read"};
    return;
  }
  r->target = UpdateTarget{v[0], v[1], v[2]};
  const int ruin = v[3];
  VectorModify read;  // every field the record holds
  VectorFields& f = read.fields;
  for (int i = 2; i < record.FieldCount(); ++i) {
    const Iso8211Field& field = *record.Field(i);
    if (!field.def || !field.data) {
      r->kind = Unusable{"field " + std::to_string(i) + " cannot be read"};
      return;
    }
    const std::string& tag = FieldTag(field);
    bool ok = true;
    if (tag == "ATTV") {
      f.hasAttv = true;
      ok = ReadAttributeEntries(field, false, &f.attv);
    } else if (tag == "VRPC" || tag == "SGCC") {
      // A second VRPC or SGCC makes the record unusable; emplace creates the control before
      // ReadControl fills it.
      std::optional<ListChange>& control = tag == "VRPC" ? read.vrpc : read.sgcc;
      if (control) {
        r->kind = Unusable{"more than one " + tag + " field"};
        return;
      }
      ok = ReadControl(field, &control.emplace());
    } else if (tag == "VRPT") {
      f.hasVrpt = true;
      FieldCursor c(field);
      // VRPT needs five subfields (name, ORNT, USAG, TOPI, MASK), and each repeat adds one
      // pointer.
      ok = c.SubfieldCount() >= 5;
      const int repeats = ok ? field.CountRepeats() : 0;
      for (int k = 0; k < repeats; ++k) {
        VectorPointer p;
        ReadName(c, 0, &p.RCNM, &p.RCID);
        c.Integer(1, &p.ORNT);
        c.Integer(2, &p.USAG);
        c.Integer(3, &p.TOPI);
        c.Integer(4, &p.MASK);
        f.vrpt.push_back(p);
      }
    } else if (tag == "SG2D" || tag == "SG3D") {
      const int dimensions = tag == "SG2D" ? 2 : 3;
      // SG2D and SG3D may not mix in one record. Repeated fields of the same kind are allowed, and
      // their coordinates are appended.
      if (f.coordinateDimensions != 0 && f.coordinateDimensions != dimensions) {
        r->kind = Unusable{"both SG2D and SG3D"};
        return;
      }
      f.coordinateDimensions = dimensions;
      ok = ReadCoordinates(field, dimensions, &f);
    } else {
      r->kind = Unusable{"unknown field " + tag};
      return;
    }
    if (!ok) {
      r->kind = Unusable{tag + " cannot be read"};
      return;
    }
  }
  // The record name is checked after the fields, so a face with unreadable fields is still
  // unusable. A readable face becomes FaceRecord whatever its RUIN.
  switch (r->target.rcnm) {
    case kRcnmIsolatedNode:
    case kRcnmConnectedNode:
    case kRcnmEdge:
      break;
    case kRcnmFace:
      r->kind = FaceRecord{};
      return;
    default:
      r->kind = Unusable{"unknown vector record name"};
      return;
  }
  switch (ruin) {
    case kInsert:
      // An insert keeps only the fields; any VRPC or SGCC that was read is dropped.
      r->kind = VectorInsert{std::move(f)};
      break;
    case kDelete:
      r->kind = VectorDelete{};
      break;
    case kModify:
      r->kind = std::move(read);
      break;
    default:
      r->kind = Unusable{"unknown update instruction RUIN " + std::to_string(ruin)};
      break;
  }
}

}  // namespace

UpdateRecord ReadUpdateRecord(const Iso8211Record& record) {
  UpdateRecord r;
  // Field 1 decides between feature and vector reading. The data set leading fields listed below
  // keep the default PassedOver kind, and any other leading tag makes the record unusable.
  if (record.FieldCount() < 2) {
    r.kind = Unusable{"no leading field"};
    return r;
  }
  const Iso8211Field& lead = *record.Field(1);
  if (TagIs(lead, "FRID")) {
    ReadFeature(record, &r);
  } else if (TagIs(lead, "VRID")) {
    ReadVector(record, &r);
  } else if (!TagIs(lead, "DSID") && !TagIs(lead, "DSPM") && !TagIs(lead, "CATD") &&
             !TagIs(lead, "DDDF") && !TagIs(lead, "DDSI")) {
    r.kind = Unusable{"unknown leading field " + FieldTag(lead)};
  }
  return r;
}

// ---- applier --------------------------------------------------------------------

UpdateApplier::UpdateApplier(Chart& chart) : chart_(chart) {
  // Indexes each class-list feature not marked deleted by RCID, together with its primitive, class
  // and list position; a later duplicate RCID overwrites the earlier one.
  for (const int prim : {kPrimPoint, kPrimLine, kPrimArea}) {
    ByPrimitive<int>(prim, [&](auto* of) {
      for (const auto& [objl, list] : ClassLists(chart_, of)) {
        for (size_t pos = 0; pos < list.size(); ++pos) {
          if (list[pos].RUIN != kDelete) liveFeatures_[list[pos].RCID] = FeatureRef{prim, objl, pos};
        }
      }
      return 0;
    });
  }

  // The class lists receive the kept features in load order, so the n-th
  // kept feature of a class and primitive is the n-th entry of its list.
  std::map<std::pair<int, int>, size_t> next;
  // Counts per (PRIM, OBJL) to predict each loaded feature's list position; for example, the third
  // kept feature of one class and primitive must be entry 2 of that list. The first mismatch marks
  // the order unknown, so Finish rebuilds loadedFeatures from the class lists.
  for (const auto& kept : chart_.loadedFeatures) {
    FeatureRef ref{kept->PRIM, kept->OBJL, next[{kept->PRIM, kept->OBJL}]++};
    const Feature* f = At(ref);
    if (!f || f->RCID != kept->RCID) {
      featureOrderKnown_ = false;
      break;
    }
    featureOrder_.push_back(ref);
  }
  // When the order is known, this equals loadedFeatures.size().
  loadedCount_ = featureOrder_.size();
}

Feature* UpdateApplier::At(const FeatureRef& ref) {
  // Null when the primitive is not 1-3, the class is absent or pos is past the end of its list;
  // the pointer stays valid only until that list grows.
  return ByPrimitive<Feature*>(ref.prim, [&](auto* of) -> Feature* {
    auto& byClass = ClassLists(chart_, of);
    auto it = byClass.find(ref.objl);
    if (it == byClass.end() || ref.pos >= it->second.size()) return nullptr;
    return &it->second[ref.pos];
  });
}

void UpdateApplier::Apply(const std::vector<UpdateRecord>& records, const std::string& label) {
  // Records apply strictly in order, so each one sees the effects of those before it; each record
  // gets its own why.
  for (const UpdateRecord& r : records) {
    std::string why;
    // The one dispatch by kind: passed over, skipped with its reason, or
    // the kind's own function.
    const std::optional<bool> applied = std::visit(
        [&](const auto& record) -> std::optional<bool> {
          using Kind = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<Kind, PassedOver>) {
            return std::nullopt;
          } else if constexpr (std::is_same_v<Kind, Unusable>) {
            why = record.why;
            return false;
          } else if constexpr (std::is_same_v<Kind, FaceRecord>) {
            return true;
          } else {
            return Apply(r.target, record, &why);
          }
        },
        r.kind);
    // PassedOver counts as neither applied nor skipped and changes nothing. A face counts as
    // applied and sets changed_, so Finish does its work after it.
    if (!applied) continue;
    if (*applied) {
      ++appliedRecords;
      changed_ = true;
      continue;
    }
    // A false result has left the chart as it was for that record, except that a feature found by
    // TargetFeature stays marked touched.
    ++skippedRecords;
    lines.push_back(label + ": record (RCNM " + std::to_string(r.target.rcnm) + ", RCID " +
                    std::to_string(r.target.rcid) + ") skipped: " + why);
  }
}

namespace {

std::string VersionMismatch(int given, int target) {
  return "record version " + std::to_string(given) + ", the target is at version " +
         std::to_string(target);
}

}  // namespace

bool UpdateApplier::Apply(const UpdateTarget& t, const FeatureInsert& record, std::string* why) {
  // An RCID that is live cannot be inserted again. A deleted one can, because a delete removes it
  // from liveFeatures_.
  if (liveFeatures_.count(t.rcid)) {
    *why = "insert of a record that already exists";
    return false;
  }
  const Feature& u = *record.feature;
  const FeatureRef ref{u.PRIM, u.OBJL, ByPrimitive<size_t>(u.PRIM, [&](auto* of) {
                         auto& list = ClassLists(chart_, of)[u.OBJL];
                         // The feature was made as the primitive's class in ReadFeature, so the
                         // downcast copies it whole. Appending keeps every existing position and
                         // FeatureRef valid.
                         list.push_back(static_cast<const FeatureClass<decltype(of)>&>(u));
                         return list.size() - 1;
                       })};
  liveFeatures_[t.rcid] = ref;
  featureOrder_.push_back(ref);
  return true;
}

Feature* UpdateApplier::TargetFeature(const UpdateTarget& t, const char* instruction,
                                      std::string* why) {
  // The record must bring exactly the next version: a target at RVER 2 needs record version 3. The
  // feature is marked touched as soon as it is found, so a modify that fails later still makes
  // Finish copy it again, unchanged.
  auto found = liveFeatures_.find(t.rcid);
  Feature* target = found == liveFeatures_.end() ? nullptr : At(found->second);
  if (!target) {
    *why = std::string(instruction) + " of a record that does not exist";
    return nullptr;
  }
  if (t.rver != target->RVER + 1) {
    *why = VersionMismatch(t.rver, target->RVER);
    return nullptr;
  }
  touchedFeatures_.insert(found->second);
  return target;
}

bool UpdateApplier::Apply(const UpdateTarget& t, const FeatureDelete&, std::string* why) {
  Feature* target = TargetFeature(t, "delete", why);
  if (!target) return false;
  // The feature keeps its list position, marked RUIN 2 with the new version. Leaving liveFeatures_
  // makes later deletes and modifies of this RCID fail as records that do not exist.
  target->RUIN = kDelete;
  target->RVER = t.rver;
  liveFeatures_.erase(t.rcid);
  return true;
}

bool UpdateApplier::Apply(const UpdateTarget& t, const FeatureModify& r, std::string* why) {
  Feature* target = TargetFeature(t, "modify", why);
  if (!target) return false;
  const Feature& u = *r.fields;
  // A modify must name the target's FOID, class and primitive, so it can never move a feature
  // between class lists.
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
  // At least one of ATTF, NATF, FFPC or FSPC is needed, and each pointer field needs its control
  // field.
  if (!r.hasAttf && !r.hasNatf && !r.hasFfpc && !r.hasFspc) {
    *why = "modify without any change field";
    return false;
  }
  if ((r.hasFspt && !r.hasFspc) || (r.hasFfpt && !r.hasFfpc)) {
    *why = r.hasFspt && !r.hasFspc ? "FSPT without FSPC" : "FFPT without FFPC";
    return false;
  }
  // All work is done on copies: if FFPC or FSPC fails, the target keeps all four lists, including
  // the attributes already changed on the copies.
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
  // Derived fields follow the new lists. objectName takes the last OBJNAM entry's value, or stays
  // empty without one, and spatialRcids lists each spatial pointer's RCID in order.
  target->objectName.clear();
  for (const AttributeEntry& e : target->attributes) {
    if (e.code == kObjectNameCode) target->objectName = e.value;
  }
  target->spatialRcids.clear();
  for (const SpatialPointer& p : target->spatialPointers) target->spatialRcids.push_back(p.RCID);
  target->RVER = t.rver;
  return true;
}

template <typename F>
bool UpdateApplier::OnVectors(const UpdateTarget& t, F apply, std::string* why) {
  // Each RCNM pairs its chart map with its own change record, which Finish uses for the matching
  // list.
  switch (t.rcnm) {
    case kRcnmIsolatedNode:
      return apply(chart_.isolatedNodes, isolated_);
    case kRcnmConnectedNode:
      return apply(chart_.connectedNodes, connected_);
    case kRcnmEdge:
      return apply(chart_.edges, edges_);
    default:  // the reader gives other record names no vector kind
      *why = "unknown vector record name";
      return false;
  }
}

namespace {

// The vector a delete or modify names, at the version before the record's;
// null with the reason otherwise.
template <typename V>
V* TargetVector(std::map<int, V>& byRcid, const UpdateTarget& t, const char* instruction,
                std::string* why) {
  // Unlike a feature, a deleted vector has left its map, so a second delete fails as a record that
  // does not exist.
  auto found = byRcid.find(t.rcid);
  if (found == byRcid.end()) {
    *why = std::string(instruction) + " of a record that does not exist";
    return nullptr;
  }
  if (t.rver != found->second.RVER + 1) {
    *why = VersionMismatch(t.rver, found->second.RVER);
    return nullptr;
  }
  return &found->second;
}

}  // namespace

bool UpdateApplier::Apply(const UpdateTarget& t, const VectorInsert& r, std::string* why) {
  return OnVectors(t, [&](auto& byRcid, VectorChanges& changes) {
    // The vector type comes from the map, so one lambda builds any of the three classes;
    // BuildVector's overload runs the class checks before anything is stored.
    if (byRcid.count(t.rcid)) {
      *why = "insert of a record that already exists";
      return false;
    }
    typename std::remove_reference_t<decltype(byRcid)>::mapped_type v;
    v.RCNM = t.rcnm;
    v.RCID = t.rcid;
    v.RVER = t.rver;
    v.RUIN = kInsert;
    v.attributes = r.fields.attv;
    if (!BuildVector(r.fields, &v, why)) return false;
    byRcid.emplace(t.rcid, std::move(v));
    // Inserted RCIDs are kept in order so that Finish appends them in that order; they also count
    // as touched.
    changes.inserted.push_back(t.rcid);
    changes.touched.insert(t.rcid);
    return true;
  }, why);
}

bool UpdateApplier::Apply(const UpdateTarget& t, const VectorDelete&, std::string* why) {
  return OnVectors(t, [&](auto& byRcid, VectorChanges& changes) {
    if (!TargetVector(byRcid, t, "delete", why)) return false;
    // Finish drops the vector from its list because the RCID is touched but no longer found in the
    // map.
    byRcid.erase(t.rcid);
    changes.touched.insert(t.rcid);
    return true;
  }, why);
}

bool UpdateApplier::Apply(const UpdateTarget& t, const VectorModify& r, std::string* why) {
  return OnVectors(t, [&](auto& byRcid, VectorChanges& changes) {
    auto* target = TargetVector(byRcid, t, "modify", why);
    if (!target) return false;
    const VectorFields& f = r.fields;
    if (!f.hasAttv && !r.vrpc && !r.sgcc) {
      *why = "modify without any change field";
      return false;
    }
    if ((f.hasVrpt && !r.vrpc) || (f.coordinateDimensions != 0 && !r.sgcc)) {
      *why = f.hasVrpt && !r.vrpc ? "VRPT without VRPC" : "coordinates without SGCC";
      return false;
    }
    // All changes go to a copy, which replaces the target only after both the attributes and the
    // geometry have succeeded.
    auto copy = *target;
    if (f.hasAttv) ChangeAttributes(copy.attributes, f.attv);
    if (!ModifyVector(r, &copy, why)) return false;
    copy.RVER = t.rver;
    *target = std::move(copy);
    changes.touched.insert(t.rcid);
    return true;
  }, why);
}

// Copies through the concrete class of ref's primitive; null when ref no longer names a feature.
std::unique_ptr<Feature> UpdateApplier::CopyOf(const FeatureRef& ref) {
  const Feature* f = At(ref);
  if (!f) return nullptr;
  return ByPrimitive<std::unique_ptr<Feature>>(ref.prim, [f](auto* of) -> std::unique_ptr<Feature> {
    using Class = FeatureClass<decltype(of)>;
    return std::make_unique<Class>(static_cast<const Class&>(*f));
  });
}

void UpdateApplier::Finish() {
  // Does work only after some record has applied since the last Finish.
  if (!changed_) return;
  changed_ = false;
  RebuildList(chart_.isolatedNodes, isolated_, &chart_.isolatedNodeList);
  RebuildList(chart_.connectedNodes, connected_, &chart_.connectedNodeList);
  RebuildList(chart_.edges, edges_, &chart_.edgeList);

  std::vector<std::unique_ptr<Feature>>& kept = chart_.loadedFeatures;
  // Fast path while loadedFeatures still lines up with featureOrder_. Touched loaded features are
  // replaced in place by fresh copies, deleted ones included as RUIN 2 copies, and inserted
  // features are appended in insert order.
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
    for (const int prim : {kPrimPoint, kPrimLine, kPrimArea}) {
      ByPrimitive<int>(prim, [&](auto* of) {
        for (const auto& [objl, list] : ClassLists(chart_, of)) {
          for (size_t pos = 0; pos < list.size(); ++pos) {
            if (auto copy = CopyOf(FeatureRef{prim, objl, pos})) kept.push_back(std::move(copy));
          }
        }
        return 0;
      });
    }
  }
  // loadedCount_ now counts the rebuilt list, so a later round of Apply and Finish starts from it;
  // featureOrder_ is cut so it is never longer than loadedFeatures.
  loadedCount_ = kept.size();
  featureOrder_.resize(std::min(featureOrder_.size(), loadedCount_));
  touchedFeatures_.clear();
  // The change records are reset so the next Finish rebuilds only what later records touch.
  isolated_ = {};
  connected_ = {};
  edges_ = {};
}

}  // namespace s57
