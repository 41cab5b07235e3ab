// A small synthetic cell holding one depth area, with switches for the
// flaws the damaged-input and reporter tests need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlune_test {

struct DepthAreaCell {
  struct Ref {
    uint32_t edge;
    unsigned ornt = 1;
    unsigned usag = 1;
  };
  std::vector<Ref> refs = {{11}, {12}, {13}, {14}, {15, 1, 2}};
  bool hole = true;  // node 5 and the closed edge 15
  std::string drval2 = "20";
  bool edge12EndFirst = false;
  bool edge13Backwards = false;  // stored 4 -> 3 instead of 3 -> 4
  bool badRecord = false;        // an isolated node carrying VRPT
};

// A depth area over the square (0,0)-(1,1) in units of 0.01 degree, edges
// 11..14 between corner nodes 1..4; with `hole`, a square hole
// (0.4,0.4)-(0.6,0.6) as the closed edge 15 on node 5: area 0.96e-4 square
// degrees.
std::string DepthAreaCellBytes(const DepthAreaCell& c);

}  // namespace marlune_test
