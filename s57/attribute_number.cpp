/*
 * Reads numbers from attribute texts: a strict strtod parse that throws, atof/atoi readers that
 * give 0, a digit scan of a feature's attributes, and a check that turns a non-numeric ATTF value
 * into an empty one after one warning.
 */
#include "s57/attribute_number.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "s57/chart.h"

namespace s57 {

double ParseDoubleStrict(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno only on a range error, so a stale ERANGE would throw falsely.
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  return value;
}

double LeadingNumber(const std::string& text) { return std::atof(text.c_str()); }

int LeadingInteger(const std::string& text) { return std::atoi(text.c_str()); }

bool LeadingAttributeInteger(const Feature& feature, int code, int64_t* value) {
  for (const AttributeEntry& attribute : feature.attributes) {
    if (attribute.code != code) continue;
    const std::string& text = attribute.value;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t first = i;
    int64_t n = 0;
    // The 18-digit cap keeps n below 10^18, inside int64_t.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 18)
      n = n * 10 + (text[i++] - '0');
    // Only the first attribute with that code counts; "-5" or blanks alone give false.
    if (i == first) return false;
    *value = n;
    return true;
  }
  return false;
}

std::string NumericAttribute(const Chart& chart, const Feature& feature, const char* acronym) {
  std::string text = AttfValue(chart, feature, acronym);
  if (text.empty()) return text;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  std::strtod(begin, &end);
  // ParseDoubleStrict's test without throwing: "12.5m" passes and is returned unchanged.
  if (end != begin && errno != ERANGE) return text;
  const std::string line = "[WARNING] " + chart.fileName + ": RCID " + std::to_string(feature.RCID) +
                           ": " + acronym + " \"" + text + "\" is not a number, taken as absent";
  // Several writers read the same feature; the chart hears of it once.
  if (!chart.Report().Listed(line)) chart.Warn(line);
  return std::string();
}

}  // namespace s57
