// Numbers read from attribute texts, with the conversions' fixed messages.
#pragma once

#include <string>

// Leading decimal number of `text` (blanks skipped, longest numeric prefix).
// Throws std::invalid_argument("invalid stod argument") when no number can
// be read and std::out_of_range("stod argument out of range") when it does
// not fit a double.
double ParseDoubleStrict(const std::string& text);

// Leading decimal number / integer of `text`, 0 when none can be read.
double LeadingNumber(const std::string& text);
int LeadingInteger(const std::string& text);
