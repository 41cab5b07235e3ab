// Pieces shared by the point rule blocks of buoys, beacons, daymarks and
// topmarks: the attribute reader their rows test and compile-time checks
// that a transcribed block has the expected shape. The row tests themselves
// (Is, Present, ...) are in rule_table.h.
#pragma once

#include <climits>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "portrayal/rule_table.h"
#include "s57/chart.h"

namespace portrayal {

using s57::AttfValue;
using s57::Chart;
using s57::Feature;

// Result of FirstMatch for a class without a block. Every block ends with an
// "otherwise" row, so this value comes back only when the class has none.
constexpr int kNoBlock = INT_MIN;

// Attribute texts of one feature, each read once through AttfValue.
// REQUIRES: `chart` (may be null: every attribute then reads as absent) and
// `feature` outlive the reader. Returned references stay valid as long as
// the reader.
class FeatureAttributes {
 public:
  FeatureAttributes(const Chart* chart, const Feature& feature) : chart_(chart), feature_(feature) {}

  const std::string& operator()(const char* acronym) {
    for (const auto& entry : read_) {
      if (entry.first == acronym) return entry.second;
    }
    read_.emplace_back(acronym, chart_ ? AttfValue(*chart_, feature_, acronym) : std::string());
    return read_.back().second;
  }

 private:
  const Chart* chart_;
  const Feature& feature_;
  std::deque<std::pair<std::string, std::string>> read_;  // deque: references survive growth
};

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// True when `objectClass` has exactly `rows` consecutive rows in `table`,
// the last of them (and only it) without tests, and no test with an empty
// literal list. Meant for static_assert next to a transcribed table.
template <typename R, size_t N>
constexpr bool IsWellFormedBlock(const Rule<R> (&table)[N], const char* objectClass,
                                 size_t rows) {
  size_t first = N;
  size_t count = 0;
  for (size_t i = 0; i < N; ++i) {
    if (!SameText(table[i].objectClass, objectClass)) continue;
    if (first == N) first = i;
    if (i != first + count) return false;  // block split in two
    ++count;
  }
  if (count != rows || rows == 0) return false;
  for (size_t i = first; i < first + count; ++i) {
    const bool testFree = table[i].tests[0].attribute == nullptr;
    if (testFree != (i == first + count - 1)) return false;
    for (const Test& t : table[i].tests) {
      if (t.attribute != nullptr && (t.literals == nullptr || t.literals[0] == '\0')) return false;
    }
  }
  return true;
}

}  // namespace portrayal
