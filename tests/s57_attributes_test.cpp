// Attribute access by acronym: 7-bit text (ATTF) and national text (NATF,
// UCS-2 little-endian) converted to UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s57/chart.h"
#include "support/cpl_error_capture.h"

using s57::AttfValue;
using s57::Chart;
using s57::NatfValue;
using s57::PointFeature;

namespace {

class AttributeAccess : public ::testing::Test {
 protected:
  AttributeAccess() {
    chart.attributeAcronyms = {{116, "OBJNAM"}, {87, "DRVAL1"}, {301, "NOBJNM"},
                               {300, "NINFOM"}};
  }
  Chart chart;
  PointFeature feature;
};

TEST_F(AttributeAccess, AttfValueTakesFirstMatchAndDropsHighBytes) {
  feature.attributes = {{87, "12.5"},
                        {116, std::string("Caf\xE9", 4)},
                        {87, "99"},
                        {999, "unknown code"},
                        {116, "second"}};
  const std::pair<std::string, std::string> cases[] = {
      {"DRVAL1", "12.5"},       // first of two entries
      {"OBJNAM", "Caf"},        // 0xE9 dropped
      {"DRVAL2", ""},           // absent
      {"DRVAL", ""},            // a prefix is no match
      {"", "unknown code"},     // a code outside the catalogue reads as the empty acronym
  };
  for (const auto& [acronym, value] : cases) {
    EXPECT_EQ(AttfValue(chart, feature, acronym), value) << acronym;
  }
}

TEST_F(AttributeAccess, AttfValueKeepsAnEmptyFirstMatchAndCutsAt1023Bytes) {
  feature.attributes = {{116, std::string("\xC3\xA9", 2)}, {116, "later"}};
  EXPECT_EQ(AttfValue(chart, feature, "OBJNAM"), "");
  // Bytes above 0x7F do not count toward the limit.
  feature.attributes = {{116, "\xFF" + std::string(1500, 'a')}};
  EXPECT_EQ(AttfValue(chart, feature, "OBJNAM"), std::string(1023, 'a'));
}

std::string Units(const std::vector<unsigned>& units) {
  std::string out;
  for (unsigned u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST_F(AttributeAccess, NatfValueConvertsUnitsToUtf8) {
  struct Case {
    const char* what;
    std::string stored;  // as kept by the loader: units, then the terminator's first byte
    std::string utf8;
  };
  const Case cases[] = {
      {"two- and one-byte forms", Units({0x00E9, 0x0041}) + "\x1F", "\xC3\xA9\x41"},
      {"with the extraction's closing zero", Units({0x00E9, 0x0041}) + std::string("\x1F\0", 2),
       "\xC3\xA9\x41"},
      {"three-byte form", Units({0x20AC, 0x07FF, 0x0800}) + "\x1F",
       "\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80"},
      {"ASCII", Units({0x0048, 0x0069}) + "\x1F", "Hi"},
      {"one-/two-byte boundary", Units({0x007F, 0x0080}) + "\x1F", "\x7F\xC2\x80"},
      {"top of the BMP", Units({0xFFFD, 0xFFFF}) + "\x1F", "\xEF\xBF\xBD\xEF\xBF\xBF"},
      {"surrogates encoded one by one", Units({0xD83D}) + "\x1F", "\xED\xA0\xBD"},
      {"a surrogate pair stays two halves", Units({0xD83D, 0xDE00}) + "\x1F",
       "\xED\xA0\xBD\xED\xB8\x80"},
      {"low half before high half", Units({0xDE00, 0xD83D}) + "\x1F",
       "\xED\xB8\x80\xED\xA0\xBD"},
      {"high half then ASCII", Units({0xDBFF, 0x0041}) + "\x1F", "\xED\xAF\xBF\x41"},
      {"0x1F inside a unit is text", Units({0x001F, 0x1F41}) + "\x1F", "\x1F\xE1\xBD\x81"},
      {"stops at a zero unit", Units({0x0041, 0x0000, 0x0042}) + "\x1F", "A"},
      {"a leading zero unit leaves nothing", Units({0x0000, 0x0042}) + "\x1F", ""},
      {"even byte count: the last whole unit is the terminator", Units({0x0041, 0x0042}), "A"},
      {"8-bit text keeps what fits in whole units", "Abc", "\xE6\x89\x81"},
      {"one byte is only a terminator", "\x1F", ""},
      {"two bytes are only a terminator", Units({0x0041}), ""},
  };
  // Lone surrogates and the rest recode without a GDAL warning: nothing may
  // reach the process's error output.
  marlune_test::CplErrorCapture capture;
  for (const Case& c : cases) {
    feature.nationalAttributes = {{301, c.stored}};
    EXPECT_EQ(NatfValue(chart, feature, "NOBJNM"), c.utf8) << c.what;
  }
  EXPECT_TRUE(capture.errors().empty());
}

// Cells at national lexical level 0 or 1 carry 8-bit national text; only a
// loaded DSID can say so, so a chart without one reads UCS-2.
TEST_F(AttributeAccess, NatfValueFollowsTheDeclaredLexicalLevel) {
  feature.nationalAttributes = {{301, "R\xF6ssett"}};
  const struct {
    bool dsidLoaded;
    int nall;
    std::string utf8;
  } cases[] = {
      {true, 1, "R\xC3\xB6ssett"},
      {true, 0, "R\xC3\xB6ssett"},
      {true, 2, "\xEF\x99\x92\xE7\x8D\xB3\xE7\x91\xA5"},
      {false, 1, "\xEF\x99\x92\xE7\x8D\xB3\xE7\x91\xA5"},
  };
  for (const auto& c : cases) {
    chart.dsidLoaded = c.dsidLoaded;
    chart.dsid.NALL = c.nall;
    EXPECT_EQ(NatfValue(chart, feature, "NOBJNM"), c.utf8) << c.dsidLoaded << " " << c.nall;
  }
  chart.dsidLoaded = true;
  chart.dsid.NALL = 1;
  const std::pair<std::string, std::string> latin1[] = {
      {std::string("ab\0cd", 5), "ab"},                      // ends at the first NUL
      {"\x80\xA0\xFF", "\xC2\x80\xC2\xA0\xC3\xBF"},          // high bytes as their code points
      {"a\x1F" "b", "a\x1F" "b"},                            // 0x1F is plain text here
      {"\x7F", "\x7F"},
  };
  marlune_test::CplErrorCapture capture;
  for (const auto& [stored, utf8] : latin1) {
    feature.nationalAttributes = {{301, stored}};
    EXPECT_EQ(NatfValue(chart, feature, "NOBJNM"), utf8) << stored;
  }
  EXPECT_TRUE(capture.errors().empty());
  // An empty value is no match at either level.
  feature.nationalAttributes = {{301, ""}};
  EXPECT_EQ(NatfValue(chart, feature, "NOBJNM"), "");
  chart.dsid.NALL = 2;
  EXPECT_EQ(NatfValue(chart, feature, "NOBJNM"), "");
}

TEST_F(AttributeAccess, NatfValueSkipsEmptyMatchesAndOtherCodes) {
  feature.nationalAttributes = {{300, Units({0x0058}) + "\x1F"},
                                {301, ""},
                                {301, Units({0x0059}) + "\x1F"},
                                {301, Units({0x005A}) + "\x1F"}};
  EXPECT_EQ(NatfValue(chart, feature, "NOBJNM"), "Y");
  EXPECT_EQ(NatfValue(chart, feature, "NINFOM"), "X");
  EXPECT_EQ(NatfValue(chart, feature, "OBJNAM"), "");
  // The two accessors read separate lists.
  EXPECT_EQ(AttfValue(chart, feature, "NOBJNM"), "");
}

}  // namespace
