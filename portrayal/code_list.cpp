#include "portrayal/code_list.h"

#include <cstdlib>
#include <cstring>

#include "iso8211/reporter.h"

using iso8211::Reporter;

namespace portrayal {

int ParseCodeList(const std::string& text, unsigned char (&codes)[kCodeListCapacity]) {
  int count = 0;
  if (text.empty()) {
    codes[0] = 0;
    return 0;
  }
  const char* p = text.c_str();
  for (;;) {
    if (count >= kCodeListCapacity - 1) {
      Reporter::Current().Out("OVERFLOW --value in list lost!!", false);
      break;
    }
    codes[count++] = static_cast<unsigned char>(std::atoi(p));
    // atoi also accepts a sign and blanks; the separator is whatever follows
    // the digits run, as the list format has it.
    while (*p >= '0' && *p <= '9') ++p;
    const char separator = *p;
    if (separator == '\0') break;
    ++p;
  }
  codes[count] = 0;
  return count;
}

bool ListContains(const unsigned char (&codes)[kCodeListCapacity], int code) {
  if (code <= 0 || code > 255) return false;
  return std::memchr(codes, code, std::strlen(reinterpret_cast<const char*>(codes))) != nullptr;
}

}  // namespace portrayal
