/*
 * Writes one S-57 cell as bytes: DSID and DSSI, a DSPM with COMF 1e7, four corner connected nodes,
 * edges 11 to 14 around the square, and one DEPARE feature whose FSPT lists the edges in refs.
 * With a hole it adds node 5 and closed edge 15. The other DepthAreaCell switches change how an
 * edge stores its node pointers or add an isolated node record carrying VRPT.
 */
#include "support/depth_area_cell.h"

#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

namespace marlune_test {
namespace {

constexpr unsigned kDEPARE = 42, kDRVAL1 = 87, kDRVAL2 = 88;
constexpr int kUnit = 100000;  // 0.01 degree in file units (COMF 1e7)

FieldSpec Node(int x, int y) { return {"SG2D", Subfields().b24(y * kUnit / 10).b24(x * kUnit / 10)}; }

// An edge from node `from` to node `to`; endFirst lists the end node's
// pointer before the begin node's (TOPI says which is which).
FieldSpec Vrpt(uint32_t from, uint32_t to, bool endFirst = false) {
  // TOPI 1 marks the begin node and TOPI 2 the end node, so the swapped order keeps the meaning
  // and changes only the byte layout. The qualified call reaches the shared Vrpt helper, not this
  // overload.
  return endFirst ? marlune_test::Vrpt({{to, 2}, {from, 1}}) : marlune_test::Vrpt({{from, 1}, {to, 2}});
}

}  // namespace

// clang-format off
std::string DepthAreaCellBytes(const DepthAreaCell& c) {
  const unsigned nodes = c.hole ? 5 : 4;  // connected nodes, and as many edges
  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  b.S57Record(++id, {{"DSID", Subfields().b11(10).b14(1).b11(1).b11(1).A("TEST0001.000").A("1")
                                  .A("0").Fixed("20200101", 8).Fixed("20200101", 8)
                                  .Fixed("03.1", 4).b11(1).A("").A("").b11(1).b12(550).A("")},
                     {"DSSI", Subfields().b11(2).b11(1).b11(2).b14(0).b14(0).b14(0).b14(1)
                                  .b14(0).b14(nodes).b14(nodes).b14(0)}});
  b.S57Record(++id, {{"DSPM", Subfields().b11(20).b14(1).b11(2).b11(17).b11(23).b14(22000)
                                  .b11(1).b11(1).b11(1).b11(1).b14(10000000).b14(10).A("")}});
  const int corners[4][2] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  for (int i = 0; i < 4; ++i) b.S57Record(++id, {Vrid(120, 1 + i), Node(corners[i][0], corners[i][1])});
  if (c.hole) b.S57Record(++id, {Vrid(120, 5), Node(4, 4)});
  if (c.badRecord) b.S57Record(++id, {Vrid(110, 77), Node(1, 1), Vrpt(1, 2)});
  b.S57Record(++id, {Vrid(130, 11), Vrpt(1, 2)});
  b.S57Record(++id, {Vrid(130, 12), Vrpt(2, 3, c.edge12EndFirst)});
  b.S57Record(++id, {Vrid(130, 13), c.edge13Backwards ? Vrpt(4, 3) : Vrpt(3, 4)});
  b.S57Record(++id, {Vrid(130, 14), Vrpt(4, 1)});
  // Edge 15 begins and ends at node 5 (4,4). Its SG2D holds the other three corners (6,4), (6,6)
  // and (4,6) as y,x pairs, so together with its node it closes the hole square.
  if (c.hole)
    b.S57Record(++id, {Vrid(130, 15), {"SG2D", Subfields().b24(6 * kUnit / 10).b24(4 * kUnit / 10)
                                                   .b24(6 * kUnit / 10).b24(6 * kUnit / 10)
                                                   .b24(4 * kUnit / 10).b24(6 * kUnit / 10)},
                       Vrpt(5, 5)});
  Subfields fspt;
  // Each ref becomes one FSPT entry: a NAME of RCNM 130 with the edge RCID, then ORNT, USAG and
  // MASK 255. The default refs give edge 15 USAG 2.
  for (const DepthAreaCell::Ref& r : c.refs) fspt.Name(130, r.edge).b11(r.ornt).b11(r.usag).b11(255);
  b.S57Record(++id, {{"FRID", Subfields().b11(100).b14(100).b11(3).b11(2).b12(kDEPARE).b12(1).b11(1)},
                     {"FOID", Subfields().b12(550).b14(100).b12(1)},
                     {"ATTF", Subfields().b12(kDRVAL1).A("10").b12(kDRVAL2).A(c.drval2)},
                     {"FSPT", fspt}});
  return b.Bytes();
}
// clang-format on

}  // namespace marlune_test
