// Helpers for the database and geometry tests: hand-built charts, a
// throw-away database, stdout capture and one-value queries.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "s57/chart.h"

using s57::AreaFeature;
using s57::AttributeEntry;
using s57::Chart;
using s57::EdgeVector;
using s57::SpatialPoint;
using s57::SpatialPointer;
using portrayal::DBHandler_Spatialite;

namespace db_test {

// Attribute codes of the hand-built charts (the acronyms are what counts).
enum Attr { kDRVAL1 = 87, kDRVAL2 = 88, kOBJNAM = 116, kNOBJNM = 301, kCATOBS = 29,
            kWATLEV = 187, kVALSOU = 179 };

inline void FillCatalogue(Chart* chart) {
  chart->attributeAcronyms = {{kDRVAL1, "DRVAL1"}, {kDRVAL2, "DRVAL2"}, {kOBJNAM, "OBJNAM"},
                              {kNOBJNM, "NOBJNM"}, {kCATOBS, "CATOBS"}, {kWATLEV, "WATLEV"},
                              {kVALSOU, "VALSOU"}};
  chart->objectClassAcronyms = {{42, "DEPARE"}, {46, "DRGARE"}, {71, "LNDARE"}, {86, "OBSTRN"}};
}

inline void AddEdge(Chart* chart, int rcid, const std::vector<std::pair<double, double>>& points) {
  EdgeVector& edge = chart->edges[rcid];
  edge.RCNM = 130;
  edge.RCID = rcid;
  edge.points.clear();
  for (const auto& p : points) {
    SpatialPoint sp;
    sp.x = p.first;
    sp.y = p.second;
    edge.points.push_back(sp);
  }
}

// A closed square edge with corners (x0, y0) and (x1, y1), counter-clockwise.
inline void AddSquareEdge(Chart* chart, int rcid, double x0, double y0, double x1, double y1) {
  AddEdge(chart, rcid, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
}

struct Ref {
  int rcid;
  int ornt;
};

inline AreaFeature MakeArea(int objl, int rcid, const std::vector<Ref>& refs,
                            const std::vector<AttributeEntry>& attributes = {},
                            const std::vector<AttributeEntry>& national = {}) {
  AreaFeature f;
  f.RCNM = 100;
  f.RCID = rcid;
  f.PRIM = 3;
  f.OBJL = objl;
  f.attributes = attributes;
  f.nationalAttributes = national;
  for (const Ref& r : refs) {
    SpatialPointer p;
    p.RCNM = 130;
    p.RCID = r.rcid;
    p.ORNT = r.ornt;
    p.USAG = 1;
    f.spatialPointers.push_back(p);
  }
  return f;
}

inline AreaFeature& AddArea(Chart* chart, const AreaFeature& feature) {
  auto& list = chart->areaFeaturesByClass[feature.OBJL];
  list.push_back(feature);
  return list.back();
}

// UCS-2 little-endian bytes of an ASCII-or-BMP text plus the unit terminator.
inline std::string Ucs2(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.push_back('\x1e');
  return out;
}

// A database file in a fresh temporary folder, removed at the end.
class TempDb {
 public:
  TempDb() {
    char pattern[] = "/tmp/marlune_db_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir_ = made ? made : "/tmp";
    path_ = dir_ + "/test.sqlite";
  }
  ~TempDb() {
    std::remove(path_.c_str());
    std::remove((path_ + "-journal").c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs `body` and returns the lines it printed with printf.
template <typename Body>
std::vector<std::string> PrintedBy(Body body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return Lines(testing::internal::GetCapturedStdout());
}

// First column of the first row as text ("<none>" without a row, "<null>"
// for NULL, "<error: ...>" when the query fails).
inline std::string QueryText(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::string e = std::string("<error: ") + sqlite3_errmsg(db) + ">";
    sqlite3_finalize(s);
    return e;
  }
  std::string out = "<none>";
  if (sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out = t ? reinterpret_cast<const char*>(t) : "<null>";
  }
  sqlite3_finalize(s);
  return out;
}

inline long long QueryInt(sqlite3* db, const std::string& sql) {
  return std::stoll(QueryText(db, sql));
}

inline double QueryReal(sqlite3* db, const std::string& sql) {
  return std::stod(QueryText(db, sql));
}

// All rows of a query, columns joined by '|'.
inline std::vector<std::string> QueryRows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
    sqlite3_finalize(s);
    return rows;
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (i) row += "|";
      const unsigned char* t = sqlite3_column_text(s, i);
      row += t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  return rows;
}

// A handler open on a fresh database with a bound chart and the level
// tables, quiet while being set up.
class HandlerFixture : public testing::Test {
 protected:
  void SetUp() override {
    FillCatalogue(&chart);
    chart.fileName = "TEST0001.000";
    chart.dspm.CSCL = 22000;
    PrintedBy([&] {
      handler.OpenDatabase(dbFile.path());
      handler.BindChart(&chart);
      handler.InitChartLevelTables();
    });
    ASSERT_GE(handler.chartUid, 1);
  }

  TempDb dbFile;
  Chart chart;
  DBHandler_Spatialite handler;
};

}  // namespace db_test
