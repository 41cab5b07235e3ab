// Opening an ISO/IEC 8211 file: the data descriptive record (DDR).
//
// DDR leader (24 bytes, printable ASCII):
//
//   OFFSET SIZE DESCRIPTION
//   0      5    record length, decimal (leader included)
//   5      1    interchange level: '1', '2' or '3'
//   6      1    leader identifier: 'L'
//   7      1    inline code extension indicator
//   8      1    version number: '1' or blank
//   9      1    application indicator
//   10     2    field control length, decimal
//   12     5    base address of the field area, decimal
//   17     3    extended character set indicator
//   20     1    size of field length (directory entry), digit
//   21     1    size of field position, digit
//   22     1    reserved
//   23     1    size of field tag, digit
//
// Directory, from offset 24: entries of (tag, length, position) with the
// three widths above, ended by a field terminator 0x1E. Positions count
// from the field area base.
//
// Field area: one descriptor per entry:
//
//   field controls (field control length bytes; byte 0 structure code,
//   byte 1 type code), field name 0x1F, array descriptor 0x1F, format
//   controls 0x1E.
//
// The array descriptor lists subfield labels separated by '!'; a leading
// '*' marks a repeating subfield group.
#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "cpl_error.h"
#include "iso8211/iso8211_ddr.h"
#include "iso8211/iso8211_decimal.h"
#include "iso8211/iso8211_format.h"
#include "iso8211/iso8211_record.h"

namespace iso8211 {
namespace {

constexpr int kMaxTagWidth = 127;

bool IsTerminator(unsigned char c) {
  return c == static_cast<unsigned char>(iso8211::kUnitTerminator) ||
         c == static_cast<unsigned char>(iso8211::kFieldTerminator);
}

// Takes one text part of a descriptor starting at *offset: at most
// length - *offset - 1 bytes, stopping before a terminator, which is then
// consumed too.
std::string TakePart(const unsigned char* d, int length, int* offset) {
  const int start = *offset;
  const int limit = length - start - 1;
  int n = 0;
  while (n < limit && !IsTerminator(d[start + n])) ++n;
  std::string part = n > 0 ? std::string(reinterpret_cast<const char*>(d) + start, static_cast<size_t>(n))
                           : std::string();
  int used = n;
  if (n < length - start && n < limit && IsTerminator(d[start + n])) ++used;
  *offset = start + used;
  return part;
}

// Code 0..maxCode from a field control character (blank is 0); anything
// else is reported and read as 0.
int ControlCode(char c, int maxCode, const char* name, const std::string& tag) {
  if (c == ' ' || c == '0') return 0;
  if (c >= '1' && c <= '0' + maxCode) return c - '0';
  CPLError(CE_Failure, CPLE_AppDefined, "Unrecognised %s value %c.\nField %s initialization incorrect.",
           name, c, tag.c_str());
  return 0;
}

bool AsciiEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool ValidDdrLeader(const unsigned char* l) {
  for (int i = 0; i < iso8211::kLeaderSize; ++i)
    if (l[i] < 0x20 || l[i] > 0x7E) return false;
  return (l[5] == '1' || l[5] == '2' || l[5] == '3') && l[6] == 'L' &&
         (l[8] == '1' || l[8] == ' ');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Iso8211Module::Iso8211Module() = default;

Iso8211Module::~Iso8211Module() { CloseFile(); }

void Iso8211Module::CloseFile() {
  if (file != nullptr) {
    VSIFCloseL(file);
    file = nullptr;
  }
  currentRecord.reset();
  fieldDefs.clear();
}

bool Iso8211Module::OpenFile(const std::string& path) {
  if (file != nullptr) CloseFile();
  status = Status::CannotOpen;
  damageOffset = -1;
  problem.clear();
  const char* name = path.c_str();
  // Opening a FIFO would wait for a writer, and a device may never end.
  VSIStatBufL st;
  if (VSIStatL(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    problem = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
    CPLError(CE_Failure, CPLE_OpenFailed, "DDF file `%s' %s.", name, problem.c_str());
    return false;
  }
  file = VSIFOpenL(name, "rb");
  if (file == nullptr) {
    problem = "cannot be opened";
    CPLError(CE_Failure, CPLE_OpenFailed, "Unable to open DDF file `%s'.", name);
    return false;
  }
  status = Status::NotIso8211;

  unsigned char leader[iso8211::kLeaderSize];
  if (VSIFReadL(leader, 1, iso8211::kLeaderSize, file) != static_cast<size_t>(iso8211::kLeaderSize)) {
    VSIFCloseL(file);
    file = nullptr;
    CPLError(CE_Failure, CPLE_FileIO, "Leader is short on DDF file `%s'.", name);
    return false;
  }

  bool valid = ValidDdrLeader(leader);
  if (valid) {
    recordLength = iso8211::ParseDecimal(leader + 0, 5);
    interchangeLevel = static_cast<char>(leader[5]);
    leaderId = static_cast<char>(leader[6]);
    inlineCodeExtension = static_cast<char>(leader[7]);
    versionNumber = static_cast<char>(leader[8]);
    applicationIndicator = static_cast<char>(leader[9]);
    fieldControlLength = iso8211::ParseDecimal(leader + 10, 2);
    fieldAreaBase = iso8211::ParseDecimal(leader + 12, 5);
    std::memcpy(extendedCharSet, leader + 17, 3);
    extendedCharSet[3] = 0;
    lengthFieldWidth = iso8211::ParseDecimal(leader + 20, 1);
    positionFieldWidth = iso8211::ParseDecimal(leader + 21, 1);
    tagFieldWidth = iso8211::ParseDecimal(leader + 23, 1);
    // A negative field control length would put the descriptor texts
    // before the descriptor, so it is as invalid as a zero one.
    valid = recordLength >= iso8211::kLeaderSize && fieldControlLength > 0 &&
            fieldAreaBase >= iso8211::kLeaderSize && lengthFieldWidth != 0 &&
            positionFieldWidth != 0 && tagFieldWidth != 0;
  }
  if (!valid) {
    VSIFCloseL(file);
    file = nullptr;
    CPLError(CE_Failure, CPLE_AppDefined,
             "File `%s' does not appear to have\na valid ISO 8211 header.\n", name);
    return false;
  }

  std::vector<unsigned char> ddr(static_cast<size_t>(recordLength));
  std::memcpy(ddr.data(), leader, iso8211::kLeaderSize);
  const size_t rest = static_cast<size_t>(recordLength - iso8211::kLeaderSize);
  if (VSIFReadL(ddr.data() + iso8211::kLeaderSize, 1, rest, file) != rest) {
    // A valid leader: an ISO 8211 file cut inside its first record.
    status = Status::Damaged;
    damageOffset = 0;
    problem = "Header record is short";
    CPLError(CE_Failure, CPLE_FileIO, "Header record is short on DDF file `%s'.", name);
    return false;
  }

  const int entryWidth = lengthFieldWidth + positionFieldWidth + tagFieldWidth;
  int entries = 0;
  for (int off = iso8211::kLeaderSize;
       off < recordLength && ddr[static_cast<size_t>(off)] != iso8211::kFieldTerminator;
       off += entryWidth)
    ++entries;

  for (int i = 0; i < entries; ++i) {
    const int off = iso8211::kLeaderSize + i * entryWidth;
    // A last entry cut by the end of the DDR points nowhere readable.
    if (off + entryWidth > recordLength) {
      CPLError(CE_Failure, CPLE_FileIO, "Header record invalid on DDF file `%s'.", name);
      return false;
    }
    const unsigned char* entry = ddr.data() + off;
    const int tagWidth = tagFieldWidth < kMaxTagWidth ? tagFieldWidth : kMaxTagWidth;
    std::string tag(reinterpret_cast<const char*>(entry), static_cast<size_t>(tagWidth));
    const int length = iso8211::ParseDecimal(entry + tagFieldWidth, lengthFieldWidth);
    const int position =
        iso8211::ParseDecimal(entry + tagFieldWidth + lengthFieldWidth, positionFieldWidth);
    const long long start = static_cast<long long>(fieldAreaBase) + position;
    if (start < 0 || length < 0 || start + length > recordLength) {
      CPLError(CE_Failure, CPLE_FileIO, "Header record invalid on DDF file `%s'.", name);
      return false;
    }
    auto def = std::make_unique<Iso8211FieldDef>();
    if (def->InitFromDescriptor(this, tag, length, ddr.data() + start))
      fieldDefs.push_back(std::move(def));
  }
  status = Status::Ok;
  return true;
}

Iso8211FieldDef* Iso8211Module::FieldDefByTag(const std::string& tag) const {
  // Byte by byte: every field of every record comes here, and most tags
  // differ at their first byte, sooner than a call to compare them.
  const auto same = [&tag](const std::string& other) {
    if (other.size() != tag.size()) return false;
    for (size_t i = 0; i < tag.size(); ++i)
      if (other[i] != tag[i]) return false;
    return true;
  };
  for (const auto& def : fieldDefs)
    if (same(def->tag)) return def.get();
  for (const auto& def : fieldDefs)
    if (AsciiEqualNoCase(def->tag, tag)) return def.get();
  return nullptr;
}

Iso8211Record* Iso8211Module::NextRecord() {
  if (file == nullptr) return nullptr;
  if (!currentRecord) currentRecord = std::make_unique<Iso8211Record>(this);
  Iso8211Record* rec = currentRecord.get();
  const long long start = static_cast<long long>(VSIFTellL(file));
  rec->atEnd = false;
  CPLErrorReset();
  Iso8211Record* next = ReadNext(rec);
  if (next == nullptr && !rec->atEnd && status == Status::Ok) {
    status = Status::Damaged;
    damageOffset = start;
    problem = CPLGetLastErrorMsg();
    problem = problem.substr(0, problem.find('\n'));
    if (problem.empty()) problem = "unreadable record";
  }
  return next;
}

Iso8211Record* Iso8211Module::ReadNext(Iso8211Record* rec) {
  if (!rec->reuseHeader) return rec->ReadFromFile() ? rec : nullptr;

  // Only the field area is new; leader, directory and fields stay.
  const long long size = static_cast<long long>(rec->data.size());
  if (rec->fieldAreaOffset < 0 || rec->fieldAreaOffset >= size) {
    // No field area to refill: repeating the record would never progress.
    Iso8211Record::ReportCorrupt();
    return nullptr;
  }
  const size_t want = static_cast<size_t>(size - rec->fieldAreaOffset);
  const size_t read = VSIFReadL(rec->data.data() + rec->fieldAreaOffset, 1, want, file);
  if (read == 0 && VSIFEofL(file)) {
    rec->atEnd = true;
    return nullptr;
  }
  if (read < want) {
    CPLError(CE_Failure, CPLE_FileIO, "Data record is short on DDF file.\n");
    return nullptr;
  }
  return rec;
}

bool Iso8211FieldDef::InitFromDescriptor(Iso8211Module* owner, const std::string& fieldTag,
                                         int length, const unsigned char* d) {
  module = owner;
  tag = fieldTag;

  // A descriptor too short to hold its codes reads as blank codes.
  const char structChar = length > 0 ? static_cast<char>(d[0]) : ' ';
  const char typeChar = length > 1 ? static_cast<char>(d[1]) : ' ';
  structureCode = ControlCode(structChar, 3, "data_struct_code", tag);
  typeCode = ControlCode(typeChar, 6, "data_type_code", tag);

  int offset = owner != nullptr ? owner->fieldControlLength : 0;
  if (offset < 0) offset = 0;
  fieldName = TakePart(d, length, &offset);
  arrayDescriptor = TakePart(d, length, &offset);
  formatControls = TakePart(d, length, &offset);

  if (structureCode == 0) return true;

  std::string labels = arrayDescriptor;
  const size_t star = labels.rfind('*');
  if (star != std::string::npos) labels = labels.substr(star);
  if (!labels.empty() && labels[0] == '*') {
    repeating = true;
    labels.erase(0, 1);
  }
  size_t pos = 0;
  while (pos <= labels.size()) {
    size_t bang = labels.find('!', pos);
    if (bang == std::string::npos) bang = labels.size();
    std::string label = labels.substr(pos, bang - pos);
    if (!label.empty()) {
      size_t end = label.size();
      while (end > 1 && label[end - 1] == ' ') --end;
      label.resize(end);
      subfields.push_back(std::make_unique<Iso8211SubfieldDef>(label));
    }
    pos = bang + 1;
  }
  return ParseFormatControls();
}

bool Iso8211FieldDef::ParseFormatControls() {
  const size_t n = formatControls.size();
  if (n < 2 || formatControls[0] != '(' || formatControls[n - 1] != ')') {
    CPLError(CE_Warning, static_cast<CPLErrorNum>(iso8211::kFormatControlError),
             "Format controls for `%s' field missing brackets:%s", tag.c_str(),
             formatControls.c_str());
    return false;
  }

  const std::string expanded = ExpandFormatControls(formatControls);
  size_t assigned = 0;
  size_t pos = 0;
  while (pos < expanded.size()) {
    size_t comma = expanded.find(',', pos);
    if (comma == std::string::npos) comma = expanded.size();
    const std::string item = expanded.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) continue;
    size_t skip = 0;
    while (skip < item.size() && IsDigit(item[skip])) ++skip;
    if (assigned == subfields.size()) {
      CPLError(CE_Warning, static_cast<CPLErrorNum>(iso8211::kFormatControlError),
               "Got more formats than subfields for field `%s'.", tag.c_str());
      break;
    }
    if (!subfields[assigned]->SetFormatText(item.substr(skip))) return false;
    ++assigned;
  }
  if (assigned < subfields.size()) {
    CPLError(CE_Warning, static_cast<CPLErrorNum>(iso8211::kFormatControlError),
             "Got less formats than subfields for field `%s'.", tag.c_str());
    return false;
  }

  long long sum = 0;
  for (const auto& sub : subfields) {
    if (sub->width == 0) {
      sum = 0;
      break;
    }
    sum += sub->width;
    if (sum > INT_MAX) sum = INT_MAX;
  }
  fixedWidth = static_cast<int>(sum);
  return true;
}

}  // namespace iso8211
