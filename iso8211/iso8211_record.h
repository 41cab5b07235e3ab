// Data records of an ISO 8211 file and their fields.
#pragma once

#include <cstddef>
#include <vector>

namespace iso8211 {

class Iso8211FieldDef;
class Iso8211Module;

// One field of a data record: a view into the record's buffer.
class Iso8211Field {
 public:
  // Number of occurrences of the subfield group of a repeating field (1 for
  // a non-repeating one). A group that takes no bytes (no subfields, only
  // zero widths) is not counted, so the result is then 0.
  int CountRepeats() const;

  const Iso8211FieldDef* def = nullptr;
  int size = 0;                          // bytes, field terminator included
  const unsigned char* data = nullptr;   // valid until the next NextRecord
};

// The single data record object of a module, reused for every record.
class Iso8211Record {
 public:
  explicit Iso8211Record(Iso8211Module* owner);

  // Reads leader, directory and field area of the next record (false at end
  // of file, or after reporting a damaged record).
  bool ReadFromFile();

  int FieldCount() const { return static_cast<int>(fields.size()); }
  const Iso8211Field* Field(int i) const { return &fields[static_cast<size_t>(i)]; }

  // Reports a record whose layout cannot be read; the module reports a reused
  // header with no field area to refill the same way.
  static void ReportCorrupt();

  Iso8211Module* module;
  bool atEnd = false;  // the last read found the end of the file, not damage
  bool reuseHeader = false;
  int fieldAreaOffset = 0;
  int tagFieldWidth = 0;
  int positionFieldWidth = 0;
  int lengthFieldWidth = 0;
  std::vector<unsigned char> data;  // record after its leader
  std::vector<Iso8211Field> fields;

 private:
  bool ReadZeroLengthVariant(int entryWidth);
  bool BuildFields(int entryWidth, int directoryEntries);
};

}  // namespace iso8211
