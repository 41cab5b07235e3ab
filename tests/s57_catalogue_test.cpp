// Catalogue parsing (code -> acronym) and the chart's file name.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "s57/chart.h"
#include "s57_test_util.h"

using s57::Chart;
using s57::ChartFileName;

namespace {

const std::string kHeader = "\"Code\",\"ObjectClass\",\"Acronym\",\"Attribute_A\"\n";

// One catalogue line (after the header) and the entry it must give.
struct LineCase {
  const char* name;
  std::string line;
  int code;
  std::string acronym;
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
  const std::map<int, std::string> expected = {{c.code, c.acronym}};
  EXPECT_EQ(chart.objectClassAcronyms, expected);
  EXPECT_EQ(chart.attributeAcronyms, expected);
}

INSTANTIATE_TEST_SUITE_P(
    , CatalogueLines,
    ::testing::Values(
        LineCase{"Plain", "42,Depth area,DEPARE,DRVAL1;DRVAL2;,G,Area;\n", 42, "DEPARE"},
        LineCase{"QuotedNameWithCommas", "5,\"Beacon, cardinal, north\",BCNCAR,BCNSHP;,G\n", 5,
                 "BCNCAR"},
        // Three columns: the acronym must not keep the line end.
        LineCase{"AcronymLastColumn", "87,Depth range value 1,DRVAL1\r\n", 87, "DRVAL1"},
        LineCase{"QuotedAcronymToo", "17011,\"Bridge\",\"bridge\",catbrg;,G\n", 17011, "bridge"},
        LineCase{"QuotedAcronymLast", "62,\"Signal, warning\",CATSIW\n", 62, "CATSIW"},
        LineCase{"LastLineWithoutLineEnd", "116,Object name,OBJNAM", 116, "OBJNAM"},
        LineCase{"BlanksAndSignBeforeCode", "  -7x,name,NEGCOD,\n", -7, "NEGCOD"},
        LineCase{"NoDigitsIsCodeZero", "abc,name,ZERO,\n", 0, "ZERO"},
        LineCase{"NoCommasGivesWholeLine", "17 free text\n", 17, "17 free text"},
        // A quote without its closing one is not taken as a quoted name.
        LineCase{"UnclosedQuote", "9,\"open,name,UNCLOS,x\n", 9, "name"},
        LineCase{"LongLine", "300,x,LONGNM," + std::string(3000, 'y') + "\n", 300, "LONGNM"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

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

TEST(Catalogue, ClosingQuoteEndingTheFileThrowsOutOfRange) {
  s57_test::TempDir dir;
  dir.Write("s57objectclasses.csv", kHeader + "1,x,GOOD,\n2,\"quoted\"");
  dir.Write("s57attributes.csv", kHeader);
  Chart chart;
  EXPECT_THROW(chart.LoadCodeNameSystem(dir.folder()), std::out_of_range);
  // The same quote before a line end gives an empty acronym instead.
  dir.Write("s57objectclasses.csv", kHeader + "2,\"quoted\"\n");
  Chart other;
  other.LoadCodeNameSystem(dir.folder());
  EXPECT_EQ(other.objectClassAcronyms, (std::map<int, std::string>{{2, ""}}));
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
