// Feature records and attribute access.
//
// Record layout, subfields in the order of their field definitions:
//
//   FRID  RCNM RCID PRIM GRUP OBJL RVER RUIN
//   FOID  AGEN FIDN FIDS                  (field 2, whatever its tag)
//   ATTF  *ATTL ATVL                      (7/8-bit text)
//   NATF  *ATTL ATVL                      (national text, UCS-2 LE at level 2)
//   FFPC  FFUI FFIX NFPT
//   FFPT  *LNAM RIND COMT                 (LNAM: B(64) = AGEN LE 16, FIDN LE 32, FIDS LE 16)
//   FSPC  FSUI FSIX NSPT
//   FSPT  *NAME ORNT USAG MASK            (NAME: B(40) = RCNM byte, RCID LE 32)
#include "s57/feature.h"

#include <iostream>
#include <memory>

#include "cpl_conv.h"
#include "cpl_string.h"
#include "s57/chart.h"
#include "s57/codes.h"
#include "s57/field_cursor.h"

namespace s57 {
namespace {

constexpr int kObjectNameCode = 116;  // OBJNAM
constexpr size_t kMaxAttributeText = 1023;

bool ReadThreeInts(const Iso8211Field& field, int* a, int* b, int* c) {
  FieldCursor cur(field);
  return cur.Integer(0, a) && cur.Integer(1, b) && cur.Integer(2, c);
}

// ATTF: the entries, and the last OBJNAM among them as the object name.
bool ReadFeatureAttributes(const Iso8211Field& field, std::vector<AttributeEntry>* out,
                           std::string* objectName) {
  const size_t first = out->size();
  if (!s57::ReadAttributeEntries(field, false, out)) return false;
  for (size_t i = first; i < out->size(); ++i)
    if ((*out)[i].code == kObjectNameCode) *objectName = (*out)[i].value;
  return true;
}

bool ReadObjectPointers(const Iso8211Field& field, std::vector<ObjectPointer>* out) {
  FieldCursor c(field);
  if (c.SubfieldCount() < 3) return false;
  const int repeats = field.CountRepeats();
  for (int r = 0; r < repeats; ++r) {
    ObjectPointer p;
    const s57::BinaryValue lnam(c, 0);
    p.AGEN = lnam.Int(0, 2);
    p.FIDN = lnam.Int(2, 4);
    p.FIDS = lnam.Int(6, 2);
    c.Integer(1, &p.RIND);
    c.Text(2, &p.COMT);
    out->push_back(std::move(p));
  }
  return true;
}

bool ReadSpatialPointers(const Iso8211Field& field, Feature* f) {
  FieldCursor c(field);
  if (c.SubfieldCount() < 4) return false;
  const int repeats = field.CountRepeats();
  f->spatialPointers.reserve(f->spatialPointers.size() + static_cast<size_t>(repeats));
  f->spatialRcids.reserve(f->spatialRcids.size() + static_cast<size_t>(repeats));
  for (int r = 0; r < repeats; ++r) {
    SpatialPointer p;
    s57::ReadName(c, 0, &p.RCNM, &p.RCID);
    f->spatialRcids.push_back(p.RCID);
    c.Integer(1, &p.ORNT);
    c.Integer(2, &p.USAG);
    c.Integer(3, &p.MASK);
    f->spatialPointers.push_back(p);
  }
  return true;
}

// First entry whose code has `acronym` in the catalogue; `skipEmpty` passes
// over entries without a value.
const AttributeEntry* FindAttribute(const Chart& chart, const std::vector<AttributeEntry>& list,
                                    const std::string& acronym, bool skipEmpty) {
  for (const AttributeEntry& e : list) {
    if (skipEmpty && e.value.empty()) continue;
    if (chart.AttributeAcronym(e.code) == acronym) return &e;
  }
  return nullptr;
}

// Owns a string CPL allocated; a null result reads as empty.
struct CplFreer {
  void operator()(char* p) const { CPLFree(p); }
};

std::string TakeCplText(char* text) {
  const std::unique_ptr<char, CplFreer> owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// Names were always stored with every UCS-2 unit encoded on its own,
// surrogate halves included (three bytes each, pairs not joined). CPL does
// the same given one unit per 32-bit wchar_t (the tests hold it to that);
// with a 16-bit wchar_t it need not.
static_assert(sizeof(wchar_t) == 4, "UCS-2 units must reach CPL one per wchar_t");

}  // namespace

Feature::~Feature() = default;
PointFeature::~PointFeature() = default;
LineFeature::~LineFeature() = default;
AreaFeature::~AreaFeature() = default;

int Feature::Load(const Iso8211Record& record) {
  const int fieldCount = record.FieldCount();
  if (fieldCount < 2) {
    s57::NoteRecordProblem("feature record without a FRID field");
    return -1;
  }
  FieldCursor frid(*record.Field(1));
  if (!frid.Usable()) return -1;
  int* const fridMembers[] = {&RCNM, &RCID, &PRIM, &GRUP, &OBJL, &RVER, &RUIN};
  for (int i = 0; i < 7; ++i) {
    if (!frid.Integer(i, fridMembers[i])) return -1;
  }
  if (RUIN == kDelete) return OBJL;  // a deletion names its target only

  if (fieldCount < 3) return -1;
  const Iso8211Field& foid = *record.Field(2);
  if (!foid.def || !foid.data || !ReadThreeInts(foid, &AGEN, &FIDN, &FIDS)) return -1;

  for (int i = 3; i < fieldCount; ++i) {
    const Iso8211Field& field = *record.Field(i);
    if (!field.def || !field.data) return -1;
    bool ok = true;
    if (TagIs(field, "ATTF")) {
      ok = ReadFeatureAttributes(field, &attributes, &objectName);
    } else if (TagIs(field, "NATF")) {
      ok = s57::ReadAttributeEntries(field, true, &nationalAttributes);
    } else if (TagIs(field, "FFPT")) {
      ok = ReadObjectPointers(field, &objectPointers);
    } else if (TagIs(field, "FSPT")) {
      ok = ReadSpatialPointers(field, this);
    } else if (TagIs(field, "FSPC")) {
      ok = ReadThreeInts(field, &FSUI, &FSIX, &NSPT);
    } else if (TagIs(field, "FFPC")) {
      ok = ReadThreeInts(field, &FFUI, &FFIX, &NFPT);
    } else {
      s57::NoteRecordProblem(std::string("unexpected field ") + field.def->tag + " for a feature");
      return -1;
    }
    if (!ok) return -1;
  }
  return OBJL;
}

std::string AttfValue(const Chart& chart, const Feature& feature, const std::string& acronym) {
  std::string result;
  const AttributeEntry* e = FindAttribute(chart, feature.attributes, acronym, false);
  if (!e) return result;
  for (char ch : e->value) {
    if (ch == '\0' || result.size() == kMaxAttributeText) break;
    if (static_cast<unsigned char>(ch) < 0x80) result.push_back(ch);
  }
  return result;
}

std::string NatfValue(const Chart& chart, const Feature& feature, const std::string& acronym) {
  const AttributeEntry* e = FindAttribute(chart, feature.nationalAttributes, acronym, true);
  if (!e) return std::string();
  const std::string& v = e->value;
  if (chart.dsidLoaded && (chart.dsid.NALL == 0 || chart.dsid.NALL == 1)) {
    // National text at lexical level 0 or 1 is 8-bit (ISO 8859-1): read as
    // UCS-2 it would turn every name into unrelated ideographs. The text
    // ends at its first NUL.
    return TakeCplText(CPLRecode(v.c_str(), CPL_ENC_ISO8859_1, CPL_ENC_UTF8));
  }
  // The last, possibly partial, unit is the terminator; a zero unit ends
  // the text.
  const size_t units = (v.size() - 1) / 2;
  std::wstring wide;
  wide.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const unsigned unit = static_cast<unsigned char>(v[2 * i]) |
                          (static_cast<unsigned>(static_cast<unsigned char>(v[2 * i + 1])) << 8);
    if (unit == 0) break;
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return TakeCplText(CPLRecodeFromWChar(wide.c_str(), CPL_ENC_UCS2, CPL_ENC_UTF8));
}

}  // namespace s57
