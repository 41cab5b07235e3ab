// The PostgreSQL back end's groundwork: connection text, schema, COPY rows,
// the chart transaction under concurrency and a killed connection. The
// server tests need MARLUNE_PG_URL (scripts/postgres.sh prints one) and
// skip without it; each works in a schema of its own, dropped afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/layer_schema.h"
#include "db/postgis_connection.h"
#include "db/postgis_schema.h"
#include "db/postgis_writer.h"

using namespace db;
using geometry::GeomColl;
using geometry::NewGeomColl;

namespace {

// ---- connection text, no server needed

TEST(PostgisConnectionText, PasswordsNeverShow) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  // Every password below is S3CRET in some spelling.
  const Case cases[] = {
      {"postgresql://user:S3CRET@host:5432/db", "postgresql://user@host:5432/db"},
      {"postgres://u:S3CRET@h/db?sslmode=require&password=S3CRET",
       "postgres://u@h/db?sslmode=require"},
      {"postgresql://u:S3CRET%40x@h/db", "postgresql://u@h/db"},
      // Unescaped '@' and '?' in the password: hidden all the same.
      {"postgresql://u:S3@CRET@h/db", "postgresql://u@h/db"},
      {"postgresql://u:S3?CRET@h/db", "postgresql://u@h/db"},
      {"postgresql://h1:5432,h2:5433/db?password=S3CRET&application_name=a",
       "postgresql://h1:5432,h2:5433/db?application_name=a"},
      {"postgresql://h/db?pass%77ord=S3CRET", "postgresql://h/db"},
      {"postgresql:///db?host=/var/run/postgresql&PASSWORD=S3CRET",
       "postgresql:///db?host=/var/run/postgresql"},
      {"postgresql://marlune@localhost:5433/marlune", "postgresql://marlune@localhost:5433/marlune"},
      {"PG:host=h dbname=d password=S3CRET user=u", "PG:host=h dbname=d user=u"},
      {"PG:password='S3 CR\\'ET' host=h", "PG:host=h"},
      {"PG: host = h password = S3CRET", "PG:host = h"},
      {"PG:dbname=postgresql://u:S3CRET@h/d port=5", "PG:dbname=postgresql://u@h/d port=5"},
      {"PG:host=h password='S3CRET", "PG:host=h"},
      {"PG:host=h PASSWORD S3CRET", "PG:host=h"},
      {"PG:postgresql://u:S3CRET@h/d", "PG:postgresql://u@h/d"},
      {"host=h password=S3CRET", "host=h"},
      {"/tmp/charts.sqlite", "/tmp/charts.sqlite"},
      {"/tmp/a=b.sqlite", "/tmp/a=b.sqlite"},
  };
  for (const Case& c : cases) {
    const std::string out = RedactConnection(c.text);
    EXPECT_EQ(out, c.redacted) << c.text;
    EXPECT_EQ(out.find("S3"), std::string::npos) << c.text;
    EXPECT_EQ(out.find("CRET"), std::string::npos) << c.text;
  }
}

TEST(PostgisConnectionText, BackendOfTheDatabaseArgument) {
  struct Case {
    const char* argument;
    Backend backend;
    const char* location;
  };
  const Case cases[] = {
      {"postgresql://h/d", Backend::Postgres, "postgresql://h/d"},
      {"postgres://u@h:5433/d", Backend::Postgres, "postgres://u@h:5433/d"},
      {"PG:dbname=d host=h", Backend::Postgres, "dbname=d host=h"},
      {"PG:postgresql://h/d", Backend::Postgres, "postgresql://h/d"},
      {"charts.sqlite", Backend::Spatialite, "charts.sqlite"},
      {"pg:dbname=d", Backend::Spatialite, "pg:dbname=d"},
      {"postgresql:/h/d", Backend::Spatialite, "postgresql:/h/d"},
      {"./postgresql://x", Backend::Spatialite, "./postgresql://x"},
  };
  for (const Case& c : cases) {
    const DatabaseTarget target = ParseDatabaseTarget(c.argument);
    EXPECT_EQ(target.backend, c.backend) << c.argument;
    EXPECT_EQ(target.location, c.location) << c.argument;
  }
}

TEST(PostgisConnectionText, FaultKinds) {
  struct Case {
    const char* sqlstate;
    const char* message;
    bool connectionBad;
    PgFault fault;
  };
  const Case cases[] = {
      {"57P01", "terminating connection due to administrator command", true, PgFault::AdminShutdown},
      {"57P02", "terminating connection due to crash of another server process", true,
       PgFault::AdminShutdown},
      {"57P03", "the database system is shutting down", true, PgFault::AdminShutdown},
      {"08006", "connection failure", false, PgFault::ConnectionLost},
      {nullptr, "server closed the connection unexpectedly", true, PgFault::ConnectionLost},
      {"53100", "could not extend file \"base/16384/16400\": No space left on device", false,
       PgFault::DiskFull},
      {"53100", "could not extend file \"base/16384/16400\": Disk quota exceeded", false, PgFault::Quota},
      {"XX000", "could not write block 7 of relation base/1/2: Disk quota exceeded", false,
       PgFault::Quota},
      {"53000", "could not write to file \"pg_wal/xlogtemp.12\": No space left on device", false,
       PgFault::DiskFull},
      {"53200", "out of memory", false, PgFault::Other},
      {"53300", "too many connections for role \"marlune\"", false, PgFault::Other},
      {"40001", "could not serialize access due to concurrent update", false, PgFault::Serialization},
      {"40P01", "deadlock detected", false, PgFault::Serialization},
      {"23505", "duplicate key value violates unique constraint", false, PgFault::Other},
      {"22P02", "invalid input syntax for type bigint", false, PgFault::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyPgFault(c.sqlstate, c.message, c.connectionBad), c.fault)
        << (c.sqlstate ? c.sqlstate : "(none)") << " " << c.message;
}

TEST(PostgisCopyText, HexEwkbAsSpatialiteWritesIt) {
  // SpatiaLite's own (slow) encoder is the reference, member for member.
  const char* const cases[] = {
      "POINT(1.5 -2.25)",
      "POINT Z(1 2 3)",
      "POINT M(1 2 4)",
      "POINT ZM(1 2 3 4)",
      "MULTIPOINT Z((1 2 3), (4 5 6))",
      "MULTIPOINT((1 2))",
      "LINESTRING(0 0, 1 1, 2 0.5)",
      "LINESTRING Z(0 0 1, 1 1 2)",
      "MULTILINESTRING((0 0, 1 1), (2 2, 3 3, 4 5))",
      "MULTILINESTRING((0 0, 1 1))",
      "POLYGON((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 1), (3 3, 3.5 3, 3.5 3.5, 3 3))",
      "MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.2 5.1, 5.8 5.1, 5.5 5.5, 5.2 5.1)))",
      "MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0)))",
      "GEOMETRYCOLLECTION(POINT(1 2), LINESTRING(0 0, 1 1), POLYGON((0 0, 1 0, 1 1, 0 0)))",
  };
  for (const char* wkt : cases) {
    GeomColl g(gaiaParseWkt(reinterpret_cast<const unsigned char*>(wkt), -1));
    ASSERT_TRUE(g) << wkt;
    g->Srid = 4326;
    gaiaOutBuffer reference;
    gaiaOutBufferInitialize(&reference);
    gaiaToEWKB(&reference, g.get());
    const std::string expected(reference.Buffer, static_cast<size_t>(reference.WriteOffset));
    gaiaOutBufferReset(&reference);
    EXPECT_EQ(HexEwkb(g.get()), expected) << wkt;
  }
  EXPECT_EQ(HexEwkb(nullptr), "");
}

// ---- against a server

class PostgisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("MARLUNE_PG_URL");
    if (!url || !*url) GTEST_SKIP() << "MARLUNE_PG_URL is not set (scripts/postgres.sh prints one)";
    url_ = url;
    ASSERT_TRUE(conn_.Open(url_)) << conn_.ErrorText(nullptr);
    // Mixed case, a space and a quote: the name must reach the server quoted.
    schema_ = std::string("marlune Test\"") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
              std::to_string(getpid());
    Exec("DROP SCHEMA IF EXISTS " + conn_.Identifier(schema_) + " CASCADE");
  }
  void TearDown() override {
    if (url_.empty()) return;
    PgConnection clean;
    if (clean.Open(url_)) clean.Exec("DROP SCHEMA IF EXISTS " + clean.Identifier(schema_) + " CASCADE");
  }

  PgResult Exec(const std::string& sql, PgConnection* on = nullptr) {
    PgConnection& c = on ? *on : conn_;
    PgResult r = c.Exec(sql);
    EXPECT_TRUE(PgConnection::Ok(r.get())) << sql << ": " << c.ErrorText(r.get());
    return r;
  }
  // First value of the first row; "<none>" without one, "<null>" for NULL.
  std::string Value(const std::string& sql, PgConnection* on = nullptr) {
    PgResult r = Exec(sql, on);
    if (!PgConnection::Ok(r.get()) || PQntuples(r.get()) == 0) return "<none>";
    return PQgetisnull(r.get(), 0, 0) ? "<null>" : PQgetvalue(r.get(), 0, 0);
  }
  std::string Table(const std::string& name) { return PgTableName(conn_, schema_, name); }
  std::string SchemaLiteral() {
    char* text = PQescapeLiteral(conn_.get(), schema_.c_str(), schema_.size());
    std::string out = text;
    PQfreemem(text);
    return out;
  }
  // Everything about the schema that a second creation could change.
  std::vector<std::string> Snapshot() {
    const std::string s = SchemaLiteral();
    std::vector<std::string> rows;
    for (const std::string& sql : {
             "SELECT table_name || '.' || column_name || ' ' || ordinal_position || ' ' || udt_name || ' ' "
             "|| is_nullable || ' ' || coalesce(column_default, '') || is_identity FROM "
             "information_schema.columns WHERE table_schema = " + s + " ORDER BY 1",
             "SELECT indexname || ' ' || indexdef FROM pg_indexes WHERE schemaname = " + s + " ORDER BY 1",
             "SELECT conname || ' ' || pg_get_constraintdef(c.oid) FROM pg_constraint c JOIN pg_namespace n "
             "ON n.oid = c.connamespace WHERE n.nspname = " + s + " ORDER BY 1",
             "SELECT f_table_name || ' ' || type || ' ' || srid || ' ' || coord_dimension FROM "
             "geometry_columns WHERE f_table_schema = " + s + " ORDER BY 1"}) {
      PgResult r = Exec(sql);
      for (int i = 0; r && i < PQntuples(r.get()); ++i) rows.emplace_back(PQgetvalue(r.get(), i, 0));
    }
    return rows;
  }

  std::string url_;
  std::string schema_;
  PgConnection conn_;
};

// The columns of `table` in order, as "name type".
std::vector<std::string> ColumnsOf(PgConnection& conn, const std::string& schema, const std::string& table) {
  char* s = PQescapeLiteral(conn.get(), schema.c_str(), schema.size());
  char* n = PQescapeLiteral(conn.get(), table.c_str(), table.size());
  PgResult r = conn.Exec(std::string("SELECT column_name, udt_name FROM information_schema.columns WHERE "
                                     "table_schema = ") + s + " AND table_name = " + n +
                         " ORDER BY ordinal_position");
  PQfreemem(s);
  PQfreemem(n);
  std::vector<std::string> out;
  for (int i = 0; r && i < PQntuples(r.get()); ++i)
    out.push_back(std::string(PQgetvalue(r.get(), i, 0)) + " " + PQgetvalue(r.get(), i, 1));
  return out;
}

TEST_F(PostgisTest, SchemaMirrorsTheLayerSchemaAndASecondCreationChangesNothing) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_, 10, true).Ok());
  for (const LayerDef& layer : LayerSchema()) {
    const std::string table = PgName(std::string(layer.prefix) + "10");
    std::vector<std::string> expected;
    for (const LayerColumn& column : TableColumns(layer))
      expected.push_back(PgName(column.name) +
                         (std::string(column.type) == "TEXT" ? " text"
                          : std::string(column.type) == "DOUBLE" ? " float8" : " int8"));
    expected.push_back("geometry geometry");
    if (const SecondGeometryColumn* second = FindSecondGeometry(layer))
      expected.push_back(PgName(second->column) + " geometry");
    EXPECT_EQ(ColumnsOf(conn_, schema_, table), expected) << table;
    const std::string where = " WHERE f_table_schema = " + SchemaLiteral() + " AND f_table_name = '" + table + "'";
    std::string type = layer.geometryType;
    if (type.back() == 'Z') type.pop_back();
    EXPECT_EQ(Value("SELECT type || ' ' || srid || ' ' || coord_dimension FROM geometry_columns" + where),
              type + " 4326 " + std::to_string(layer.dimension)) << table;
    EXPECT_EQ(Value("SELECT indexdef LIKE '%USING gist (geometry)%' FROM pg_indexes WHERE schemaname = " +
                    SchemaLiteral() + " AND indexname = '" + table + "_geometry_gist'"),
              "t") << table;
  }
  EXPECT_EQ(ColumnsOf(conn_, schema_, "chart_file_name"),
            (std::vector<std::string>{"chart_uid int8", "chart_name text", "chart_scale int8", "chart_level int8"}));
  EXPECT_EQ(ColumnsOf(conn_, schema_, "chart_version"),
            (std::vector<std::string>{"chart_uid int8", "edition int8", "update_number int8",
                                      "issue_date text", "update_date text"}));
  const std::vector<std::string> first = Snapshot();

  // A loader in the middle of a chart holds row locks on a layer table: a
  // second creation must neither wait for it nor change anything.
  PgConnection loader;
  ASSERT_TRUE(loader.Open(url_));
  Exec("BEGIN", &loader);
  Exec("INSERT INTO " + PgTableName(loader, schema_, "area_common_a_10") + " (chartid, rcid, objl) VALUES (1, 1, 1)",
       &loader);
  Exec("SET lock_timeout = '3s'");
  const PgStatus again = CreatePgSchema(conn_, schema_, 10, true);
  EXPECT_TRUE(again.Ok()) << again.error;
  Exec("ROLLBACK", &loader);
  EXPECT_EQ(Snapshot(), first);

  // A table of an older schema gains the columns added since.
  Exec("ALTER TABLE " + Table("area_depare_10") + " DROP COLUMN drval2");
  ASSERT_TRUE(CreatePgSchema(conn_, schema_, 10, true).Ok());
  EXPECT_EQ(Value("SELECT count(*) FROM information_schema.columns WHERE table_schema = " + SchemaLiteral() +
                  " AND table_name = 'area_depare_10' AND column_name = 'drval2'"),
            "1");
  // The label values of the line layer, added to it later, come back after
  // its trailing columns, in the layer's order.
  Exec("ALTER TABLE " + Table("line_common_ml_10") + " DROP COLUMN valdco, DROP COLUMN verclr, "
       "DROP COLUMN verccl, DROP COLUMN vercop");
  ASSERT_TRUE(CreatePgSchema(conn_, schema_, 10, true).Ok());
  EXPECT_EQ(Value("SELECT string_agg(column_name, ' ' ORDER BY ordinal_position) FROM "
                  "information_schema.columns WHERE table_schema = " + SchemaLiteral() +
                  " AND table_name = 'line_common_ml_10' AND ordinal_position > (SELECT "
                  "ordinal_position FROM information_schema.columns WHERE table_schema = " +
                  SchemaLiteral() + " AND table_name = 'line_common_ml_10' AND "
                  "column_name = 'covered')"),
            "geometry valdco verclr verccl vercop");
}

TEST_F(PostgisTest, LoadersCreatingOneSchemaAtOnceAllSucceed) {
  // Unserialized, concurrent CREATE TABLE IF NOT EXISTS of one name fails
  // in one of them (the row type's unique key); a few rounds to meet it.
  for (int round = 0; round < 3; ++round) {
    Exec("DROP SCHEMA IF EXISTS " + conn_.Identifier(schema_) + " CASCADE");
    PgConnection a, b;
    ASSERT_TRUE(a.Open(url_) && b.Open(url_));
    PgStatus sa, sb;
    std::thread ta([&] { sa = CreatePgSchema(a, schema_, 10, true); });
    std::thread tb([&] { sb = CreatePgSchema(b, schema_, 10, true); });
    ta.join();
    tb.join();
    EXPECT_TRUE(sa.Ok()) << sa.error;
    EXPECT_TRUE(sb.Ok()) << sb.error;
  }
  // Every layer's Geometry; the coverage, the update log and second geometries aside.
  EXPECT_EQ(Value("SELECT count(*) FROM geometry_columns WHERE f_table_schema = " + SchemaLiteral() +
                  " AND f_geometry_column = 'geometry' AND f_table_name NOT IN "
                  "('chart_coverage', 'chart_update_log')"),
            std::to_string(LayerSchema().size()));
}

// One geometry of each class a layer column takes, and its WKT.
struct Sample {
  GeomColl geometry;
  std::string wkt;
};

std::string Num(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

Sample SampleGeometry(const LayerDef& layer, double shift) {
  const std::string type = layer.geometryType;
  Sample s{NewGeomColl(layer.dimension == 3), ""};
  gaiaGeomColl* g = s.geometry.get();
  const double x = -70.123456789012345 + shift, y = 42.987654321098765 - shift;
  if (type == "POINTZ") {
    gaiaAddPointToGeomCollXYZ(g, x, y, 12.3);
    s.wkt = "POINT Z (" + Num(x) + " " + Num(y) + " 12.3)";
  } else if (type == "POINT") {
    gaiaAddPointToGeomColl(g, x, y);
    s.wkt = "POINT(" + Num(x) + " " + Num(y) + ")";
  } else if (type == "LINESTRING" || type == "MULTILINESTRING") {
    // A multi-line of one line, as the line writer declares it.
    if (type == "MULTILINESTRING") g->DeclaredType = GAIA_MULTILINESTRING;
    gaiaLinestringPtr line = gaiaAddLinestringToGeomColl(g, 3);
    gaiaSetPoint(line->Coords, 0, x, y);
    gaiaSetPoint(line->Coords, 1, x + 0.1, y);
    gaiaSetPoint(line->Coords, 2, x + 0.1, y + 0.2);
    const std::string coords = Num(x) + " " + Num(y) + "," + Num(x + 0.1) + " " + Num(y) + "," +
                               Num(x + 0.1) + " " + Num(y + 0.2);
    s.wkt = type == "MULTILINESTRING" ? "MULTILINESTRING((" + coords + "))" : "LINESTRING(" + coords + ")";
  } else {  // POLYGON, with a hole
    gaiaPolygonPtr polygon = gaiaAddPolygonToGeomColl(g, 5, 1);
    const double outer[5][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}};
    for (int i = 0; i < 5; ++i) gaiaSetPoint(polygon->Exterior->Coords, i, outer[i][0], outer[i][1]);
    gaiaRingPtr hole = gaiaAddInteriorRing(polygon, 0, 4);
    const double inner[4][2] = {{x + 0.25, y + 0.25}, {x + 0.5, y + 0.75}, {x + 0.75, y + 0.25}, {x + 0.25, y + 0.25}};
    for (int i = 0; i < 4; ++i) gaiaSetPoint(hole->Coords, i, inner[i][0], inner[i][1]);
    std::string wkt = "POLYGON((";
    for (int i = 0; i < 5; ++i) wkt += (i ? "," : "") + Num(outer[i][0]) + " " + Num(outer[i][1]);
    wkt += "),(";
    for (int i = 0; i < 4; ++i) wkt += (i ? "," : "") + Num(inner[i][0]) + " " + Num(inner[i][1]);
    s.wkt = wkt + "))";
  }
  return s;
}

const std::string kAwkwardText = "tab\there, line\nbreak\r, back\\slash \\N 'single' \"double\" Ærøskøbing 日本";

TEST_F(PostgisTest, CopyWritesEveryLayerTableAndReadsBackExactly) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_, 10, true).Ok());
  iso8211::Reporter reporter;
  PgChartTransaction chart(conn_, schema_, "TEST0001.000");
  ASSERT_TRUE(chart.Catalogue(22000, 10)) << chart.Status().error;
  for (const LayerDef& layer : LayerSchema()) {
    PgCopyWriter writer(chart, layer.prefix, 10, reporter);
    ASSERT_TRUE(writer.Ready()) << layer.prefix << chart.Status().error;
    const size_t checks = layer.checkColumns.size() - 2;
    // rcid 1: every column set; rcid 2: every own column and the geometry NULL.
    Sample sample = SampleGeometry(layer, 0.0);
    writer.StartRow(1, 42);
    for (size_t i = 0; i < layer.columns.size(); ++i) {
      const std::string type = layer.columns[i].type;
      if (type == "TEXT") writer.Text(static_cast<int>(i), kAwkwardText + std::to_string(i));
      else if (type == "DOUBLE") writer.Real(static_cast<int>(i), 0.1 + static_cast<double>(i));
      else writer.Int(static_cast<int>(i), (int64_t{1} << 40) + static_cast<int64_t>(i));
    }
    for (size_t i = 0; i < checks; ++i) writer.CheckInt(static_cast<int>(i), 7);
    EXPECT_TRUE(writer.Insert(sample.geometry.get())) << layer.prefix;
    // The same record again: skipped, as the SQLite writer's check skips it.
    writer.StartRow(1, 42);
    for (size_t i = 0; i < checks; ++i) writer.CheckInt(static_cast<int>(i), 7);
    EXPECT_FALSE(writer.Insert(sample.geometry.get())) << layer.prefix;
    // No geometry, or an empty one: NULL either way, as in SQLite.
    GeomColl empty = NewGeomColl(layer.dimension == 3);
    writer.StartRow(2, 43);
    EXPECT_TRUE(writer.Insert((&layer - &LayerSchema()[0]) % 2 ? nullptr : empty.get())) << layer.prefix;
    // A geometry the column does not take is reported and skipped.
    GeomColl wrong = NewGeomColl(layer.dimension == 3);
    gaiaAddPolygonToGeomColl(wrong.get(), 4, 0);
    gaiaAddPolygonToGeomColl(wrong.get(), 4, 0);
    writer.StartRow(3, 44);
    EXPECT_FALSE(writer.Insert(wrong.get())) << layer.prefix;
    EXPECT_TRUE(writer.Commit()) << layer.prefix << ": " << chart.Status().error;
  }
  ASSERT_TRUE(chart.Commit()) << chart.Status().error;
  EXPECT_EQ(chart.Rows().size(), LayerSchema().size());
  for (const auto& entry : chart.Rows()) EXPECT_EQ(entry.second, 2) << entry.first;

  const std::string uid = std::to_string(chart.ChartUid());
  for (const LayerDef& layer : LayerSchema()) {
    const std::string table = Table(PgName(std::string(layer.prefix) + "10"));
    const Sample sample = SampleGeometry(layer, 0.0);
    EXPECT_EQ(Value("SELECT count(*) FROM " + table), "2") << table;
    EXPECT_EQ(Value("SELECT string_agg(chartid || ' ' || rcid || ' ' || objl, ',' ORDER BY rcid) FROM " + table),
              uid + " 1 42," + uid + " 2 43") << table;
    char* wkt = PQescapeLiteral(conn_.get(), sample.wkt.c_str(), sample.wkt.size());
    const std::string row1 = " FROM " + table + " WHERE rcid = 1";
    // Same vertices in the same order, same SRID, same dimensions.
    EXPECT_EQ(Value(std::string("SELECT ST_OrderingEquals(geometry, ST_GeomFromText(") + wkt + ", 4326)) AND "
                    "ST_SRID(geometry) = 4326 AND ST_NDims(geometry) = " + std::to_string(layer.dimension) + row1),
              "t") << table << " " << Value("SELECT ST_AsEWKT(geometry)" + row1) << " vs " << sample.wkt;
    PQfreemem(wkt);
    EXPECT_EQ(Value("SELECT geometry IS NULL FROM " + table + " WHERE rcid = 2"), "t") << table;
    for (size_t i = 0; i < layer.columns.size(); ++i) {
      const std::string column = conn_.Identifier(PgName(layer.columns[i].name));
      const std::string type = layer.columns[i].type;
      const std::string got = Value("SELECT " + column + row1);
      if (type == "TEXT") EXPECT_EQ(got, kAwkwardText + std::to_string(i)) << table << "." << column;
      else if (type == "DOUBLE") EXPECT_EQ(std::strtod(got.c_str(), nullptr), 0.1 + static_cast<double>(i)) << column;
      else EXPECT_EQ(got, std::to_string((int64_t{1} << 40) + static_cast<int64_t>(i))) << column;
      EXPECT_EQ(Value("SELECT " + column + " IS NULL FROM " + table + " WHERE rcid = 2"), "t") << column;
    }
  }
  // Readable in text as well, with exact coordinates where binary allows.
  PgChartTransaction second(conn_, schema_, "TEST0002.000");
  ASSERT_TRUE(second.Catalogue(8000, 10));
  {
    PgCopyWriter writer(second, "POINT_SOUNDG_", 10, reporter);
    GeomColl point = NewGeomColl(true);
    gaiaAddPointToGeomCollXYZ(point.get(), -70.5, 42.25, 3.5);
    writer.StartRow(9, 129);
    EXPECT_TRUE(writer.Insert(point.get()));
    EXPECT_TRUE(writer.Commit());
  }
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(Value("SELECT ST_AsText(geometry) FROM " + Table("point_soundg_10") + " WHERE rcid = 9"),
            "POINT Z (-70.5 42.25 3.5)");
}

TEST_F(PostgisTest, AnAbandonedWriterTakesOnlyItsOwnRows) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_).Ok());
  iso8211::Reporter reporter;
  PgChartTransaction chart(conn_, schema_, "ABANDON.000");
  ASSERT_TRUE(chart.Catalogue(1, 10));
  const LayerDef& layer = *FindLayer("AREA_COMMON_M_");
  {
    PgCopyWriter kept(chart, layer.prefix, 10, reporter);
    kept.StartRow(1, 1);
    EXPECT_TRUE(kept.Insert(SampleGeometry(layer, 0).geometry.get()));
    EXPECT_TRUE(kept.Commit());
  }
  {
    PgCopyWriter thrown(chart, layer.prefix, 10, reporter);  // as if the writer threw
    thrown.StartRow(2, 1);
    EXPECT_TRUE(thrown.Insert(SampleGeometry(layer, 0).geometry.get()));
  }
  {
    PgCopyWriter again(chart, layer.prefix, 10, reporter);
    again.StartRow(2, 1);
    EXPECT_TRUE(again.Insert(SampleGeometry(layer, 0).geometry.get()));  // not a duplicate
    EXPECT_TRUE(again.Commit());
  }
  ASSERT_TRUE(chart.Commit()) << chart.Status().error;
  EXPECT_EQ(Value("SELECT string_agg(rcid::text, ',' ORDER BY rcid) FROM " + Table("area_common_m_10")), "1,2");
}

// A geometry of one line or one polygon ring of `points` (x, y) pairs, as
// the S-57 geometry builder may hand over a damaged cell's.
GeomColl Shape(bool ring, std::vector<std::pair<double, double>> points, int declared = 0) {
  GeomColl g = NewGeomColl(false);
  g->Srid = 4326;
  if (declared) g->DeclaredType = declared;
  double* coords;
  if (ring) coords = gaiaAddPolygonToGeomColl(g.get(), static_cast<int>(points.size()), 0)->Exterior->Coords;
  else coords = gaiaAddLinestringToGeomColl(g.get(), static_cast<int>(points.size()))->Coords;
  for (size_t i = 0; i < points.size(); ++i)
    gaiaSetPoint(coords, static_cast<int>(i), points[i].first, points[i].second);
  return g;
}

TEST_F(PostgisTest, GeometriesTheBinaryReceiveRefusesAreStoredAsTheTextInputStoresThem) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_).Ok());
  iso8211::Reporter reporter;
  PgChartTransaction chart(conn_, schema_, "DEGENERATE.000");
  ASSERT_TRUE(chart.Catalogue(1, 10));
  struct Row {
    const char* prefix;
    int rcid;
    GeomColl geometry;
    GeomColl second;  // the line layer's VisibleGeometry
    const char* stored;
    const char* storedSecond;
  };
  Row rows[] = {
      {"AREA_COMMON_A_", 1, Shape(true, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}), nullptr, "POLYGON((0 0,1 0,1 1,0 0))", ""},
      {"AREA_COMMON_A_", 2, Shape(true, {{0, 0}, {1, 0}, {1, 1}}), nullptr, "POLYGON((0 0,1 0,1 1))", ""},
      {"AREA_COMMON_A_", 3, Shape(true, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}), nullptr, "POLYGON((0 0,1 0,1 1,0 1))", ""},
      {"AREA_COMMON_A_", 4, Shape(true, {{2, 2}, {3, 2}, {3, 3}, {2, 2}}), nullptr, "POLYGON((2 2,3 2,3 3,2 2))", ""},
      {"AREA_COMMON_L_", 1, Shape(false, {{5, 5}}), nullptr, "LINESTRING(5 5)", ""},
      {"AREA_COMMON_L_", 2, Shape(false, {{5, 5}, {6, 6}}), Shape(false, {{7, 7}}, GAIA_MULTILINESTRING),
       "LINESTRING(5 5,6 6)", "MULTILINESTRING((7 7))"},
      {"AREA_COMMON_L_", 3, Shape(false, {{8, 8}, {9, 9}}), Shape(false, {{8, 8}, {9, 9}}, GAIA_MULTILINESTRING),
       "LINESTRING(8 8,9 9)", "MULTILINESTRING((8 8,9 9))"},
  };
  for (const char* prefix : {"AREA_COMMON_A_", "AREA_COMMON_L_"}) {
    PgCopyWriter writer(chart, prefix, 10, reporter);
    for (Row& row : rows) {
      if (std::string(row.prefix) != prefix) continue;
      writer.StartRow(row.rcid, 30 + row.rcid);
      writer.Text(0, kAwkwardText);
      writer.Int(2, (int64_t{1} << 40) + row.rcid);
      writer.Scamin(row.rcid * 1000);
      if (row.second) writer.SecondGeometry(row.second.get());
      EXPECT_TRUE(writer.Insert(row.geometry.get())) << prefix << row.rcid;
    }
    EXPECT_TRUE(writer.Commit()) << prefix << chart.Status().error;
  }
  ASSERT_TRUE(chart.Commit()) << chart.Status().error;
  char* literal = PQescapeLiteral(conn_.get(), kAwkwardText.c_str(), kAwkwardText.size());
  const std::string awkward = literal;
  PQfreemem(literal);
  for (const Row& row : rows) {
    const std::string table = Table(PgName(std::string(row.prefix) + "10"));
    const std::string where = " FROM " + table + " WHERE rcid = " + std::to_string(row.rcid);
    EXPECT_EQ(Value("SELECT ST_AsText(geometry) || ' ' || coalesce(ST_AsText(" +
                    std::string(std::string(row.prefix) == "AREA_COMMON_L_" ? "visiblegeometry" : "NULL") +
                    "), '') " + where),
              std::string(row.stored) + " " + row.storedSecond) << table << " " << row.rcid;
    // The other values as a COPY row stores them.
    const std::string number = std::string(row.prefix) == "AREA_COMMON_A_" ? "filltype" : "linetype";
    EXPECT_EQ(Value("SELECT objl || ' ' || " + number + " || ' ' || scamin || ' ' || covered || ' ' || "
                    "(objnam = " + awkward + ") || ' ' || (nobjnm IS NULL)" + where),
              std::to_string(30 + row.rcid) + " " + std::to_string((int64_t{1} << 40) + row.rcid) + " " +
                  std::to_string(row.rcid * 1000) + " 0 true true") << table << " " << row.rcid;
  }
  // In the order written: the rows sent alone do not overtake the COPY's.
  EXPECT_EQ(Value("SELECT string_agg(rcid::text, ',' ORDER BY pk_uid) FROM " + Table("area_common_a_10")), "1,2,3,4");
  EXPECT_EQ(Value("SELECT string_agg(rcid::text, ',' ORDER BY pk_uid) FROM " + Table("area_common_l_10")), "1,2,3");
}

TEST_F(PostgisTest, AValueOfAnotherKindIsStoredAsTheServerReadsItsText) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_).Ok());
  iso8211::Reporter reporter;
  const LayerDef& layer = *FindLayer("AREA_COMMON_M_");  // OBJNAM text .. ORIENT double
  const int objnam = OwnColumnIndex(layer, "OBJNAM"), orient = OwnColumnIndex(layer, "ORIENT");
  {
    PgChartTransaction chart(conn_, schema_, "KINDS.000");
    ASSERT_TRUE(chart.Catalogue(1, 10));
    PgCopyWriter writer(chart, layer.prefix, 10, reporter);
    writer.StartRow(1, 1);
    writer.Int(objnam, -42);
    writer.Int(orient, 7);
    EXPECT_TRUE(writer.Insert(SampleGeometry(layer, 0).geometry.get()));
    writer.StartRow(2, 1);
    writer.Real(objnam, 0.1);
    writer.Text(orient, "-2.5e3");
    EXPECT_TRUE(writer.Insert(SampleGeometry(layer, 0).geometry.get()));
    EXPECT_TRUE(writer.Commit()) << chart.Status().error;
    ASSERT_TRUE(chart.Commit()) << chart.Status().error;
  }
  EXPECT_EQ(Value("SELECT string_agg(objnam || ' ' || orient, ',' ORDER BY rcid) FROM " + Table("area_common_m_10")),
            "-42 7,0.1 -2500");
  // What the server would refuse fails the chart as the refusal did.
  const LayerDef& area = *FindLayer("AREA_COMMON_A_");
  const int fill = OwnColumnIndex(area, "FillType");
  for (int refused = 0; refused < 2; ++refused) {
    PgChartTransaction chart(conn_, schema_, "REFUSED.000");
    ASSERT_TRUE(chart.Catalogue(1, 10));
    PgCopyWriter writer(chart, area.prefix, 10, reporter);
    writer.StartRow(1, 1);
    if (refused) writer.Text(fill, "twelve");
    else writer.Real(fill, 2.5);
    EXPECT_FALSE(writer.Insert(SampleGeometry(area, 0).geometry.get()));
    EXPECT_FALSE(writer.Commit());
    EXPECT_FALSE(chart.Commit());
    EXPECT_NE(chart.Status().error.find("filltype"), std::string::npos) << chart.Status().error;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("area_common_a_10")), "0");
}

// Waits until backend `pid` waits for a lock; false after ten seconds.
bool WaitsForLock(PgConnection& observer, int pid) {
  for (int i = 0; i < 200; ++i) {
    PgResult r = observer.Exec("SELECT wait_event_type FROM pg_stat_activity WHERE pid = " + std::to_string(pid));
    if (PgConnection::Ok(r.get()) && PQntuples(r.get()) == 1 && std::string(PQgetvalue(r.get(), 0, 0)) == "Lock")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(PostgisTest, TwoLoadersOfOneChartKeepOneCatalogueRowAndOneSetOfRows) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_).Ok());
  const LayerDef& layer = *FindLayer("POINT_COMMON_ICON_");
  const auto load = [&](PgChartTransaction& chart, int rcid) {
    iso8211::Reporter reporter;
    chart.DeleteChartRows();  // a chart already there is replaced
    PgCopyWriter writer(chart, layer.prefix, 10, reporter);
    for (int i = 0; i < 3; ++i) {
      writer.StartRow(rcid + i, 75);
      writer.Insert(SampleGeometry(layer, i).geometry.get());
    }
    return writer.Commit();
  };

  // The chart is there already: both loaders replace it. Without a lock
  // each would delete only the rows it saw and add its own beside the other's.
  {
    PgChartTransaction before(conn_, schema_, "DUP00001.000");
    ASSERT_TRUE(before.Catalogue(12000, 10));
    ASSERT_TRUE(load(before, 1));
    ASSERT_TRUE(before.Commit());
  }
  PgChartTransaction first(conn_, schema_, "DUP00001.000");
  ASSERT_TRUE(first.Catalogue(12000, 10));
  ASSERT_TRUE(load(first, 100));

  PgConnection other;
  ASSERT_TRUE(other.Open(url_));
  const int otherPid = PQbackendPID(other.get());
  long long secondUid = -1;
  bool secondWasPresent = false, secondCommitted = false;
  std::thread loader([&] {
    PgChartTransaction second(other, schema_, "DUP00001.000");  // waits for the first
    if (!second.Catalogue(12000, 10) || !load(second, 200)) return;
    secondUid = second.ChartUid();
    secondWasPresent = second.WasPresent();
    secondCommitted = second.Commit();
  });
  PgConnection observer;
  ASSERT_TRUE(observer.Open(url_));
  const bool waited = WaitsForLock(observer, otherPid);
  EXPECT_TRUE(first.Commit()) << first.Status().error;
  loader.join();
  EXPECT_TRUE(waited) << "the second loader did not wait for the chart's lock";
  EXPECT_TRUE(secondCommitted);
  EXPECT_TRUE(secondWasPresent);
  EXPECT_EQ(secondUid, first.ChartUid());
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("chart_file_name") + " WHERE chart_name = 'DUP00001.000'"), "1");
  EXPECT_EQ(Value("SELECT string_agg(rcid::text, ',' ORDER BY rcid) FROM " + Table("point_common_icon_10")),
            "200,201,202");

  // A client that takes no lock at all still cannot file the name twice.
  Exec("BEGIN");
  Exec("INSERT INTO " + Table("chart_file_name") + " (chart_name) VALUES ('RAW00001.000')");
  std::string inserted = "?";
  std::thread raw([&] {
    PgResult r = other.Exec("INSERT INTO " + PgTableName(other, schema_, "chart_file_name") +
                            " (chart_name) VALUES ('RAW00001.000') ON CONFLICT (chart_name) DO NOTHING");
    if (PgConnection::Ok(r.get())) inserted = PQcmdTuples(r.get());
  });
  EXPECT_TRUE(WaitsForLock(observer, otherPid));
  Exec("COMMIT");
  raw.join();
  EXPECT_EQ(inserted, "0");
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("chart_file_name") + " WHERE chart_name = 'RAW00001.000'"), "1");
}

TEST_F(PostgisTest, AChartOnAKilledConnectionLeavesNothingAndARerunCompletes) {
  ASSERT_TRUE(CreatePgSchema(conn_, schema_).Ok());
  const LayerDef& layer = *FindLayer("AREA_DEPARE_");
  const auto load = [&](PgConnection& conn, PgConnection* killer) {
    iso8211::Reporter reporter;
    PgChartTransaction chart(conn, schema_, "KILL0001.000");
    if (!chart.Catalogue(22000, 10)) return chart.Status();
    PgCopyWriter writer(chart, layer.prefix, 10, reporter);
    for (int i = 0; i < 50; ++i) {
      writer.StartRow(i + 1, 42);
      writer.Real(0, 5.0);
      writer.Real(1, 10.0);
      writer.Insert(SampleGeometry(layer, i * 0.01).geometry.get());
      // Killed in the middle of the COPY, as a worker stopped by an operator.
      if (killer && i == 25) {
        EXPECT_EQ(Value("SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(conn.get())) + ", 10000)",
                        killer),
                  "t");
      }
    }
    writer.Commit();
    chart.WriteVersion(3, 1, "20240101", "20240201");
    chart.Commit();
    return chart.Status();
  };

  PgConnection victim;
  ASSERT_TRUE(victim.Open(url_));
  const PgStatus killed = load(victim, &conn_);
  EXPECT_TRUE(killed.fault == PgFault::AdminShutdown || killed.fault == PgFault::ConnectionLost)
      << PgFaultName(killed.fault) << ": " << killed.error;
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("chart_file_name")), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("chart_version")), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("area_depare_10")), "0");

  PgConnection rerun;
  ASSERT_TRUE(rerun.Open(url_));
  const PgStatus done = load(rerun, nullptr);
  EXPECT_TRUE(done.Ok()) << done.error;
  EXPECT_EQ(Value("SELECT count(*) FROM " + Table("area_depare_10")), "50");
  EXPECT_EQ(Value("SELECT edition || ' ' || update_number || ' ' || issue_date FROM " + Table("chart_version")),
            "3 1 20240101");
}

TEST_F(PostgisTest, ConnectionErrorsNeverCarryThePassword) {
  // A wrong password against the real server, and a server that is not there.
  std::string withPassword = url_;
  const size_t at = withPassword.find('@');
  ASSERT_NE(at, std::string::npos) << "expects a URL with a user, as scripts/postgres.sh prints";
  withPassword.insert(at, ":S3CRETpw");
  for (const std::string& text : {withPassword, std::string("PG:host=127.0.0.1 port=1 password=S3CRETpw "
                                                            "connect_timeout=2")}) {
    PgConnection c;
    c.Open(text);  // may succeed: the test role signs in without a password
    EXPECT_EQ(c.Redacted().find("S3CRET"), std::string::npos);
    EXPECT_EQ(c.ErrorText(nullptr).find("S3CRET"), std::string::npos) << c.ErrorText(nullptr);
  }
}

}  // namespace
