/*
 * Builds the bytes of a small synthetic S-57 cell from a CoverageCell description, using
 * Iso8211Builder. Vector records are made first: four corner nodes with four edges forming the
 * coverage square, an optional coastline edge, one closed edge per land area and one isolated node
 * per landmark. Feature records then point at those vectors by record name and id. Counters kept
 * while the vectors and features are built fill the DSSI record counts. Records are written with
 * consecutive ids from 1, in this order: DSID, DSPM, vectors, features.
 */
#include "support/coverage_cell.h"

#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

namespace marlune_test {
namespace {

// Attribute codes are written into ATTF, and object class codes into the FRID OBJL subfield.
constexpr unsigned kCATCOV = 18, kSCAMIN = 133, kDRVAL1 = 87, kDRVAL2 = 88;
constexpr unsigned kM_COVR = 302, kDEPARE = 42, kLNDARE = 71, kLNDMRK = 74, kCOALNE = 30,
                   kRESARE = 112;
// For example, x = 5 is written as 50000, which is 0.005 degree under the COMF of 10000000 set in
// DSPM.
constexpr int kPerUnit = 10000;  // 0.001 degree in file units (COMF 1e7)

// SG2D holds Y before X, so y is written first.
FieldSpec Position(int x, int y) { return {"SG2D", Subfields().b24(y * kPerUnit).b24(x * kPerUnit)}; }
FieldSpec Vrpt(uint32_t from, uint32_t to) { return marlune_test::Vrpt({{from, 1}, {to, 2}}); }

struct Ref {
  unsigned rcnm;
  uint32_t rcid;
  unsigned usag;
  unsigned mask;
};

}  // namespace

// clang-format off
std::string CoverageCellBytes(const CoverageCell& c) {
  // Vectors: coverage corners 1..4 and edges 11..14 (south, east, north,
  // west); coastline nodes 5, 6 and edge 15; land areas on nodes 20.. and
  // closed edges 40..; landmarks on isolated nodes 60...
  std::vector<std::vector<FieldSpec>> vectors;
  // The corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1). Edge 11+i joins node 1+i to node
  // 1+(i+1)%4, so edge 14 runs from node 4 back to node 1.
  const int corners[4][2] = {{c.coverage.x0, c.coverage.y0}, {c.coverage.x1, c.coverage.y0},
                             {c.coverage.x1, c.coverage.y1}, {c.coverage.x0, c.coverage.y1}};
  unsigned connected = 0, isolated = 0, edges = 0;
  for (int i = 0; i < 4; ++i, ++connected)
    vectors.push_back({Vrid(120, 1 + i), Position(corners[i][0], corners[i][1])});
  for (int i = 0; i < 4; ++i, ++edges) vectors.push_back({Vrid(130, 11 + i), Vrpt(1 + i, 1 + (i + 1) % 4)});
  // The coastline adds two connected nodes and one edge, and the counters move with them so DSSI
  // stays accurate.
  if (c.coastline) {
    vectors.push_back({Vrid(120, 5), Position(c.coastlineLine.x0, c.coastlineLine.y0)});
    vectors.push_back({Vrid(120, 6), Position(c.coastlineLine.x1, c.coastlineLine.y1)});
    vectors.push_back({Vrid(130, 15), Vrpt(5, 6)});
    connected += 2;
    ++edges;
  }
  for (size_t i = 0; i < c.landAreas.size(); ++i) {
    const CoverageCell::Box& b = c.landAreas[i];
    const uint32_t node = 20 + static_cast<uint32_t>(i);
    vectors.push_back({Vrid(120, node), Position(b.x0, b.y0)});
    // Each edge starts and ends at node 20+i on (x0,y0), and its interior points (x1,y0), (x1,y1),
    // (x0,y1) close the ring around the box.
    vectors.push_back({Vrid(130, 40 + static_cast<uint32_t>(i)),
                       {"SG2D", Subfields().b24(b.y0 * kPerUnit).b24(b.x1 * kPerUnit)
                                    .b24(b.y1 * kPerUnit).b24(b.x1 * kPerUnit)
                                    .b24(b.y1 * kPerUnit).b24(b.x0 * kPerUnit)},
                       Vrpt(node, node)});
    ++connected;
    ++edges;
  }
  for (size_t i = 0; i < c.landmarks.size(); ++i, ++isolated)
    vectors.push_back({Vrid(110, 60 + static_cast<uint32_t>(i)),
                       Position(c.landmarks[i].x, c.landmarks[i].y)});

  std::vector<std::vector<FieldSpec>> features;
  uint32_t fidn = 0;
  // fidn counts from 1 and serves as both the FRID record id and the FOID FIDN.
  const auto feature = [&](unsigned prim, unsigned objl, const Subfields& attf,
                           const std::vector<Ref>& refs) {
    ++fidn;
    Subfields fspt;
    // Edges get orientation 1 and other vectors 255, followed by the Ref's usage and mask.
    for (const Ref& r : refs) fspt.Name(r.rcnm, r.rcid).b11(r.rcnm == 130 ? 1 : 255).b11(r.usag).b11(r.mask);
    std::vector<FieldSpec> fields = {
        {"FRID", Subfields().b11(100).b14(fidn).b11(prim).b11(2).b12(objl).b12(1).b11(1)},
        {"FOID", Subfields().b12(550).b14(fidn).b12(1)}};
    // ATTF is left out when no attributes were added, as for RESARE, COALNE and landmarks without
    // SCAMIN.
    if (!attf.str().empty()) fields.push_back({"ATTF", attf});
    fields.push_back({"FSPT", fspt});
    features.push_back(fields);
  };
  const std::vector<Ref> square = {{130, 11, 1, 255}, {130, 12, 1, 255}, {130, 13, 1, 255},
                                   {130, 14, 1, 255}};
  feature(3, kM_COVR, Subfields().b12(kCATCOV).A(std::to_string(c.coverageCategory)), square);
  feature(3, kDEPARE, Subfields().b12(kDRVAL1).A("0").b12(kDRVAL2).A("5"), square);
  // With limitEdges, edge 11 takes usage 3 and edge 13 takes mask 1, while the other edges stay as
  // in the square.
  feature(3, kRESARE, Subfields(),
          c.limitEdges ? std::vector<Ref>{{130, 11, 3, 255}, {130, 12, 1, 255}, {130, 13, 1, 1},
                                          {130, 14, 1, 255}}
                       : square);
  if (c.coastline) feature(2, kCOALNE, Subfields(), {{130, 15, 255, 255}});
  for (size_t i = 0; i < c.landAreas.size(); ++i)
    feature(3, kLNDARE, Subfields(), {{130, 40 + static_cast<uint32_t>(i), 1, 255}});
  for (size_t i = 0; i < c.landmarks.size(); ++i) {
    Subfields attf;
    // A negative scamin means the landmark gets no SCAMIN attribute.
    if (c.landmarks[i].scamin >= 0) attf.b12(kSCAMIN).A(std::to_string(c.landmarks[i].scamin));
    feature(1, kLNDMRK, attf, {{110, 60 + static_cast<uint32_t>(i), 255, 255}});
  }

  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  // The DSSI counts of features, isolated nodes, connected nodes and edges come from the counters
  // above.
  b.S57Record(++id, {{"DSID", Subfields().b11(10).b14(1).b11(1).b11(c.usageBand).A(c.name)
                                  .A(std::to_string(c.edition)).A("0").Fixed("20200101", 8)
                                  .Fixed("20200101", 8).Fixed("03.1", 4).b11(1).A("").A("")
                                  .b11(1).b12(550).A("")},
                     {"DSSI", Subfields().b11(2).b11(1).b11(2).b14(0).b14(0).b14(0)
                                  .b14(static_cast<uint32_t>(features.size())).b14(isolated)
                                  .b14(connected).b14(edges).b14(0)}});
  // The 10000000 here is the coordinate factor that kPerUnit is scaled against, and c.scale gives
  // the compilation scale.
  b.S57Record(++id, {{"DSPM", Subfields().b11(20).b14(1).b11(2).b11(17).b11(23).b14(c.scale)
                                  .b11(1).b11(1).b11(1).b11(1).b14(10000000).b14(10).A("")}});
  for (auto& v : vectors) b.S57Record(++id, v);
  for (auto& f : features) b.S57Record(++id, f);
  return b.Bytes();
}
// clang-format on

}  // namespace marlune_test
