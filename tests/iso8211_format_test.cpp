// Format controls and the extraction of subfield values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "support/cpl_error_capture.h"

namespace {

using iso8211::ExpandFormatControls;
using iso8211::Iso8211FieldDef;
using iso8211::Iso8211SubfieldDef;
using iso8211::Iso8211ValueKind;
using marlune_test::CplErrorCapture;

// Copies every character of s, embedded NULs included, so each buffer handed to the reader is
// exactly s.size() bytes long.
std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The outer brackets are dropped and repeat counts are written out item by item. A count before an
// item copies that item, so 3I(2) gives three I(2), and a count before a bracketed group copies
// the whole group. A count of 0 leaves an empty item, so (0A,b11) becomes ",b11".
TEST(Iso8211Format, ExpansionOfRepeatsAndBrackets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(A(2),I(10))", "A(2),I(10)"},
      {"(A,3I(2))", "A,I(2),I(2),I(2)"},
      {"(2(b11,b12))", "b11,b12,b11,b12"},
      {"(3A)", "A,A,A"},
      {"(b11,b14,2b11,3A,2A(8),R(4),b11,2A,b11,b12,A)",
       "b11,b14,b11,b11,A,A,A,A(8),A(8),R(4),b11,A,A,b11,b12,A"},
      {"(0A,b11)", ",b11"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFormatControls(c.first), c.second) << c.first;
}

// Malformed or explosive controls must still return, with output of bounded size; this includes
// 20000 unclosed brackets before a single item.
TEST(Iso8211Format, DegenerateControlsExpandWithinBounds) {
  const std::vector<std::string> texts = {"(", ")", "3(", "((", "2", "(((A)", "(,)", "9(9(9(9(9(9(9(9(9A))))))))",
                                          "(999999999999999999999A)", std::string(20000, '(') + "A"};
  for (const std::string& t : texts) {
    const std::string out = ExpandFormatControls(t);
    // The bound is 2^21 = 2,097,152 bytes beyond the input length. Written out in full, the nine
    // nested counts of 9 would give 9^9 = 387,420,489 items, far past it.
    EXPECT_LE(out.size(), (size_t{1} << 21) + t.size()) << t.substr(0, 40);
  }
}

// One call of ParseFormatControls: the controls text, how many subfield definitions the field
// gets, the expected result, and the reports expected in order.
struct ControlsCase {
  const char* formats;
  int subfields;
  bool ok;
  std::vector<std::pair<CPLErr, std::string>> reports;
};

// Fewer formats than subfields fails, but more formats only warns and still succeeds, as does one
// format for no subfield at all. Controls without surrounding brackets fail with a warning. Bad
// widths and unknown types fail with a failure whose text quotes the width with its closing
// bracket, or the type letter.
TEST(Iso8211Format, FormatControlsAgainstSubfields) {
  const std::vector<ControlsCase> cases = {
      {"(A,I)", 2, true, {}},
      {"(A,I)", 3, false, {{CE_Warning, "Got less formats than subfields for field `TEST'."}}},
      {"(A,I)", 1, true, {{CE_Warning, "Got more formats than subfields for field `TEST'."}}},
      {"A,I", 2, false, {{CE_Warning, "Format controls for `TEST' field missing brackets:A,I"}}},
      {"(", 1, false, {{CE_Warning, "Format controls for `TEST' field missing brackets:("}}},
      {"(B(12))", 1, false, {{CE_Failure, "Format width 12) is invalid."}}},
      {"(A(-3))", 1, false, {{CE_Failure, "Format width -3) is invalid."}}},
      {"(X(2))", 1, false, {{CE_Failure, "Format type of `X' not supported.\n"}}},
      {"(Q)", 1, false, {{CE_Failure, "Format type of `Q' not recognised.\n"}}},
      {"(b11)", 0, true, {{CE_Warning, "Got more formats than subfields for field `TEST'."}}},
  };
  for (const ControlsCase& c : cases) {
    SCOPED_TRACE(std::string(c.formats) + " / " + std::to_string(c.subfields));
    Iso8211FieldDef def;
    // The tag is what the messages quote as `TEST'.
    def.tag = "TEST";
    def.formatControls = c.formats;
    for (int i = 0; i < c.subfields; ++i)
      def.subfields.push_back(std::make_unique<Iso8211SubfieldDef>("S" + std::to_string(i)));
    // Created before parsing so that every report ParseFormatControls issues is collected.
    CplErrorCapture cap;
    EXPECT_EQ(def.ParseFormatControls(), c.ok);
    ASSERT_EQ(cap.errors().size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(cap.errors()[i].errClass, c.reports[i].first);
      // In these cases warnings carry number 1301 and failures number 1.
      EXPECT_EQ(cap.errors()[i].number, c.reports[i].first == CE_Warning ? 1301 : 1);
      EXPECT_EQ(cap.errors()[i].message, c.reports[i].second);
    }
  }
}

// fixedWidth is the sum of the item widths in bytes when every item is fixed, and 0 as soon as one
// is variable. For example, (2b24) gives 4 + 4 = 8 and (B(40),4b11) gives 5 + 4 = 9. A(0) counts
// as variable, so (A(3),A(0)) gives 0.
TEST(Iso8211Format, FixedWidthIsTheSumOrZero) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"(2b24)", 8}, {"(B(40),4b11)", 9}, {"(b12,A)", 0}, {"(A(3),A(0))", 0}, {"(I(5),R(4))", 9}};
  for (const auto& c : cases) {
    Iso8211FieldDef def;
    def.tag = "TEST";
    def.formatControls = c.first;
    const std::string items = ExpandFormatControls(c.first);
    // One subfield per expanded item (commas plus one), so parsing meets neither the too-few nor
    // the too-many warning. For example, (2b24) expands to b24,b24 and gets 2.
    const long n = 1 + std::count(items.begin(), items.end(), ',');
    for (long i = 0; i < n; ++i) def.subfields.push_back(std::make_unique<Iso8211SubfieldDef>("S"));
    ASSERT_TRUE(def.ParseFormatControls()) << c.first;
    EXPECT_EQ(def.fixedWidth, c.second) << c.first;
  }
}

struct ItemCase {
  const char* item;
  Iso8211ValueKind kind;
  int binaryForm;
  int width;
  bool variable;
};

// For bXY the first digit is the binary form and the second the width in bytes, so b24 is form 2
// with 4 bytes. B(n) takes n in bits and is form 2 with n/8 bytes: B(16) is an integer, while
// B(40) and B(64) are binary text. A, C and S without a width, and A(0), are variable length.
TEST(Iso8211Format, FormatItems) {
  using K = Iso8211ValueKind;
  const std::vector<ItemCase> cases = {
      {"A", K::Text, 0, 0, true},       {"A(5)", K::Text, 0, 5, false},
      {"A(0)", K::Text, 0, 0, true},    {"C", K::Text, 0, 0, true},
      {"I(10)", K::Integer, 0, 10, false}, {"S", K::Integer, 0, 0, true},
      {"R(4)", K::Real, 0, 4, false},   {"b11", K::Integer, 1, 1, false},
      {"b12", K::Integer, 1, 2, false}, {"b14", K::Integer, 1, 4, false},
      {"b24", K::Integer, 2, 4, false}, {"b48", K::Real, 4, 8, false},
      {"b54", K::Real, 5, 4, false},    {"B(16)", K::Integer, 2, 2, false},
      {"B(40)", K::BinaryText, 2, 5, false}, {"B(64)", K::BinaryText, 2, 8, false},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.item);
    Iso8211SubfieldDef sub("S");
    ASSERT_TRUE(sub.SetFormatText(c.item));
    EXPECT_EQ(sub.formatText, c.item);
    EXPECT_EQ(sub.valueKind, c.kind);
    EXPECT_EQ(sub.binaryForm, c.binaryForm);
    EXPECT_EQ(sub.width, c.width);
    EXPECT_EQ(sub.variableLength, c.variable);
  }
}

// maxBytes is how many bytes the reader may use and can be negative. length is what MeasureValue
// returns, and consumed is what it and ReadText report as used, terminator included.
struct MeasureCase {
  const char* format;
  std::string bytes;
  int maxBytes;
  int length;
  int consumed;
  std::string text;  // bytes before the NUL ReadText appends
};

TEST(Iso8211Format, MeasuringAndReadingText) {
  // Two-byte text: A and B each followed by NUL, then a unit terminator followed by NUL.
  const std::string wide("A\0B\0\x1f\0", 6);
  // Consumed is length plus one whenever maxBytes is positive, even with no terminator present, as
  // for ABC in 3 bytes; a maxBytes of 0 or below gives 0 and 0. When the buffer ends in a
  // terminator and NUL, as wide does, the cases expect the value to run to that NUL: wide gives
  // length 5 and consumed 6, and a field terminator after it is taken too, giving 7. Wide plus a
  // bare field terminator no longer ends that way, so it stops at the unit terminator at offset 4.
  const std::vector<MeasureCase> cases = {
      {"A", "ABC\x1f", 4, 3, 4, "ABC"},
      {"A", "ABC", 3, 3, 4, "ABC"},
      {"A", "AB\x1e", 3, 2, 3, "AB"},
      {"A", "\x1f", 1, 0, 1, ""},
      {"A", "", 0, 0, 0, ""},
      {"A", "XYZ", -5, 0, 0, ""},
      {"A", wide, 6, 5, 6, "A"},
      {"A", wide + std::string("\x1e\0", 2), 8, 5, 7, "A"},
      {"A", wide + "\x1e", 7, 4, 5, "A"},
      {"A(5)", "ABCDE", 5, 5, 5, "ABCDE"},
      {"A(5)", "ABCDEFG", 7, 5, 5, "ABCDE"},
      {"B(40)", std::string("\x01\x02\x00\x00\x00", 5), 5, 5, 5, "\x01\x02"},
  };
  for (const MeasureCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " max " + std::to_string(c.maxBytes));
    Iso8211SubfieldDef sub("S");
    ASSERT_TRUE(sub.SetFormatText(c.format));
    // Exactly sized copy so that ASan sees any read past maxBytes.
    std::vector<unsigned char> buf = Bytes(c.bytes.substr(0, static_cast<size_t>(std::max(c.maxBytes, 0))));
    int consumed = -1;
    EXPECT_EQ(sub.MeasureValue(buf.data(), c.maxBytes, &consumed), c.length);
    EXPECT_EQ(consumed, c.consumed);
    // A null consumed pointer must not change the length.
    EXPECT_EQ(sub.MeasureValue(buf.data(), c.maxBytes, nullptr), c.length);
    consumed = -1;
    const char* text = sub.ReadText(buf.data(), c.maxBytes, &consumed);
    // Compared as a C string, so the text stops at the first NUL: for B(40) with bytes 01 02 00 00
    // 00 only the first two remain.
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(consumed, c.consumed);
  }
}

// A fixed A(5) given only 3 bytes returns those 3 and uses them all, with one warning naming the
// subfield and its format.
TEST(Iso8211Format, ShortFixedValueIsCutWithAWarning) {
  Iso8211SubfieldDef sub("DSNM");
  ASSERT_TRUE(sub.SetFormatText("A(5)"));
  std::vector<unsigned char> buf = Bytes("ABC");
  CplErrorCapture cap;
  int consumed = 0;
  EXPECT_STREQ(sub.ReadText(buf.data(), 3, &consumed), "ABC");
  EXPECT_EQ(consumed, 3);
  ASSERT_EQ(cap.errors().size(), 1u);
  EXPECT_EQ(cap.errors()[0].errClass, CE_Warning);
  EXPECT_EQ(cap.errors()[0].number, 1);
  EXPECT_EQ(cap.errors()[0].message,
            "Only 3 bytes available for subfield DSNM with\nformat string A(5) ... returning "
            "shortened data.");
}

struct NumberCase {
  const char* format;
  std::string bytes;
  int asInt;
  double asReal;
  int consumed;
};

TEST(Iso8211Format, NumbersFromBinaryAndText) {
  const std::vector<NumberCase> cases = {
      {"b12", "\x34\x12", 0x1234, 0x1234, 2},
      {"B(16)", "\x12\x34", 0x1234, 0x1234, 2},
      {"b11", "\xff", 255, 255, 1},
      {"b21", "\xff", -1, -1, 1},
      {"b22", "\xfe\xff", -2, -2, 2},
      {"b24", "\xff\xff\xff\xff", -1, -1, 4},
      {"b14", "\xff\xff\xff\xff", -1, 4294967295.0, 4},
      {"B(32)", "\xff\xff\xff\xfe", -2, -2, 4},
      {"b44", std::string("\x00\x00\xc0\x3f", 4), 1, 1.5, 4},
      {"b44", std::string("\x00\x00\xc0\xbf", 4), -1, -1.5, 4},
      {"b44", std::string("\x00\x00\x80\x7f", 4), 2147483647, INFINITY, 4},
      {"b54", "\x01\x02\x03\x04", 0, 0.0, 4},
      {"b13", "\x01\x02\x03", 0, 0.0, 3},
      {"I(4)", "12.7", 12, 12.7, 4},
      {"R", "-3.25\x1f", -3, -3.25, 6},
      {"I", "99999999999\x1f", 2147483647, 99999999999.0, 12},
      {"A", "x\x1f", 0, 0.0, 2},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.format);
    Iso8211SubfieldDef sub("S");
    ASSERT_TRUE(sub.SetFormatText(c.format));
    std::vector<unsigned char> buf = Bytes(c.bytes);
    const int n = static_cast<int>(buf.size());
    int consumed = -1;
    EXPECT_EQ(sub.ReadInteger(buf.data(), n, &consumed), c.asInt);
    EXPECT_EQ(consumed, c.consumed);
    consumed = -1;
    EXPECT_DOUBLE_EQ(sub.ReadReal(buf.data(), n, &consumed), c.asReal);
    EXPECT_EQ(consumed, c.consumed);
  }
  Iso8211SubfieldDef dbl("S");
  ASSERT_TRUE(dbl.SetFormatText("b48"));
  const double value = -12.5;
  // The test expects b48 to read back the bytes of a native double, written here with memcpy.
  std::vector<unsigned char> buf(sizeof value);
  std::memcpy(buf.data(), &value, sizeof value);
  EXPECT_DOUBLE_EQ(dbl.ReadReal(buf.data(), 8, nullptr), -12.5);
}

// When the bytes cannot give a value the result is 0, and a consumedAfter of -1 means consumed
// must be left untouched. B(64) as an integer warns, whereas B(64) as a real returns 0 silently
// yet reports all 8 bytes used.
TEST(Iso8211Format, BinaryReadsThatCannotBeDoneGiveZero) {
  struct Case {
    const char* format;
    int available;
    bool integer;
    const char* message;
    int consumedAfter;
  };
  const std::vector<Case> cases = {
      {"B(64)", 8, true,
       "Attempt to extract int subfield LNAM with format B(64)\nfailed as only 8 bytes available.  "
       "Using zero.", -1},
      {"B(64)", 8, false, nullptr, 8},
      {"b14", 3, true,
       "Attempt to extract int subfield LNAM with format b14\nfailed as only 3 bytes available.  "
       "Using zero.", -1},
      {"b48", 5, false,
       "Attempt to extract float subfield LNAM with format b48\nfailed as only 5 bytes "
       "available.  Using zero.", -1},
      {"B(128)", 12, true,
       "Attempt to extract int subfield LNAM with format B(128)\nfailed as only 8 bytes "
       "available.  Using zero.", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.integer ? " int" : " real"));
    Iso8211SubfieldDef sub("LNAM");
    ASSERT_TRUE(sub.SetFormatText(c.format));
    // Filled with 0x7f, not zeros, so a result of 0 cannot come from the bytes themselves.
    std::vector<unsigned char> buf(static_cast<size_t>(c.available), 0x7f);
    CplErrorCapture cap;
    int consumed = -1;
    // The integer result is widened to double so both paths compare against 0.0.
    const double v = c.integer ? sub.ReadInteger(buf.data(), c.available, &consumed)
                               : sub.ReadReal(buf.data(), c.available, &consumed);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(consumed, c.consumedAfter);
    if (c.message == nullptr) {
      EXPECT_TRUE(cap.errors().empty());
    } else {
      ASSERT_EQ(cap.errors().size(), 1u);
      EXPECT_EQ(cap.errors()[0].errClass, CE_Warning);
      EXPECT_EQ(cap.errors()[0].number, 1);
      EXPECT_EQ(cap.errors()[0].message, c.message);
    }
  }
}

// ReadText returns a buffer owned by the subfield and reused by the next read. So first is checked
// before any other read, then a 300-character value must fit, and a short value read afterwards
// must not keep the long one's tail.
TEST(Iso8211Format, TextBufferBelongsToTheSubfieldAndGrows) {
  Iso8211SubfieldDef sub("S");
  ASSERT_TRUE(sub.SetFormatText("A"));
  std::vector<unsigned char> shortText = Bytes("ab\x1f"), longText = Bytes(std::string(300, 'z') + "\x1f");
  const char* first = sub.ReadText(shortText.data(), 3, nullptr);
  EXPECT_STREQ(first, "ab");
  EXPECT_EQ(std::string(sub.ReadText(longText.data(), 301, nullptr)), std::string(300, 'z'));
  EXPECT_STREQ(sub.ReadText(shortText.data(), 3, nullptr), "ab");
}

}  // namespace
