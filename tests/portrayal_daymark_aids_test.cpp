// The aid lists behind the topmark shape table: which features they hold,
// the exact position test, and their lifetime of one chart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "portrayal/aid_index.h"
#include "portrayal/dbhandler_spatialite.h"
#include "portrayal/point_rules.h"
#include "portrayal_point_rules_fixture.h"

using s57::PointFeature;
using namespace portrayal;

namespace {

using point_rules_test::RuleChart;

constexpr int kBCNCAR = 5, kBCNSPP = 9, kBOYCAR = 14, kBOYSPP = 19, kLIGHTS = 75, kLITFLT = 76,
              kLITVES = 77, kTOPMAR = 144;

std::vector<int> Rcids(const std::vector<PointFeature>& aids) {
  std::vector<int> out;
  for (const PointFeature& f : aids) out.push_back(f.RCID);
  return out;
}

// TOPSHP 1 with COLOUR 3 always reaches the shape table: 8 on a floating
// aid, 21 elsewhere.
constexpr const char* kConeTopmark = "TOPSHP=1 COLOUR=3";
constexpr int kOnFloatingAid = 8, kElsewhere = 21;

int Topmark(DBHandler_Spatialite& handler, RuleChart& rc, double x, double y) {
  PointFeature topmark = rc.Feature(kConeTopmark);
  topmark.x = x;
  topmark.y = y;
  return DaymarkTopmarkCategory(handler, topmark, "TOPMAR").value_or(-100);
}

TEST(AidIndex, SplitsFloatingAndFixedAidsAndLeavesOutDeletedOnes) {
  RuleChart rc;
  std::vector<int> floating, fixed;
  for (int objl = kBCNCAR; objl <= kBCNSPP; ++objl) fixed.push_back(rc.Add(objl, "", 1, objl).RCID);
  for (int objl = kBOYCAR; objl <= kBOYSPP; ++objl) {
    floating.push_back(rc.Add(objl, "", 2, objl).RCID);
  }
  floating.push_back(rc.Add(kLITFLT, "", 3, 1).RCID);
  floating.push_back(rc.Add(kLITVES, "", 3, 2).RCID);
  rc.Add(kLIGHTS, "", 2, kBOYCAR);
  rc.Add(kTOPMAR, kConeTopmark, 2, kBOYCAR);
  rc.Add(kBOYCAR, "", 0, 0, /*ruin=*/2);
  rc.Add(kBCNCAR, "", 0, 0, /*ruin=*/2);
  rc.Add(200, "", 4, 4);  // a class without acronym
  rc.chart.objectClassAcronyms.erase(200);

  DBHandler_Spatialite handler;
  handler.chart = &rc.chart;
  BuildAidIndex(handler);
  EXPECT_TRUE(handler.aidListsBuilt);
  // Ascending OBJL, load order within a class.
  EXPECT_EQ(Rcids(handler.floatingAids), floating);
  EXPECT_EQ(Rcids(handler.fixedAids), fixed);
  EXPECT_EQ(handler.floatingAids[0].x, 2.0);
  EXPECT_EQ(handler.floatingAids[0].y, kBOYCAR);

  // A deleted buoy keeps the unresolved (0, 0); a topmark there is not on it.
  EXPECT_EQ(Topmark(handler, rc, 0, 0), kElsewhere);
}

TEST(AidIndex, PositionsMustBeEqualExactly) {
  constexpr double kX = 5.123456789, kY = -33.987654321;
  struct Case {
    double x, y;
    int expected;
  };
  const Case cases[] = {
      {kX, kY, kOnFloatingAid},
      {std::nextafter(kX, 10.0), kY, kElsewhere},
      {kX, std::nextafter(kY, -90.0), kElsewhere},
      {kY, kX, kElsewhere},
      {0, 0, kElsewhere},
  };
  RuleChart rc;
  rc.Add(kBOYSPP, "BOYSHP=2", kX, kY);
  DBHandler_Spatialite handler;
  handler.chart = &rc.chart;
  for (const Case& c : cases) {
    EXPECT_EQ(Topmark(handler, rc, c.x, c.y), c.expected) << c.x << " " << c.y;
  }
  EXPECT_EQ(handler.floatingAids.size(), 1u) << "built once for all topmarks";
}

TEST(AidIndex, ChartWithoutFloatingAidsBuildsOnce) {
  RuleChart rc;
  rc.Add(kBCNCAR, "BCNSHP=1", 1, 1);
  DBHandler_Spatialite handler;
  handler.chart = &rc.chart;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Topmark(handler, rc, 1, 1), kElsewhere);
  EXPECT_TRUE(handler.floatingAids.empty());
  EXPECT_EQ(handler.fixedAids.size(), 1u) << "the beacon must not be appended per topmark";
  // Not looked at again within the chart: a buoy that appears now stays unseen.
  rc.Add(kBOYCAR, "", 1, 1);
  EXPECT_EQ(Topmark(handler, rc, 1, 1), kElsewhere);
}

// The point writer resets aidListsBuilt when it starts on a chart; the
// topmarks of each chart then see that chart's aids only.
TEST(AidIndex, EachChartIsComparedWithItsOwnAids) {
  constexpr double kX = 10.5, kY = 54.25;
  RuleChart first;
  first.Add(kBOYCAR, "BOYSHP=1", kX, kY);
  RuleChart second;  // a topmark where the first chart had its buoy; no buoys
  second.Add(kBCNCAR, "", kX, kY);
  RuleChart third;  // a light vessel elsewhere
  third.Add(kLITVES, "", kY, kX);

  DBHandler_Spatialite handler;
  handler.chart = &first.chart;
  handler.aidListsBuilt = false;
  EXPECT_EQ(Topmark(handler, first, kX, kY), kOnFloatingAid);

  handler.chart = &second.chart;
  handler.aidListsBuilt = false;  // lists left as they are: the rebuild replaces them
  EXPECT_EQ(Topmark(handler, second, kX, kY), kElsewhere);
  EXPECT_TRUE(handler.floatingAids.empty());
  EXPECT_EQ(handler.fixedAids.size(), 1u);

  handler.chart = &third.chart;
  handler.aidListsBuilt = false;
  EXPECT_EQ(Topmark(handler, third, kX, kY), kElsewhere);
  EXPECT_EQ(Topmark(handler, third, kY, kX), kOnFloatingAid);
  EXPECT_EQ(handler.floatingAids.size(), 1u);
  EXPECT_TRUE(handler.fixedAids.empty());
}

}  // namespace
