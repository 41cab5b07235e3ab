// Writers that keep the spatial index themselves, with SpatiaLite's triggers
// switched off, must leave a database identical to the one the triggers
// make: every table, the R-tree's own node, rowid and parent tables
// included, for the real cells converted one after another into one file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "db_test_util.h"
#include "s57/chart.h"
#include "support/real_cells.h"

using s57::Chart;
using namespace portrayal;

namespace {

using db_test::QueryRows;

void Convert(const std::string& db, const std::vector<std::string>& cells, bool directIndex) {
  DBHandler_Spatialite handler;
  handler.directIndex = directIndex;
  db_test::PrintedBy([&] {
    handler.OpenDatabase(db);
    for (const std::string& cell : cells) {
      Chart chart;
      chart.LoadCodeNameSystem(std::string(MARLUNE_RESOURCES) + "/");
      chart.S57Load(cell);
      chart.SetupFeatures();
      if (!chart.dspmLoaded || chart.dspm.COMF <= 0) continue;
      chart.ApplyScaleFactors();
      chart.chartLevel = 10;
      handler.BindChart(&chart);
      handler.InitChartLevelTables();
      handler.ProcessAreaCommonA();
      handler.ProcessAreaCommonL();
      handler.ProcessAreaCommonM();
      handler.ProcessAreaCustomize();
      handler.ProcessLineCommonML();
      handler.ProcessPointCommonIcon();
      handler.ProcessPointSOUNDG();
    }
    handler.CloseDatabase();
  });
}

// Every ordinary table's rows, in rowid order; time stamps and the
// metadata log (which records them) aside.
std::map<std::string, std::vector<std::string>> Contents(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& table : QueryRows(db, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                "AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name")) {
    if (table == "geometry_columns_time" || table == "spatialite_history") continue;
    std::string columns;
    for (const std::string& c : QueryRows(db, "SELECT name FROM pragma_table_info('" + table + "')"))
      columns += (columns.empty() ? "quote(\"" : " || '|' || quote(\"") + c + "\")";
    out[table] = QueryRows(db, "SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid");
  }
  sqlite3_close(db);
  return out;
}

}  // namespace

TEST(DirectIndexRealDataTest, DatabaseEqualsTheOneSpatiaLitesTriggersMake) {
  const std::vector<std::string> cells = real_cells::NoaaAndValidationCells();
  ASSERT_FALSE(cells.empty());
  const std::string folder = real_cells::MakeScratchFolder("direct_index");
  ASSERT_FALSE(folder.empty());
  const std::string direct = folder + "/direct.sqlite", triggers = folder + "/triggers.sqlite";
  Convert(direct, cells, true);
  Convert(triggers, cells, false);

  const auto expected = Contents(triggers);
  const auto actual = Contents(direct);
  ASSERT_EQ(expected.size(), actual.size());
  size_t indexEntries = 0;
  for (const auto& [table, rows] : expected) {
    const auto found = actual.find(table);
    ASSERT_NE(found, actual.end()) << table;
    EXPECT_TRUE(found->second == rows) << table << ": " << found->second.size() << " rows against " << rows.size();
    if (table.rfind("idx_", 0) == 0 && table.size() > 6 && table.compare(table.size() - 6, 6, "_rowid") == 0)
      indexEntries += rows.size();
  }
  EXPECT_GT(indexEntries, 10000u);  // the NOAA cell alone has more
  std::remove(direct.c_str());
  std::remove(triggers.c_str());
  std::remove(folder.c_str());
}
