// Data records of an ISO/IEC 8211 file.
//
// Data record leader (24 bytes):
//
//   OFFSET SIZE DESCRIPTION
//   0      5    record length, decimal (leader included); 0: the record
//                length is unknown and the directory and fields are read
//                entry by entry
//   6      1    leader identifier: 'D', or 'R' when every later record of
//                the file reuses this leader and directory
//   12     5    base address of the field area, decimal
//   20     1    size of field length, digit
//   21     1    size of field position, digit
//   23     1    size of field tag, digit
//
// After the leader: the directory of (tag, length, position) entries ended
// by 0x1E, then the field area; each field ends with 0x1E. Positions count
// from the field area base. Some writers state a record length one byte
// short of the last field terminator, which is therefore read on demand.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "cpl_error.h"
#include "iso8211/iso8211_ddr.h"
#include "iso8211/iso8211_decimal.h"
#include "iso8211/iso8211_format.h"
#include "iso8211/iso8211_record.h"

namespace iso8211 {
namespace {

constexpr size_t kReadChunk = 1 << 20;

// Appends up to n bytes of file to buf, growing buf only as bytes arrive so
// that a bogus length costs no more memory than the file holds. Returns the
// bytes appended; -1 if memory ran out.
long long AppendFromFile(VSILFILE* file, std::vector<unsigned char>& buf, long long n) {
  long long got = 0;
  try {
    while (got < n) {
      const size_t want = static_cast<size_t>(std::min<long long>(n - got, kReadChunk));
      const size_t old = buf.size();
      buf.resize(old + want);
      const size_t read = VSIFReadL(buf.data() + old, 1, want, file);
      buf.resize(old + read);
      got += static_cast<long long>(read);
      if (read < want) break;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return got;
}

void ReportShort() { CPLError(CE_Failure, CPLE_FileIO, "Data record is short on DDF file."); }

}  // namespace

void Iso8211Record::ReportCorrupt() {
  CPLError(CE_Failure, CPLE_FileIO,
           "Data record appears to be corrupt on DDF file.\n -- ensure that the files were "
           "uncompressed without modifying\ncarriage return/linefeeds (by default WINZIP does "
           "this).");
}

Iso8211Record::Iso8211Record(Iso8211Module* owner)
    : module(owner), tagFieldWidth(owner != nullptr ? owner->tagFieldWidth : 0) {}

bool Iso8211Record::ReadFromFile() {
  if (module == nullptr || module->file == nullptr) return false;
  VSILFILE* file = module->file;
  fields.clear();
  data.clear();
  reuseHeader = false;

  unsigned char leader[iso8211::kLeaderSize];
  const size_t got = VSIFReadL(leader, 1, iso8211::kLeaderSize, file);
  if (got == 0 && VSIFEofL(file)) {
    atEnd = true;
    return false;
  }
  if (got < static_cast<size_t>(iso8211::kLeaderSize)) {
    CPLError(CE_Failure, CPLE_FileIO, "Leader is short on DDF file.");
    return false;
  }

  const int recordLength = iso8211::ParseDecimal(leader + 0, 5);
  const int fieldAreaBase = iso8211::ParseDecimal(leader + 12, 5);
  const char leaderId = static_cast<char>(leader[6]);
  lengthFieldWidth = leader[20] - '0';
  positionFieldWidth = leader[21] - '0';
  tagFieldWidth = leader[23] - '0';
  // A directory entry needs a tag, a length and a position to locate its
  // field; zero widths would let every byte of a record be an entry.
  if (lengthFieldWidth < 1 || lengthFieldWidth > 9 || positionFieldWidth < 1 ||
      positionFieldWidth > 9 || tagFieldWidth < 1 || tagFieldWidth > 9) {
    CPLError(CE_Failure, CPLE_AppDefined, "ISO8211 record leader appears to be corrupt.");
    return false;
  }
  if (leaderId == 'R') reuseHeader = true;
  fieldAreaOffset = fieldAreaBase - iso8211::kLeaderSize;
  const int entryWidth = positionFieldWidth + lengthFieldWidth + tagFieldWidth;

  if (recordLength == 0) return ReadZeroLengthVariant(entryWidth);

  if (recordLength < iso8211::kLeaderSize + 1 || recordLength > iso8211::kMaxRecordLength ||
      fieldAreaBase < iso8211::kLeaderSize || fieldAreaBase > iso8211::kMaxFieldAreaBase) {
    ReportCorrupt();
    return false;
  }

  const long long dataSize = recordLength - iso8211::kLeaderSize;
  if (AppendFromFile(file, data, dataSize) != dataSize) {
    ReportShort();
    return false;
  }

  // The stated length may stop one byte short of the field terminator.
  while (data.back() != kFieldTerminator &&
         (data.size() < 2 || data[data.size() - 2] != kFieldTerminator)) {
    unsigned char byte = 0;
    if (VSIFReadL(&byte, 1, 1, file) != 1) {
      ReportShort();
      return false;
    }
    data.push_back(byte);
    CPLDebug(iso8211::kDebugCategory, "Didn't find field terminator, read one more byte.");
  }

  if (entryWidth <= 0) {
    CPLError(CE_Failure, CPLE_FileIO, "Invalid entry width = %d", entryWidth);
    return false;
  }
  int entries = 0;
  for (size_t off = 0; off < data.size() && data[off] != kFieldTerminator;
       off += static_cast<size_t>(entryWidth))
    ++entries;
  return BuildFields(entryWidth, entries);
}

bool Iso8211Record::ReadZeroLengthVariant(int entryWidth) {
  VSILFILE* file = module->file;
  CPLDebug(iso8211::kDebugCategory, "Record with zero length, use variant (C.1.5.1) logic.");
  if (entryWidth <= 0) {
    CPLError(CE_Failure, CPLE_OutOfMemory, "Invalid record buffer size : %d.", 0);
    return false;
  }

  // The directory, one entry at a time, up to the chunk that starts with
  // the field terminator.
  int entries = 0;
  for (;;) {
    const size_t start = data.size();
    const long long got = AppendFromFile(file, data, entryWidth);
    if (got < 0) {
      CPLError(CE_Failure, CPLE_OutOfMemory,
               "Attempt to allocate %d byte ISO8211 record buffer failed.", entryWidth);
      return false;
    }
    if (got < entryWidth) {
      ReportShort();
      return false;
    }
    if (data[start] == kFieldTerminator) break;
    ++entries;
  }
  // Of the last chunk only its terminator belongs to the directory.
  VSIFSeekL(file, VSIFTellL(file) - static_cast<vsi_l_offset>(entryWidth - 1), SEEK_SET);
  data.resize(data.size() - static_cast<size_t>(entryWidth - 1));

  for (int i = 0; i < entries; ++i) {
    const unsigned char* entry = data.data() + static_cast<size_t>(i) * entryWidth;
    const int length = iso8211::ParseDecimal(entry + tagFieldWidth, lengthFieldWidth);
    if (length < 0) {
      CPLError(CE_Failure, CPLE_OutOfMemory, "Cannot allocate %d bytes", length);
      return false;
    }
    if (static_cast<long long>(data.size()) + length > INT_MAX) {
      CPLError(CE_Failure, CPLE_OutOfMemory, "Cannot allocate %d bytes",
               static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(data.size()) + length)));
      return false;
    }
    const long long got = AppendFromFile(file, data, length);
    if (got < 0) {
      CPLError(CE_Failure, CPLE_OutOfMemory, "Cannot allocate %d bytes",
               static_cast<int>(data.size()) + length);
      return false;
    }
    if (got < length) {
      ReportShort();
      return false;
    }
  }
  return BuildFields(entryWidth, entries);
}

bool Iso8211Record::BuildFields(int entryWidth, int directoryEntries) {
  const long long size = static_cast<long long>(data.size());
  // Each field takes at least its terminator besides its entry, so a record
  // holds fewer fields than half its bytes: this keeps the field list (24
  // bytes a field) within a small multiple of the record's size.
  if (static_cast<long long>(directoryEntries) * (entryWidth + 1) > size) {
    ReportCorrupt();
    return false;
  }
  fields.assign(static_cast<size_t>(directoryEntries), Iso8211Field());
  for (int i = 0; i < directoryEntries; ++i) {
    const long long off = static_cast<long long>(i) * entryWidth;
    const unsigned char* entry = data.data() + off;
    const long long left = size - off;
    const int tagBytes = static_cast<int>(std::min<long long>(tagFieldWidth, left));
    const std::string tag(reinterpret_cast<const char*>(entry), static_cast<size_t>(tagBytes));
    // An entry cut by the end of the record cannot locate its field.
    if (left < entryWidth) {
      CPLError(CE_Failure, CPLE_AppDefined, "Not enough byte to initialize field `%s'.",
               tag.c_str());
      fields.clear();
      return false;
    }
    const int length = iso8211::ParseDecimal(entry + tagFieldWidth, lengthFieldWidth);
    const int position =
        iso8211::ParseDecimal(entry + tagFieldWidth + lengthFieldWidth, positionFieldWidth);

    const Iso8211FieldDef* def = module->FieldDefByTag(tag);
    if (def == nullptr) {
      CPLError(CE_Failure, CPLE_AppDefined, "Undefined field `%s' encountered in data record.",
               tag.c_str());
      fields.clear();
      return false;
    }
    const long long start = static_cast<long long>(fieldAreaOffset) + position;
    if (start < 0 || length < 0 || size - start < length) {
      CPLError(CE_Failure, CPLE_AppDefined, "Not enough byte to initialize field `%s'.",
               tag.c_str());
      fields.clear();
      return false;
    }
    Iso8211Field& f = fields[static_cast<size_t>(i)];
    f.def = def;
    f.size = length;
    f.data = data.data() + start;
  }
  return true;
}

int Iso8211Field::CountRepeats() const {
  if (def == nullptr || !def->repeating) return 1;
  if (def->fixedWidth != 0) return size / def->fixedWidth;

  long long offset = 0;
  for (int r = 1;; ++r) {
    const long long groupStart = offset;
    for (const auto& sub : def->subfields) {
      const int available = static_cast<int>(size - offset);
      int used = 0;
      if (!sub->variableLength) {
        used = sub->width;
      } else {
        sub->MeasureValue(data + offset, available, &used);
      }
      offset += used;
      if (offset > size) return r - 1;
    }
    if (offset > size - 2) return r;
    // A group that takes no bytes (no subfields, zero widths) would repeat
    // forever; it is not counted.
    if (offset == groupStart) return r - 1;
  }
}

}  // namespace iso8211
