// Bounded decimal parsing shared by the reader's sources.
#pragma once

#include <climits>

namespace iso8211 {

// Value of the text p[0..n) read as atoi reads it (leading white space,
// optional sign, digits up to the first non-digit), without reading past n
// and clamped to the int range instead of overflowing.
inline int ParseDecimal(const unsigned char* p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  long long value = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

inline int ParseDecimal(const char* p, int n) {
  return ParseDecimal(reinterpret_cast<const unsigned char*>(p), n);
}

}  // namespace iso8211
