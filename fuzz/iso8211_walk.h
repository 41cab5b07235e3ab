// Reads a whole ISO 8211 file the way the S-57 loaders do: every record,
// every field, every subfield of every repetition. Shared by the fuzz
// target and the replay test of its finds.
#pragma once

#include <string>

#include "iso8211/iso8211.h"

namespace iso8211_walk {

using iso8211::Iso8211Field;
using iso8211::Iso8211FieldDef;
using iso8211::Iso8211Module;
using iso8211::Iso8211Record;
using iso8211::Iso8211SubfieldDef;

inline void WalkField(const Iso8211Field& field) {
  Iso8211FieldDef* def = const_cast<Iso8211FieldDef*>(field.def);
  const unsigned char* p = field.data;
  int left = field.size;
  const int repeats = field.CountRepeats();
  for (int r = 0; r < repeats && left > 0; ++r) {
    for (int s = 0; s < def->SubfieldCount() && left > 0; ++s) {
      Iso8211SubfieldDef* sub = def->Subfield(s);
      // Loaders may read any subfield in any of the three ways.
      int used = 0;
      (void)sub->ReadText(p, left, &used);
      (void)sub->ReadInteger(p, left, &used);
      used = 0;
      (void)sub->ReadReal(p, left, &used);
      // A binary read that failed leaves used at 0; measure to move on.
      if (used == 0) sub->MeasureValue(p, left, &used);
      if (used <= 0) return;
      p += used < left ? used : left;
      left -= used;
    }
  }
}

// Returns the number of records read.
inline int WalkFile(const std::string& path) {
  Iso8211Module module;
  if (!module.OpenFile(path)) return 0;
  (void)module.FieldDefByTag("vrid");
  int records = 0;
  while (Iso8211Record* rec = module.NextRecord()) {
    ++records;
    for (int i = 0; i < rec->FieldCount(); ++i) WalkField(*rec->Field(i));
  }
  return records;
}

}  // namespace iso8211_walk
