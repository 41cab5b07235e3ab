// The soundings writer on a SpatiaLite database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/soundings.h"
#include "portrayal_layer_test_db.h"
#include "portrayal_point_test_chart.h"

using s57::PointFeature;
using namespace portrayal;

namespace {

using Rows = std::vector<std::string>;

// Tests the SOUNDG point writer: the helper that numbers each sounding, the rows written into
// POINT_SOUNDG_10 for a mix of usable and unusable sounding features, and a chart with no features
// at all. Each writer test binds a TestChart to a TestDb, runs ProcessPointSOUNDG and reads rows
// back through SpatiaLite SQL. The expected numbers follow rcid*10000+index in 32-bit int
// arithmetic, so 214748*10000+3648 wraps to -2147483648, and sounding 10000 of feature 25 gets the
// same number as feature 26's first sounding.
TEST(Soundings, IdentifierWrapsAsThirtyTwoBitArithmetic) {
  const struct {
    int rcid, index, expected;
  } cases[] = {
      {25, 0, 250000},
      {25, 2, 250002},
      {214748, 3647, 2147483647},
      {214748, 3648, -2147483648},  // wraps past the largest int
      {300000, 0, -1294967296},
      {-1, 5, -9995},
      {26, 0, 260000},
      {25, 10000, 260000},  // the 10001st sounding meets feature 26
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portrayal::SoundingRcid(c.rcid, c.index), c.expected) << c.rcid << " " << c.index;
  }
}

TEST(Soundings, OneThreeDimensionalRowPerSoundingOfLiveFeatures) {
  layer_test::TestChart tc;
  tc.Class(129, "SOUNDG");
  tc.SoundingNode(1, {{10.5, 54.25, 12.3, true}, {10.75, 54.0, 0.5, true}, {11, 54, -1.5, true}});
  tc.SoundingNode(2, {});
  tc.SoundingNode(3, {{1, 2, 3, true}});
  tc.IsolatedNode(4, 5.0, 6.0);
  PointFeature& named = tc.AddPoint(129, 25, "OBJNAM=Shoal", 1);
  // The NOBJNM bytes are the UCS-2 units B and a followed by the 0x1F terminator, so each row
  // reads Ba.
  named.nationalAttributes.push_back({tc.AttributeCode("NOBJNM"), std::string("B\0a\0\x1f", 5)});
  tc.AddPoint(129, 26, "", 2);          // no soundings
  tc.AddPoint(129, 27, "", 3, 110, 2);  // deleted
  tc.AddPoint(129, 28, "", 99);         // no such node
  tc.AddPoint(129, 29, "", 4);          // 2-D node
  tc.AddPoint(129, 30, "", -1);         // no spatial reference
  tc.AddPoint(75, 31, "", 3);           // not a sounding
  layer_test::TestDb db;
  db.Bind(tc.chart);
  db.handler.ProcessPointSOUNDG();
  db.handler.ProcessPointSOUNDG();  // a second run adds nothing

  // Only feature 25 yields rows, one per sounding, numbered 250000 to 250002 and carrying each
  // depth as Z.
  EXPECT_EQ(db.Rows("SELECT RCID, OBJL, OBJNAM, NOBJNM, GeometryType(Geometry), Srid(Geometry), "
                    "X(Geometry), Y(Geometry), Z(Geometry) FROM POINT_SOUNDG_10 ORDER BY PK_UID"),
            (Rows{"250000|129|Shoal|Ba|POINT Z|4326|10.5|54.25|12.3",
                  "250001|129|Shoal|Ba|POINT Z|4326|10.75|54.0|0.5",
                  "250002|129|Shoal|Ba|POINT Z|4326|11.0|54.0|-1.5"}));
}

TEST(Soundings, ChartWithoutSoundingsWritesNothingAndLeavesNoTransaction) {
  layer_test::TestChart tc;
  layer_test::TestDb db;
  db.Bind(tc.chart);
  db.handler.ProcessPointSOUNDG();
  EXPECT_EQ(db.Rows("SELECT count(*) FROM POINT_SOUNDG_10"), Rows{"0"});
  // A nonzero autocommit means the writer left no transaction open.
  EXPECT_NE(sqlite3_get_autocommit(db.handler.db), 0);
}

}  // namespace
