// Catalogue parsing (code -> acronym) and the chart's file name.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "s57/chart.h"
#include "s57_test_util.h"

using s57::Chart;
using s57::ChartFileName;

namespace {

const std::string kHeader = "\"Code\",\"ObjectClass\",\"Acronym\",\"Attribute_A\"\n";

// One catalogue line (after the header) and the entries it must give.
struct LineCase {
  const char* name;
  std::string line;
  std::map<int, std::string> entries;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CatalogueLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CatalogueLines, GiveTheirEntry) {
  const LineCase& c = GetParam();
  s57_test::TempDir dir;
  dir.Write("s57objectclasses.csv", kHeader + c.line);
  dir.Write("s57attributes.csv", kHeader + c.line);
  Chart chart;
  chart.LoadCodeNameSystem(dir.folder());
  EXPECT_EQ(chart.objectClassAcronyms, c.entries);
  EXPECT_EQ(chart.attributeAcronyms, c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    , CatalogueLines,
    ::testing::Values(
        LineCase{"Plain", "42,Depth area,DEPARE,DRVAL1;DRVAL2;,G,Area;\n", {{42, "DEPARE"}}},
        LineCase{"QuotedNameWithCommas", "5,\"Beacon, cardinal, north\",BCNCAR,BCNSHP;,G\n",
                 {{5, "BCNCAR"}}},
        // Three columns: the acronym must not keep the line end.
        LineCase{"AcronymLastColumn", "87,Depth range value 1,DRVAL1\r\n", {{87, "DRVAL1"}}},
        LineCase{"QuotedAcronymToo", "17011,\"Bridge\",\"bridge\",catbrg;,G\n", {{17011, "bridge"}}},
        LineCase{"QuotedAcronymLast", "62,\"Signal, warning\",CATSIW\n", {{62, "CATSIW"}}},
        LineCase{"LastLineWithoutLineEnd", "116,Object name,OBJNAM", {{116, "OBJNAM"}}},
        // A doubled quote inside a quoted name, and quotes inside a name
        // not quoted as a whole: the acronym is still the third field.
        LineCase{"DoubledQuoteInQuotedName", "5,\"Beacon \"\"x\"\", cardinal\",BCNCAR,\n",
                 {{5, "BCNCAR"}}},
        LineCase{"QuotesInsideName", "3,Name with \"inch\" mark,INCHMK,\n", {{3, "INCHMK"}}},
        LineCase{"BlanksAroundCode", "  42 ,name,DEPARE,\n", {{42, "DEPARE"}}},
        // Rows without a whole-number code or a third field are passed over.
        LineCase{"SignedCodeIsNoRow", "  -7x,name,NEGCOD,\n", {}},
        LineCase{"NoDigitsIsNoRow", "abc,name,ZERO,\n", {}},
        LineCase{"TenDigitsIsNoRow", "1234567890,name,LONGCD,\n", {}},
        LineCase{"NoCommasIsNoRow", "17 free text\n", {}},
        // A quote left open runs to the line's end: the row has two fields.
        LineCase{"UnclosedQuoteIsNoRow", "9,\"open,name,UNCLOS,x\n", {}},
        LineCase{"LongLine", "300,x,LONGNM," + std::string(3000, 'y') + "\n", {{300, "LONGNM"}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The core and the tool read one fixture by one rule: the rows the tool's
// test expects (test_catalogue.py) are those listed beside it.
TEST(Catalogue, FixtureGivesTheListedRows) {
  std::vector<s57::CatalogueEntry> rows;
  ASSERT_TRUE(s57::ReadCatalogue(MARLUNE_FIXTURES "/catalogue/s57objectclasses.csv", &rows));
  std::ifstream in(MARLUNE_FIXTURES "/catalogue/rows.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> expected, got;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  for (const s57::CatalogueEntry& r : rows)
    got.push_back(std::to_string(r.code) + "\t" + r.name + "\t" + r.acronym);
  EXPECT_EQ(got, expected);
}

TEST(Catalogue, LaterLineWinsAndHeaderOnlyFileGivesEmptyMap) {
  s57_test::TempDir dir;
  dir.Write("s57objectclasses.csv", kHeader + "42,a,FIRST,\n43,b,OTHER,\n42,c,SECOND,\n");
  dir.Write("s57attributes.csv", kHeader);
  Chart chart;
  chart.LoadCodeNameSystem(dir.folder());
  EXPECT_EQ(chart.objectClassAcronyms,
            (std::map<int, std::string>{{42, "SECOND"}, {43, "OTHER"}}));
  EXPECT_TRUE(chart.attributeAcronyms.empty());
  EXPECT_EQ(chart.ObjectClassAcronym(42), "SECOND");
  EXPECT_EQ(chart.ObjectClassAcronym(99), "");
  EXPECT_EQ(chart.AttributeAcronym(42), "");
}

TEST(Catalogue, MissingFileIsReportedOnceAndLeavesItsMapEmpty) {
  s57_test::TempDir dir;
  dir.Write("s57attributes.csv", kHeader + "116,Object name,OBJNAM,S,F\n");
  Chart chart;
  s57_test::CerrCapture err;
  chart.LoadCodeNameSystem(dir.folder());
  const auto lines = err.lines();
  ASSERT_EQ(lines.size(), 1u) << err.text();
  EXPECT_NE(lines[0].find(dir.folder() + "s57objectclasses.csv"), std::string::npos) << lines[0];
  EXPECT_TRUE(chart.objectClassAcronyms.empty());
  EXPECT_EQ(chart.attributeAcronyms, (std::map<int, std::string>{{116, "OBJNAM"}}));
}

TEST(Catalogue, FolderWithoutSeparatorIsUsedAsNamePrefix) {
  s57_test::TempDir dir;
  // "<dir>/res" + "s57objectclasses.csv" names a file beside a folder "res".
  dir.Write("ress57objectclasses.csv", kHeader + "1,x,PREFIX,\n");
  dir.Write("ress57attributes.csv", kHeader + "2,y,ATTPRE,\n");
  Chart chart;
  chart.LoadCodeNameSystem(dir.path() + "/res");
  EXPECT_EQ(chart.ObjectClassAcronym(1), "PREFIX");
  EXPECT_EQ(chart.AttributeAcronym(2), "ATTPRE");
}

TEST(Catalogue, QuotedFieldEndingTheFileIsRead) {
  s57_test::TempDir dir;
  dir.Write("s57objectclasses.csv", kHeader + "1,x,GOOD,\n2,\"quoted\",\"LAST\"");
  dir.Write("s57attributes.csv", kHeader + "2,\"quoted\"\n");
  Chart chart;
  chart.LoadCodeNameSystem(dir.folder());
  EXPECT_EQ(chart.objectClassAcronyms, (std::map<int, std::string>{{1, "GOOD"}, {2, "LAST"}}));
  EXPECT_TRUE(chart.attributeAcronyms.empty());
}

TEST(Catalogue, GdalResourceFilesGiveTheStandardAcronyms) {
  Chart chart;
  chart.LoadCodeNameSystem(s57_test::ResourceFolder());
  const std::map<int, std::string> classes = {
      {1, "ADMARE"}, {5, "BCNCAR"}, {42, "DEPARE"}, {75, "LIGHTS"}, {129, "SOUNDG"},
      {159, "WRECKS"}, {300, "M_ACCY"}};
  for (const auto& [code, acronym] : classes) EXPECT_EQ(chart.ObjectClassAcronym(code), acronym);
  const std::map<int, std::string> attributes = {
      {61, "CATSIT"}, {82, "CONRAD"}, {87, "DRVAL1"}, {88, "DRVAL2"}, {116, "OBJNAM"},
      {301, "NOBJNM"}};
  for (const auto& [code, acronym] : attributes) EXPECT_EQ(chart.AttributeAcronym(code), acronym);
  EXPECT_EQ(chart.ObjectClassAcronym(17011), "bridge");
  // The standard range; code 0 holds the file's comment lines, and the
  // producers' ranges above 17000 have other forms.
  for (const auto& entry : chart.objectClassAcronyms) {
    if (entry.first > 0 && entry.first < 17000) {
      EXPECT_EQ(entry.second.size(), 6u) << entry.first << " " << entry.second;
    }
  }
}

TEST(ChartFileName, IsTheTextAfterTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"/data/ENC_ROOT/US5MA12M.000", "US5MA12M.000"},
      {"C:\\enc\\US5MA12M.000", "US5MA12M.000"},
      {"mixed/dir\\US5MA12M.000", "US5MA12M.000"},
      {"US5MA12M.000", "US5MA12M.000"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ChartFileName(path), name) << path;
}

}  // namespace
