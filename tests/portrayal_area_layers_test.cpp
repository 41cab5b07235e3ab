// The three common area layers written from a hand-built chart into a real
// SpatiaLite database: which features get rows, in which order, with which
// values and geometry, and that an ORIENT that is no number counts as absent.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "s57/chart.h"

using s57::AreaFeature;
using s57::Chart;
using s57::EdgeVector;
using s57::SpatialPoint;
using namespace db;
using namespace portrayal;

namespace {

// Self-closed square 0..4 with a hole 1..2; two open edges closing a ring at
// x 10..12; one open edge that never closes.
enum Edge { kSquare = 1, kHole = 2, kHalfA = 3, kHalfB = 4, kDangling = 5 };

// Acronym to attribute code, used both ways: SetUp turns it into the chart's code-to-acronym
// table, and AddArea looks each attribute up with at(), so an acronym not listed here throws
// std::out_of_range.
const std::map<std::string, int> kAttributeCodes = {
    {"OBJNAM", 116}, {"ORIENT", 117}, {"TRAFIC", 172}, {"CATVEG", 41}, {"CONVIS", 83},
    {"CATBRG", 9},   {"VERCCL", 182}, {"VERCLR", 181}, {"RESTRN", 131}, {"NOBJNM", 301},
};

using Row = std::vector<std::string>;  // column texts, "NULL" for NULL

// A new directory, in memory where possible: every commit syncs the file.
std::string TempDir() {
  // Prefers /dev/shm when it is writable and falls back to /tmp. mkdtemp fills the XXXXXX in place
  // inside the string's own buffer. On failure the empty string comes back, and every caller
  // asserts against it.
  std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  pattern += "/marlune_area_XXXXXX";
  return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

// Each test fills chart_ with edges and area features. Open then binds the chart and makes its
// tables, the Process calls write the layers, and Query reads them back over the handler's own
// connection.
class AreaLayers : public testing::Test {
 protected:
  // Creating the spatial metadata takes seconds: done once, then copied.
  static void SetUpTestSuite() {
    templateDir_ = TempDir();
    ASSERT_FALSE(templateDir_.empty());
    // Opening a path that does not exist creates the database with its spatial metadata. Closing
    // it before any test runs leaves a finished file for SetUp to copy.
    DBHandler_Spatialite handler;
    handler.OpenDatabase(templateDir_ + "/empty.sqlite");
    handler.CloseDatabase();
  }

  // The file goes first, because rmdir only removes an empty directory.
  static void TearDownTestSuite() {
    std::remove((templateDir_ + "/empty.sqlite").c_str());
    ::rmdir(templateDir_.c_str());
  }

  void SetUp() override {
    dir_ = TempDir();
    ASSERT_FALSE(dir_.empty());
    dbPath_ = dir_ + "/out.sqlite";
    // A byte copy of the template gives each test an empty database of its own, without building
    // the metadata again.
    std::ifstream in(templateDir_ + "/empty.sqlite", std::ios::binary);
    std::ofstream(dbPath_, std::ios::binary) << in.rdbuf();

    chart_.fileName = "AREA_TEST.000";
    // OBJL 999 has no entry here, so a feature of that class has no acronym;
    // RowsFollowTheClassListsInObjlThenLoadOrder expects it in no layer.
    chart_.objectClassAcronyms = {{4, "ACHARE"},  {11, "BRIDGE"}, {42, "DEPARE"}, {51, "FAIRWY"},
                                  {69, "LAKARE"}, {121, "RUNWAY"}, {187, "VEGATN"},
                                  {160, "TS_FEB"}};
    for (const auto& a : kAttributeCodes) chart_.attributeAcronyms[a.second] = a.first;
    // As areas, the square with its hole covers 16 - 1 = 15. The two halves close a 2 by 2 square
    // of area 4. The dangling edge, once closed, is the triangle (20,0) (21,0) (21,1), of area
    // 0.5.
    AddEdge(kSquare, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}});
    AddEdge(kHole, {{1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}});
    AddEdge(kHalfA, {{10, 0}, {12, 0}, {12, 2}});
    AddEdge(kHalfB, {{12, 2}, {10, 2}, {10, 0}});
    AddEdge(kDangling, {{20, 0}, {21, 0}, {21, 1}});
  }

  void TearDown() override {
    handler_.CloseDatabase();
    std::remove(dbPath_.c_str());
    ::rmdir(dir_.c_str());
  }

  // operator[] creates the edge on first use; a second call with the same RCID would append its
  // points to the first call's points.
  void AddEdge(int rcid, const std::vector<std::pair<double, double>>& points) {
    EdgeVector& e = chart_.edges[rcid];
    e.RCNM = 130;
    e.RCID = rcid;
    for (const auto& p : points) {
      SpatialPoint sp;
      sp.x = p.first;
      sp.y = p.second;
      e.points.push_back(sp);
    }
  }

  // RUIN is passed through unchanged. With 2 the feature is expected in no layer, while with 3 it
  // still gets rows.
  void AddArea(int objl, int rcid, std::map<std::string, std::string> attributes,
               std::vector<int> edges = {kSquare}, int ruin = 1) {
    AreaFeature f;
    f.RCNM = 100;
    f.RCID = rcid;
    f.PRIM = 3;
    f.OBJL = objl;
    f.RUIN = ruin;
    for (const auto& a : attributes) {
      if (a.first == "NOBJNM") {  // national: UCS-2 little endian with its terminator
        std::string ucs2;
        // Putting one zero byte after each char gives UCS-2 only for ASCII text, so NOBJNM values
        // here must be ASCII. "Bos" becomes six bytes, plus the two of the terminator.
        for (char ch : a.second) ucs2 += std::string{ch, '\0'};
        f.nationalAttributes.push_back({kAttributeCodes.at(a.first), ucs2 + '\x1f' + '\0'});
      } else {
        f.attributes.push_back({kAttributeCodes.at(a.first), a.second});
      }
    }
    // Every edge gets the same pointer values, the hole included, so the single interior ring that
    // GeometryOfEachLayer expects is not told apart by these fields.
    for (int edge : edges) f.spatialPointers.push_back({130, edge, 1, 1, 255});
    // Features are grouped by OBJL in an ordered map and keep their load order inside each class;
    // the expected row orders rest on this.
    chart_.areaFeaturesByClass[objl].push_back(f);
  }

  void Open() {
    // BindChart gives the chart its chartUid. An ASSERT leaves only Open, so after a failed bind
    // the test goes on and fails later.
    handler_.OpenDatabase(dbPath_);
    handler_.BindChart(&chart_);
    ASSERT_GE(handler_.chartUid, 0);
    handler_.InitChartLevelTables();
  }

  void WriteAll() {
    handler_.ProcessAreaCommonA();
    handler_.ProcessAreaCommonL();
    handler_.ProcessAreaCommonM();
  }

  std::vector<Row> Query(const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* raw = nullptr;
    // A statement that does not prepare fails the test and yields no rows, so the comparison that
    // follows fails as well.
    if (sqlite3_prepare_v2(handler_.db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handler_.db);
      return rows;
    }
    Statement s(raw);
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
        // NULL becomes the text "NULL", so an empty string stays distinct from it. Numbers come
        // back in SQLite's text form, with reals written as "15.0".
        const unsigned char* text = sqlite3_column_text(s.get(), i);
        row.push_back(sqlite3_column_type(s.get(), i) == SQLITE_NULL
                          ? "NULL"
                          : std::string(reinterpret_cast<const char*>(text)));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Static, so every test of the suite copies the one template.
  static std::string templateDir_;
  std::string dir_, dbPath_;
  Chart chart_;
  DBHandler_Spatialite handler_;
};

std::string AreaLayers::templateDir_;

// Expected: RCID 22 (RUIN 2), DEPARE and the class without an acronym appear nowhere. ACHARE
// appears only in the boundary and marker layers, and 19 follows 20 and 21 because it was added to
// its class last.
TEST_F(AreaLayers, RowsFollowTheClassListsInObjlThenLoadOrder) {
  AddArea(187, 10, {{"CATVEG", "7"}, {"OBJNAM", "Wood"}, {"NOBJNM", "Bos"}});
  AddArea(4, 20, {});
  AddArea(4, 21, {{"RESTRN", "7"}, {"ORIENT", "30"}}, {kSquare}, 3);
  AddArea(4, 22, {}, {kSquare}, 2);  // deleted by an update
  AddArea(42, 30, {});               // own table
  AddArea(121, 40, {});
  AddArea(69, 50, {});
  AddArea(999, 60, {});  // no acronym
  AddArea(4, 19, {});
  Open();
  WriteAll();

  const std::string columns = "SELECT RCID, OBJL, OBJNAM, NOBJNM, ";
  // PK_UID order is writing order: lake 69, runway 121, then vegetation 187, by OBJL. NOBJNM comes
  // back decoded as "Bos".
  EXPECT_EQ(Query(columns + "FillType FROM AREA_COMMON_A_10 ORDER BY PK_UID"),
            (std::vector<Row>{{"50", "69", "", "", "0"},
                              {"40", "121", "", "", "0"},
                              {"10", "187", "Wood", "Bos", "2"}}));
  EXPECT_EQ(Query(columns + "LineType FROM AREA_COMMON_L_10 ORDER BY PK_UID"),
            (std::vector<Row>{{"20", "4", "", "", "0"},
                              {"21", "4", "", "", "0"},
                              {"19", "4", "", "", "0"},
                              {"50", "69", "", "", "0"},
                              {"40", "121", "", "", "0"},
                              {"10", "187", "Wood", "Bos", "0"}}));
  // RESTRN on 21 adds the second marker name. ACHARE's ORIENT column stays NULL even though
  // feature 21 has ORIENT 30.
  EXPECT_EQ(Query(columns + "MarkerName1, MarkerName2, ORIENT FROM AREA_COMMON_M_10 ORDER BY PK_UID"),
            (std::vector<Row>{{"20", "4", "", "", "ACHARE51", "", "NULL"},
                              {"21", "4", "", "", "ACHARE51", "ENTRES51", "NULL"},
                              {"19", "4", "", "", "ACHARE51", "", "NULL"}}));
  // Every row carries the uid that BindChart gave.
  EXPECT_EQ(Query("SELECT DISTINCT CHARTID FROM AREA_COMMON_L_10"),
            (std::vector<Row>{{std::to_string(handler_.chartUid)}}));
}

// The leading blanks and trailing text of " 45deg" still read as 45. A fairway without ORIENT gets
// 0.0 and no marker name, and bridges get NULL. Bridge OBJNAM is built from the clearances: "clr
// cl 12" from VERCCL, "clr 30" from VERCLR.
TEST_F(AreaLayers, MarkerLabelAndOrientation) {
  AddArea(51, 1, {{"ORIENT", "45"}, {"TRAFIC", "1"}});
  AddArea(51, 2, {{"TRAFIC", "1"}});
  AddArea(51, 3, {{"ORIENT", " 45deg"}, {"TRAFIC", "4"}});
  AddArea(11, 4, {{"CATBRG", "2"}, {"OBJNAM", "Key"}, {"VERCCL", "12"}});
  AddArea(11, 5, {{"CATBRG", "1"}, {"VERCLR", "30"}});
  AddArea(160, 6, {{"ORIENT", "10"}});
  Open();
  // Only the marker layer is written here, and it needs neither of the other two first.
  handler_.ProcessAreaCommonM();
  EXPECT_EQ(Query("SELECT RCID, OBJNAM, MarkerName1, MarkerName2, ORIENT, typeof(ORIENT) "
                  "FROM AREA_COMMON_M_10 ORDER BY PK_UID"),
            (std::vector<Row>{{"4", "clr cl 12", "BRIDGE01", "", "NULL", "null"},
                              {"5", "clr 30", "", "", "NULL", "null"},
                              {"1", "", "FAIRWY51", "", "45.0", "real"},
                              {"2", "", "", "", "0.0", "real"},
                              {"3", "", "FAIRWY52", "", "45.0", "real"},
                              {"6", "", "CURDEF01", "", "10.0", "real"}}));
}

TEST_F(AreaLayers, GeometryOfEachLayer) {
  AddArea(69, 1, {}, {kSquare, kHole});
  AddArea(69, 2, {}, {kHalfA, kHalfB});
  AddArea(69, 3, {}, {kDangling});
  AddArea(4, 4, {}, {kSquare, kHole});
  AddArea(4, 5, {}, {kHalfA, kHalfB});
  AddArea(4, 6, {}, {kDangling});  // no ring closes: no centroid, no marker
  Open();
  WriteAll();

  EXPECT_EQ(Query("SELECT RCID, NumInteriorRings(Geometry), ST_Area(Geometry), ST_SRID(Geometry) "
                  "FROM AREA_COMMON_A_10 ORDER BY PK_UID"),
            (std::vector<Row>{{"1", "1", "15.0", "4326"},
                              {"2", "0", "4.0", "4326"},
                              {"3", "0", "0.5", "4326"}}));
  // The outer outline only, closed; the two halves keep their shared node twice.
  const auto lengths = Query("SELECT RCID, ST_Length(Geometry), ST_NumPoints(Geometry), "
                             "ST_IsClosed(Geometry) FROM AREA_COMMON_L_10 WHERE OBJL = 4 "
                             "ORDER BY PK_UID");
  ASSERT_EQ(lengths.size(), 3u);
  EXPECT_EQ(lengths[0], (Row{"4", "16.0", "5", "1"}));
  // Each half gives three points, so the shared node (12,2) appears twice and (10,0) starts and
  // ends the line: 6 points, perimeter 8.
  EXPECT_EQ(lengths[1], (Row{"5", "8.0", "6", "1"}));
  EXPECT_EQ(lengths[2][2], "4");  // closed by a repeated first point
  // Sides of 1 and 1, plus the closing diagonal of sqrt 2.
  EXPECT_NEAR(std::stod(lengths[2][1]), 2.0 + std::sqrt(2.0), 1e-12);

  const auto markers = Query("SELECT RCID, X(Geometry), Y(Geometry) FROM AREA_COMMON_M_10 "
                             "ORDER BY PK_UID");
  ASSERT_EQ(markers.size(), 2u);
  // The square's centroid (2,2) weighs 16 and the hole's centroid (1.5,1.5) weighs 1, so each axis
  // is (32 - 1.5) / 15.
  EXPECT_EQ(markers[0][0], "4");
  EXPECT_NEAR(std::stod(markers[0][1]), 30.5 / 15, 1e-12);  // the hole counts
  EXPECT_NEAR(std::stod(markers[0][2]), 30.5 / 15, 1e-12);
  // Together the two halves are the square over 10..12, whose centroid is (11,1).
  EXPECT_EQ(markers[1], (Row{"5", "11.0", "1.0"}));
}

// The same RCID twice in one class and a second WriteAll both end with one row per RCID in each
// layer.
TEST_F(AreaLayers, WritingTheChartAgainAddsNothing) {
  AddArea(4, 1, {});
  AddArea(69, 2, {});
  AddArea(4, 1, {});  // same RCID twice in one chart
  Open();
  WriteAll();
  WriteAll();
  const std::pair<const char*, std::vector<Row>> expected[] = {
      {"AREA_COMMON_A_10", {{"2", "1"}}},
      {"AREA_COMMON_L_10", {{"1", "1"}, {"2", "1"}}},
      {"AREA_COMMON_M_10", {{"1", "1"}}},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(Query(std::string("SELECT RCID, count(*) FROM ") + e.first +
                    " GROUP BY RCID ORDER BY RCID"),
              e.second)
        << e.first;
  }
}

// "N45" is stored as 0.0, as an absent ORIENT is, and adds exactly one warning to the chart's
// report. All three features still get boundary rows, and no transaction is left open afterwards.
TEST_F(AreaLayers, OrientThatIsNoNumberCountsAsAbsent) {
  AddArea(4, 1, {});
  AddArea(51, 2, {{"ORIENT", "N45"}, {"TRAFIC", "1"}});
  AddArea(51, 3, {{"ORIENT", "45"}});
  Open();
  handler_.ProcessAreaCommonA();
  handler_.ProcessAreaCommonL();
  handler_.ProcessAreaCommonM();
  EXPECT_NE(sqlite3_get_autocommit(handler_.db), 0) << "transaction left open";
  EXPECT_EQ(Query("SELECT RCID, ORIENT FROM AREA_COMMON_M_10 WHERE OBJL = 51 ORDER BY RCID"),
            (std::vector<Row>{{"2", "0.0"}, {"3", "45.0"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM AREA_COMMON_L_10"), (std::vector<Row>{{"3"}}));
  EXPECT_EQ(chart_.Report().warnings.size(), 1u);
}

}  // namespace
