// Walks one field of a data record subfield by subfield, advancing by the
// counts that the extraction operations report, so that repetitions of a
// repeating field continue where the previous one ended.
//
// Nothing here allocates: text values live in the subfield definition's
// scratch buffer (valid until the next text read through that definition).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "s57/chart.h"

namespace s57 {

using iso8211::Iso8211Field;
using iso8211::Iso8211FieldDef;
using iso8211::Iso8211SubfieldDef;

class FieldCursor {
 public:
  // REQUIRES: field outlives the cursor.
  explicit FieldCursor(const Iso8211Field& field)
      : def_(field.def), pos_(field.data), left_(field.data ? std::max(field.size, 0) : 0) {}

  // The field has a definition and data, so subfields can be read.
  bool Usable() const { return def_ != nullptr && pos_ != nullptr; }
  int SubfieldCount() const { return def_ ? def_->SubfieldCount() : 0; }

  // Each reader takes the 0-based subfield index in the definition; it
  // returns false (reading nothing) when the definition has no such
  // subfield.
  bool Integer(int index, int* out) {
    Iso8211SubfieldDef* sub = Sub(index);
    if (!sub) return false;
    int consumed = 0;
    *out = sub->ReadInteger(pos_, left_, &consumed);
    Advance(consumed);
    return true;
  }

  bool Real(int index, double* out) {
    Iso8211SubfieldDef* sub = Sub(index);
    if (!sub) return false;
    int consumed = 0;
    *out = sub->ReadReal(pos_, left_, &consumed);
    Advance(consumed);
    return true;
  }

  // The value up to its first NUL.
  bool Text(int index, std::string* out) {
    Iso8211SubfieldDef* sub = Sub(index);
    if (!sub) return false;
    int consumed = 0;
    out->assign(sub->ReadText(pos_, left_, &consumed));
    Advance(consumed);
    return true;
  }

  // Extracts subfield `index` as text (for its warnings and consumed
  // count) and tells which of the field's own bytes it covered. Decoding
  // from the field instead of the scratch copy keeps every access inside
  // the record, whatever the count.
  struct Span {
    const unsigned char* start = nullptr;
    int available = 0;  // bytes left in the field at start
    int consumed = 0;   // as reported; may exceed available by one
    // The first n bytes, cut to what the field holds.
    int Clamp(int n) const { return std::clamp(n, 0, available); }
  };
  bool Extract(int index, Span* span) {
    Iso8211SubfieldDef* sub = Sub(index);
    if (!sub) return false;
    span->start = pos_;
    span->available = left_;
    span->consumed = 0;
    sub->ReadText(pos_, left_, &span->consumed);
    Advance(span->consumed);
    return true;
  }

  // A national text value: the first (consumed - 1) bytes of the
  // extraction, which for 16-bit text keep the first byte of the two-byte
  // terminator.
  bool NationalText(int index, std::string* out) {
    Span span;
    if (!Extract(index, &span)) return false;
    out->assign(reinterpret_cast<const char*>(span.start),
                static_cast<size_t>(span.Clamp(span.consumed - 1)));
    return true;
  }

 private:
  Iso8211SubfieldDef* Sub(int index) const {
    return (def_ && index >= 0 && index < def_->SubfieldCount()) ? def_->Subfield(index) : nullptr;
  }

  // A value that runs to the field's end reports one byte more than was
  // left; the position never moves past the end.
  void Advance(int consumed) {
    const int step = std::clamp(consumed, 0, left_);
    pos_ += step;
    left_ -= step;
  }

  const Iso8211FieldDef* def_;
  const unsigned char* pos_;
  int left_;
};

// Little-endian integers inside binary values (NAME, LNAM). Bytes beyond
// `size` read as zero, so a shortened value never reads past its buffer.
inline uint32_t LittleEndian(const unsigned char* bytes, int size, int offset, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    const int at = offset + i;
    v = (v << 8) | (at < size ? bytes[at] : 0u);
  }
  return v;
}

// Reads subfield `index` as a binary value and decodes little-endian
// integers from it; a value cut short decodes its missing bytes as zero.
class BinaryValue {
 public:
  BinaryValue(FieldCursor& cursor, int index) {
    FieldCursor::Span span;
    if (cursor.Extract(index, &span)) {
      bytes_ = span.start;
      size_ = span.Clamp(span.consumed);
    }
  }
  int Int(int offset, int width) const {
    return static_cast<int>(LittleEndian(bytes_, size_, offset, width));
  }

 private:
  const unsigned char* bytes_ = nullptr;
  int size_ = 0;
};

// NAME (B(40)): record name byte, then the record id (32 bits).
inline void ReadName(FieldCursor& cursor, int index, int* rcnm, int* rcid) {
  const BinaryValue name(cursor, index);
  *rcnm = name.Int(0, 1);
  *rcid = name.Int(1, 4);
}

// The tag of a field (its definition's), empty when it has none.
inline const std::string& FieldTag(const Iso8211Field& field) {
  static const std::string kNone;
  return field.def ? field.def->tag : kNone;
}

// True when the first four characters of the tag are `four`.
inline bool TagIs(const Iso8211Field& field, const char* four) {
  return FieldTag(field).compare(0, 4, four) == 0;
}

// ATTV / ATTF / NATF: one (ATTL, ATVL) entry per repetition. Text values end
// at their first NUL; `national` keeps the raw extraction bytes instead.
// False when the definition has fewer than two subfields.
inline bool ReadAttributeEntries(const Iso8211Field& field, bool national,
                                 std::vector<AttributeEntry>* out) {
  FieldCursor c(field);
  if (c.SubfieldCount() < 2) return false;
  const int repeats = field.CountRepeats();
  for (int r = 0; r < repeats; ++r) {
    AttributeEntry e;
    c.Integer(0, &e.code);
    if (national)
      c.NationalText(1, &e.value);
    else
      c.Text(1, &e.value);
    out->push_back(std::move(e));
  }
  return true;
}

}  // namespace s57
