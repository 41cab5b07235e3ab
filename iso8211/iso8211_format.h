// Constants of the ISO/IEC 8211 encoding shared by the reader, the tests'
// file builder and the fuzz targets.
#pragma once

namespace iso8211 {

constexpr int kLeaderSize = 24;              // every record starts with a 24-byte leader
constexpr char kUnitTerminator = 0x1F;       // ends a variable-length subfield value
constexpr char kFieldTerminator = 0x1E;      // ends a field and the directory
constexpr int kMaxRecordLength = 100000000;  // data records longer than this are corrupt
constexpr int kMaxFieldAreaBase = 100000;    // a data record's field area starts below this
constexpr int kFormatControlError = 1301;    // CPLError number for discarded format controls
constexpr const char* kDebugCategory = "ISO8211";

}  // namespace iso8211
