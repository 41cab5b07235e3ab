// Update chains on a small synthetic cell, one row per rule of the update
// mechanism, including those where GDAL's reader goes its own way: a
// re-issue (GDAL starts at .001 again), a gap (GDAL stops silently), an
// update of another edition (GDAL refuses the base), a cancellation (GDAL
// keeps every feature), NATF and ATTV changes (GDAL applies ATTF only) and
// an ATTF created by an update (GDAL adds a bogus attribute 0).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "s57/chart.h"
#include "s57/update_chain.h"
#include "s57_test_util.h"
#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

using namespace s57;

namespace {

using namespace marlune_test;
using Fields = std::vector<FieldSpec>;

// ---- records ----------------------------------------------------------------

constexpr int kLights = 75, kCoastline = 30, kSoundings = 129;

// The base: a light on a 2-D node with names and an object pointer, a
// coastline on an edge between two connected nodes, and a sounding node of
// three depths.
std::string BaseCell(const std::string& updn) {
  // Records are numbered from 1 in the order written, header records first.
  marlune_test::Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  for (auto& header : CellHeader("CELL0001.000", "2", updn, "20200102", 1))
    b.S57Record(++id, header);
  // Coordinate tuples go Y then X, with depth third for SG3D, as in S-57. Node 9 below therefore
  // gets x 80, which the edge case checks.
  b.S57Record(++id, {Vrid(110, 1, 1, 1), Sg2d({{100, 200}})});
  // Isolated node 2 holds the three soundings, with depths 31, 32 and 33, that the SG3D case
  // edits.
  b.S57Record(++id, {Vrid(110, 2, 1, 1), Sg3d({{10, 20, 31}, {11, 21, 32}, {12, 22, 33}})});
  b.S57Record(++id, {Vrid(120, 5, 1, 1), Sg2d({{50, 40}})});
  b.S57Record(++id, {Vrid(120, 9, 1, 1), Sg2d({{90, 80}})});
  // Edge 20 runs from node 5 (topology 1, begin) to node 9 (topology 2, end) over three interior
  // points. VRPT pairs are RCID and topology indicator.
  b.S57Record(++id, {Vrid(130, 20, 1, 1), Vrpt({{5, 1}, {9, 2}}), Sg2d({{1, 2}, {3, 4}, {5, 6}})});
  // The light is RCID 1, a point feature (PRIM 1) inserted (RUIN 1) at version 1. It has OBJNAM
  // and COLOUR, a UCS-2 NOBJNM, one object pointer to FIDN 2000 and a spatial pointer to isolated
  // node 1. The Frid arguments run RCID, PRIM, OBJL, RUIN, RVER.
  b.S57Record(++id, {Frid(1, 1, kLights, 1, 1), Foid(1000),
                     Attf({{116, "Harbour"}, {75, "1"}}), Natf(301, Ucs2("Ab")),
                     Control("FFPC", 1, 1, 1), Ffpt({2000}), Control("FSPC", 1, 1, 1),
                     Fspt({{110, 1}})});
  b.S57Record(++id, {Frid(2, 2, kCoastline, 1, 1), Foid(1001), Fspt({{130, 20}})});
  b.S57Record(++id, {Frid(3, 1, kSoundings, 1, 1), Foid(1003), Fspt({{110, 2}})});
  return b.Bytes();
}

// One update file: the number of its extension, the edition and update number written to its DSID,
// and its records after the header.
struct File {
  int number;
  std::string edtn, updn;
  std::vector<Fields> records;
  int cutLastBytes = 0;  // damage: the file ends early
};

std::string Extension(int number) {
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03d", number);
  return buf;
}

std::string UpdateBytes(const File& f) {
  marlune_test::Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  // Each file's issue date ends in the last digit of its number, so file 3 is dated 20200203,
  // which the re-issue case reads back from the DSID.
  for (auto& header : CellHeader("CELL0001" + Extension(f.number), f.edtn, f.updn,
                                 "2020020" + std::to_string(f.number % 10), 2))
    b.S57Record(++id, header);
  for (const Fields& r : f.records) b.S57Record(++id, r);
  std::string bytes = b.Bytes();
  // Damage is simulated by dropping the last bytes, never more than the file holds.
  bytes.resize(bytes.size() - static_cast<size_t>(std::min<int>(f.cutLastBytes, bytes.size())));
  return bytes;
}

// A modify of the light (feature 1) at record version `rver`.
Fields ModifyLight(unsigned rver, Fields changes, uint32_t fidn = 1000) {
  // RUIN 3 is a modify, and rver must be one above the target's current version, so a chain of
  // modifies on the light counts 2, 3, 4 and so on from the base's version 1.
  Fields out = {Frid(1, 1, kLights, 3, rver), Foid(fidn)};
  for (FieldSpec& c : changes) out.push_back(std::move(c));
  return out;
}
Fields RenameLight(unsigned rver, const std::string& name) {
  return ModifyLight(rver, {Attf({{116, name}})});
}

// ---- what each file changed ---------------------------------------------------

std::string Text(const FeatureChange& c) {
  std::string out = std::to_string(c.rcid) + " " + std::to_string(c.objl) + " " +
                    std::to_string(c.prim) + " " + c.change + " kind " +
                    std::to_string(static_cast<int>(c.shape.kind));
  char point[64];
  for (const auto& part : c.shape.parts) {
    out += " |";
    for (const SpatialPoint& q : part) {
      std::snprintf(point, sizeof point, " %.17g,%.17g", q.x, q.y);
      out += point;
    }
  }
  for (int usage : c.shape.usage) out += " u" + std::to_string(usage);
  return out;
}

std::vector<std::string> Texts(const std::vector<FeatureChange>& changes) {
  std::vector<std::string> out;
  for (const FeatureChange& c : changes) out.push_back(Text(c));
  return out;
}

struct Chain {
  Chart chart;
  s57::UpdateResult result;
};

// Runs setUp, loads the base afresh and applies only the first count of the found files, so a
// chain can be cut after any file.
std::unique_ptr<Chain> LoadWithFiles(const std::string& basePath,
                                     const std::vector<UpdateFile>& files, size_t count,
                                     const std::function<void(Chart&)>& setUp) {
  auto c = std::make_unique<Chain>();
  setUp(c->chart);
  EXPECT_EQ(c->chart.S57Load(basePath), 0) << basePath;
  c->result = s57::ApplyUpdateFiles(
      c->chart, std::vector<UpdateFile>(files.begin(), files.begin() + count));
  return c;
}

// The chain logs each file's changes from a state it takes forward by the
// records the file names; they must be those told apart by whole states of
// the chart before and after the file.
void ExpectChangesOfWholeStates(const std::string& basePath,
                                const std::function<void(Chart&)>& setUp) {
  const std::vector<UpdateFile> files = s57::FindUpdateFiles(basePath);
  // The chain of zero files is the first previous. Each longer chain is reloaded from scratch
  // rather than built on the one before it.
  std::unique_ptr<Chain> previous = LoadWithFiles(basePath, files, 0, setUp);
  for (size_t count = 1; count <= files.size(); ++count) {
    std::unique_ptr<Chain> next = LoadWithFiles(basePath, files, count, setUp);
    const auto& logged = next->result.changes;
    const auto& before = previous->result.changes;
    // A step is compared only when the log grew by exactly one entry.
    if (logged.size() == before.size() + 1) {
      // Logging a later file must not alter the entries of earlier ones.
      for (size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ(Texts(logged[k].changes), Texts(before[k].changes)) << basePath << " " << k;
      // The state before keeps the shapes of every loaded feature, so a feature that the file
      // removes or reshapes can still be described.
      ChartState old(previous->chart);
      std::unordered_set<int> all;
      for (const auto& f : previous->chart.loadedFeatures) all.insert(f->RCID);
      old.KeepShapes(previous->chart, all);
      const ChartState now(next->chart);
      // The logged entry must equal the difference between complete snapshots of the two charts.
      EXPECT_EQ(Texts(logged.back().changes), Texts(now.ChangesSince(old, next->chart)))
          << basePath << " file " << count;
    }
    previous = std::move(next);
  }
}

// ---- a chain applied --------------------------------------------------------

struct Applied {
  Chart chart;
  s57::UpdateResult result;
  s57::UpdateResult peeked;  // the version worked out from the DSIDs alone
  std::string errors;
};

// Writes the base and its files under a folder of their own in /vsimem/,
// loads the base and applies the chain.
void Apply(const std::string& baseUpdn, const std::vector<File>& files, Applied* out) {
  // Each call gets a folder of its own under /vsimem/, so FindUpdateFiles for one case never sees
  // another case's files.
  static std::atomic<int> serial{0};
  const std::string folder = "/vsimem/update_cases_" + std::to_string(++serial) + "/";
  // The in-memory files are held until Apply returns: across loading, applying, peeking and the
  // whole-state check.
  std::vector<std::unique_ptr<marlune_test::VsiMemFile>> kept;
  kept.push_back(std::make_unique<marlune_test::VsiMemFile>(BaseCell(baseUpdn),
                                                            folder + "CELL0001.000"));
  for (const File& f : files) {
    kept.push_back(std::make_unique<marlune_test::VsiMemFile>(
        UpdateBytes(f), folder + "CELL0001" + Extension(f.number)));
  }
  // Everything written to std::cerr lands in errors. The test wants that empty, so every problem
  // must come through result.lines.
  s57_test::CerrCapture err;
  // Maps codes to acronyms for the attributes used here. NatfValue below looks NOBJNM up by this
  // name.
  out->chart.attributeAcronyms = {{116, "OBJNAM"}, {75, "COLOUR"}, {87, "DRVAL1"},
                                  {301, "NOBJNM"}, {187, "QUASOU"}};
  EXPECT_EQ(out->chart.S57Load(folder + "CELL0001.000"), 0);
  out->result = s57::ApplyUpdates(out->chart, folder + "CELL0001.000");
  out->peeked = s57::PeekUpdates(folder + "CELL0001.000");
  // The same acronyms go into each chart that the whole-state check loads.
  ExpectChangesOfWholeStates(folder + "CELL0001.000", [&](Chart& chart) {
    chart.attributeAcronyms = out->chart.attributeAcronyms;
  });
  // Setup comes last so that edges are completed after all files, since the edge checks count node
  // points.
  out->chart.SetupFeatures();
  out->errors = err.text();
}

// Scans the three class maps and returns the last feature with that RCID not marked RUIN 2.
// Deleted features stay in the chart with that mark, as the node-deletion case shows.
const Feature* Live(const Chart& chart, int rcid) {
  const Feature* found = nullptr;
  auto scan = [&](const auto& byClass) {
    for (const auto& entry : byClass) {
      for (const Feature& f : entry.second) {
        if (f.RCID == rcid && f.RUIN != 2) found = &f;
      }
    }
  };
  scan(chart.pointFeaturesByClass);
  scan(chart.lineFeaturesByClass);
  scan(chart.areaFeaturesByClass);
  return found;
}

std::vector<std::pair<int, std::string>> Attributes(const std::vector<AttributeEntry>& list) {
  std::vector<std::pair<int, std::string>> out;
  for (const AttributeEntry& e : list) out.emplace_back(e.code, e.value);
  return out;
}

std::vector<int> Fidns(const Feature& f) {
  std::vector<int> out;
  for (const ObjectPointer& p : f.objectPointers) out.push_back(p.FIDN);
  return out;
}

// Isolated node 2 is the base's sounding node.
std::vector<double> Depths(const Chart& chart) {
  std::vector<double> out;
  for (const SoundingPoint& s : chart.isolatedNodes.at(2).soundings) out.push_back(s.depth);
  return out;
}

std::string LightName(const Chart& chart) {
  const Feature* light = Live(chart, 1);
  return light ? light->objectName : "<gone>";
}

struct Case {
  const char* name;
  std::string baseUpdn;
  std::vector<File> files;
  std::vector<std::string> lines;  // exactly; a line ending in '*' is a prefix
  // The update number expected in the result: that of the last file applied, or the base's own.
  int updateNumber;
  std::function<void(const Applied&)> check;
  bool cancelled = false;
};

// Test names instead of the parameter's bytes in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The suffix of every line that ends the chain at a file.
const std::string kStops = ": this and later updates not applied";

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // ---- the chain ----
  cases.push_back({"ReissueStartsAfterTheBasesOwnUpdateNumber", "2",
                   {{1, "2", "1", {RenameLight(2, "One")}},
                    {2, "2", "2", {RenameLight(3, "Two")}},
                    {3, "2", "3", {RenameLight(2, "Three")}}},
                   {}, 3,
                   [](const Applied& a) {
                     EXPECT_EQ(LightName(a.chart), "Three");
                     EXPECT_EQ(a.chart.dsid.UPDN, "3");
                     EXPECT_EQ(a.chart.dsid.ISDT, "20200203");
                     EXPECT_EQ(a.result.filesApplied, 1);
                   }});
  // There is no file 2: file 1 is applied and the chain stops at file 3 with one line, leaving
  // update number 1.
  cases.push_back({"GapStopsBeforeTheMissingNumber", "0",
                   {{1, "2", "1", {RenameLight(2, "One")}}, {3, "2", "3", {RenameLight(3, "Three")}}},
                   {"CELL0001.003: update 2 is missing" + kStops}, 1,
                   [](const Applied& a) { EXPECT_EQ(LightName(a.chart), "One"); }});
  // File 1 belongs to edition 1 while the base is edition 2. Nothing is applied, and the DSID
  // keeps the base's UPDN and issue date.
  cases.push_back({"UpdateOfAnotherEditionStopsAndKeepsTheBase", "0",
                   {{1, "1", "1", {RenameLight(2, "Old edition")}}},
                   {"CELL0001.001: edition 1, the base is edition 2 (an update of another "
                    "edition)" + kStops},
                   0,
                   [](const Applied& a) {
                     EXPECT_EQ(LightName(a.chart), "Harbour");
                     EXPECT_EQ(a.chart.dsid.UPDN, "0");
                     EXPECT_EQ(a.chart.dsid.ISDT, "20200102");
                   }});
  // File .002 states update 3 in its DSID. The mismatch stops the chain after file 1.
  cases.push_back({"UpdateNumberOtherThanItsExtensionStops", "0",
                   {{1, "2", "1", {RenameLight(2, "One")}}, {2, "2", "3", {RenameLight(3, "Two")}}},
                   {"CELL0001.002: DSID update number 3, expected 2" + kStops}, 1,
                   [](const Applied& a) { EXPECT_EQ(LightName(a.chart), "One"); }});
  // File 2, with edition 0, cancels the cell. The result is marked cancelled, the update number
  // stays 1 and file 3 is not applied.
  cases.push_back({"CancellationWithdrawsTheCell", "0",
                   {{1, "2", "1", {RenameLight(2, "One")}}, {2, "0", "2", {}},
                    {3, "2", "3", {RenameLight(3, "Three")}}},
                   {"CELL0001.002: edition 0 cancels the cell: the chart is withdrawn"}, 1,
                   [](const Applied& a) { EXPECT_TRUE(a.result.cancelled); }, true});
  // Cutting twelve bytes from file 1 rejects the whole file, so neither rename takes effect. The
  // detail after "damaged (" varies, so only the prefix is checked.
  cases.push_back({"FileCutShortChangesNothingAndStops", "0",
                   {{1, "2", "1", {RenameLight(2, "One"), RenameLight(3, "Two")}, 12}},
                   {"CELL0001.001: damaged (*"}, 0,
                   [](const Applied& a) { EXPECT_EQ(LightName(a.chart), "Harbour"); }});

  // ---- attributes ----
  cases.push_back({"AttfReplacesAddsAndDeletesWithTheDeleteCharacter", "0",
                   {{1, "2", "1", {ModifyLight(2, {Attf({{116, "Pier"}, {75, "\x7F"}, {87, "4.5"}})})}}},
                   {}, 1,
                   [](const Applied& a) {
                     const Feature* light = Live(a.chart, 1);
                     ASSERT_TRUE(light);
                     EXPECT_EQ(Attributes(light->attributes),
                               (std::vector<std::pair<int, std::string>>{{116, "Pier"}, {87, "4.5"}}));
                     EXPECT_EQ(light->objectName, "Pier");
                     EXPECT_EQ(light->RVER, 2);
                   }});
  // The coastline had no ATTF. A modify that brings one creates its attribute list, holding only
  // OBJNAM.
  cases.push_back({"AttfCreatedOnAFeatureWithoutOne", "0",
                   {{1, "2", "1", {{Frid(2, 2, kCoastline, 3, 2), Foid(1001), Attf({{116, "Shore"}})}}}},
                   {}, 1,
                   [](const Applied& a) {
                     const Feature* coast = Live(a.chart, 2);
                     ASSERT_TRUE(coast);
                     EXPECT_EQ(Attributes(coast->attributes),
                               (std::vector<std::pair<int, std::string>>{{116, "Shore"}}));
                   }});
  // NATF values are UCS-2, so the delete character is the two bytes 0x7F 0x00. The second modify,
  // at version 3, empties the national attributes.
  cases.push_back({"NatfReplacedInUcs2ThenDeleted", "0",
                   {{1, "2", "1", {ModifyLight(2, {Natf(301, Ucs2("Cd"))})}},
                    {2, "2", "2", {ModifyLight(3, {Natf(301, std::string("\x7F\x00", 2))})}}},
                   {}, 2,
                   [](const Applied& a) {
                     const Feature* light = Live(a.chart, 1);
                     ASSERT_TRUE(light);
                     EXPECT_TRUE(light->nationalAttributes.empty());
                   }});
  // A replaced NOBJNM still reads back as text, here Cd.
  cases.push_back({"NatfReplacedKeepsTheNationalText", "0",
                   {{1, "2", "1", {ModifyLight(2, {Natf(301, Ucs2("Cd"))})}}}, {}, 1,
                   [](const Applied& a) {
                     const Feature* light = Live(a.chart, 1);
                     ASSERT_TRUE(light);
                     EXPECT_EQ(NatfValue(a.chart, *light, "NOBJNM"), "Cd");
                   }});
  // ATTV on isolated node 1: file 1 adds QUASOU (187). File 2 deletes it with 0x7F and adds OBJNAM
  // in the same field, leaving only {116, n}.
  cases.push_back({"AttvAddedThenDeletedOnANode", "0",
                   {{1, "2", "1", {{Vrid(110, 1, 3, 2), {"ATTV", Subfields().b12(187).A("3")}}}},
                    {2, "2", "2",
                     {{Vrid(110, 1, 3, 3), {"ATTV", Subfields().b12(187).A("\x7F").b12(116).A("n")}}}}},
                   {}, 2,
                   [](const Applied& a) {
                     EXPECT_EQ(Attributes(a.chart.isolatedNodes.at(1).attributes),
                               (std::vector<std::pair<int, std::string>>{{116, "n"}}));
                   }});

  // ---- pointer and coordinate ranges ----
  cases.push_back({"FfpcInsertModifyDelete", "0",
                   {{1, "2", "1",
                     {ModifyLight(2, {Control("FFPC", 1, 1, 1), Ffpt({2001})}),
                      ModifyLight(3, {Control("FFPC", 3, 2, 1), Ffpt({2002})}),
                      ModifyLight(4, {Control("FFPC", 1, 3, 1), Ffpt({2003})}),
                      ModifyLight(5, {Control("FFPC", 2, 1, 1)})}}},
                   {}, 1,
                   [](const Applied& a) {
                     const Feature* light = Live(a.chart, 1);
                     ASSERT_TRUE(light);
                     EXPECT_EQ(Fidns(*light), (std::vector<int>{2002, 2003}));
                   }});
  // Modifying spatial pointer 1 replaces isolated node 1 with connected node 5.
  cases.push_back({"FspcMovesTheLightToAnotherNode", "0",
                   {{1, "2", "1", {ModifyLight(2, {Control("FSPC", 3, 1, 1), Fspt({{120, 5}})})}}},
                   {}, 1,
                   [](const Applied& a) {
                     const Feature* light = Live(a.chart, 1);
                     ASSERT_TRUE(light);
                     EXPECT_EQ(light->spatialRcids, std::vector<int>{5});
                   }});
  // Depths start at 31, 32, 33. Inserting 40 at 2 gives 31, 40, 32, 33; modifying entry 4 gives
  // 31, 40, 32, 41; deleting entry 1 leaves 40, 32, 41.
  cases.push_back({"Sg3dSoundingsInsertedMovedAndDeleted", "0",
                   {{1, "2", "1",
                     {{Vrid(110, 2, 3, 2), Control("SGCC", 1, 2, 1), Sg3d({{15, 25, 40}})},
                      {Vrid(110, 2, 3, 3), Control("SGCC", 3, 4, 1), Sg3d({{16, 26, 41}})},
                      {Vrid(110, 2, 3, 4), Control("SGCC", 2, 1, 1)}}}},
                   {}, 1,
                   [](const Applied& a) {
                     EXPECT_EQ(Depths(a.chart), (std::vector<double>{40, 32, 41}));
                   }});
  // The first record points VRPC entry 2 at node 9 as begin, and appends (7,8) by inserting at 4,
  // one past the last of three points. The second record points entry 1 at node 5 as end.
  // Completion then adds node 9 in front and node 5 behind: six points, with x 80 first, 8 at
  // index 4 and 40 last. The load-order edge list follows the map.
  cases.push_back({"VrpcAndSgccRebuildTheEdge", "0",
                   {{1, "2", "1",
                     {{Vrid(130, 20, 3, 2), Control("VRPC", 3, 2, 1), Vrpt({{9, 1}}),
                       Control("SGCC", 1, 4, 1), Sg2d({{7, 8}})},
                      {Vrid(130, 20, 3, 3), Control("VRPC", 3, 1, 1), Vrpt({{5, 2}})}}}},
                   {}, 1,
                   [](const Applied& a) {
                     const EdgeVector& e = a.chart.edges.at(20);
                     EXPECT_EQ(e.beginNode, 9);
                     EXPECT_EQ(e.endNode, 5);
                     ASSERT_EQ(e.points.size(), 6u);  // nodes added by completion
                     EXPECT_EQ(e.points.front().x, 80);
                     EXPECT_EQ(e.points[4].x, 8);
                     EXPECT_EQ(e.points.back().x, 40);
                     ASSERT_EQ(a.chart.edgeList.size(), 1u);
                     EXPECT_EQ(a.chart.edgeList[0].beginNode, 9);
                   }});

  // ---- records skipped, the rest applied ----
  cases.push_back({"WrongRecordVersionSkipsOnlyThatRecord", "0",
                   {{1, "2", "1", {RenameLight(3, "Too new"), RenameLight(2, "Right")}}},
                   {"CELL0001.001: record (RCNM 100, RCID 1) skipped: record version 3, the "
                    "target is at version 1"},
                   1, [](const Applied& a) { EXPECT_EQ(LightName(a.chart), "Right"); }});
  // Inserting feature 2 and node 5 again changes neither: FIDN stays 1001 and node 5 keeps x 40.
  cases.push_back({"InsertOfAnExistingKeyIsSkipped", "0",
                   {{1, "2", "1",
                     {{Frid(2, 2, kCoastline, 1, 1), Foid(5555), Fspt({{130, 20}})},
                      {Vrid(120, 5, 1, 1), Sg2d({{0, 0}})}}}},
                   {"CELL0001.001: record (RCNM 100, RCID 2) skipped: insert of a record that "
                    "already exists",
                    "CELL0001.001: record (RCNM 120, RCID 5) skipped: insert of a record that "
                    "already exists"},
                   1,
                   [](const Applied& a) {
                     EXPECT_EQ(Live(a.chart, 2)->FIDN, 1001);
                     EXPECT_EQ(a.chart.connectedNodes.at(5).position.x, 40);
                   }});
  // Deleting feature 99 and edge 77, which the base lacks, gives one line each and no change.
  cases.push_back({"DeleteOfAMissingTargetIsSkipped", "0",
                   {{1, "2", "1", {{Frid(99, 1, kLights, 2, 2)}, {Vrid(130, 77, 2, 2)}}}},
                   {"CELL0001.001: record (RCNM 100, RCID 99) skipped: delete of a record that "
                    "does not exist",
                    "CELL0001.001: record (RCNM 130, RCID 77) skipped: delete of a record that "
                    "does not exist"},
                   1, [](const Applied&) {}});
  // A modify whose FIDN of 999 differs from the light's 1000 is skipped. 550 and 7 are the Foid
  // helper's other two parts, shown in both FOIDs.
  cases.push_back({"ModifyWithAnotherFoidIsSkipped", "0",
                   {{1, "2", "1", {ModifyLight(2, {Attf({{116, "Wrong"}})}, 999)}}},
                   {"CELL0001.001: record (RCNM 100, RCID 1) skipped: FOID 550/999/7 differs "
                    "from the target's 550/1000/7"},
                   1, [](const Applied& a) { EXPECT_EQ(LightName(a.chart), "Harbour"); }});
  // Edge 20 has three points. Deleting two from index 3 would reach entry 4. Inserting at 5 is
  // past the append position, 4. Modifying two entries with one point supplies too few. All three
  // records are skipped, so RVER stays 1 and each record may carry version 2; completion then
  // brings the points to five.
  cases.push_back({"SgccRangeOutsideTheEdgeIsSkipped", "0",
                   {{1, "2", "1",
                     {{Vrid(130, 20, 3, 2), Control("SGCC", 2, 3, 2)},
                      {Vrid(130, 20, 3, 2), Control("SGCC", 1, 5, 1), Sg2d({{7, 8}})},
                      {Vrid(130, 20, 3, 2), Control("SGCC", 3, 1, 2), Sg2d({{7, 8}})}}}},
                   {"CELL0001.001: record (RCNM 130, RCID 20) skipped: SGCC delete of entries "
                    "3..4 outside the 3 entries",
                    "CELL0001.001: record (RCNM 130, RCID 20) skipped: SGCC insert at 5 beyond "
                    "the end of 3 entries",
                    "CELL0001.001: record (RCNM 130, RCID 20) skipped: SGCC modify of 2 with 1 "
                    "new entries"},
                   1,
                   [](const Applied& a) {
                     EXPECT_EQ(a.chart.edges.at(20).points.size(), 5u);
                     EXPECT_EQ(a.chart.edges.at(20).RVER, 1);
                   }});
  // Deleting connected node 9 leaves edge 20 without its end node, so completion fails and
  // complete stays false; the node also leaves the load-order list. Feature 3 is deleted and
  // feature 7 inserted: loadedFeatures keeps the deleted one at index 2 with RUIN 2 and appends
  // the new one.
  cases.push_back({"DeletedNodeLeavesTheEdgeIncompleteAndFeaturesGo", "0",
                   {{1, "2", "1",
                     {{Vrid(120, 9, 2, 2)}, {Frid(3, 1, kSoundings, 2, 2), Foid(1003)},
                      {Frid(7, 1, kLights, 1, 1), Foid(1007), Fspt({{110, 1}})}}}},
                   {}, 1,
                   [](const Applied& a) {
                     EXPECT_FALSE(a.chart.edges.at(20).complete);
                     EXPECT_EQ(a.chart.connectedNodes.count(9), 0u);
                     EXPECT_EQ(a.chart.connectedNodeList.size(), 1u);
                     EXPECT_EQ(Live(a.chart, 3), nullptr);
                     ASSERT_NE(Live(a.chart, 7), nullptr);
                     ASSERT_EQ(a.chart.loadedFeatures.size(), 4u);
                     EXPECT_EQ(a.chart.loadedFeatures[2]->RUIN, 2);
                     EXPECT_EQ(a.chart.loadedFeatures[3]->RCID, 7);
                   }});
  return cases;
}

class UpdateCases : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateCases, FollowTheUpdateRules) {
  const Case& c = GetParam();
  Applied a;
  Apply(c.baseUpdn, c.files, &a);
  // No case may write to std::cerr.
  EXPECT_EQ(a.errors, "");
  ASSERT_EQ(a.result.lines.size(), c.lines.size()) << ::testing::PrintToString(a.result.lines);
  for (size_t i = 0; i < c.lines.size(); ++i) {
    const std::string& want = c.lines[i];
    // A wanted line ending in '*' is compared as a prefix, without the '*'.
    if (!want.empty() && want.back() == '*') {
      EXPECT_EQ(a.result.lines[i].compare(0, want.size() - 1, want, 0, want.size() - 1), 0)
          << a.result.lines[i];
    } else {
      EXPECT_EQ(a.result.lines[i], want);
    }
  }
  // Each record-level line counts as one skipped record, and file-level lines do not count.
  int skipped = 0;
  for (const std::string& line : c.lines) skipped += line.find(": record (") != std::string::npos;
  EXPECT_EQ(a.result.skippedRecords, skipped);
  EXPECT_EQ(a.result.updateNumber, c.updateNumber);
  EXPECT_EQ(a.result.cancelled, c.cancelled);
  // Edition and update date are expected to be the same in every case, whether the chain runs,
  // stops or is cancelled.
  EXPECT_EQ(a.result.edition, 2);
  EXPECT_EQ(a.result.updateDate, "20200101");
  c.check(a);

  // Without loading anything, the same version and file-level lines.
  std::vector<std::string> fileLines;
  for (const std::string& line : a.result.lines) {
    if (line.find(": record (") == std::string::npos) fileLines.push_back(line);
  }
  EXPECT_EQ(a.peeked.lines, fileLines);
  EXPECT_EQ(a.peeked.edition, a.result.edition);
  EXPECT_EQ(a.peeked.updateNumber, a.result.updateNumber);
  EXPECT_EQ(a.peeked.issueDate, a.result.issueDate);
  EXPECT_EQ(a.peeked.updateDate, a.result.updateDate);
  EXPECT_EQ(a.peeked.cancelled, a.result.cancelled);
  EXPECT_EQ(a.peeked.filesApplied, a.result.filesApplied);
}

INSTANTIATE_TEST_SUITE_P(Synthetic, UpdateCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The S-58 validation cells with an update: a clean one (AA400008 adds a
// feature on a new node) and two faulty on purpose, with wrong record
// versions and dangling pointers (AA400010) and modify records whose FOID
// differs from the target's (AA400011). Each problem is one line; the base
// stays and the rest of the file is applied.
TEST(S58Updates, AreAppliedWithEachFaultReportedOnItsOwnLine) {
  // featuresAdded is how many features the chain adds to the count after loading.
  struct Cell {
    const char* name;
    std::vector<std::string> lines;
    size_t featuresAdded;
  };
  const Cell cells[] = {
      {"AA400008", {}, 1},
      // Deletes nodes and edges that features still use (applied: those
      // parts go missing), then modifies at record version 0.
      {"AA400010",
       {"AA400010.001: record (RCNM 130, RCID 8) skipped: record version 0, the target is at "
        "version 1",
        "AA400010.001: record (RCNM 100, RCID 10) skipped: record version 0, the target is at "
        "version 1"},
       0},
      // The second modify of RCID 99 depends on the first, skipped.
      {"AA400011",
       {"AA400011.001: record (RCNM 100, RCID 99) skipped: FOID 1554/36/1 differs from the "
        "target's 1810/36/1",
        "AA400011.001: record (RCNM 100, RCID 99) skipped: record version 3, the target is at "
        "version 1",
        "AA400011.001: record (RCNM 100, RCID 110) skipped: FOID 1810/67/2 differs from the "
        "target's 1810/67/1"},
       0},
  };
  for (const auto& [cell, lines, added] : cells) {
    const std::string path =
        std::string(MARLUNE_SHARED_DATA) + "/s58/" + cell + "/" + cell + ".000";
    Chart chart;
    s57_test::CerrCapture err;
    // The object catalogue is loaded before the cell.
    chart.LoadCodeNameSystem(s57_test::ResourceFolder());
    ASSERT_EQ(chart.S57Load(path), 0) << cell;
    const size_t features = chart.loadedFeatures.size();
    // Updates go on before setup completes the edges and before scaling to degrees.
    const s57::UpdateResult r = s57::ApplyUpdates(chart, path);
    chart.SetupFeatures();
    chart.ApplyScaleFactors();
    // Every fault must come through r.lines, never through std::cerr.
    EXPECT_EQ(err.text(), "") << cell;
    EXPECT_EQ(r.lines, lines) << cell;
    EXPECT_EQ(r.skippedRecords, static_cast<int>(lines.size())) << cell;
    EXPECT_EQ(r.filesApplied, 1) << cell;
    EXPECT_EQ(r.updateNumber, 1) << cell;
    EXPECT_EQ(chart.loadedFeatures.size(), features + added) << cell;
  }
}

TEST(RealChains, EachFilesChangesAreThoseOfWholeStates) {
  const std::string data = std::string(MARLUNE_SHARED_DATA);
  for (const std::string& path :
       {data + "/noaa/US4MD81M.000", data + "/s58/AA400008/AA400008.000",
        data + "/s58/AA400010/AA400010.000", data + "/s58/AA400011/AA400011.000"}) {
    // std::cerr is captured to keep the output quiet, not examined.
    s57_test::CerrCapture err;
    ExpectChangesOfWholeStates(path, [](Chart& chart) {
      chart.LoadCodeNameSystem(s57_test::ResourceFolder());
    });
  }
}

// The core and the tool name a cell's files by one rule: both read this
// table (the tool's test in test_cli_args.py).
TEST(CellFileNames, FollowTheSharedTable) {
  // Each row is a name, a tab, the expected number, a tab and the expected cell. Blank lines and
  // lines starting with '#' are skipped.
  std::ifstream in(MARLUNE_FIXTURES "/cell_file_names.txt");
  ASSERT_TRUE(in);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    const std::string name = line.substr(0, tab1);
    // The cell is compared only when the name gets a number of 0 or more, so a negative number
    // means the cell is not checked.
    std::string cell = "untouched";
    const int number = s57::CellFileNumber(name, &cell);
    EXPECT_EQ(number, std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1))) << name;
    if (number >= 0) {
      EXPECT_EQ(cell, line.substr(tab2 + 1)) << name;
    }
    // Only numbers above 0 count as update files, while .000 is the base.
    EXPECT_EQ(s57::IsUpdateCellName("/some/folder/" + name), number > 0) << name;
    ++rows;
  }
  // Keeps an empty or unread table from passing with no rows checked.
  EXPECT_GT(rows, 0);
}

// Only the base's own update files are found, by number whatever the
// listing's order.
TEST(CellFileNames, FindUpdateFilesTakesTheBasesOwnOnly) {
  const std::string folder = "/vsimem/cell_file_names/";
  std::vector<std::unique_ptr<marlune_test::VsiMemFile>> kept;
  // .003 is written before .001. The remaining names differ from a base update name by a letter in
  // the number, four digits, a double extension, another cell, a prefix or a trailing character,
  // and none of them may be found.
  for (const char* name : {"CELL0001.000", "CELL0001.003", "CELL0001.001", "CELL0001.0a2",
                           "CELL0001.1002", "CELL0001.000.002", "CELL0002.002", "xCELL0001.002",
                           "CELL0001.000x"})
    kept.push_back(std::make_unique<marlune_test::VsiMemFile>("x", folder + name));
  std::vector<std::pair<int, std::string>> found;
  for (const s57::UpdateFile& f : s57::FindUpdateFiles(folder + "CELL0001.000"))
    found.emplace_back(f.number, f.path);
  const std::vector<std::pair<int, std::string>> expected = {{1, folder + "CELL0001.001"},
                                                             {3, folder + "CELL0001.003"}};
  // Sorted by number despite the write order.
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(s57::FindUpdateFiles(folder + "CELL0001.001").empty());  // not a base
}

}  // namespace
