// An ISO 8211 file: its data descriptive record (DDR) with the field
// definitions, and the iteration over its data records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cpl_vsi.h"
#include "iso8211/iso8211_record.h"
#include "iso8211/iso8211_subfield.h"

namespace iso8211 {

class Iso8211Module;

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

}  // namespace iso8211
