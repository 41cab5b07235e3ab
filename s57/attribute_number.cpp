#include "s57/attribute_number.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

double ParseDoubleStrict(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  return value;
}

double LeadingNumber(const std::string& text) { return std::atof(text.c_str()); }

int LeadingInteger(const std::string& text) { return std::atoi(text.c_str()); }
