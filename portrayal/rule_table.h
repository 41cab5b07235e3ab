// Portrayal rule blocks as data: each row names an object class, up to four
// attribute tests and a result. Rows of one class form its block; the first
// row of the block whose tests all hold wins. A row without tests is the
// block's "otherwise".
//
// Tests compare the whole attribute text: "2,12" matches none of "2" or "12",
// and an absent attribute (empty text) matches no literal.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "portrayal/code_list.h"
#include "s57/attribute_number.h"

namespace portrayal {

using s57::LeadingInteger;

enum class Op {
  In,        // value equals one of the '|'-separated literals
  NotIn,     // value equals none of them (an empty value counts as none)
  NotEmpty,  // attribute present
  Empty,     // attribute absent
  LeadingIntIn,  // leading integer of the value (0 without digits) is one of the literals
  AnyCode,       // the value's code list (ParseCodeList) holds one of the literal codes;
                 // an overflowing list prints its line at every such test
};

struct Test {
  const char* attribute;  // null: unused slot
  Op op;
  const char* literals;   // '|'-separated, for In / NotIn
};

template <typename R>
struct Rule {
  const char* objectClass;
  Test tests[4];
  R result;
};

// Row tests. Literals are '|'-separated alternatives.
constexpr Test Is(const char* attribute, const char* literals) { return {attribute, Op::In, literals}; }
constexpr Test Present(const char* attribute) { return {attribute, Op::NotEmpty, nullptr}; }
constexpr Test Absent(const char* attribute) { return {attribute, Op::Empty, nullptr}; }
constexpr Test LeadingIntIs(const char* attribute, const char* literals) {
  return {attribute, Op::LeadingIntIn, literals};
}
constexpr Test Lists(const char* attribute, const char* codes) { return {attribute, Op::AnyCode, codes}; }

// FirstMatch fallback of a block whose rows all failed and that has no
// "otherwise" row.
constexpr int kNoRow = -1000;

// True when `value` equals one of the '|'-separated literals.
inline bool MatchesLiteral(const std::string& value, const char* literals) {
  const char* p = literals;
  for (;;) {
    const char* end = std::strchr(p, '|');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (value.size() == n && value.compare(0, n, p, n) == 0 && n != 0) return true;
    if (!end) return false;
    p = end + 1;
  }
}

// True when `accept(literal)` holds for one of the '|'-separated literals.
template <typename Accept>
bool AnyLiteral(const char* literals, Accept accept) {
  for (const char* p = literals;;) {
    const char* end = std::strchr(p, '|');
    const std::string literal = end ? std::string(p, end) : std::string(p);
    if (accept(literal)) return true;
    if (!end) return false;
    p = end + 1;
  }
}

template <typename Lookup>
bool Holds(const Test& t, Lookup& attribute) {
  const std::string& v = attribute(t.attribute);
  switch (t.op) {
    case Op::In: return MatchesLiteral(v, t.literals);
    case Op::NotIn: return !MatchesLiteral(v, t.literals);
    case Op::NotEmpty: return !v.empty();
    case Op::Empty: return v.empty();
    case Op::LeadingIntIn: {
      const int n = LeadingInteger(v);
      return AnyLiteral(t.literals, [n](const std::string& l) { return LeadingInteger(l) == n; });
    }
    case Op::AnyCode: {
      unsigned char codes[portrayal::kCodeListCapacity];
      portrayal::ParseCodeList(v, codes);
      return AnyLiteral(t.literals, [&codes](const std::string& l) {
        return portrayal::ListContains(codes, LeadingInteger(l));
      });
    }
  }
  return false;
}

// Result of the first matching row of `objectClass`'s block, or `fallback`
// when the class has no block or no row matches. `attribute(name)` returns
// the attribute's text (empty when absent) as a std::string reference or value.
template <typename R, size_t N, typename Lookup>
R FirstMatch(const Rule<R> (&table)[N], const std::string& objectClass, Lookup&& attribute,
             R fallback) {
  // A block's rows name their class with one literal: a row naming the
  // class just found different is skipped without comparing the text. A
  // point feature went through every row of the buoy and beacon table.
  const char* other = nullptr;
  for (const Rule<R>& row : table) {
    if (row.objectClass == other) continue;
    if (objectClass != row.objectClass) {
      other = row.objectClass;
      continue;
    }
    bool all = true;
    for (const Test& t : row.tests) {
      if (!t.attribute) break;
      if (!Holds(t, attribute)) { all = false; break; }
    }
    if (all) return row.result;
  }
  return fallback;
}

}  // namespace portrayal
