// The point icon writer on a SpatiaLite database: which features become
// rows, with what values, and what a bad sector limit leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "portrayal_layer_test_db.h"
#include "portrayal_point_test_chart.h"

using s57::PointFeature;
using namespace portrayal;

namespace {

using layer_test::TestChart;
using layer_test::TestDb;
using Rows = std::vector<std::string>;

// Nine columns joined by "|", with NULLs shown as <null>, in the form the expected rows below use.
const char kIconRows[] =
    "SELECT RCID, OBJL, OBJNAM, NOBJNM, CATEGORY, CATEGORY_S, VAL1, VAL2, AsText(Geometry) "
    "FROM POINT_COMMON_ICON_10 ORDER BY PK_UID";

// UCS-2 LE bytes of `text` with the unit terminator, as NATF holds them.
std::string Ucs2(const std::string& text) {
  // A zero byte follows each char, which gives correct UCS-2 only for ASCII text. For example,
  // "Ab" becomes 'A', 0, 'b', 0, then the 0x1f terminator.
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out + "\x1f";
}

// Every test starts with five classes and four nodes. Node 1 is isolated and node 2 connected.
// Node 3 carries one sounding. Node 4 sits at (0, 0), which the writer treats as having no
// position.
class PointIconLayer : public ::testing::Test {
 protected:
  PointIconLayer() {
    tc.Class(75, "LIGHTS");
    tc.Class(86, "OBSTRN");
    tc.Class(129, "SOUNDG");
    tc.Class(159, "WRECKS");
    tc.Class(121, "SBDARE");
    tc.IsolatedNode(1, 10.5, 54.25);
    tc.ConnectedNode(2, -3.0, 50.0);
    tc.SoundingNode(3, {{7.25, 53.5, 12.5, true}});
    tc.IsolatedNode(4, 0.0, 0.0);
  }

  TestChart tc;
  TestDb db;
};

// Features go in out of class order and come out grouped by ascending class code (75, 86, 121,
// 159, 300). The deleted light 43 and the sounding 44 give no row. Features whose node is missing
// or at (0, 0) keep a row with NULL geometry. Class 300, absent from the catalogue, still gets a
// row with category -1.
TEST_F(PointIconLayer, OneRowPerLiveNonSoundingFeatureInClassOrder) {
  tc.AddPoint(159, 40, "VALSOU=12.3 OBJNAM=Hull", 1);
  tc.AddPoint(75, 41, "SECTR1=45 SECTR2=135 COLOUR=3 OBJNAM=Light", 2, 120);
  PointFeature& named = tc.AddPoint(75, 42, "VALNMR=20 COLOUR=1,4", 1);
  // The national name goes in as UCS-2 and comes out in NOBJNM as "Farol", while OBJNAM stays
  // empty for this light.
  named.nationalAttributes.push_back({tc.AttributeCode("NOBJNM"), Ucs2("Farol")});
  tc.AddPoint(75, 43, "COLOUR=3", 1, 110, 2);  // deleted
  tc.AddPoint(129, 44, "", 3);                 // sounding: its own layer
  tc.AddPoint(86, 45, "", 3);                  // SG3D node: first sounding
  tc.AddPoint(121, 46, "NATSUR=4", 99);        // no such node
  tc.AddPoint(121, 47, "NATSUR=4,1", 4);       // node without a position
  tc.AddPoint(300, 48, "OBJNAM=Unknown", 1);   // not in the catalogue
  db.Bind(tc.chart);
  db.handler.ProcessPointCommonIcon();

  EXPECT_EQ(db.Rows(kIconRows),
            (Rows{"41|75|Light||201|<null>|45.0|135.0|POINT(-3 50)",
                  "42|75||Farol|102|<null>|15.0|<null>|POINT(10.5 54.25)",
                  "45|86|||6|<null>|<null>|<null>|POINT(7.25 53.5)",
                  "46|121|sand||-1|<null>|<null>|<null>|<null>",
                  "47|121|4,1||-1|<null>|<null>|<null>|<null>",
                  "40|159|Wk||3|<null>|12.3|<null>|POINT(10.5 54.25)",
                  "48|300|Unknown||-1|<null>|<null>|<null>|POINT(10.5 54.25)"}));
}

// The second run still leaves two rows, so a repeat call does not append again.
TEST_F(PointIconLayer, PointsAreTwoDimensionalInWgs84AndWrittenOnce) {
  tc.AddPoint(86, 45, "", 3);
  tc.AddPoint(75, 41, "COLOUR=3", 2, 120);
  db.Bind(tc.chart);
  db.handler.ProcessPointCommonIcon();
  db.handler.ProcessPointCommonIcon();
  EXPECT_EQ(db.Rows("SELECT RCID, GeometryType(Geometry), Srid(Geometry) FROM "
                    "POINT_COMMON_ICON_10 ORDER BY PK_UID"),
            (Rows{"41|POINT|4326", "45|POINT|4326"}));
}

// SECTR2=1e999 overflows a double, so feature 42 becomes an unsectored light without VALNMR and
// both its values are NULL, while the rows around it still go in. One warning is recorded.
// Autocommit being on again shows no transaction was left open, and the sounding writer still runs
// afterwards.
TEST_F(PointIconLayer, BadSectorLimitCostsOnlyThatValue) {
  tc.AddPoint(75, 41, "COLOUR=3", 1);
  tc.AddPoint(75, 42, "SECTR1=45 SECTR2=1e999", 1);
  tc.AddPoint(75, 43, "COLOUR=4", 1);
  tc.AddPoint(129, 44, "", 3);
  db.Bind(tc.chart);
  db.handler.ProcessPointCommonIcon();
  EXPECT_EQ(db.Rows("SELECT RCID, ifnull(VAL1, 'NULL'), ifnull(VAL2, 'NULL') FROM "
                    "POINT_COMMON_ICON_10 ORDER BY RCID"),
            (Rows{"41|NULL|NULL", "42|NULL|NULL", "43|NULL|NULL"}));
  EXPECT_EQ(tc.chart.Report().warnings.size(), 1u);
  EXPECT_NE(sqlite3_get_autocommit(db.handler.db), 0);
  db.handler.ProcessPointSOUNDG();
  EXPECT_EQ(db.Rows("SELECT RCID FROM POINT_SOUNDG_10"), Rows{"440000"});
}

// The aid lists are filled as if by an earlier chart and their built flag is set. The icon writer,
// run after Bind, must empty them and clear the flag.
TEST_F(PointIconLayer, AidListsOfAnEarlierChartAreDropped) {
  db.Bind(tc.chart);
  db.handler.floatingAids.push_back(PointFeature());
  db.handler.fixedAids.push_back(PointFeature());
  db.handler.aidListsBuilt = true;
  db.handler.ProcessPointCommonIcon();
  EXPECT_TRUE(db.handler.floatingAids.empty());
  EXPECT_TRUE(db.handler.fixedAids.empty());
  EXPECT_FALSE(db.handler.aidListsBuilt);
}

}  // namespace
