// The connection, the chart catalogue, the layer schema and the shared row
// insertion of the database handler.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "db/direct_index.h"
#include "db/layer_writer.h"
#include "db_test_util.h"

using s57::Chart;
using namespace geometry;
using namespace db;
using namespace portrayal;

namespace {

using namespace db_test;

std::string MasterSnapshot(sqlite3* db) {
  std::string all;
  for (const std::string& row : QueryRows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"))
    all += row + "\n";
  return all;
}

TEST(DbConnectionTest, OpenCreatesMetadataOnceAndKeepsRows) {
  TempDb file;
  {
    DBHandler_Spatialite handler;
    const auto lines = PrintedBy([&] { handler.OpenDatabase(file.path()); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("SQLite version: ") + sqlite3_libversion());
    EXPECT_EQ(lines[1].rfind("SpatiaLite version: ", 0), 0u);
    ASSERT_TRUE(handler.IsOpen());
    EXPECT_EQ(QueryInt(handler.db, "SELECT CheckSpatialMetaData()"), 3);
    EXPECT_EQ(QueryInt(handler.db, "SELECT count(*) FROM spatial_ref_sys WHERE srid = 4326"), 1);
    sqlite3_exec(handler.db, "CREATE TABLE keep (v); INSERT INTO keep VALUES (7);", nullptr,
                 nullptr, nullptr);
    // Closing twice, then the destructor, is harmless.
    handler.CloseDatabase();
    handler.CloseDatabase();
    EXPECT_FALSE(handler.IsOpen());
  }
  DBHandler_Spatialite again;
  const auto lines = PrintedBy([&] { again.OpenDatabase(file.path()); });
  EXPECT_EQ(lines.size(), 2u);  // no metadata error: nothing was re-created
  EXPECT_EQ(QueryInt(again.db, "SELECT v FROM keep"), 7);
}

TEST(DbConnectionTest, UnopenableDatabaseIsReportedAndEveryOperationGoesOn) {
  DBHandler_Spatialite handler;
  Chart chart;
  chart.fileName = "A.000";
  std::vector<std::string> lines = PrintedBy([&] {
    handler.OpenDatabase("/nonexistent/folder/x.sqlite");
    handler.BindChart(&chart);
    handler.InitChartLevelTables();
    handler.ProcessAreaCustomize();
  });
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_EQ(handler.chartUid, -1);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "SQLite open error: unable to open database file");
  bool exists = true;
  lines = PrintedBy([&] { exists = handler.RecordExists("AREA_DEPARE_10", 1); });
  EXPECT_FALSE(exists);
  EXPECT_EQ(lines, std::vector<std::string>{"temp_check_str SQL error: no database connection"});
}

TEST_F(HandlerFixture, RecordExistsAnswersPerChartAndReportsMissingTables) {
  sqlite3_exec(handler.db, "INSERT INTO AREA_DEPARE_10 (CHARTID, RCID) VALUES (1, 5)", nullptr,
               nullptr, nullptr);
  EXPECT_TRUE(handler.RecordExists("AREA_DEPARE_10", 5));
  EXPECT_FALSE(handler.RecordExists("AREA_DEPARE_10", 6));
  bool exists = true;
  const auto lines = PrintedBy([&] { exists = handler.RecordExists("NO_TABLE_10", 5); });
  EXPECT_FALSE(exists);
  EXPECT_EQ(lines, std::vector<std::string>{"temp_check_str SQL error: no such table: NO_TABLE_10"});
}

TEST_F(HandlerFixture, CatalogueGivesEachNameOneNumber) {
  EXPECT_EQ(handler.chartUid, 1);
  EXPECT_EQ(handler.chartUidText, "1");
  EXPECT_EQ(QueryRows(handler.db, "SELECT * FROM CHART_FILE_NAME"),
            std::vector<std::string>{"1|TEST0001.000|22000|10"});

  Chart second;
  second.fileName = "O'BRIEN.000";  // bound, not spliced into the SQL
  handler.BindChart(&second);
  EXPECT_EQ(handler.chartUid, 2);
  EXPECT_EQ(handler.chart, &second);

  handler.BindChart(&chart);  // a name already present keeps its number
  EXPECT_EQ(handler.chartUid, 1);
  handler.BindChart(&second);
  EXPECT_EQ(handler.chartUidText, "2");
  EXPECT_EQ(QueryInt(handler.db, "SELECT count(*) FROM CHART_FILE_NAME"), 2);
}

TEST_F(HandlerFixture, ChartThatCannotBeCataloguedGetsNoNumber) {
  // Bound after a chart with number 1: the failure must not leave that number.
  sqlite3_exec(handler.db,
               "CREATE TRIGGER refuse BEFORE INSERT ON CHART_FILE_NAME "
               "BEGIN SELECT RAISE(ABORT, 'read only'); END",
               nullptr, nullptr, nullptr);
  Chart other;
  other.fileName = "OTHER.000";
  handler.BindChart(&other);
  EXPECT_EQ(handler.chartUid, -1);
  EXPECT_EQ(handler.chartUidText, "-1");

  // The writers refuse to file rows under no chart.
  AddSquareEdge(&other, 1, 0, 0, 1, 1);
  AddArea(&other, MakeArea(42, 1, {{1, 1}}));
  const auto lines = PrintedBy([&] { handler.ProcessAreaDEPARE(); });
  EXPECT_EQ(lines, std::vector<std::string>{"INSERT SQL error: no catalogued chart is bound"});
  EXPECT_EQ(QueryInt(handler.db, "SELECT count(*) FROM AREA_DEPARE_10"), 0);

  // A catalogue table of another shape: the count cannot be prepared.
  sqlite3_exec(handler.db, "DROP TABLE CHART_FILE_NAME; CREATE TABLE CHART_FILE_NAME (X)",
               nullptr, nullptr, nullptr);
  const auto bindLines = PrintedBy([&] { handler.BindChart(&chart); });
  EXPECT_EQ(bindLines, std::vector<std::string>{
                           "sql_check_geom_column SQL error: no such column: CHART_NAME"});
  EXPECT_EQ(handler.chartUid, -1);
}

// Every table of the schema, tiled ones too, is made as its row says: its
// columns and their types in order, its geometry column and spatial index,
// and an index that answers the duplicate check; no other layer table.
TEST_F(HandlerFixture, LayerTablesAreMadeAsTheSchemaSays) {
  EXPECT_TRUE(PrintedBy([&] { handler.CreateTiledTables(); }).empty());
  // SpatiaLite's codes of the geometry types the schema uses.
  const std::map<std::string, std::string> typeCodes = {
      {"POINT", "1"}, {"LINESTRING", "2"}, {"POLYGON", "3"}, {"MULTILINESTRING", "5"},
      {"POINTZ", "1001"}};
  std::vector<std::string> expectedTables;
  for (const LayerDef& layer : LayerSchema()) {
    const std::string t = std::string(layer.prefix) + "10";
    SCOPED_TRACE(t);
    expectedTables.push_back(t);
    std::vector<std::string> columns;
    for (const LayerColumn& column : TableColumns(layer))
      columns.push_back(std::string(column.name) + "|" + column.type);
    // SpatiaLite declares the column by its class; the Z is in geometry_columns.
    std::string declared = layer.geometryType;
    if (layer.dimension == 3 && declared.back() == 'Z') declared.pop_back();
    columns.push_back(std::string(kGeometryColumn) + "|" + declared);
    std::vector<std::string> registered = {typeCodes.at(layer.geometryType) + "|" +
                                           std::to_string(layer.dimension) + "|4326|1"};
    // The second geometry column: XY, without a spatial index.
    if (const SecondGeometryColumn* second = FindSecondGeometry(layer)) {
      columns.push_back(std::string(second->column) + "|" + second->geometryType);
      registered.push_back(typeCodes.at(second->geometryType) + "|2|4326|0");
    }
    EXPECT_EQ(QueryRows(handler.db, "SELECT name, type FROM pragma_table_info('" + t + "')"),
              columns);
    ASSERT_EQ(typeCodes.count(layer.geometryType), 1u);
    EXPECT_EQ(QueryRows(handler.db, "SELECT geometry_type, coord_dimension, srid, "
                                    "spatial_index_enabled FROM geometry_columns WHERE "
                                    "f_table_name = lower('" + t + "') ORDER BY rowid"),
              registered);
    EXPECT_EQ(QueryInt(handler.db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_" + t +
                                       "_Geometry'"),
              1);
    std::vector<std::string> check(layer.checkColumns.begin(), layer.checkColumns.end());
    EXPECT_EQ(QueryRows(handler.db, "SELECT name FROM pragma_index_info('" + t + "_CHECK')"), check);
    // The duplicate check must be answered by an index, not a table scan.
    const auto plan = QueryRows(
        handler.db, "EXPLAIN QUERY PLAN SELECT 1 FROM " + t + " WHERE CHARTID = 1 AND RCID = 2");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0].find("USING COVERING INDEX " + t + "_CHECK"), std::string::npos) << plan[0];
  }
  // The charts' coverage is made with the level tables.
  expectedTables.insert(expectedTables.end() - 2, "CHART_COVERAGE");
  EXPECT_EQ(QueryRows(handler.db, "SELECT upper(f_table_name) FROM geometry_columns "
                                  "WHERE f_geometry_column = 'geometry' ORDER BY rowid"),
            expectedTables);
}

// A second geometry column's triggers (constraint, time stamps) are
// SpatiaLite's too: the writers keep the direct path on every layer.
TEST_F(HandlerFixture, EveryLayerTableTakesTheDirectIndexPath) {
  for (const LayerDef& layer : LayerSchema()) {
    if (layer.tiled) continue;
    const std::string t = std::string(layer.prefix) + "10";
    DirectIndex index;
    EXPECT_TRUE(index.Begin(handler.db, t)) << t;
    EXPECT_TRUE(index.End()) << t;
  }
}

TEST_F(HandlerFixture, LevelTablesAreMadeOncePerHandlerAndUpgradeOldDatabases) {
  EXPECT_TRUE(PrintedBy([&] { handler.InitChartLevelTables(); }).empty());

  // A database made before the check index existed gains it; nothing else changes.
  sqlite3_exec(handler.db, "DROP INDEX AREA_DEPARE_10_CHECK", nullptr, nullptr, nullptr);
  const std::string before = MasterSnapshot(handler.db);
  DBHandler_Spatialite later;
  PrintedBy([&] { later.OpenDatabase(dbFile.path()); });
  later.BindChart(&chart);
  const auto lines = PrintedBy([&] { later.InitChartLevelTables(); });
  EXPECT_EQ(lines, std::vector<std::string>{"init chart level tables: 10"});
  EXPECT_EQ(QueryInt(later.db, "SELECT count(*) FROM sqlite_master WHERE name = "
                               "'AREA_DEPARE_10_CHECK'"),
            1);
  sqlite3_exec(later.db, "DROP INDEX AREA_DEPARE_10_CHECK", nullptr, nullptr, nullptr);
  EXPECT_EQ(MasterSnapshot(later.db), before);
}

// A line table written before the label values gains them after its last
// column and keeps its rows: its columns but the geometry (which
// SpatiaLite adds after a table is made) come in a fresh table's order.
TEST(DbSchemaTest, LineTableFromBeforeGainsTheLabelValuesAtItsEnd) {
  const std::vector<std::string> expected = {
      "PK_UID", "CHARTID", "RCID",    "OBJL",   "OBJNAM", "NOBJNM", "CATEGORY",
      "SCAMIN", "COVERED", "VALDCO", "VERCLR", "VERCCL", "VERCOP"};
  const auto columns = [](sqlite3* db) {
    return QueryRows(db, "SELECT name FROM pragma_table_info('LINE_COMMON_ML_10') "
                         "WHERE name <> 'Geometry'");
  };
  Chart chart;
  FillCatalogue(&chart);
  chart.fileName = "TEST0001.000";
  TempDb fresh, old;
  DBHandler_Spatialite made, upgraded;
  PrintedBy([&] {
    made.OpenDatabase(fresh.path());
    made.BindChart(&chart);
    made.InitChartLevelTables();
    upgraded.OpenDatabase(old.path());
  });
  ASSERT_EQ(ExecSql(upgraded.db,
                    "CREATE TABLE LINE_COMMON_ML_10 (PK_UID INTEGER NOT NULL PRIMARY KEY "
                    "AUTOINCREMENT, CHARTID INTEGER, RCID INTEGER, OBJL INTEGER, OBJNAM TEXT, "
                    "NOBJNM TEXT, CATEGORY INTEGER, SCAMIN INTEGER, COVERED INTEGER DEFAULT 0);"
                    "SELECT AddGeometryColumn('LINE_COMMON_ML_10', 'Geometry', 4326, "
                    "'MULTILINESTRING', 2);"
                    "INSERT INTO LINE_COMMON_ML_10 (CHARTID, RCID, OBJL, CATEGORY) "
                    "VALUES (7, 1, 43, 0)"),
            SQLITE_OK);
  PrintedBy([&] {
    upgraded.BindChart(&chart);
    upgraded.InitChartLevelTables();
  });
  EXPECT_EQ(columns(made.db), expected);
  EXPECT_EQ(columns(upgraded.db), expected);
  EXPECT_EQ(QueryRows(upgraded.db, "SELECT CHARTID || ' ' || RCID || ' ' || "
                                   "coalesce(VALDCO, 'null') FROM LINE_COMMON_ML_10"),
            std::vector<std::string>{"7 1 null"});
}

// The shared insertion: transaction, duplicate check, errors and rollback.
class LayerWriterTest : public HandlerFixture {
 protected:
  long long Rows(const std::string& where = "1") {
    return QueryInt(handler.db, "SELECT count(*) FROM AREA_LNDARE_10 WHERE " + where);
  }
  bool InTransaction() { return sqlite3_get_autocommit(handler.db) == 0; }
  bool TriggersOn() {
    int on = -1;
    sqlite3_db_config(handler.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &on);
    return on == 1;
  }
  std::vector<std::string> IndexBoxes() {
    return QueryRows(handler.db, "SELECT pkid, xmin, xmax FROM idx_AREA_LNDARE_10_Geometry ORDER BY pkid");
  }

  // One polygon collection, a unit square at (x, 0).
  static GeomColl Square(double x) {
    GeomColl g = NewGeomColl();
    gaiaPolygonPtr p = gaiaAddPolygonToGeomColl(g.get(), 5, 0);
    const double pts[5][2] = {{x, 0}, {x + 1, 0}, {x + 1, 1}, {x, 1}, {x, 0}};
    for (int i = 0; i < 5; ++i) gaiaSetPoint(p->Exterior->Coords, i, pts[i][0], pts[i][1]);
    return g;
  }
};

TEST_F(LayerWriterTest, InsertsOncePerChartAndRecord) {
  const auto lines = PrintedBy([&] {
    LayerWriter w(handler, "AREA_LNDARE_");
    EXPECT_TRUE(InTransaction());
    EXPECT_EQ(w.Table(), "AREA_LNDARE_10");
    GeomColl g = Square(0);
    w.StartRow(7, 71);
    w.Text(0, "Isle");
    w.Text(1, "");
    EXPECT_TRUE(w.Insert(g.get()));
    w.StartRow(7, 71);  // the same record again: silently not inserted
    w.Text(0, "Other");
    EXPECT_FALSE(w.Insert(g.get()));
    w.StartRow(8, 71);  // unbound own columns stay NULL
    EXPECT_TRUE(w.Insert(g.get()));
    w.Commit();
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(QueryRows(handler.db, "SELECT CHARTID, RCID, OBJL, OBJNAM, quote(NOBJNM), "
                                  "ST_AsText(Geometry), ST_SRID(Geometry) FROM AREA_LNDARE_10"),
            (std::vector<std::string>{"1|7|71|Isle|''|POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))|4326",
                                      "1|8|71|<null>|NULL|POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))|4326"}));

  // Another chart may hold the same record number.
  Chart second;
  second.fileName = "TEST0002.000";
  handler.BindChart(&second);
  LayerWriter w(handler, "AREA_LNDARE_");
  GeomColl g = Square(0);
  w.StartRow(7, 71);
  EXPECT_TRUE(w.Insert(g.get()));
  w.Commit();
  EXPECT_EQ(Rows("RCID = 7"), 2);
}

TEST_F(LayerWriterTest, ReportsFailuresAndLeavesNoTransactionOpen) {
  // A table that does not exist: one line, no rows, nothing left open.
  auto lines = PrintedBy([&] {
    LayerWriter w(handler, "AREA_NOWHERE_");
    EXPECT_FALSE(w.Ready());
    w.StartRow(1, 71);
    EXPECT_FALSE(w.Insert(nullptr));
    w.Commit();
  });
  EXPECT_EQ(lines, std::vector<std::string>{"INSERT SQL error: no such table: AREA_NOWHERE_10"});
  EXPECT_FALSE(InTransaction());

  // A row SpatiaLite refuses (a line in a polygon column; its trigger would
  // roll back the whole transaction) is reported; the rows before and after
  // it are committed.
  lines = PrintedBy([&] {
    LayerWriter w(handler, "AREA_LNDARE_");
    GeomColl g = Square(0);
    GeomColl line = NewGeomColl();
    gaiaAddLinestringToGeomColl(line.get(), 2);
    GeomColl otherSrid = Square(0);
    otherSrid->Srid = 3857;
    gaiaGeomColl* rows[] = {g.get(), line.get(), otherSrid.get(), g.get()};
    for (int i = 0; i < 4; ++i) {
      w.StartRow(i + 1, 71);
      w.Insert(rows[i]);
    }
    w.Commit();
  });
  const std::string refused =
      "sqlite3_step() error: AREA_LNDARE_10.Geometry violates Geometry constraint "
      "[geom-type or SRID not allowed]";
  EXPECT_EQ(lines, (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID FROM AREA_LNDARE_10"),
            (std::vector<std::string>{"1", "4"}));
  EXPECT_FALSE(InTransaction());

  // A failure that ends the transaction itself: the rows after it are still
  // written together and COMMIT finds its transaction.
  sqlite3_exec(handler.db,
               "CREATE TABLE AREA_TRAP_10 (PK_UID INTEGER PRIMARY KEY, CHARTID, RCID, OBJL, "
               "Geometry BLOB); CREATE TRIGGER trap BEFORE INSERT ON AREA_TRAP_10 WHEN NEW.RCID = 2 "
               "BEGIN SELECT RAISE(ROLLBACK, 'trapped'); END",
               nullptr, nullptr, nullptr);
  lines = PrintedBy([&] {
    LayerWriter w(handler, "AREA_TRAP_");
    for (int rcid = 1; rcid <= 3; ++rcid) {
      w.StartRow(rcid, 71);
      w.Insert(nullptr);
    }
    EXPECT_TRUE(InTransaction());
    w.Commit();
  });
  EXPECT_EQ(lines, std::vector<std::string>{"sqlite3_step() error: trapped"});
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID FROM AREA_TRAP_10"), std::vector<std::string>{"3"});
  EXPECT_FALSE(InTransaction());
}

TEST_F(LayerWriterTest, WriterThatThrowsLeavesNoRowsBehind) {
  try {
    LayerWriter w(handler, "AREA_LNDARE_");
    GeomColl g = Square(0);
    w.StartRow(1, 71);
    w.Insert(g.get());
    w.StartRow(2, 71);
    w.Insert(g.get());
    throw std::invalid_argument("invalid stod argument");
  } catch (const std::invalid_argument&) {
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Rows(), 0);

  // The next writer commits only its own rows.
  LayerWriter next(handler, "AREA_LNDARE_");
  GeomColl g = Square(0);
  next.StartRow(3, 71);
  next.Insert(g.get());
  next.Commit();
  EXPECT_EQ(QueryRows(handler.db, "SELECT RCID FROM AREA_LNDARE_10"), std::vector<std::string>{"3"});
}

// The writer keeps the spatial index and the insert time stamp itself, and
// hands the work back to the triggers when the table has one of its own.
TEST_F(LayerWriterTest, SpatialIndexAndTimeStampFollowEveryInsertedRow) {
  ExecSql(handler.db, "UPDATE geometry_columns_time SET last_insert = 'never'");
  {
    LayerWriter w(handler, "AREA_LNDARE_");
    EXPECT_FALSE(TriggersOn());
    for (int x : {0, 5, 5}) {  // the third is a duplicate: no row, no entry
      GeomColl g = Square(x);
      w.StartRow(x == 5 ? 2 : 1, 71);
      w.Insert(g.get());
    }
    w.Commit();
  }
  EXPECT_TRUE(TriggersOn());
  EXPECT_EQ(IndexBoxes(), (std::vector<std::string>{"1|0.0|1.0", "2|5.0|6.0"}));
  EXPECT_NE(QueryText(handler.db, "SELECT last_insert FROM geometry_columns_time "
                                  "WHERE f_table_name = 'area_lndare_10'"), "never");

  try {
    LayerWriter w(handler, "AREA_LNDARE_");
    GeomColl g = Square(9);
    w.StartRow(3, 71);
    w.Insert(g.get());
    throw std::invalid_argument("invalid stod argument");
  } catch (const std::invalid_argument&) {
  }
  EXPECT_TRUE(TriggersOn());
  EXPECT_EQ(IndexBoxes().size(), 2u);  // rolled back with its row

  // A trigger the writer does not know must still fire.
  ExecSql(handler.db, "CREATE TABLE seen (rcid INTEGER);"
                      "CREATE TRIGGER audit AFTER INSERT ON AREA_LNDARE_10 BEGIN "
                      "INSERT INTO seen VALUES (NEW.RCID); END");
  {
    LayerWriter w(handler, "AREA_LNDARE_");
    EXPECT_TRUE(TriggersOn());
    GeomColl g = Square(20);
    w.StartRow(4, 71);
    w.Insert(g.get());
    w.Commit();
  }
  EXPECT_EQ(QueryRows(handler.db, "SELECT rcid FROM seen"), std::vector<std::string>{"4"});
  EXPECT_EQ(IndexBoxes().size(), 3u);
}

// The writers remember which tables have only SpatiaLite's triggers while
// the schema version stays; a chart rolled back takes its schema version
// back, and the same number may then stand for another schema.
TEST_F(LayerWriterTest, TriggerAddedAfterARolledBackSchemaChangeStillFires) {
  const auto write = [&](int rcid) {
    LayerWriter w(handler, "AREA_LNDARE_");
    GeomColl g = Square(rcid);
    w.StartRow(rcid, 71);
    w.Insert(g.get());
    w.Commit();
  };
  ExecSql(handler.db, "CREATE TABLE seen (rcid INTEGER)");
  const long long version = QueryInt(handler.db, "PRAGMA schema_version");
  ASSERT_TRUE(handler.BeginChart("A.000"));
  ExecSql(handler.db, "CREATE TABLE scratch (v)");
  write(1);  // the table's triggers found SpatiaLite's at version + 1
  handler.RollbackChart();
  // Version + 1 again, now with a trigger of another program.
  ExecSql(handler.db, "CREATE TRIGGER audit AFTER INSERT ON AREA_LNDARE_10 BEGIN "
                      "INSERT INTO seen VALUES (NEW.RCID); END");
  ASSERT_EQ(QueryInt(handler.db, "PRAGMA schema_version"), version + 1);
  write(2);
  EXPECT_EQ(QueryRows(handler.db, "SELECT rcid FROM seen"), std::vector<std::string>{"2"});
  EXPECT_EQ(IndexBoxes().size(), 1u);
}

}  // namespace
