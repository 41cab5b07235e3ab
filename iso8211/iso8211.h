// ISO/IEC 8211 reader: the data descriptive record (DDR) with its field and
// subfield definitions, format controls, and the data records of a file.
//
// Problems are reported through CPLError (failure 3 / warning 2, numbers
// 1, 2, 3, 4 and 1301) and debug notes through CPLDebug("ISO8211", ...).
// Nothing here throws on bad input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpl_vsi.h"

class Iso8211Module;
class Iso8211FieldDef;
class Iso8211Record;

enum class Iso8211ValueKind { Integer = 0, Real = 1, Text = 2, BinaryText = 3 };

// Expands repeat counts and brackets of a format-control text, e.g.
// "(A,3I(2))" -> "A,I(2),I(2),I(2)". No side effects.
std::string ExpandFormatControls(const std::string& text);

// One subfield of a field definition, with its format and a scratch buffer
// that ReadText reuses.
class Iso8211SubfieldDef {
 public:
  explicit Iso8211SubfieldDef(std::string label);

  // Assigns one expanded format item ("A", "I(10)", "b12", "B(40)").
  // Reports and returns false for an unsupported or invalid item, a 'B('
  // width that is not whole bytes, and any negative width.
  bool SetFormatText(const std::string& item);

  // Length of the value at data, with at most maxBytes bytes left in the
  // field (negative counts as 0). consumed (may be null) receives the bytes
  // to advance by; for a variable value that runs to the end of the bytes
  // it is one more than maxBytes. Nothing at or past data + maxBytes is read.
  int MeasureValue(const unsigned char* data, int maxBytes, int* consumed) const;

  // Returns the value's bytes followed by a NUL. The buffer belongs to this
  // definition and stays valid until the next ReadText (or text-formatted
  // ReadReal / ReadInteger) through it. ReadReal and ReadInteger return 0
  // and leave consumed unchanged when a binary value does not fit.
  const char* ReadText(const unsigned char* data, int maxBytes, int* consumed);
  double ReadReal(const unsigned char* data, int maxBytes, int* consumed);
  int ReadInteger(const unsigned char* data, int maxBytes, int* consumed);

  std::string label;
  std::string formatText;
  Iso8211ValueKind valueKind = Iso8211ValueKind::Text;
  int binaryForm = 0;
  bool variableLength = true;
  char delimiter = 0x1F;
  int width = 0;

 private:
  std::vector<char> scratch_;
};

// One field definition of the DDR.
class Iso8211FieldDef {
 public:
  // Builds the definition from one DDR field (descriptor bytes d of length
  // length). REQUIRES: d points at length readable bytes.
  bool InitFromDescriptor(Iso8211Module* owner, const std::string& fieldTag, int length,
                          const unsigned char* d);
  // Assigns a format item to every subfield; false drops the definition.
  bool ParseFormatControls();

  int SubfieldCount() const { return static_cast<int>(subfields.size()); }
  Iso8211SubfieldDef* Subfield(int i) const { return subfields[static_cast<size_t>(i)].get(); }

  Iso8211Module* module = nullptr;
  std::string tag;
  std::string fieldName;
  std::string arrayDescriptor;
  std::string formatControls;
  int structureCode = 0;
  int typeCode = 0;
  bool repeating = false;
  int fixedWidth = 0;
  std::vector<std::unique_ptr<Iso8211SubfieldDef>> subfields;
};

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

// One open ISO 8211 file.
class Iso8211Module {
 public:
  Iso8211Module();
  ~Iso8211Module();
  Iso8211Module(const Iso8211Module&) = delete;
  Iso8211Module& operator=(const Iso8211Module&) = delete;

  // Only regular files are opened (a FIFO would block). Sets status.
  bool OpenFile(const std::string& path);
  void CloseFile();
  bool IsOpen() const { return file != nullptr; }

  // Exact tag match first, then ASCII case-insensitive; null when none.
  Iso8211FieldDef* FieldDefByTag(const std::string& tag) const;

  // Reads the next data record. Null at end of file or on error (reported
  // through CPLError, and kept in status / damageOffset / problem); the
  // record and its fields stay valid until the next call or CloseFile.
  // Every field lies inside the record's data.
  Iso8211Record* NextRecord();

  int FieldDefCount() const { return static_cast<int>(fieldDefs.size()); }
  Iso8211FieldDef* FieldDef(int i) const { return fieldDefs[static_cast<size_t>(i)].get(); }

  // How the file has read so far: a damaged file stops NextRecord before
  // its end, which must not pass for the end of the file.
  enum class Status { Ok, CannotOpen, NotIso8211, Damaged };
  Status status = Status::Ok;
  long long damageOffset = -1;  // byte offset of the record that could not be read
  std::string problem;          // first line of the reader's message for it

  VSILFILE* file = nullptr;
  char interchangeLevel = 0;
  char inlineCodeExtension = 0;
  char versionNumber = 0;
  char applicationIndicator = 0;
  int fieldControlLength = 0;
  char extendedCharSet[4] = {' ', '!', ' ', 0};
  int recordLength = 0;
  char leaderId = 'L';
  int fieldAreaBase = 0;
  int lengthFieldWidth = 0;
  int positionFieldWidth = 0;
  int tagFieldWidth = 0;
  std::vector<std::unique_ptr<Iso8211FieldDef>> fieldDefs;
  std::unique_ptr<Iso8211Record> currentRecord;

 private:
  Iso8211Record* ReadNext(Iso8211Record* rec);
};
