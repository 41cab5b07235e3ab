// Numbers read from attribute texts, with the conversions' fixed messages.
#pragma once

#include <cstdint>
#include <string>

namespace s57 {

class Chart;
class Feature;

// Leading decimal number of `text` (blanks skipped, longest numeric prefix).
// Throws std::invalid_argument("invalid stod argument") when no number can
// be read and std::out_of_range("stod argument out of range") when it does
// not fit a double.
double ParseDoubleStrict(const std::string& text);

// Leading decimal number / integer of `text`, 0 when none can be read.
double LeadingNumber(const std::string& text);
int LeadingInteger(const std::string& text);

// The unsigned integer that `feature`'s attribute of catalogue code `code`
// starts with (blanks skipped, at most 18 digits), as the layer tables store
// SCAMIN; false when the feature lacks it or it starts with no digit.
bool LeadingAttributeInteger(const Feature& feature, int code, int64_t* value);

// The ATTF text of `acronym` (as AttfValue) when ParseDoubleStrict reads a
// number from it, else empty: a value that is not a number costs that
// value only and counts as absent. Such a value is warned once per chart,
// feature and attribute through chart.Warn:
//   [WARNING] <chart>: RCID <n>: <ATTR> "<text>" is not a number, taken as absent
std::string NumericAttribute(const Chart& chart, const Feature& feature, const char* acronym);

}  // namespace s57
