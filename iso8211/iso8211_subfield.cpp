// Format controls and subfield extraction.
//
// A field's format controls hold one item per subfield after expansion:
//
//   ITEM    VALUE
//   A, C    text          (A(n): n bytes, A: up to a unit terminator)
//   I, S    integer text  (same widths as A)
//   R       real text     (same widths as A)
//   bFW     binary, W bytes little-endian; F: 1 unsigned, 2 signed, 4 IEEE
//   B(n)    binary, n bits big-endian, signed; over 4 bytes kept as bytes
//
// Repeat counts and brackets group items: '(A,3I(2))' is 'A,I(2),I(2),I(2)'
// and '(2(b11,b12))' is 'b11,b12,b11,b12'.
//
// Variable values end at a unit terminator 0x1F (or the field terminator
// 0x1E). A value in 16-bit characters ends at a terminator followed by 0.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "iso8211/iso8211_decimal.h"
#include "iso8211/iso8211_format.h"
#include "iso8211/iso8211_subfield.h"

namespace iso8211 {
namespace {

// Bounds what repeat counts may expand to: no field has this many
// subfields, so longer expansions only feed "more formats than subfields".
constexpr size_t kMaxExpandedLength = 1 << 20;
// Bounds the bracket nesting that is expanded; deeper text is kept as is.
constexpr int kMaxExpandDepth = 32;

char At(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

int DecimalFrom(const std::string& s, size_t i) {
  if (i >= s.size()) return 0;
  return iso8211::ParseDecimal(s.data() + i, static_cast<int>(s.size() - i));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the clause starting at i: up to the first ',' at bracket depth
// 0, or the end of s.
size_t ClauseLength(const std::string& s, size_t i) {
  int depth = 0;
  size_t j = i;
  for (; j < s.size(); ++j) {
    const char c = s[j];
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == ',' && depth == 0) break;
  }
  return j - i;
}

// Contents of a bracketed clause: the clause without its first and last
// characters (empty for a clause of one character).
std::string Contents(const std::string& s, size_t i, size_t clauseLength) {
  if (clauseLength < 2) return std::string();
  return s.substr(i + 1, clauseLength - 2);
}

std::string Expand(const std::string& s, int depth) {
  if (depth > kMaxExpandDepth) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size() && out.size() <= kMaxExpandedLength) {
    const bool itemStart = i == 0 || s[i - 1] == ',';
    if (itemStart && s[i] == '(') {
      const std::string contents = Contents(s, i, ClauseLength(s, i));
      out += Expand(contents, depth + 1);
      i += contents.size() + 2;
    } else if (itemStart && IsDigit(s[i])) {
      long long repeat = 0;
      while (i < s.size() && IsDigit(s[i])) {
        repeat = repeat * 10 + (s[i] - '0');
        if (repeat > static_cast<long long>(kMaxExpandedLength)) repeat = kMaxExpandedLength;
        ++i;
      }
      const size_t clauseLength = ClauseLength(s, i);
      const bool bracketed = At(s, i) == '(';
      const std::string contents = bracketed ? Contents(s, i, clauseLength) : s.substr(i, clauseLength);
      const std::string expanded = Expand(contents, depth + 1);
      for (long long r = 0; r < repeat && out.size() <= kMaxExpandedLength; ++r) {
        if (r > 0) out += ',';
        out += expanded;
      }
      i += contents.size() + (bracketed ? 2 : 0);
    } else {
      out += s[i];
      ++i;
    }
  }
  return out;
}

bool IsVariableEnd(unsigned char c, char delimiter) {
  return c == static_cast<unsigned char>(delimiter) ||
         c == static_cast<unsigned char>(iso8211::kFieldTerminator);
}

// Length of a variable value in data[0..maxBytes); *consumed gets the bytes
// to advance by (including the terminator). Never reports.
int MeasureVariable(const unsigned char* data, int maxBytes, char delimiter, int* consumed) {
  if (maxBytes < 0) maxBytes = 0;
  int length = maxBytes;
  int extra = 0;
  const bool wide = maxBytes >= 2 && IsVariableEnd(data[maxBytes - 2], delimiter) &&
                    data[maxBytes - 1] == 0;
  if (wide) {
    for (int i = 1; i < maxBytes; ++i) {
      if (IsVariableEnd(data[i - 1], delimiter) && data[i] == 0) {
        length = i;
        if (i + 1 < maxBytes && data[i + 1] == static_cast<unsigned char>(iso8211::kFieldTerminator))
          extra = 1;
        break;
      }
    }
  } else {
    for (int i = 0; i < maxBytes; ++i) {
      if (IsVariableEnd(data[i], delimiter)) {
        length = i;
        break;
      }
    }
  }
  if (consumed != nullptr) *consumed = maxBytes > 0 ? length + extra + 1 : 0;
  return length;
}

// Gathers width (<= 8) bytes most significant last, as 'b' items store them.
uint64_t GatherLittleEndian(const unsigned char* data, int width, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const unsigned char byte = bigEndian ? data[width - 1 - i] : data[i];
    v |= static_cast<uint64_t>(byte) << (8 * i);
  }
  return v;
}

int64_t SignExtend(uint64_t v, int width) {
  const int bits = 8 * width;
  if (bits >= 64) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

int TextToInt(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool IsTextFormat(char c) { return c == 'A' || c == 'C' || c == 'I' || c == 'R' || c == 'S'; }

}  // namespace

std::string ExpandFormatControls(const std::string& text) { return Expand(text, 0); }

Iso8211SubfieldDef::Iso8211SubfieldDef(std::string name) : label(std::move(name)) {}

bool Iso8211SubfieldDef::SetFormatText(const std::string& item) {
  formatText = item;
  if (At(item, 1) == '(') {
    width = DecimalFrom(item, 2);
    variableLength = width == 0;
  } else {
    variableLength = true;
  }

  const std::string widthText = item.size() > 2 ? item.substr(2) : std::string();
  switch (At(item, 0)) {
    case 'A':
    case 'C':
      valueKind = Iso8211ValueKind::Text;
      break;
    case 'I':
    case 'S':
      valueKind = Iso8211ValueKind::Integer;
      break;
    case 'R':
      valueKind = Iso8211ValueKind::Real;
      break;
    case 'B':
    case 'b':
      variableLength = false;
      if (At(item, 1) == '(') {
        const int bits = DecimalFrom(item, 2);
        if (bits % 8 != 0) {
          CPLError(CE_Failure, CPLE_AppDefined, "Format width %s is invalid.", widthText.c_str());
          return false;
        }
        binaryForm = 2;
        width = bits / 8;
        valueKind = width < 5 ? Iso8211ValueKind::Integer : Iso8211ValueKind::BinaryText;
      } else {
        binaryForm = At(item, 1) - '0';
        width = DecimalFrom(item, 2);
        valueKind = (binaryForm == 1 || binaryForm == 2) ? Iso8211ValueKind::Integer
                                                         : Iso8211ValueKind::Real;
      }
      break;
    case 'X':
      CPLError(CE_Failure, CPLE_AppDefined, "Format type of `%c' not supported.\n", At(item, 0));
      return false;
    default:
      CPLError(CE_Failure, CPLE_AppDefined, "Format type of `%c' not recognised.\n", At(item, 0));
      return false;
  }
  // A negative width would walk a field backwards.
  if (width < 0) {
    CPLError(CE_Failure, CPLE_AppDefined, "Format width %s is invalid.", widthText.c_str());
    return false;
  }
  return true;
}

int Iso8211SubfieldDef::MeasureValue(const unsigned char* data, int maxBytes, int* consumed) const {
  if (maxBytes < 0) maxBytes = 0;
  if (!variableLength) {
    if (width > maxBytes) {
      CPLError(CE_Warning, CPLE_AppDefined,
               "Only %d bytes available for subfield %s with\nformat string %s ... returning "
               "shortened data.",
               maxBytes, label.c_str(), formatText.c_str());
      if (consumed != nullptr) *consumed = maxBytes;
      return maxBytes;
    }
    if (consumed != nullptr) *consumed = width;
    return width;
  }
  return MeasureVariable(data, maxBytes, delimiter, consumed);
}

const char* Iso8211SubfieldDef::ReadText(const unsigned char* data, int maxBytes, int* consumed) {
  const int length = MeasureValue(data, maxBytes, consumed);
  const size_t needed = static_cast<size_t>(length) + 1;
  if (scratch_.size() < needed) std::vector<char>(needed).swap(scratch_);
  if (length > 0) std::memcpy(scratch_.data(), data, static_cast<size_t>(length));
  scratch_[static_cast<size_t>(length)] = '\0';
  return scratch_.data();
}

double Iso8211SubfieldDef::ReadReal(const unsigned char* data, int maxBytes, int* consumed) {
  const char kind = At(formatText, 0);
  if (IsTextFormat(kind)) return CPLAtof(ReadText(data, maxBytes, consumed));
  if (kind != 'B' && kind != 'b') return 0.0;

  if (width > maxBytes) {
    CPLError(CE_Warning, CPLE_AppDefined,
             "Attempt to extract float subfield %s with format %s\nfailed as only %d bytes "
             "available.  Using zero.",
             label.c_str(), formatText.c_str(), maxBytes);
    return 0.0;
  }
  if (consumed != nullptr) *consumed = width;
  if (width != 1 && width != 2 && width != 4 && width != 8) return 0.0;

  const uint64_t v = GatherLittleEndian(data, width, kind == 'B');
  switch (binaryForm) {
    case 1:
      return width == 8 ? 0.0 : static_cast<double>(v);
    case 2:
      return width == 8 ? 0.0 : static_cast<double>(SignExtend(v, width));
    case 4:
      if (width == 4) {
        const uint32_t bits = static_cast<uint32_t>(v);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      if (width == 8) {
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
      }
      return 0.0;
    default:
      return 0.0;
  }
}

int Iso8211SubfieldDef::ReadInteger(const unsigned char* data, int maxBytes, int* consumed) {
  const char kind = At(formatText, 0);
  if (IsTextFormat(kind)) return TextToInt(ReadText(data, maxBytes, consumed));
  if (kind != 'B' && kind != 'b') return 0;

  if (width > maxBytes || width >= 8) {
    CPLError(CE_Warning, CPLE_AppDefined,
             "Attempt to extract int subfield %s with format %s\nfailed as only %d bytes "
             "available.  Using zero.",
             label.c_str(), formatText.c_str(), maxBytes < 8 ? maxBytes : 8);
    return 0;
  }
  if (consumed != nullptr) *consumed = width;
  if (width != 1 && width != 2 && width != 4) return 0;

  const uint64_t v = GatherLittleEndian(data, width, kind == 'B');
  switch (binaryForm) {
    case 1:
      return width == 4 ? static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)))
                        : static_cast<int>(v);
    case 2:
      return static_cast<int>(SignExtend(v, width));
    case 4: {
      if (width != 4) return 0;
      const uint32_t bits = static_cast<uint32_t>(v);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      // Out-of-range and NaN values have no int; clamp rather than invoke UB.
      if (std::isnan(f)) return 0;
      if (f >= 2147483647.0f) return INT_MAX;
      if (f <= -2147483648.0f) return INT_MIN;
      return static_cast<int>(f);
    }
    default:
      return 0;
  }
}

}  // namespace iso8211
