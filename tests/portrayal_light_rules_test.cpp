// A light's characteristic, drawing colour and sector as the chart gives
// them, and the geodesic its sector legs follow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/geodesic.h"
#include "portrayal/light_rules.h"

using namespace portrayal;

namespace {

struct CharacteristicCase {
  LightTexts light;  // LITCHR, SIGGRP, COLOUR, SIGPER, HEIGHT, VALNMR
  const char* expected;
};

TEST(LightRules, CharacteristicAsTheChartPrintsIt) {
  const CharacteristicCase cases[] = {
      // fixed
      {{"1", "", "3", "", "", ""}, "F.R"},
      {{"1", "()", "1", "", "12", "15"}, "F.W.12m15M"},
      // flashing: a single flash has no group
      {{"2", "(1)", "4", "4", "", ""}, "Fl.G.4s"},
      {{"2", "", "1", "2.5", "8.5", "10"}, "Fl.W.2.5s8.5m10M"},
      // group and composite group flashing
      {{"2", "(2)", "3", "6", "10", "5"}, "Fl(2)R.6s10m5M"},
      {{"2", "(2)", "3", "6", "", ""}, "Fl(2)R.6s"},
      {{"2", "(2+1)", "3", "10", "", "3"}, "Fl(2+1)R.10s3M"},
      {{"3", "(1)", "1", "10", "", ""}, "LFl.W.10s"},
      // occulting
      {{"8", "", "1", "4", "", ""}, "Oc.W.4s"},
      {{"8", "(2)", "1,3", "10", "15", "12"}, "Oc(2)WR.10s15m12M"},
      // quick, very quick, ultra quick, interrupted quick
      {{"4", "", "4", "", "", ""}, "Q.G"},
      {{"4", "(3)", "1", "10", "", ""}, "Q(3)W.10s"},
      {{"5", "(9)", "1", "10", "", ""}, "VQ(9)W.10s"},
      {{"6", "", "1", "", "", ""}, "UQ.W"},
      {{"9", "", "4", "", "", ""}, "IQ.G"},
      // isophase
      {{"7", "", "1", "6", "8", ""}, "Iso.W.6s8m"},
      // alternating
      {{"27", "", "1,3", "", "", ""}, "Al.WR"},
      {{"19", "", "1,4", "5", "", ""}, "Al.Fl.WG.5s"},
      {{"28", "()", "1,4", "", "", ""}, "Al.FFl.WG"},
      // morse and fixed-and-flashing
      {{"12", "(A)", "1", "8", "", ""}, "Mo(A)W.8s"},
      {{"13", "", "3", "", "", ""}, "FFl.R"},
      // height and range alone, without character or colour
      {{"", "", "", "", "", "9"}, "9M"},
      {{"", "", "", "", "", ""}, ""},
      // colours beyond the letters' table and a LITCHR out of range are left out
      {{"99", "", "3,77", "", "", ""}, "R"},
      // numbers as printed: no trailing zeros
      {{"2", "", "3", "3.00", "10.0", "5.50"}, "Fl.R.3s10m5.5M"},
  };
  for (const CharacteristicCase& c : cases) {
    SCOPED_TRACE(c.light.litchr + "|" + c.light.siggrp + "|" + c.light.colour);
    EXPECT_EQ(LightCharacteristic(c.light), c.expected);
  }
}

TEST(LightRules, DrawColourByColourList) {
  const struct {
    const char* colour;
    const char* token;
    const char* name;
  } cases[] = {
      {"3", "LITRD", "red"},       {"1,3", "LITRD", "red"},       {"3,1", "LITRD", "red"},
      {"4", "LITGN", "green"},     {"4,1", "LITGN", "green"},     {"1", "LITYW", "yellow"},
      {"6", "LITYW", "yellow"},    {"9", "LITYW", "yellow"},      {"11", "LITYW", "yellow"},
      {"1,6", "LITYW", "yellow"},  {"", "CHMGD", "magenta"},      {"12", "CHMGD", "magenta"},
      {"3,4", "CHMGD", "magenta"}, {"1,3,4", "CHMGD", "magenta"}, {"5", "CHMGD", "magenta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    const LightColour colour = LightDrawColour(c.colour);
    EXPECT_STREQ(colour.token, c.token);
    EXPECT_STREQ(colour.name, c.name);
  }
}

TEST(LightRules, SectorLimitsTurnedToBearingsFromTheLight) {
  const struct {
    double sectr1, sectr2, start, end, sweep;
  } cases[] = {
      {45, 135, 225, 315, 90}, {202, 11, 22, 191, 169},  // through north, as seen from seaward
      {189, 193, 9, 13, 4},    {0, 360, 180, 180, 360},  // all round
      {90, 90, 270, 270, 360}, {350, 10, 170, 190, 20}, {-10, 10, 170, 190, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectr1) + " " + std::to_string(c.sectr2));
    const LightSector s = SectorFromLimits(c.sectr1, c.sectr2);
    EXPECT_DOUBLE_EQ(s.start, c.start);
    EXPECT_DOUBLE_EQ(s.end, c.end);
    EXPECT_DOUBLE_EQ(s.sweep, c.sweep);
  }
}

TEST(LightRules, SectorsOverlapWhenTheyShareMoreThanALimit) {
  const struct {
    double a1, a2, b1, b2;
    bool overlap;
  } cases[] = {
      {189, 193, 193, 195, false},                            // neighbours
      {189, 195, 193, 199, true},  {350, 10, 5, 20, true},    // across north
      {350, 10, 10, 350, false},                              // the rest of the circle
      {350, 10, 9.9, 350, true},   {0, 360, 100, 120, true},  // all round overlaps every sector
      {100, 120, 100, 120, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a1) + "-" + std::to_string(c.a2) + " / " + std::to_string(c.b1) +
                 "-" + std::to_string(c.b2));
    const LightSector a = SectorFromLimits(c.a1, c.a2), b = SectorFromLimits(c.b1, c.b2);
    EXPECT_EQ(SectorsOverlap(a, b), c.overlap);
    EXPECT_EQ(SectorsOverlap(b, a), c.overlap);
  }
}

// Vincenty's own example (Flinders Peak to Buninyong, on his ellipsoid's
// successor WGS 84 the published figures agree to a few millimetres), and
// points due north and east whose distance is known in closed form.
TEST(Geodesic, DestinationsOnWgs84) {
  using geometry::GeodesicDestination;
  const auto dms = [](double d, double m, double s) { return d + m / 60 + s / 3600; };
  const geometry::LonLat p = GeodesicDestination({dms(144, 25, 29.5244), -dms(37, 57, 3.7203)},
                                                 dms(306, 52, 5.37), 54972.271);
  EXPECT_NEAR(p.lon, dms(143, 55, 35.3839), 1e-6);
  EXPECT_NEAR(p.lat, -dms(37, 39, 10.1561), 1e-6);
  // One minute of arc on the equator eastwards: a * pi / 10800.
  const geometry::LonLat east = GeodesicDestination({0, 0}, 90, 6378137.0 * M_PI / 10800);
  EXPECT_NEAR(east.lon, 1.0 / 60, 1e-10);
  EXPECT_NEAR(east.lat, 0, 1e-10);
  // North along a meridian: the latitude grows, the longitude stays.
  const geometry::LonLat north = GeodesicDestination({-76.4, 38.9}, 0, 9 * 1852.0);
  EXPECT_NEAR(north.lon, -76.4, 1e-12);
  EXPECT_NEAR(north.lat, 38.9 + 9 * 1852.0 / 111010.0, 1e-3);  // ~111 km a degree there
}

TEST(Geodesic, LegsHaveAVertexAMileAndNoneForNoBearing) {
  using geometry::GeodesicLegs;
  const geometry::GeomColl legs = GeodesicLegs({10, 50}, {0, 90}, 2.5 * 1852.0);
  ASSERT_TRUE(legs);
  int lines = 0;
  for (gaiaLinestringPtr l = legs->FirstLinestring; l; l = l->Next) {
    ++lines;
    EXPECT_EQ(l->Points, 4);  // 0, 1/3, 2/3 and the whole length
    double x, y;
    gaiaGetPoint(l->Coords, 0, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 50);
  }
  EXPECT_EQ(lines, 2);
  EXPECT_FALSE(GeodesicLegs({10, 50}, {}, 1852.0));
  EXPECT_FALSE(GeodesicLegs({10, 50}, {0}, -1));
  EXPECT_FALSE(GeodesicLegs({10, 50}, {0}, NAN));
  // A huge range stays within the vertex bound.
  const geometry::GeomColl far = GeodesicLegs({10, 50}, {45}, 1e7);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->FirstLinestring->Points, 65);
}

}  // namespace
