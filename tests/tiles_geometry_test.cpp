// Vector tile making: the clipper against GEOS (through OGR), the encoded
// geometry's winding and emptiness, the one-chart rule as a table of
// cases, and sources that are no chart database.
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tiles/chart_rule.h"
#include "tiles/tile_geometry.h"
#include "tiles/tile_source.h"

using tiles::Box;
using tiles::ChartRule;
using tiles::Clip;
using tiles::EncodeGeometry;
using tiles::Kind;
using tiles::RuleChart;
using tiles::Shape;
using tiles::XY;

namespace {

// Shoelace sum over consecutive points, which needs no wrap-around term because the ring repeats
// its first point at the end. The unit square (0,0),(1,0),(1,1),(0,1),(0,0) sums to 2 and returns
// 1; an anticlockwise ring is positive.
double RingArea(const std::vector<XY>& ring) {
  double sum = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return sum / 2;
}

// Absolute ring areas make winding irrelevant: parts marked exterior add and the others subtract,
// with `parts` and `exterior` indexed together.
double ShapeArea(const Shape& shape) {
  double area = 0;
  for (size_t i = 0; i < shape.parts.size(); ++i) {
    const double a = std::fabs(RingArea(shape.parts[i]));
    area += shape.exterior[i] ? a : -a;
  }
  return area;
}

// The first part becomes the OGR exterior ring and every later part an interior ring, which fits
// test shapes that list their one exterior first; release() hands each ring to the polygon.
std::unique_ptr<OGRPolygon> ToOgr(const Shape& shape) {
  auto polygon = std::make_unique<OGRPolygon>();
  for (const auto& part : shape.parts) {
    auto ring = std::make_unique<OGRLinearRing>();
    for (const XY& p : part) ring->addPoint(p.x, p.y);
    polygon->addRingDirectly(ring.release());
  }
  return polygon;
}

// A star-shaped ring about (cx, cy): concave, simple, closed.
std::vector<XY> Star(std::mt19937& random, double cx, double cy, double r, int points) {
  // Radii between 0.3r and r at evenly spaced angles keep every vertex visible from the centre, so
  // the ring never crosses itself.
  std::uniform_real_distribution<double> radius(0.3 * r, r);
  std::vector<XY> ring;
  for (int i = 0; i < points; ++i) {
    const double angle = 2 * M_PI * i / points;
    const double d = radius(random);
    ring.push_back({cx + d * std::cos(angle), cy + d * std::sin(angle)});
  }
  ring.push_back(ring.front());
  return ring;
}

TEST(TileClip, AreaInsideTheBoxEqualsGeosIntersection) {
  // The fixed seed makes the same 40 shapes on every run, so a failure message's shape index can
  // be reproduced.
  std::mt19937 random(7);
  // The boxes cover the centre, one quadrant, a band through the left half, and a thin strip that
  // crosses the whole star and cuts it in two.
  const Box boxes[] = {
      {-50, -50, 50, 50}, {0, 0, 200, 200}, {-120, 30, 10, 60}, {-5, -500, 5, 500}};
  int compared = 0;
  for (int shapeIndex = 0; shapeIndex < 40; ++shapeIndex) {
    Shape shape;
    shape.kind = Kind::Polygon;
    shape.parts.push_back(Star(random, 0, 0, 100, 60));
    shape.exterior.push_back(1);
    // The hole's points lie within 20 of (5,-5), so at most about 27 from the origin, below the
    // outer star's least radius of 30.
    if (shapeIndex % 2) {  // a hole well inside the star's inner radius
      std::vector<XY> hole = Star(random, 5, -5, 20, 12);
      shape.parts.push_back(hole);
      shape.exterior.push_back(0);
    }
    shape.ComputeBox();
    for (const Box& box : boxes) {
      const Shape clipped = Clip(shape, box);
      OGRPolygon rect;
      auto ring = std::make_unique<OGRLinearRing>();
      ring->addPoint(box.minX, box.minY);
      ring->addPoint(box.maxX, box.minY);
      ring->addPoint(box.maxX, box.maxY);
      ring->addPoint(box.minX, box.maxY);
      ring->addPoint(box.minX, box.minY);
      rect.addRingDirectly(ring.release());
      // The ToOgr temporary is freed after Intersection, which returns a new geometry owned here.
      std::unique_ptr<OGRGeometry> expected(ToOgr(shape)->Intersection(&rect));
      ASSERT_TRUE(expected);
      // A concave shape can come out as a multipolygon or a collection.
      const double want = expected->IsEmpty() ? 0 : OGR_G_Area(OGRGeometry::ToHandle(expected.get()));
      const double got = clipped.Empty() ? 0 : ShapeArea(clipped);
      // The tolerance is 1e-6 of a 100 by 100 square, so 0.01 square units.
      EXPECT_NEAR(got, want, 1e-6 * 100 * 100) << "shape " << shapeIndex;
      for (const auto& part : clipped.parts)
        for (const XY& p : part) {
          EXPECT_GE(p.x, box.minX - 1e-9);
          EXPECT_LE(p.x, box.maxX + 1e-9);
          EXPECT_GE(p.y, box.minY - 1e-9);
          EXPECT_LE(p.y, box.maxY + 1e-9);
        }
      ++compared;
    }
  }
  // 40 shapes times 4 boxes.
  EXPECT_EQ(compared, 160);
}

TEST(TileClip, LinesAreCutIntoThePiecesInside) {
  Shape line;
  line.kind = Kind::Line;
  // In, out, in again, out: two pieces.
  line.parts.push_back({{-5, 0}, {5, 0}, {15, 0}, {15, 5}, {5, 5}, {5, 20}});
  line.ComputeBox();
  const Shape clipped = Clip(line, {0, -1, 10, 10});
  ASSERT_EQ(clipped.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(clipped.parts[0].front().x, 0);
  EXPECT_DOUBLE_EQ(clipped.parts[0].back().x, 10);
  EXPECT_DOUBLE_EQ(clipped.parts[1].front().x, 10);
  EXPECT_DOUBLE_EQ(clipped.parts[1].back().y, 10);
}

// The rings of MVT commands, in tile coordinates.
std::vector<std::vector<std::pair<long, long>>> DecodeRings(const std::vector<uint32_t>& commands) {
  std::vector<std::vector<std::pair<long, long>>> rings;
  long x = 0, y = 0;
  auto zigzag = [](uint32_t v) {
    // Zigzag decoding maps 0, 1, 2, 3 to 0, -1, 1, -2.
    return static_cast<long>(static_cast<int32_t>((v >> 1) ^ (0u - (v & 1))));
  };
  for (size_t i = 0; i < commands.size();) {
    const uint32_t id = commands[i] & 7, count = commands[i] >> 3;
    ++i;
    if (id == 7) continue;
    if (id == 1) rings.emplace_back();
    for (uint32_t k = 0; k < count; ++k, i += 2) {
      x += zigzag(commands[i]);
      y += zigzag(commands[i + 1]);
      rings.back().push_back({x, y});
    }
  }
  return rings;
}

// Returns twice the signed area, wrapping from the last point to the first because decoded rings
// lack their closing point; the tests use only its sign.
long SurveyorArea(const std::vector<std::pair<long, long>>& ring) {
  long sum = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    sum += a.first * b.second - b.first * a.second;
  }
  return sum;
}

TEST(TileEncode, ExteriorsPositiveHolesNegativeInTileCoordinates) {
  const Box tile{0, 0, 4096, 4096};  // one unit a metre, y up as in Mercator
  // Both input windings must give the same encoded winding, so the encoder has to orient the rings
  // itself.
  for (bool anticlockwise : {true, false}) {
    Shape shape;
    shape.kind = Kind::Polygon;
    std::vector<XY> outer{{100, 100}, {1000, 100}, {1000, 1000}, {100, 1000}, {100, 100}};
    std::vector<XY> hole{{300, 300}, {300, 600}, {600, 600}, {600, 300}, {300, 300}};
    if (!anticlockwise) {
      std::reverse(outer.begin(), outer.end());
      std::reverse(hole.begin(), hole.end());
    }
    shape.parts = {outer, hole};
    shape.exterior = {1, 0};
    shape.ComputeBox();
    // An extent of 4096 over a 4096-unit box maps one unit to one tile unit, so the decoded
    // coordinates can be checked directly.
    const auto rings = DecodeRings(EncodeGeometry(shape, tile, 4096));
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0].size(), 4u);  // the closing point is ClosePath's
    EXPECT_GT(SurveyorArea(rings[0]), 0);
    EXPECT_LT(SurveyorArea(rings[1]), 0);
    // With y flipped, (100, 100) becomes (100, 4096 - 100) = (100, 3996).
    EXPECT_EQ(rings[0][0], (std::pair<long, long>{100, 3996}));  // y down
  }
}

TEST(TileEncode, WhatRoundsToNothingIsLeftOut) {
  const Box tile{0, 0, 4096, 4096};
  Shape speck;
  speck.kind = Kind::Polygon;
  // Every vertex rounds to (10, 10), so the ring collapses.
  speck.parts = {{{10.1, 10.1}, {10.3, 10.1}, {10.3, 10.3}, {10.1, 10.1}}};
  speck.exterior = {1};
  EXPECT_TRUE(EncodeGeometry(speck, tile, 4096).empty());
  Shape dot;
  dot.kind = Kind::Line;
  // Both points round to (5, 5).
  dot.parts = {{{5.1, 5.1}, {5.2, 5.3}}};
  EXPECT_TRUE(EncodeGeometry(dot, tile, 4096).empty());
  // Its exterior gone, a polygon's hole goes too.
  speck.parts.push_back({{0, 0}, {0, 3000}, {3000, 3000}, {0, 0}});
  speck.exterior.push_back(0);
  // The hole spans 3000 units but is still dropped.
  EXPECT_TRUE(EncodeGeometry(speck, tile, 4096).empty());
  // A long zigzag within half a unit of its chord is two points.
  Shape zigzag;
  zigzag.kind = Kind::Line;
  zigzag.parts.emplace_back();
  // x runs from 10 to 1010 in steps of 10, and y alternates between 1999.8 and 2000.2, both of
  // which land on the same tile row.
  for (int i = 0; i <= 100; ++i)
    zigzag.parts[0].push_back({10.0 + i * 10, 2000 + (i % 2 ? 0.2 : -0.2)});
  const auto lines = DecodeRings(EncodeGeometry(zigzag, tile, 4096));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 2u);
}

TEST(TileRule, BandsChartsAndRows) {
  // 1: approach (band 4); 2: harbour (5) inside 1; 3: harbour outside any.
  std::unordered_map<int, RuleChart> charts;
  // The fields are band, scale and containedByBands, so chart 2's bit 4 says that a band-4 chart
  // (chart 1) contains it.
  charts[1] = {4, 52000, 0};
  charts[2] = {5, 25000, 1u << 4};
  charts[3] = {5, 25000, 0};
  // hasCoverage true makes the coverage and COVERED checks apply.
  const ChartRule rule(charts, true);
  struct Case {
    double scale;
    int chart;
    long long scamin;  // -1: none
    bool covered;
    bool drawn;
  } cases[] = {
      {30000, 1, -1, false, true},  // both bands drawn
      {30000, 1, -1, true, false},  // covered while a finer band is drawn
      {30000, 2, -1, false, true},     {30000, 2, 20000, false, false},  // SCAMIN
      {200000, 2, -1, false, false},  // harbour band out of range, approach over it
      {200000, 3, -1, false, true},   // nothing coarser contains it
      {200000, 1, -1, true, true},    // covered rows come back zoomed out
      {5e6, 1, -1, false, true},      // the coarsest band draws at any scale
      {5e6, 3, 1000000, false, false},
  };
  for (const Case& c : cases) {
    const ChartRule::AtScale at = rule.At(c.scale);
    // A row is shown only when its chart is drawn and the row itself is drawn, which is the order
    // RowDrawn requires.
    EXPECT_EQ(at.ChartDrawn(c.chart) && at.RowDrawn(c.chart, c.scamin, c.covered), c.drawn)
        << "scale " << c.scale << " chart " << c.chart << " scamin " << c.scamin;
  }
  EXPECT_FALSE(rule.At(30000).ChartDrawn(99));  // no coverage row
  EXPECT_NEAR(tiles::DisplayScale(12, 32.5), 57559.2, 0.1);
}

TEST(TileSourceInput, NotAChartDatabaseOrTileThrows) {
  char name[] = "/tmp/tiles_bad_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The text is exactly 32 bytes long.
  ASSERT_EQ(write(fd, "not a database at all, just text", 32), 32);
  close(fd);
  EXPECT_THROW(tiles::OpenTileSource(name, "public"), std::runtime_error);
  // Removing the file first lets sqlite3_open create a fresh database at the same name.
  std::remove(name);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(name, &db), SQLITE_OK);
  // A valid SQLite file that has none of the chart tables.
  sqlite3_exec(db, "CREATE TABLE t (a)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_THROW(tiles::OpenTileSource(name, "public"), std::runtime_error);
  std::remove(name);
  EXPECT_THROW(tiles::OpenTileSource("/nonexistent/folder/x.sqlite", "public"), std::runtime_error);
  for (const auto& zxy :
       std::vector<std::array<int, 3>>{{-1, 0, 0}, {25, 0, 0}, {2, 4, 0}, {2, 0, -1}})
    EXPECT_THROW(tiles::CheckTile(zxy[0], zxy[1], zxy[2]), std::invalid_argument);
  // The last column of zoom 24 is the largest x accepted.
  EXPECT_NO_THROW(tiles::CheckTile(24, (1 << 24) - 1, 0));
}

}  // namespace
