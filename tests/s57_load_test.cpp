// Loading small synthetic cells: record dispatch, the record readers, update
// instructions and every failure line of the loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s57/chart.h"
#include "s57_test_util.h"
#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

using namespace s57;

namespace {

using namespace marlune_test;
using Fields = std::vector<FieldSpec>;

// ---- record builders ------------------------------------------------------

FieldSpec Dsid() {
  // Builds small S-57 cells in memory with the ISO 8211 builder, loads them through Chart::S57Load
  // with standard error captured, and checks what the chart holds and which lines it wrote.
  // CellBuilder numbers records from 1 in the order they are added and writes the bytes to an
  // in-memory file at Load; Dsid, Dssi and Dspm give the header records that Header puts first.
  // The tests cover one cell using every record kind, update instructions, loads that fail with
  // their lines, records that are skipped with one warning each, real update cells, and pointer
  // fields cut short inside their record.
  return {"DSID", Subfields().b11(10).b14(1).b11(1).b11(4).A("CELL0001.000").A("2").A("0")
                      .Fixed("20200101", 8).Fixed("20200102", 8).Fixed("03.1", 4).b11(1)
                      .A("ENC Producer").A("").b11(1).b12(550).A("synthetic")};
}
// The record counts must not exceed the records a cell holds: fewer
// records than counted reads as a file cut between two records.
FieldSpec Dssi(uint32_t noin = 0, uint32_t nocn = 0, uint32_t noed = 0) {
  // Only NOIN, NOCN and NOED can be set; the other counts stay zero.
  return {"DSSI", Subfields().b11(2).b11(1).b11(2).b14(0).b14(0).b14(0).b14(0).b14(noin)
                      .b14(nocn).b14(noed).b14(0)};
}
// rcnm is a parameter so a failure case can write record name 10, which the loader rejects for a
// DSPM; COMF and SOMF are the divisors later applied to coordinates and depths, for example x 80 /
// 10000000 = 8e-6.
FieldSpec Dspm(unsigned rcnm = 20, uint32_t comf = 10000000, uint32_t somf = 10) {
  return {"DSPM", Subfields().b11(rcnm).b14(1).b11(2).b11(17).b11(23).b14(22000).b11(1).b11(1)
                      .b11(4).b11(1).b14(comf).b14(somf).A("params")};
}

// Lets expected message lists be written as brace lists of literals.
std::vector<std::string> Lines(std::initializer_list<const char*> lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

// A cell file in memory, loaded into a fresh chart with its messages kept.
struct Loaded {
  Chart chart;
  int result = 0;
  std::vector<std::string> errors;
};

// Holds the field definitions and the records of one cell; each Add writes one record with the
// next identifier, 1, 2, 3 and so on, so a test's records are numbered by their order.
class CellBuilder {
 public:
  CellBuilder() { b_.DefineS57(); }
  // Takes a full definition list instead of the S-57 defaults, for tests that change a format or
  // an array descriptor.
  explicit CellBuilder(const std::vector<FieldDefSpec>& defs) {
    for (const FieldDefSpec& d : defs) b_.Define(d);
  }
  CellBuilder& Define(FieldDefSpec def) {
    b_.Define(std::move(def));
    return *this;
  }
  // DSID and DSSI share the first record and DSPM fills the second: the two header records of a
  // base cell.
  CellBuilder& Header() { return Add({Dsid(), Dssi()}).Add({Dspm()}); }
  CellBuilder& Add(Fields fields) {
    b_.S57Record(++id_, std::move(fields));
    return *this;
  }
  // REQUIRES: out is a fresh Loaded.
  void Load(Loaded* out) const {
    // The bytes live in an in-memory file only while Load runs, so S57Load gets a path like any
    // file on disk.
    marlune_test::VsiMemFile file(b_.Bytes());
    // Standard error is captured line by line so tests compare exact messages.
    s57_test::CerrCapture err;
    out->result = out->chart.S57Load(file.path());
    out->errors = err.lines();
  }

 private:
  marlune_test::Iso8211Builder b_;
  unsigned id_ = 0;
};

// Turns points into (x, y) pairs so whole coordinate lists compare in one expectation.
std::vector<std::pair<double, double>> Coords(const std::vector<SpatialPoint>& points) {
  std::vector<std::pair<double, double>> out;
  for (const SpatialPoint& p : points) out.emplace_back(p.x, p.y);
  return out;
}

// ---- a complete cell ------------------------------------------------------

TEST(S57Load, ReadsEveryRecordKindOfAWellFormedCell) {
  CellBuilder cell;
  // Coordinates are written Y first: SG3D triples are (Y, X, depth) and SG2D pairs (Y, X), which
  // is why edge 20's pairs {1,2}, {3,4}, {5,6} read back as x 2, 4, 6.
  cell.Add({Dsid(), Dssi(3, 2, 1)})
      .Add({Dspm()})
      .Add({Vrid(110, 1), {"ATTV", Subfields().b12(187).A("3").b12(116).A("rock")},
            {"SG3D", Subfields().b24(20000000).b24(10000000).b24(125)
                         .b24(20000010).b24(10000010).b24(-15)}})
      .Add({Vrid(110, 2), Sg2d({{-381234567, -764312345}})})
      .Add({Vrid(120, 5), {"ATTV", Subfields().b12(1).A("a").b12(2).A("b")}, Sg2d({{50, 40}})})
      .Add({Vrid(120, 9), Sg2d({{90, 80}})})
      .Add({Vrid(130, 20), Vrpt({{5, 1}, {9, 2}}), Vrpt({{77, 1}, {78, 2}}),
            Sg2d({{1, 2}, {3, 4}, {5, 6}})})
      .Add({Vrid(130, 21), Vrpt({{9, 1}, {5, 2}})})
      .Add({Vrid(140, 30)})
      .Add({Frid(100, 1, 75), Foid(1000),
            Attf({{116, "Harbour"}, {116, "Port"}, {75, "1"}}),
            {"NATF",
             Subfields().b12(301).Raw(std::string("\xE9\x00\x41\x00\x1F\x00\x1E\x00", 8)),
             false},
            {"FFPC", Subfields().b11(1).b12(0).b12(1)},
            {"FFPT", Subfields().Lnam(550, 0x01020304, 9).b11(2).A("slave")},
            {"FSPC", Subfields().b11(1).b12(0).b12(1)}, Fspt({{110, 2}})})
      .Add({Frid(101, 2, 30), Foid(1001), Fspt({{130, 20}, {130, 21}, {130, 20}}, 2)})
      .Add({Frid(102, 3, 42), Foid(1002), Attf({{87, "5"}}), Fspt({{130, 20}})})
      .Add({Frid(103, 255, 129), Foid(1003)})
      .Add({Frid(104, 1, 75), Foid(1004)});
  Loaded l;
  cell.Load(&l);
  ASSERT_EQ(l.result, 0);
  EXPECT_TRUE(l.errors.empty()) << l.errors.front();
  EXPECT_TRUE(l.chart.reader.IsOpen());

  const DSID& d = l.chart.dsid;
  EXPECT_EQ(d.RCNM, 10);
  EXPECT_EQ(d.INTU, 4);
  EXPECT_EQ(d.DSNM, "CELL0001.000");
  EXPECT_EQ(d.EDTN, "2");
  EXPECT_EQ(d.ISDT, "20200102");
  EXPECT_DOUBLE_EQ(d.STED, 3.1);
  EXPECT_EQ(d.PSDN, "ENC Producer");
  EXPECT_EQ(d.AGEN, 550);
  EXPECT_EQ(d.COMT, "synthetic");
  EXPECT_EQ(d.NOIN, 3);
  EXPECT_EQ(d.NOCN, 2);
  EXPECT_EQ(d.NOED, 1);
  const DSPM& p = l.chart.dspm;
  EXPECT_EQ(p.RCNM, 20);
  EXPECT_EQ(p.SDAT, 23);
  EXPECT_EQ(p.CSCL, 22000);
  EXPECT_EQ(p.COMF, 10000000);
  EXPECT_EQ(p.SOMF, 10);
  EXPECT_EQ(p.COMT, "params");

  // Node 1 carries SG3D, so it is a 3-D sounding node with two soundings; soundings[1] comes from
  // the second triple, x 10000010, y 20000010, depth -15.
  const IsolatedNodeVector& sounding = l.chart.isolatedNodes.at(1);
  EXPECT_FALSE(sounding.is2D);
  ASSERT_EQ(sounding.soundings.size(), 2u);
  EXPECT_EQ(sounding.soundings[1].x, 10000010);
  EXPECT_EQ(sounding.soundings[1].y, 20000010);
  EXPECT_EQ(sounding.soundings[1].depth, -15);
  ASSERT_EQ(sounding.attributes.size(), 2u);
  EXPECT_EQ(sounding.attributes[1].code, 116);
  EXPECT_EQ(sounding.attributes[1].value, "rock");
  // Node 2 has only SG2D, so is2D is set and its single position is kept.
  EXPECT_TRUE(l.chart.isolatedNodes.at(2).is2D);
  EXPECT_EQ(l.chart.isolatedNodes.at(2).position.x, -764312345);
  EXPECT_EQ(l.chart.connectedNodes.at(5).position.x, 40);
  EXPECT_EQ(l.chart.connectedNodes.at(5).attributes.size(), 2u);

  // Edge 20's first VRPT names node 5 with TOPI 1 as begin and node 9 with TOPI 2 as end.
  const EdgeVector& edge = l.chart.edges.at(20);
  EXPECT_EQ(edge.beginNode, 5);
  EXPECT_EQ(edge.endNode, 9);
  ASSERT_EQ(edge.pointers.size(), 2u);  // the second VRPT field is ignored
  EXPECT_EQ(edge.pointers[1].RCNM, 120);
  EXPECT_EQ(edge.pointers[1].TOPI, 2);
  EXPECT_EQ(edge.pointers[1].MASK, 255);
  EXPECT_EQ(Coords(edge.points), (std::vector<std::pair<double, double>>{{2, 1}, {4, 3}, {6, 5}}));
  // Edge 21 has no SG2D, so before SetupFeatures it holds no points.
  EXPECT_TRUE(l.chart.edges.at(21).points.empty());
  EXPECT_EQ(l.chart.isolatedNodeList.size(), 2u);
  EXPECT_EQ(l.chart.connectedNodeList.size(), 2u);
  EXPECT_EQ(l.chart.edgeList.size(), 2u);

  ASSERT_EQ(l.chart.pointFeaturesByClass.size(), 1u);  // PRIM 255 is skipped
  const std::vector<PointFeature>& lights = l.chart.pointFeaturesByClass.at(75);
  ASSERT_EQ(lights.size(), 2u);
  const PointFeature& light = lights[0];
  EXPECT_EQ(light.RCID, 100);
  EXPECT_EQ(light.GRUP, 2);
  EXPECT_EQ(light.FIDN, 1000);
  EXPECT_EQ(light.FIDS, 7);
  // objectName takes the last OBJNAM entry, Port, while AttfValue further down returns the first,
  // Harbour.
  EXPECT_EQ(light.objectName, "Port");
  EXPECT_EQ(light.attributes.size(), 3u);
  ASSERT_EQ(light.nationalAttributes.size(), 1u);
  // Of the eight NATF bytes only the first six stay: the units 0x00E9 and 0x0041 and the 0x1F
  // terminator unit, the form NatfValue turns into UTF-8.
  EXPECT_EQ(light.nationalAttributes[0].value, std::string("\xE9\x00\x41\x00\x1F\x00", 6));
  ASSERT_EQ(light.objectPointers.size(), 1u);
  EXPECT_EQ(light.objectPointers[0].AGEN, 550);
  EXPECT_EQ(light.objectPointers[0].FIDN, 0x01020304);
  EXPECT_EQ(light.objectPointers[0].FIDS, 9);
  EXPECT_EQ(light.objectPointers[0].RIND, 2);
  EXPECT_EQ(light.objectPointers[0].COMT, "slave");
  EXPECT_EQ(light.NFPT, 1);
  EXPECT_EQ(light.NSPT, 1);
  EXPECT_EQ(light.spatialRcids, std::vector<int>{2});
  EXPECT_EQ(lights[1].RCID, 104);
  EXPECT_TRUE(lights[1].attributes.empty());
  EXPECT_TRUE(lights[1].spatialPointers.empty());

  const LineFeature& line = l.chart.lineFeaturesByClass.at(30).at(0);
  // Pointers are kept in field order with repeats, so edge 20 appears twice.
  EXPECT_EQ(line.spatialRcids, (std::vector<int>{20, 21, 20}));
  ASSERT_EQ(line.spatialPointers.size(), 3u);
  EXPECT_EQ(line.spatialPointers[1].RCNM, 130);
  EXPECT_EQ(line.spatialPointers[1].ORNT, 2);
  EXPECT_EQ(line.spatialPointers[1].MASK, 2);
  EXPECT_EQ(l.chart.areaFeaturesByClass.at(42).size(), 1u);
  // loadedFeatures holds the four kept features 100, 101, 102 and 104; 103 is not among them.
  EXPECT_EQ(l.chart.loadedFeatures.size(), 4u);

  // Acronyms are set by hand because no catalogue was loaded; NatfValue decodes the units to é and
  // A in UTF-8.
  l.chart.attributeAcronyms = {{116, "OBJNAM"}, {301, "NOBJNM"}};
  EXPECT_EQ(AttfValue(l.chart, light, "OBJNAM"), "Harbour");
  EXPECT_EQ(NatfValue(l.chart, light, "NOBJNM"), "\xC3\xA9\x41");

  // Run in this order, SetupFeatures adds each edge's begin and end node positions and
  // ApplyScaleFactors divides coordinates by COMF 10000000 and depths by SOMF 10.
  l.chart.SetupFeatures();
  l.chart.ApplyScaleFactors();
  // Edge 21 runs from node 9 to node 5, so it gets x 80, y 90 and x 40, y 50, scaled to 8e-6, 9e-6
  // and 4e-6, 5e-6.
  EXPECT_EQ(Coords(l.chart.edges.at(21).points),
            (std::vector<std::pair<double, double>>{{8e-6, 9e-6}, {4e-6, 5e-6}}));
  // Edge 20 gains its two end nodes around its three own points: 5 in all.
  EXPECT_EQ(l.chart.edges.at(20).points.size(), 5u);
  // The first sounding's depth 125 / 10 is 12.5 and its x 10000000 / 10000000 is 1.0.
  EXPECT_EQ(l.chart.isolatedNodes.at(1).soundings[0].depth, 12.5);
  EXPECT_EQ(l.chart.isolatedNodes.at(1).soundings[0].x, 1.0);
}

TEST(S57Load, FileNameIsTakenAfterTheLastSeparator) {
  marlune_test::Iso8211Builder b;
  b.DefineS57().S57Record(1, {Dsid(), Dssi()}).S57Record(2, {Dspm()});
  // The in-memory path ends in US5MA12M.000 after two separators, and only that last part becomes
  // fileName.
  marlune_test::VsiMemFile file(b.Bytes(), "/vsimem/enc_root/US5MA12M.000");
  Chart chart;
  EXPECT_EQ(chart.S57Load(file.path()), 0);
  EXPECT_EQ(chart.fileName, "US5MA12M.000");
}

// A cell whose data set parameters are written as characters: the same
// members come out of fixed-width text subfields.
TEST(S57Load, CharacterEncodedParametersGiveTheirDecimalValues) {
  // The DSPM definition is swapped for fixed-width character subfields, for example CSCL in 8
  // digits as 00022000, and the loader must still give the same integers.
  std::vector<FieldDefSpec> defs = marlune_test::S57FieldDefs();
  for (FieldDefSpec& d : defs) {
    if (d.tag == "DSPM") d.formatControls = "(A(2),I(10),3A(3),I(8),4I(3),2I(10),A)";
  }
  CellBuilder cell(defs);
  cell.Add({Dsid(), Dssi()})
      .Add({{"DSPM", Subfields().Fixed("20", 2).Fixed("0000000001", 10).Fixed("002", 3)
                         .Fixed("017", 3).Fixed("023", 3).Fixed("00022000", 8).Fixed("001", 3)
                         .Fixed("001", 3).Fixed("004", 3).Fixed("001", 3)
                         .Fixed("0010000000", 10).Fixed("0000000010", 10).A("chars")}});
  Loaded l;
  cell.Load(&l);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.chart.dspm.RCNM, 20);
  EXPECT_EQ(l.chart.dspm.SDAT, 23);
  EXPECT_EQ(l.chart.dspm.CSCL, 22000);
  EXPECT_EQ(l.chart.dspm.COMF, 10000000);
  EXPECT_EQ(l.chart.dspm.SOMF, 10);
  EXPECT_EQ(l.chart.dspm.COMT, "chars");
}

// ---- update instructions --------------------------------------------------

TEST(S57Load, UpdateInstructionsChangeOnlyVersionAndInstruction) {
  CellBuilder cell;
  // Frid's fourth and fifth arguments are the update instruction and version; 1 inserts, 2 deletes
  // and 3 modifies, and on an existing feature the checks below see only RUIN and RVER change.
  cell.Header()
      .Add({Vrid(120, 1), Sg2d({{0, 0}})})
      .Add({Vrid(130, 7), Sg2d({{1, 1}})})
      .Add({Vrid(130, 7), Sg2d({{2, 2}, {3, 3}})})  // a second insert replaces the first
      .Add({Vrid(130, 7, 2), Sg2d({{9, 9}})})        // a delete leaves it in place
      .Add({Frid(1, 1, 75), Foid(1), Attf({{116, "kept"}})})
      .Add({Frid(2, 1, 75), Foid(2)})
      .Add({Frid(1, 1, 75, 2, 2)})                   // point delete, FRID only
      .Add({Frid(3, 2, 30), Foid(3)})
      .Add({Frid(3, 2, 30, 3, 4), Foid(3), Attf({{116, "new"}})})  // line modify
      .Add({Frid(8, 2, 31, 3, 2), Foid(8)})          // modify of a line never inserted
      .Add({Frid(9, 3, 42, 2, 2)})                   // area delete of nothing
      .Add({Frid(5, 1, 76, 3, 2), Foid(5)})          // point modify of nothing
      .Add({Frid(6, 1, 75, 9), Foid(6)});            // unknown instruction: dropped
  Loaded l;
  cell.Load(&l);
  ASSERT_EQ(l.result, 0) << l.errors.front();
  const Chart& c = l.chart;

  // The second insert of edge 7 replaced its points and the delete kept them, so edge 7 holds (2,
  // 2) and (3, 3).
  EXPECT_EQ(Coords(c.edges.at(7).points), (std::vector<std::pair<double, double>>{{2, 2}, {3, 3}}));
  EXPECT_EQ(c.edgeList.size(), 2u);

  // The delete of point 1 left it in place as the first entry with RUIN 2 and RVER 2, and
  // loadedFeatures sees the same change.
  const std::vector<PointFeature>& points = c.pointFeaturesByClass.at(75);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].RUIN, 2);
  EXPECT_EQ(points[0].RVER, 2);
  EXPECT_EQ(points[0].objectName, "kept");
  EXPECT_EQ(points[1].RUIN, 1);
  EXPECT_EQ(c.loadedFeatures[0]->RUIN, 2);
  EXPECT_EQ(c.loadedFeatures[0]->RVER, 2);

  const LineFeature& line = c.lineFeaturesByClass.at(30).at(0);
  EXPECT_EQ(line.RUIN, 3);
  EXPECT_EQ(line.RVER, 4);
  EXPECT_TRUE(line.attributes.empty());  // the update's attributes are not applied
  EXPECT_EQ(c.loadedFeatures[2]->RUIN, 1);  // kept objects of lines are not searched

  // Updates of line and area classes create their (empty) lists; points don't.
  EXPECT_TRUE(c.lineFeaturesByClass.at(31).empty());
  EXPECT_TRUE(c.areaFeaturesByClass.at(42).empty());
  EXPECT_EQ(c.pointFeaturesByClass.count(76), 0u);
  // loadedFeatures holds only the three inserted features 1, 2 and 3; updates of features never
  // inserted add none.
  EXPECT_EQ(c.loadedFeatures.size(), 3u);
}

// ---- failures -------------------------------------------------------------

struct FailureCase {
  const char* name;
  // Records after the header (or instead of it when noHeader).
  std::vector<Fields> records;
  std::vector<std::string> lines;
  bool readerOpen;
  bool noHeader = false;
};

// A field definition for a tag outside the S-57 set, so a case can write a record with it; only
// tag, descriptor and format vary.
FieldDefSpec ExtraDef(const char* tag, const char* descriptor, const char* format) {
  return {tag, "1600;&   ", "extra", descriptor, format};
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoadFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailures, WriteTheirLinesAndStop) {
  const FailureCase& c = GetParam();
  CellBuilder cell;
  // CATD, XXXX, SG4D, FSPZ and the lower-case dssi are defined up front so any case's records can
  // use them.
  cell.Define(ExtraDef("CATD", "RCNM!RCID", "(A(2),I(10))"))
      .Define(ExtraDef("XXXX", "RCNM", "(b11)"))
      .Define({"SG4D", "2500;&   ", "extra", "*YCOO!XCOO", "(2b24)"})
      .Define(ExtraDef("FSPZ", "A", "(b11)"))
      .Define(ExtraDef("dssi", "DSTR", "(b11)"));
  // noHeader cases supply their own first records, for instance a DSID with an extra field.
  if (!c.noHeader) cell.Header();
  for (const Fields& r : c.records) cell.Add(r);
  // Loading stops at the failure: this record is never read.
  cell.Add({Vrid(120, 999), Sg2d({{0, 0}})});
  Loaded l;
  cell.Load(&l);
  EXPECT_EQ(l.result, -1);
  EXPECT_EQ(l.errors, c.lines);
  EXPECT_EQ(l.chart.reader.IsOpen(), c.readerOpen);
  // In the cases where the reader stays open the failure is found only after the last record, so
  // the trailing connected node 999 is loaded; where the reader closes, node 999 is absent.
  EXPECT_EQ(l.chart.connectedNodes.count(999), c.readerOpen ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , LoadFailures,
    ::testing::Values(
        FailureCase{"SecondDsid",
                    {{Dsid(), Dssi()}},
                    Lines({"Chart::S57ReadDSIDRecord(): DSID already loaded",
                           "Chart::S57Load(): error loading dsid record"}),
                    false},
        FailureCase{"DsidWithFourFields",
                    {{Dsid(), Dssi(), Dssi()}},
                    Lines({"DSID::LoadDSIDRecord(): bad field_count",
                           "Chart::S57ReadDSIDRecord(): Error loading dsid record",
                           "Chart::S57Load(): error loading dsid record"}),
                    false, true},
        FailureCase{"DssiTaggedInLowerCase",
                    {{Dsid(), {"dssi", Subfields().b11(2)}}},
                    Lines({"DSID::LoadDSIDRecord(): Invalid DSSI field name",
                           "Chart::S57ReadDSIDRecord(): Error loading dsid record",
                           "Chart::S57Load(): error loading dsid record"}),
                    false, true},
        FailureCase{"DspmRecordName10",
                    {{Dsid(), Dssi()}, {Dspm(10)}},
                    Lines({"DSPM::LoadDSPMRecord(): bad rcnm",
                           "Chart::S57ReadDSPMRecord(): Error loading dspm record",
                           "Chart::S57Load(): error loading dspm record"}),
                    false, true},
        FailureCase{"SecondDspm",
                    {{Dspm()}},
                    Lines({"Chart::S57ReadDSPMRecord(): DSPM already loaded",
                           "Chart::S57Load(): error loading dspm record"}),
                    false},
        FailureCase{"NoDspm", {{Dsid(), Dssi()}}, Lines({"Chart::S57Load(): DSPM not loaded"}),
                    true, true},
        FailureCase{"CatalogueGivenAsCell",
                    {{{"CATD", Subfields().Fixed("CD", 2).Fixed("1", 10)}}},
                    Lines({"Chart::S57Load(): DSID not loaded"}), true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A record that cannot be loaded costs that record only: one line names
// it and says why, the records after it load, and the chart counts it.
struct SkipCase {
  const char* name;
  Fields record;
  std::string line;  // after "[WARNING] <cell>: "
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkippedRecords : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkippedRecords, CostOnlyThemselves) {
  const SkipCase& c = GetParam();
  CellBuilder cell;
  cell.Define(ExtraDef("XXXX", "RCNM", "(b11)"))
      .Define({"SG4D", "2500;&   ", "extra", "*YCOO!XCOO", "(2b24)"})
      .Define(ExtraDef("FSPZ", "A", "(b11)"));
  // The bad record sits between two good connected nodes and a point feature, so the checks below
  // show loading went on past it.
  cell.Header().Add({Vrid(120, 1), Sg2d({{1, 1}})}).Add(c.record);
  cell.Add({Vrid(120, 999), Sg2d({{0, 0}})}).Add({Frid(7, 1, 75), Foid(7)});
  Loaded l;
  cell.Load(&l);
  EXPECT_EQ(l.result, 0);
  // The warning starts with [WARNING] and the cell's file name, and is the only line written.
  EXPECT_EQ(l.errors, Lines({("[WARNING] " + l.chart.fileName + ": " + c.line).c_str()}));
  // Report().warnings holds the very lines written to standard error.
  EXPECT_EQ(l.chart.Report().warnings, l.errors);
  EXPECT_EQ(l.chart.skippedRecords, 1);
  // A skipped record does not become a load error: LoadError gives empty text.
  EXPECT_EQ(l.chart.LoadError("cell"), "");
  // Nodes 1 and 999 are both there; the skipped record added nothing.
  EXPECT_EQ(l.chart.connectedNodes.size(), 2u);
  EXPECT_EQ(l.chart.pointFeaturesByClass[75].size(), 1u);
  EXPECT_EQ(l.chart.loadedFeatures.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    , SkippedRecords,
    ::testing::Values(
        SkipCase{"UnknownLeadingField", {{"XXXX", Subfields().b11(1)}},
                 "record RCNM 1 RCID 0 skipped: unknown leading field XXXX"},
        SkipCase{"RecordWithOnlyItsIdentifier", {},
                 "record RCNM 0 RCID 0 skipped: record without a leading field could not be read"},
        SkipCase{"VectorRecordName150", {Vrid(150, 1)},
                 "record RCNM 150 RCID 1 skipped: unknown vector record kind RCNM 150"},
        SkipCase{"EdgeTopi3", {Vrid(130, 1), Vrpt({{5, 3}})},
                 "record RCNM 130 RCID 1 skipped: edge pointer with TOPI 3 (1 begin or 2 end "
                 "node expected)"},
        SkipCase{"ConnectedNodeTwoPositions", {Vrid(120, 2), Sg2d({{1, 1}, {2, 2}})},
                 "record RCNM 120 RCID 2 skipped: connected node with more than one SG2D "
                 "position"},
        SkipCase{"IsolatedNodeTwoPositions", {Vrid(110, 1), Sg2d({{1, 1}, {2, 2}})},
                 "record RCNM 110 RCID 1 skipped: isolated node with more than one SG2D "
                 "position"},
        SkipCase{"IsolatedNodeWithVrpt", {Vrid(110, 1), Vrpt({{1, 1}})},
                 "record RCNM 110 RCID 1 skipped: unexpected field VRPT for an isolated node"},
        SkipCase{"IsolatedNodeUnknownField", {Vrid(110, 1), {"SG4D", Subfields().b24(1).b24(1)}},
                 "record RCNM 110 RCID 1 skipped: unexpected field SG4D for an isolated node"},
        SkipCase{"EdgeUnknownField", {Vrid(130, 1), {"SG3D", Subfields().b24(1).b24(1).b24(1)}},
                 "record RCNM 130 RCID 1 skipped: unexpected field SG3D for an edge"},
        SkipCase{"AreaFeatureUnknownField", {Frid(1, 3, 42), Foid(1), {"FSPZ", Subfields().b11(1)}},
                 "record RCNM 100 RCID 1 skipped: unexpected field FSPZ for a feature"},
        SkipCase{"PointFeatureWithoutFoid", {Frid(1, 1, 75)},
                 "record RCNM 100 RCID 1 skipped: point feature could not be read"},
        SkipCase{"LineFeatureUnknownField", {Frid(1, 2, 30), Foid(1), {"FSPZ", Subfields().b11(1)}},
                 "record RCNM 100 RCID 1 skipped: unexpected field FSPZ for a feature"}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// A second DSPM after vector and feature records fails the load with -1, yet the DSID, DSPM, node
// and feature read before it stay in the chart.
TEST(S57Load, WhatWasLoadedBeforeAFailureStays) {
  CellBuilder cell;
  cell.Header()
      .Add({Vrid(120, 1), Sg2d({{1, 1}})})
      .Add({Frid(1, 1, 75), Foid(1)})
      .Add({Dspm()});
  Loaded l;
  cell.Load(&l);
  EXPECT_EQ(l.result, -1);
  EXPECT_TRUE(l.chart.dsidLoaded);
  EXPECT_TRUE(l.chart.dspmLoaded);
  EXPECT_EQ(l.chart.connectedNodes.size(), 1u);
  EXPECT_EQ(l.chart.pointFeaturesByClass.at(75).size(), 1u);
}

// Opening fails before any record, so no reader stays open and fileName is never set; LoadError
// gives the message for a non ISO 8211 file with the name passed to it.
TEST(S57Load, FileThatIsNotIso8211FailsWithItsPath) {
  marlune_test::VsiMemFile file("this is not a chart");
  Loaded l;
  {
    s57_test::CerrCapture err;
    l.result = l.chart.S57Load(file.path());
    l.errors = err.lines();
  }
  EXPECT_EQ(l.result, -1);
  EXPECT_EQ(l.errors, std::vector<std::string>{"Chart::S57Load(): Failed loading file " + file.path()});
  EXPECT_EQ(l.chart.LoadError("x.000"), "Chart file is not an ISO 8211 file, not written: x.000");
  EXPECT_FALSE(l.chart.reader.IsOpen());
  EXPECT_TRUE(l.chart.fileName.empty());
}

// Update cells carry no DSPM (and carry coordinate control fields that a
// base cell never has): given as charts they load what they can, skipping
// each record with such a field, and fail.
TEST(S57Load, RealUpdateCellsFailWithTheirLines) {
  // Each file's last line is the missing DSPM, and every earlier line is a skip warning for an
  // SGCC or VRPC field, counted in skippedRecords.
  const std::string data = MARLUNE_SHARED_DATA;
  const struct {
    std::string path;
    int skipped;
  } cases[] = {
      {data + "/noaa/US4MD81M.001", 33},
      {data + "/noaa/US4MD81M.002", 0},
      {data + "/s58/AA400008/AA400008.001", 0},
  };
  for (const auto& c : cases) {
    Chart chart;
    s57_test::CerrCapture err;
    EXPECT_EQ(chart.S57Load(c.path), -1) << c.path;
    std::vector<std::string> lines = err.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Chart::S57Load(): DSPM not loaded") << c.path;
    lines.pop_back();
    EXPECT_EQ(chart.skippedRecords, c.skipped) << c.path;
    EXPECT_EQ(lines, chart.Report().warnings) << c.path;
    EXPECT_EQ(static_cast<int>(lines.size()), c.skipped) << c.path;
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.find(" skipped: unexpected field SGCC for ") != std::string::npos ||
                  line.find(" skipped: unexpected field VRPC for an edge") != std::string::npos)
          << line;
    }
    EXPECT_TRUE(chart.dsidLoaded) << c.path;
    EXPECT_FALSE(chart.dspmLoaded) << c.path;
    // Without a DSPM, COMF stays 0.
    EXPECT_EQ(chart.dspm.COMF, 0) << c.path;
  }
}

// ---- damaged values ------------------------------------------------------

// Pointer fields defined without repetition can end inside a NAME or LNAM:
// what is there is decoded, missing bytes read as zero, and nothing beyond
// the record is read (checked under AddressSanitizer).
TEST(S57Load, ShortenedPointerNamesStayInsideTheRecord) {
  std::vector<FieldDefSpec> defs = marlune_test::S57FieldDefs();
  for (FieldDefSpec& d : defs) {
    // Without the '*' the pointer group is read once, so a field shorter than one group leaves the
    // name cut off.
    if (d.tag == "VRPT" || d.tag == "FSPT" || d.tag == "FFPT") {
      d.arrayDescriptor.erase(0, 1);  // drop the '*' that makes the group repeat
    }
  }
  CellBuilder features(defs);
  // The FSPT holds only two bytes and the FFPT three, each followed by the field terminator 0x1E.
  features.Header().Add({Frid(1, 2, 30), Foid(1),
                         {"FSPT", Subfields().Raw(std::string("\x82\x07", 2))},
                         {"FFPT", Subfields().Raw(std::string("\x26\x02\x01", 3))}});
  Loaded l;
  features.Load(&l);
  ASSERT_EQ(l.result, 0);
  const LineFeature& f = l.chart.lineFeaturesByClass.at(30).at(0);
  ASSERT_EQ(f.spatialPointers.size(), 1u);
  // The field terminator is the last byte the NAME can take.
  EXPECT_EQ(f.spatialPointers[0].RCNM, 0x82);
  // RCID takes 0x07 and then the terminator 0x1E as its high byte, giving 0x1E07; the missing
  // bytes and ORNT read as zero.
  EXPECT_EQ(f.spatialPointers[0].RCID, 0x1E07);
  EXPECT_EQ(f.spatialPointers[0].ORNT, 0);
  ASSERT_EQ(f.objectPointers.size(), 1u);
  // AGEN from 0x26 and 0x02 is 0x0226, and FIDN from 0x01 and the terminator is 0x1E01.
  EXPECT_EQ(f.objectPointers[0].AGEN, 0x0226);
  EXPECT_EQ(f.objectPointers[0].FIDN, 0x1E01);
  EXPECT_EQ(f.objectPointers[0].FIDS, 0);

  CellBuilder edges(defs);
  // Here the VRPT bytes give RCNM 120 and an RCID, but TOPI falls beyond the field and reads 0,
  // which the edge check rejects, skipping the record.
  edges.Header().Add({Vrid(130, 1), {"VRPT", Subfields().Raw(std::string("\x78\x05\x00", 3))}});
  Loaded e;
  edges.Load(&e);
  EXPECT_EQ(e.result, 0);
  ASSERT_FALSE(e.errors.empty());
  EXPECT_EQ(e.errors[0], "[WARNING] " + e.chart.fileName +
                             ": record RCNM 130 RCID 1 skipped: edge pointer with TOPI 0 (1 begin "
                             "or 2 end node expected)");
  EXPECT_EQ(e.chart.skippedRecords, 1);
}

}  // namespace
