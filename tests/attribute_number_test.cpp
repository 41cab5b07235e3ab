/*
 * Checks that ParseDoubleStrict reads a string's leading number and throws with fixed messages
 * when there is none or it overflows, while LeadingInteger and LeadingNumber return zero instead.
 */
#include "s57/attribute_number.h"

#include <gtest/gtest.h>

#include <stdexcept>

using s57::LeadingInteger;
using s57::LeadingNumber;
using s57::ParseDoubleStrict;

TEST(AttributeNumber, StrictConversionTakesTheLeadingNumber) {
  EXPECT_DOUBLE_EQ(ParseDoubleStrict("5.5"), 5.5);
  EXPECT_DOUBLE_EQ(ParseDoubleStrict("  -10"), -10.0);
  // Text after the number, such as a unit, is ignored.
  EXPECT_DOUBLE_EQ(ParseDoubleStrict("12.3m"), 12.3);
}

TEST(AttributeNumber, StrictConversionErrorsCarryFixedMessages) {
  try {
    ParseDoubleStrict("abc");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid stod argument");
  }
  try {
    // 1e999 is beyond the range of a double.
    ParseDoubleStrict("1e999");
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stod argument out of range");
  }
  EXPECT_THROW(ParseDoubleStrict(""), std::invalid_argument);
}

TEST(AttributeNumber, LenientConversionsGiveZeroWithoutANumber) {
  // The fraction is dropped: "12.7" gives 12.
  EXPECT_EQ(LeadingInteger("12.7"), 12);
  EXPECT_EQ(LeadingInteger("x"), 0);
  EXPECT_DOUBLE_EQ(LeadingNumber("9.9 m"), 9.9);
  EXPECT_DOUBLE_EQ(LeadingNumber(""), 0.0);
}
