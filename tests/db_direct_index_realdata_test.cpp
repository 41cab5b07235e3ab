// Writers that keep the spatial index themselves, with SpatiaLite's triggers
// switched off, must leave a database identical to the one the triggers
// make: every table, the R-tree's own node, rowid and parent tables
// included, for the real cells converted one after another into one file.
// Besides, the table of layers run over the same cells, layer by layer.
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

// A real cell loaded and set up as the driver does, at level 10; false for
// a cell without a usable DSPM.
bool LoadLevelChart(Chart& chart, const std::string& cell) {
  chart.LoadCodeNameSystem(std::string(MARLUNE_RESOURCES) + "/");
  chart.S57Load(cell);
  chart.SetupFeatures();
  if (!chart.dspmLoaded || chart.dspm.COMF <= 0) return false;
  chart.ApplyScaleFactors();
  chart.chartLevel = 10;
  return true;
}

void Convert(const std::string& db, const std::vector<std::string>& cells, bool directIndex) {
  DBHandler_Spatialite handler;
  handler.directIndex = directIndex;
  db_test::PrintedBy([&] {
    handler.OpenDatabase(db);
    for (const std::string& cell : cells) {
      Chart chart;
      if (!LoadLevelChart(chart, cell)) continue;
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

// The table of layers: every stage of LayerStages() writes a layer and every
// untiled layer is written by one of them, and each layer's operation fills
// its own table and no other (a row pointing at another layer's operation
// would write that layer twice and its own never).
TEST(LayerTableRealDataTest, EachLayersOperationWritesItsOwnTableAndAStageRunsIt) {
  for (const char* stage : db::LayerStages()) {
    bool used = false;
    for (const db::LayerDef& layer : db::LayerSchema())
      used = used || db::WrittenIn(layer, stage);
    EXPECT_TRUE(used) << stage;
  }
  for (const db::LayerDef& layer : db::LayerSchema()) {
    EXPECT_TRUE(layer.write) << layer.prefix;
    bool staged = false;
    for (const char* stage : db::LayerStages())
      staged = staged || db::WrittenIn(layer, stage);
    EXPECT_EQ(staged, !layer.tiled) << layer.prefix;
  }

  const std::vector<std::string> cells = real_cells::NoaaAndValidationCells();
  ASSERT_FALSE(cells.empty());
  const std::string folder = real_cells::MakeScratchFolder("layer_table");
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/layers.sqlite";
  std::map<std::string, long long> written;
  {
    DBHandler_Spatialite handler;
    db_test::PrintedBy([&] {
      handler.OpenDatabase(path);
      for (const std::string& cell : cells) {
        Chart chart;
        if (!LoadLevelChart(chart, cell)) continue;
        handler.BindChart(&chart);
        handler.InitChartLevelTables();
        handler.CreateTiledTables();
        const auto counts = [&] {
          std::map<std::string, long long> n;
          for (const db::LayerDef& layer : db::LayerSchema())
            n[layer.prefix] = db_test::QueryInt(
                handler.db, std::string("SELECT count(*) FROM ") + layer.prefix + "10");
          return n;
        };
        for (const db::LayerDef& layer : db::LayerSchema()) {
          const auto before = counts();
          (handler.*layer.write)();
          for (const auto& [prefix, n] : counts()) {
            if (prefix == layer.prefix) written[prefix] += n - before.at(prefix);
            else EXPECT_EQ(n, before.at(prefix)) << layer.prefix << " wrote into " << prefix;
          }
        }
      }
      handler.CloseDatabase();
    });
  }
  for (const db::LayerDef& layer : db::LayerSchema())
    EXPECT_GT(written[layer.prefix], 0) << layer.prefix;
  std::remove(path.c_str());
  std::remove(folder.c_str());
}
