// A small synthetic cell for the coverage tests: a rectangular coverage
// (M_COVR, CATCOV 1) at a given compilation scale and usage band, with a
// depth area and a restricted area over the same rectangle, landmarks,
// small land areas and a coastline placed where a case needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlune_test {

// Positions are integers in 0.001 degree.
struct CoverageCell {
  struct Box {
    int x0, y0, x1, y1;
  };
  struct Landmark {
    int x, y;
    int scamin;  // -1: no SCAMIN attribute
  };
  std::string name = "CELL0001.000";
  unsigned usageBand = 4;
  uint32_t scale = 22000;
  Box coverage{0, 0, 10, 10};
  // CATCOV of the M_COVR area: 1 coverage, 2 no coverage (the chart then
  // covers nothing).
  int coverageCategory = 1;
  int edition = 1;
  // The restricted area's edges along y0 (south) and y1 (north): USAG 3 on
  // the south one and MASK 1 on the north one, so that only the west and
  // east edges are visible.
  bool limitEdges = false;
  std::vector<Landmark> landmarks;
  std::vector<Box> landAreas;  // each one closed edge, written to AREA_LNDARE
  bool coastline = false;      // a line from coastlineFrom to coastlineTo
  Box coastlineLine{0, 0, 0, 0};
};

std::string CoverageCellBytes(const CoverageCell& c);

}  // namespace marlune_test
