// Test-only writer of ISO/IEC 8211 byte streams: a data descriptive record
// (DDR) built from field definitions, followed by data records built from
// (tag, bytes) fields. Every leader byte, width and stated length can be
// overridden, so damaged files (short leaders, zero-length records, 'R'
// leaders, missing terminators, fields outside the record) are one option
// away from a valid one.
//
// Typical use:
//
//   marlune_test::Iso8211Builder b;
//   b.DefineS57();                                     // the S-57 field set
//   b.S57Record(1, {{"DSID", Subfields().b11(10).b14(1).b11(1).b11(1)
//                              .A("US4MD81M.000").A("1").A("0")
//                              .Fixed("20200101", 8).Fixed("20200101", 8)
//                              .A("03.1").b11(1).A("").b11(1).b12(550).A("")}});
//   marlune_test::VsiMemFile f(b.Bytes());
//   module.OpenFile(f.path());
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace marlune_test {

// Chainable encoder of subfield values, named after the format items that
// read them. Binary values are little-endian as 'b' items store them.
class Subfields {
 public:
  Subfields& b11(unsigned v);        // unsigned, 1 byte
  Subfields& b12(unsigned v);        // unsigned, 2 bytes
  Subfields& b14(uint32_t v);        // unsigned, 4 bytes
  Subfields& b21(int v);             // signed, 1 byte
  Subfields& b22(int v);             // signed, 2 bytes
  Subfields& b24(int32_t v);         // signed, 4 bytes
  Subfields& b48(double v);          // IEEE double
  Subfields& A(const std::string& text);                 // variable text + unit terminator
  Subfields& Fixed(const std::string& text, int width);  // 'A(n)': padded with blanks / cut
  Subfields& BigEndian(uint64_t v, int bytes);           // 'B(n)' integer, MSB first
  Subfields& Name(unsigned rcnm, uint32_t rcid);         // 'B(40)' NAME: RCNM, RCID (LE)
  Subfields& Lnam(unsigned agen, uint32_t fidn, unsigned fids);  // 'B(64)' LNAM
  Subfields& Raw(const std::string& bytes);
  Subfields& UnitTerminator();

  const std::string& str() const { return bytes_; }
  operator std::string() const { return bytes_; }  // NOLINT: meant to convert implicitly

 private:
  std::string bytes_;
};

// One field definition of the DDR.
struct FieldDefSpec {
  std::string tag;
  // Field controls as stored: structure code, type code, then the rest up
  // to the DDR's field control length, e.g. "1600;&   ".
  std::string controls;
  std::string name;
  std::string arrayDescriptor;  // "RCNM!RCID", "*YCOO!XCOO"
  std::string formatControls;   // "(b11,b14)"
};

// One field of a data record. The field terminator is appended unless
// terminate is false.
struct FieldSpec {
  std::string tag;
  std::string data;
  bool terminate = true;
};

// Widths of a leader's entry map (bytes 20, 21 and 23). 0 picks the
// smallest width that holds every length / position.
struct EntryMap {
  int lengthWidth = 0;
  int positionWidth = 0;
  int tagWidth = 4;
};

// Ways to damage one record. Offsets count from the record's first leader
// byte. Applied in this order: stated values, patches, truncation.
struct Damage {
  int statedLength = -1;          // leader bytes 0-4; -1 = the real length
  int statedFieldAreaBase = -1;   // leader bytes 12-16; -1 = the real base
  std::vector<std::pair<int, char>> patches;  // set byte at offset
  int truncateTo = -1;            // keep only this many bytes; -1 = all
  std::string append;             // stray bytes after the record
};

struct DdrOptions {
  char interchangeLevel = '3';
  char leaderId = 'L';
  char inlineCodeExtension = 'E';
  char versionNumber = '1';
  char applicationIndicator = ' ';
  int fieldControlLength = 9;
  std::string extendedCharSet = " ! ";
  EntryMap map;
  Damage damage;
};

struct RecordOptions {
  char leaderId = 'D';  // 'R': later records reuse this leader and directory
  EntryMap map;
  Damage damage;
};

// The S-57 field definitions as cells carry them (0000 file control field,
// 0001, DSID, DSSI, DSPM, VRID, ATTV, VRPC, VRPT, SGCC, SG2D, SG3D, FRID,
// FOID, ATTF, NATF, FFPC, FFPT, FSPC, FSPT).
const std::vector<FieldDefSpec>& S57FieldDefs();

// Encodes the DDR / one data record on its own (for tests that splice bytes).
std::string EncodeDdr(const std::vector<FieldDefSpec>& defs, const DdrOptions& options = {});
std::string EncodeRecord(const std::vector<FieldSpec>& fields, const RecordOptions& options = {});

// Ordered writer of a whole file: the DDR first, then records and raw bytes
// in the order they were added.
class Iso8211Builder {
 public:
  Iso8211Builder& Define(FieldDefSpec def);
  Iso8211Builder& DefineS57();
  DdrOptions& ddr() { return ddr_; }

  Iso8211Builder& Record(std::vector<FieldSpec> fields, RecordOptions options = {});
  // A record whose first field is '0001' holding recordId as 'b12'.
  Iso8211Builder& S57Record(unsigned recordId, std::vector<FieldSpec> fields,
                            RecordOptions options = {});
  Iso8211Builder& Raw(std::string bytes);

  std::string Bytes() const;

 private:
  std::vector<FieldDefSpec> defs_;
  DdrOptions ddr_;
  std::vector<std::string> tail_;  // encoded records and raw chunks
};

// Holds bytes as a GDAL /vsimem/ file for the object's lifetime, so that
// VSIFOpenL-based readers can open them. Each object gets a unique path
// unless one is given.
class VsiMemFile {
 public:
  explicit VsiMemFile(const std::string& bytes, std::string path = "");
  ~VsiMemFile();
  VsiMemFile(const VsiMemFile&) = delete;
  VsiMemFile& operator=(const VsiMemFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace marlune_test
