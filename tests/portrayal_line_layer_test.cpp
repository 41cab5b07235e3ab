// The line writer on a SpatiaLite database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal_layer_test_db.h"
#include "portrayal_point_test_chart.h"

using namespace portrayal;

namespace {

using Rows = std::vector<std::string>;

// Features are added with class 85 first, yet the expected rows run 30, 43, 85, so the writer
// groups rows by ascending class code. RCID 12 is deleted and must not appear. RCID 13 points only
// at edge 77, which the chart lacks, so it keeps its row but with a NULL geometry.
TEST(LineLayer, OneMultiLineRowPerLiveFeatureGroupedByClass) {
  layer_test::TestChart tc;
  tc.Class(30, "COALNE");
  tc.Class(85, "NAVLNE");
  tc.Class(43, "DEPCNT");
  tc.Edge(1, {{1.5, 50.0}, {1.75, 50.25}});
  tc.Edge(2, {{2.0, 51.0}, {2.5, 51.0}, {3.0, 51.5}});
  tc.AddLine(85, 10, "ORIENT=45 OBJNAM=Leading", {1});
  tc.AddLine(30, 11, "CATCOA=6,7 OBJNAM=Shore", {2, 1}, 3);
  tc.AddLine(30, 12, "CATCOA=10", {1}, 2);  // deleted
  tc.AddLine(30, 13, "CATCOA=10", {77});    // no such edge
  tc.AddLine(43, 14, "", {2});
  layer_test::TestDb db;
  db.Bind(tc.chart);
  db.handler.ProcessLineCommonML();
  db.handler.ProcessLineCommonML();  // a second run adds nothing

  // The OBJNAM column takes the line label, so the NAVLNE row holds its ORIENT 45 rather than its
  // name. CATEGORY follows LineCategory, where CATCOA=6,7 gives 2 and CATCOA=10 gives 1.
  EXPECT_EQ(db.Rows("SELECT RCID, OBJL, OBJNAM, NOBJNM, CATEGORY, GeometryType(Geometry), "
                    "Srid(Geometry), AsText(Geometry) FROM LINE_COMMON_ML_10 ORDER BY PK_UID"),
            (Rows{"11|30|Shore||2|MULTILINESTRING|4326|"
                  "MULTILINESTRING((2 51, 2.5 51, 3 51.5), (1.5 50, 1.75 50.25))",
                  "13|30|||1|<null>|<null>|<null>",
                  "14|43|||0|MULTILINESTRING|4326|MULTILINESTRING((2 51, 2.5 51, 3 51.5))",
                  "10|85|45||0|MULTILINESTRING|4326|MULTILINESTRING((1.5 50, 1.75 50.25))"}));
  // No false vertex at (0, 0) stretches the extent.
  EXPECT_EQ(db.Rows("SELECT MbrMinX(Geometry), MbrMinY(Geometry) FROM LINE_COMMON_ML_10 "
                    "WHERE RCID = 10"),
            Rows{"1.5|50.0"});
}

}  // namespace
