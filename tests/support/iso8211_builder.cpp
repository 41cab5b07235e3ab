/*
 * Encodes ISO/IEC 8211 streams for tests. Subfields appends raw subfield bytes. EncodeDdr and
 * EncodeRecord turn definitions or fields into tag/bytes entries and pass them, with a partly
 * filled leader, to EncodeWithDirectory, which sizes the directory widths, writes the directory
 * and field area, fills in the leader's lengths and then applies any Damage. Iso8211Builder
 * encodes records as they are added but builds the DDR only in Bytes(). VsiMemFile writes bytes to
 * a /vsimem/ path and unlinks it on destruction.
 */
#include "support/iso8211_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "cpl_vsi.h"
#include "iso8211/iso8211_format.h"

namespace marlune_test {
namespace {

// Keeps the low `bytes` bytes, least significant first, and drops higher bits: 0x1234 with 1 byte
// gives 0x34.
std::string LittleEndian(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// The value is zero-padded to width, then cut to width keeping its leading characters: 42 at width
// 5 gives "00042", and 123456 at width 5 gives "12345".
std::string Digits(long long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, value);
  return std::string(buf).substr(0, static_cast<size_t>(width));
}

// Counts the decimal digits of maxValue, at least 1: 0 and 9 give 1, 10 gives 2, 99999 gives 5.
int WidthFor(long long maxValue) {
  int w = 1;
  while (maxValue >= 10) {
    maxValue /= 10;
    ++w;
  }
  return w;
}

struct Entry {
  std::string tag;
  std::string bytes;  // field bytes as stored, terminator included
};

// leader24 gets bytes 0-4, 12-16 and 20-23 filled in here.
std::string EncodeWithDirectory(std::string leader24, const std::vector<Entry>& entries,
                                const EntryMap& map, const Damage& damage) {
  long long maxLen = 0;
  long long pos = 0;
  for (const Entry& e : entries) {
    maxLen = std::max<long long>(maxLen, static_cast<long long>(e.bytes.size()));
    pos += static_cast<long long>(e.bytes.size());
  }
  // The largest position is the start of the last field, which is the total minus the last field's
  // length. For example, fields of 10, 20 and 5 bytes start at 0, 10 and 30, so maxPos is 30 and
  // the width is 2.
  const long long maxPos = entries.empty() ? 0 : pos - static_cast<long long>(entries.back().bytes.size());
  const int lw = map.lengthWidth > 0 ? map.lengthWidth : WidthFor(maxLen);
  const int pw = map.positionWidth > 0 ? map.positionWidth : WidthFor(maxPos);
  const int tw = map.tagWidth;

  std::string directory;
  std::string area;
  for (const Entry& e : entries) {
    // Tags are cut or blank-padded to tagWidth; a negative width writes empty tags.
    std::string tag = e.tag.substr(0, static_cast<size_t>(std::max(tw, 0)));
    tag.resize(static_cast<size_t>(std::max(tw, 0)), ' ');
    directory += tag;
    directory += Digits(static_cast<long long>(e.bytes.size()), lw);
    // Each position is an offset within the field area, taken before the field is appended.
    directory += Digits(static_cast<long long>(area.size()), pw);
    area += e.bytes;
  }
  directory.push_back(iso8211::kFieldTerminator);

  // The field area starts after the 24-byte leader and the directory with its terminator; the
  // record length adds the field area.
  const long long base = iso8211::kLeaderSize + static_cast<long long>(directory.size());
  const long long length = base + static_cast<long long>(area.size());
  leader24.resize(iso8211::kLeaderSize, ' ');
  // Stated overrides go in as given and are cut to 5 characters the same way real values are.
  leader24.replace(0, 5, Digits(damage.statedLength >= 0 ? damage.statedLength : length, 5));
  leader24.replace(12, 5,
                   Digits(damage.statedFieldAreaBase >= 0 ? damage.statedFieldAreaBase : base, 5));
  leader24[20] = static_cast<char>('0' + lw);
  leader24[21] = static_cast<char>('0' + pw);
  leader24[22] = '0';
  leader24[23] = static_cast<char>('0' + tw);

  std::string out = leader24 + directory + area;
  // Patches outside the bytes are ignored. They run before truncation, so a patch past truncateTo
  // is lost.
  for (const auto& patch : damage.patches) {
    if (patch.first >= 0 && static_cast<size_t>(patch.first) < out.size())
      out[static_cast<size_t>(patch.first)] = patch.second;
  }
  if (damage.truncateTo >= 0 && static_cast<size_t>(damage.truncateTo) < out.size())
    out.resize(static_cast<size_t>(damage.truncateTo));
  // append is added after truncation, so it survives it.
  return out + damage.append;
}

}  // namespace

Subfields& Subfields::b11(unsigned v) { bytes_ += LittleEndian(v, 1); return *this; }
Subfields& Subfields::b12(unsigned v) { bytes_ += LittleEndian(v, 2); return *this; }
Subfields& Subfields::b14(uint32_t v) { bytes_ += LittleEndian(v, 4); return *this; }
// Negative values wrap to two's complement before the low bytes are kept: b21(-1) stores 0xFF.
Subfields& Subfields::b21(int v) { bytes_ += LittleEndian(static_cast<uint64_t>(static_cast<int64_t>(v)), 1); return *this; }
Subfields& Subfields::b22(int v) { bytes_ += LittleEndian(static_cast<uint64_t>(static_cast<int64_t>(v)), 2); return *this; }
Subfields& Subfields::b24(int32_t v) { bytes_ += LittleEndian(static_cast<uint32_t>(v), 4); return *this; }

// Copies the double's bit pattern and stores it little-endian, like the integer items.
Subfields& Subfields::b48(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  bytes_ += LittleEndian(bits, 8);
  return *this;
}

Subfields& Subfields::A(const std::string& text) {
  bytes_ += text;
  bytes_.push_back(iso8211::kUnitTerminator);
  return *this;
}

// Text is cut or blank-padded to width with no unit terminator, so Fixed("03.1", 4) is exactly 4
// bytes.
Subfields& Subfields::Fixed(const std::string& text, int width) {
  std::string v = text.substr(0, static_cast<size_t>(std::max(width, 0)));
  v.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  bytes_ += v;
  return *this;
}

Subfields& Subfields::BigEndian(uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return *this;
}

// Writes 5 bytes, as B(40) reads them: one RCNM byte, then a 4-byte little-endian RCID. For
// example, Name(130, 11) gives 82 0B 00 00 00.
Subfields& Subfields::Name(unsigned rcnm, uint32_t rcid) {
  bytes_ += LittleEndian(rcnm, 1);
  bytes_ += LittleEndian(rcid, 4);
  return *this;
}

// Writes 8 bytes, as B(64) reads them: AGEN in 2 bytes, FIDN in 4 and FIDS in 2, each
// little-endian.
Subfields& Subfields::Lnam(unsigned agen, uint32_t fidn, unsigned fids) {
  bytes_ += LittleEndian(agen, 2);
  bytes_ += LittleEndian(fidn, 4);
  bytes_ += LittleEndian(fids, 2);
  return *this;
}

Subfields& Subfields::Raw(const std::string& bytes) { bytes_ += bytes; return *this; }

Subfields& Subfields::UnitTerminator() {
  bytes_.push_back(iso8211::kUnitTerminator);
  return *this;
}

// Built once as a function-local static. The 0000 entry carries only its controls.
const std::vector<FieldDefSpec>& S57FieldDefs() {
  static const std::vector<FieldDefSpec> defs = {
      {"0000", "0000;&   ", "", "", ""},
      {"0001", "0500;&   ", "ISO/IEC 8211 Record Identifier", "", "(b12)"},
      {"DSID", "1600;&   ", "Data set identification field",
       "RCNM!RCID!EXPP!INTU!DSNM!EDTN!UPDN!UADT!ISDT!STED!PRSP!PSDN!PRED!PROF!AGEN!COMT",
       "(b11,b14,2b11,3A,2A(8),R(4),b11,2A,b11,b12,A)"},
      {"DSSI", "1600;&   ", "Data set structure information field",
       "DSTR!AALL!NALL!NOMR!NOCR!NOGR!NOLR!NOIN!NOCN!NOED!NOFA", "(3b11,8b14)"},
      {"DSPM", "1600;&   ", "Data set parameter field",
       "RCNM!RCID!HDAT!VDAT!SDAT!CSCL!DUNI!HUNI!PUNI!COUN!COMF!SOMF!COMT",
       "(b11,b14,3b11,b14,4b11,2b14,A)"},
      {"VRID", "1600;&   ", "Vector record identifier field", "RCNM!RCID!RVER!RUIN",
       "(b11,b14,b12,b11)"},
      {"ATTV", "2600;&   ", "Vector record attribute field", "*ATTL!ATVL", "(b12,A)"},
      {"VRPC", "1600;&   ", "Vector record pointer control field", "VPUI!VPIX!NVPT",
       "(b11,2b12)"},
      {"VRPT", "2600;&   ", "Vector record pointer field", "*NAME!ORNT!USAG!TOPI!MASK",
       "(B(40),4b11)"},
      {"SGCC", "1600;&   ", "Coordinate control field", "CCUI!CCIX!CCNC", "(b11,2b12)"},
      {"SG2D", "2500;&   ", "2-D coordinate field", "*YCOO!XCOO", "(2b24)"},
      {"SG3D", "2500;&   ", "3-D coordinate (sounding array) field", "*YCOO!XCOO!VE3D",
       "(3b24)"},
      {"FRID", "1600;&   ", "Feature record identifier field",
       "RCNM!RCID!PRIM!GRUP!OBJL!RVER!RUIN", "(b11,b14,2b11,2b12,b11)"},
      {"FOID", "1600;&   ", "Feature object identifier field", "AGEN!FIDN!FIDS",
       "(b12,b14,b12)"},
      {"ATTF", "2600;&-A ", "Feature record attribute field", "*ATTL!ATVL", "(b12,A)"},
      {"NATF", "2600;&-A ", "Feature record national attribute field", "*ATTL!ATVL",
       "(b12,A)"},
      {"FFPC", "1600;&   ", "Feature record to feature object pointer control field",
       "FFUI!FFIX!NFPT", "(b11,2b12)"},
      {"FFPT", "2600;&   ", "Feature record to feature object pointer field",
       "*LNAM!RIND!COMT", "(B(64),b11,A)"},
      {"FSPC", "1600;&   ", "Feature record to spatial record pointer control field",
       "FSUI!FSIX!NSPT", "(b11,2b12)"},
      {"FSPT", "2600;&   ", "Feature record to spatial record pointer field",
       "*NAME!ORNT!USAG!MASK", "(B(40),3b11)"},
  };
  return defs;
}

std::string EncodeDdr(const std::vector<FieldDefSpec>& defs, const DdrOptions& o) {
  std::vector<Entry> entries;
  for (const FieldDefSpec& d : defs) {
    // A DDR entry is the controls and name, a unit terminator, the array descriptor, a unit
    // terminator, the format controls and a field terminator. Both terminators are written even
    // when the parts between them are empty.
    std::string bytes = d.controls + d.name;
    bytes.push_back(iso8211::kUnitTerminator);
    bytes += d.arrayDescriptor;
    bytes.push_back(iso8211::kUnitTerminator);
    bytes += d.formatControls;
    bytes.push_back(iso8211::kFieldTerminator);
    entries.push_back({d.tag, bytes});
  }
  std::string leader(iso8211::kLeaderSize, ' ');
  // Leader bytes 5 to 11 and 17 to 19 come from DdrOptions; EncodeWithDirectory fills in the rest.
  leader[5] = o.interchangeLevel;
  leader[6] = o.leaderId;
  leader[7] = o.inlineCodeExtension;
  leader[8] = o.versionNumber;
  leader[9] = o.applicationIndicator;
  // Written as two digits: 9 gives "09".
  leader.replace(10, 2, Digits(o.fieldControlLength, 2));
  std::string cs = o.extendedCharSet;
  cs.resize(3, ' ');
  leader.replace(17, 3, cs);
  return EncodeWithDirectory(leader, entries, o.map, o.damage);
}

std::string EncodeRecord(const std::vector<FieldSpec>& fields, const RecordOptions& o) {
  std::vector<Entry> entries;
  for (const FieldSpec& f : fields) {
    std::string bytes = f.data;
    // With terminate off, the stated field length covers only the data.
    if (f.terminate) bytes.push_back(iso8211::kFieldTerminator);
    entries.push_back({f.tag, bytes});
  }
  std::string leader(iso8211::kLeaderSize, ' ');
  // Data records set only the leader id; the other bytes stay blank apart from those
  // EncodeWithDirectory writes.
  leader[6] = o.leaderId;
  return EncodeWithDirectory(leader, entries, o.map, o.damage);
}

Iso8211Builder& Iso8211Builder::Define(FieldDefSpec def) {
  defs_.push_back(std::move(def));
  return *this;
}

Iso8211Builder& Iso8211Builder::DefineS57() {
  for (const FieldDefSpec& d : S57FieldDefs()) defs_.push_back(d);
  return *this;
}

// The record is encoded now with the options given; only the DDR waits until Bytes().
Iso8211Builder& Iso8211Builder::Record(std::vector<FieldSpec> fields, RecordOptions options) {
  tail_.push_back(EncodeRecord(fields, options));
  return *this;
}

Iso8211Builder& Iso8211Builder::S57Record(unsigned recordId, std::vector<FieldSpec> fields,
                                          RecordOptions options) {
  // 0001 goes ahead of the caller's fields.
  fields.insert(fields.begin(), FieldSpec{"0001", Subfields().b12(recordId)});
  return Record(std::move(fields), std::move(options));
}

Iso8211Builder& Iso8211Builder::Raw(std::string bytes) {
  tail_.push_back(std::move(bytes));
  return *this;
}

std::string Iso8211Builder::Bytes() const {
  // The DDR is encoded at each call from the current definitions and ddr() options.
  std::string out = EncodeDdr(defs_, ddr_);
  for (const std::string& chunk : tail_) out += chunk;
  return out;
}

VsiMemFile::VsiMemFile(const std::string& bytes, std::string path) : path_(std::move(path)) {
  // The atomic counter is shared across threads, so generated paths differ within a process.
  static std::atomic<int> counter{0};
  if (path_.empty()) path_ = "/vsimem/marlune_test_" + std::to_string(++counter) + ".000";
  VSILFILE* f = VSIFOpenL(path_.c_str(), "wb");
  // If the open fails, the object keeps the path but nothing is written. Empty bytes create an
  // empty file.
  if (f != nullptr) {
    if (!bytes.empty()) VSIFWriteL(bytes.data(), 1, bytes.size(), f);
    VSIFCloseL(f);
  }
}

// After unlinking, the path no longer names a file.
VsiMemFile::~VsiMemFile() { VSIUnlink(path_.c_str()); }

}  // namespace marlune_test
