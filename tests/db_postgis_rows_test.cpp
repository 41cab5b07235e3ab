// One synthetic chart with every kind of value a layer column holds (NULLs,
// empty texts, non-ASCII names, negative numbers, fractions, 3-D points,
// polygons with holes, lines, second geometries) converted into SpatiaLite
// and into PostGIS: the same rows, value for value, in every layer table.
// Needs MARLUNE_PG_URL (scripts/postgres.sh prints one); skips without it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <spatialite/gaiageo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/layer_schema.h"
#include "db/postgis_connection.h"
#include "db/postgis_schema.h"
#include "db/postgis_writer.h"
#include "module/driver.h"
#include "support/iso8211_builder.h"
#include "support/s57_fields.h"

using namespace marlune_test;
using module::ChartResult;
using module::ConvertOptions;
using module::Outcome;
using module::convertCharts;

namespace {

constexpr unsigned kDEPARE = 42, kDEPCNT = 43, kLNDMRK = 74, kLIGHTS = 75, kRESARE = 112,
                   kSEAARE = 119, kSOUNDG = 129, kM_COVR = 302;
constexpr unsigned kCATCOV = 18, kCATLMK = 35, kCOLOUR = 75, kDRVAL1 = 87, kDRVAL2 = 88,
                   kHEIGHT = 95, kLITCHR = 107, kOBJNAM = 116, kSCAMIN = 133, kSECTR1 = 136,
                   kSECTR2 = 137, kSIGGRP = 141, kSIGPER = 142, kVALDCO = 174, kVALNMR = 178,
                   kNOBJNM = 301;
constexpr int kPerUnit = 10000;  // 0.001 degree in file units (COMF 1e7)

// Positions (x, y) in 0.001 degree, as SG2D stores them (y first).
FieldSpec Points(const std::vector<std::pair<int, int>>& xy) {
  Subfields s;
  for (const auto& [x, y] : xy) s.b24(y * kPerUnit).b24(x * kPerUnit);
  return {"SG2D", s};
}
FieldSpec At(int x, int y) { return Points({{x, y}}); }

// UCS-2 little endian of code points below U+10000.
std::string Units(const std::vector<unsigned>& codes) {
  std::string out;
  for (unsigned c : codes) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// "Ærøskøbing 日本 ü" as the national attribute's units.
const std::string kNationalName = Units({0xC6, 'r', 0xF8, 's', 'k', 0xF8, 'b', 'i', 'n', 'g', ' ',
                                         0x65E5, 0x672C, ' ', 0xFC});

// clang-format off
std::string EveryKindCell() {
  Iso8211Builder b;
  b.DefineS57();
  unsigned id = 0;
  for (auto& record : CellHeader("EVERY001.000", "3", "0", "20240101", 1))
    b.S57Record(++id, record);
  // Connected nodes 1..4, the chart's square 0..20 (0.001 degree) at
  // longitude -70 (negative coordinates); a hole on node 5; the contour's
  // nodes 6 and 7.
  const int x0 = -70000, y0 = 42000;
  const int corners[4][2] = {{x0, y0}, {x0 + 20, y0}, {x0 + 20, y0 + 20}, {x0, y0 + 20}};
  for (int i = 0; i < 4; ++i)
    b.S57Record(++id, {Vrid(120, 1 + i), At(corners[i][0], corners[i][1])});
  b.S57Record(++id, {Vrid(120, 5), At(x0 + 5, y0 + 5)});
  b.S57Record(++id, {Vrid(120, 6), At(x0 + 2, y0 + 15)});
  b.S57Record(++id, {Vrid(120, 7), At(x0 + 18, y0 + 15)});
  for (uint32_t i = 0; i < 4; ++i)
    b.S57Record(++id, {Vrid(130, 11 + i), Vrpt({{1 + i, 1}, {1 + (i + 1) % 4, 2}})});
  b.S57Record(++id, {Vrid(130, 15), Points({{x0 + 8, y0 + 5}, {x0 + 8, y0 + 8}, {x0 + 5, y0 + 8}}),
                     Vrpt({{5, 1}, {5, 2}})});
  b.S57Record(++id, {Vrid(130, 16), At(x0 + 10, y0 + 16), Vrpt({{6, 1}, {7, 2}})});
  // Isolated nodes: two landmarks, the light, and a sounding group of
  // depths above and below the datum (SOMF 10: z -12 is a drying height of
  // 1.2 m).
  b.S57Record(++id, {Vrid(110, 60), At(x0 + 3, y0 + 3)});
  b.S57Record(++id, {Vrid(110, 61), At(x0 + 4, y0 + 12)});
  b.S57Record(++id, {Vrid(110, 62), At(x0 + 15, y0 + 4)});
  b.S57Record(++id, {Vrid(110, 63), Sg3d({{(y0 + 10) * kPerUnit, (x0 + 10) * kPerUnit, 123},
                                          {(y0 + 11) * kPerUnit, (x0 + 9) * kPerUnit, -12},
                                          {(y0 + 12) * kPerUnit, (x0 + 11) * kPerUnit, 0}})});

  uint32_t fidn = 0;
  const auto feature = [&](unsigned prim, unsigned objl, const Subfields& attf,
                           const std::vector<FieldSpec>& more) {
    ++fidn;
    std::vector<FieldSpec> fields = {Frid(fidn, prim, objl), Foid(fidn)};
    if (!attf.str().empty()) fields.push_back({"ATTF", attf});
    for (const FieldSpec& f : more) fields.push_back(f);
    b.S57Record(++id, fields);
  };
  Subfields square;
  for (uint32_t e = 11; e <= 14; ++e) square.Name(130, e).b11(1).b11(1).b11(255);
  Subfields withHole = square;
  withHole.Name(130, 15).b11(1).b11(2).b11(255);
  feature(3, kM_COVR, Subfields().b12(kCATCOV).A("1"), {{"FSPT", square}});
  // A drying depth area with an empty DRVAL2 and a hole; a restricted area
  // over it with both names.
  feature(3, kDEPARE, Subfields().b12(kDRVAL1).A("-2.5").b12(kDRVAL2).A(""),
          {{"FSPT", withHole}});
  feature(3, kRESARE, Subfields().b12(kOBJNAM).A("Zone \"A\"\nnorth"),
          {Natf(kNOBJNM, kNationalName), {"FSPT", square}});
  feature(3, kSEAARE, Subfields().b12(kOBJNAM).A("Zone \"A\"\nnorth"),
          {Natf(kNOBJNM, kNationalName), {"FSPT", square}});
  feature(2, kDEPCNT, Subfields().b12(kVALDCO).A("-1.5").b12(kOBJNAM).A("Contour 'one' \\ \"q\""),
          {Fspt({{130, 16}})});
  // Latin-1 bytes in OBJNAM, a negative SCAMIN; and a landmark whose names
  // are empty.
  feature(1, kLNDMRK, Subfields().b12(kCATLMK).A("17").b12(kOBJNAM).A("Caf\xE9 tab\there")
                          .b12(kSCAMIN).A("-5").b12(kCOLOUR).A("1,11"),
          {Natf(kNOBJNM, kNationalName), Fspt({{110, 60}})});
  feature(1, kLNDMRK, Subfields().b12(kCATLMK).A("3").b12(kOBJNAM).A(""), {Fspt({{110, 61}})});
  // A sectored light: sector legs and arcs, a characteristic of fractions.
  feature(1, kLIGHTS, Subfields().b12(kCOLOUR).A("3").b12(kLITCHR).A("2").b12(kSIGGRP).A("(2)")
                          .b12(kSIGPER).A("6.5").b12(kHEIGHT).A("10.25").b12(kVALNMR).A("5")
                          .b12(kSECTR1).A("45.5").b12(kSECTR2).A("350"),
          {Natf(kNOBJNM, kNationalName), Fspt({{110, 62}})});
  feature(1, kSOUNDG, Subfields(), {Fspt({{110, 63}})});
  return b.Bytes();
}
// clang-format on

std::string Hex(const unsigned char* data, size_t size) { return db::HexText(data, size); }

// A table's rows, ordered by their key, each a column -> value map; NULL is
// "<null>", a geometry its hex EWKB as PostGIS writes it.
using Rows = std::vector<std::map<std::string, std::string>>;

const char kNull[] = "<null>";

// A real's digits, the same for both sides' texts of one double.
std::string RealDigits(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

Rows SpatialiteRows(sqlite3* db, const std::string& table, bool* found) {
  Rows rows;
  sqlite3_stmt* raw = nullptr;
  *found = sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY PK_UID").c_str(), -1,
                              &raw, nullptr) == SQLITE_OK;
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (!*found) return rows;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    std::map<std::string, std::string> row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const std::string name = db::PgName(sqlite3_column_name(raw, i));
      std::string& value = row[name];
      switch (sqlite3_column_type(raw, i)) {
        case SQLITE_NULL: value = kNull; break;
        case SQLITE_FLOAT: value = RealDigits(sqlite3_column_double(raw, i)); break;
        case SQLITE_BLOB: {
          const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(raw, i));
          gaiaGeomCollPtr g = gaiaFromSpatiaLiteBlobWkb(blob, sqlite3_column_bytes(raw, i));
          value = g ? db::HexEwkb(g) : "not a geometry: " + Hex(blob, sqlite3_column_bytes(raw, i));
          gaiaFreeGeomColl(g);
          break;
        }
        default:
          value.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)),
                       static_cast<size_t>(sqlite3_column_bytes(raw, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows PostgisRows(db::PgConnection& conn, const std::string& schema, const std::string& table) {
  const std::string qualified = db::PgTableName(conn, schema, table);
  // Geometries as EWKB (little endian, SRID), reals as their float8.
  db::PgResult columns = conn.Exec(
      "SELECT a.attname, format_type(a.atttypid, NULL) FROM pg_attribute a WHERE a.attrelid = '" +
      qualified + "'::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");
  std::string select;
  std::vector<std::string> names, types;
  for (int i = 0; i < PQntuples(columns.get()); ++i) {
    names.emplace_back(PQgetvalue(columns.get(), i, 0));
    types.emplace_back(PQgetvalue(columns.get(), i, 1));
    const std::string c = conn.Identifier(names.back());
    select += (i ? ", " : "") + (types.back() == "geometry"
                                     ? "upper(encode(ST_AsEWKB(" + c + ", 'NDR'), 'hex'))"
                                     : types.back() == "double precision"
                                           ? "float8send(" + c + ")"
                                           : c);
  }
  db::PgResult r = conn.Exec("SELECT " + select + " FROM " + qualified + " ORDER BY pk_uid");
  EXPECT_TRUE(db::PgConnection::Ok(r.get())) << conn.ErrorText(r.get());
  Rows rows;
  for (int i = 0; r && i < PQntuples(r.get()); ++i) {
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < names.size(); ++c) {
      std::string& value = row[names[c]];
      const int column = static_cast<int>(c);
      if (PQgetisnull(r.get(), i, column)) {
        value = kNull;
      } else if (types[c] == "double precision") {
        // float8send's bytea as text: \x and 16 hex digits, big endian.
        const std::string hex = PQgetvalue(r.get(), i, column);
        const uint64_t bits = std::strtoull(hex.c_str() + 2, nullptr, 16);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        value = RealDigits(v);
      } else {
        value = PQgetvalue(r.get(), i, column);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(PostgisRows, EveryKindOfValueAsSpatialiteStoresIt) {
  const char* url = std::getenv("MARLUNE_PG_URL");
  if (!url || !*url) GTEST_SKIP() << "MARLUNE_PG_URL is not set (scripts/postgres.sh prints one)";
  char folder[] = "/tmp/marlune_pg_rows_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string cell = std::string(folder) + "/EVERY001.000";
  const std::string sqlite = std::string(folder) + "/every.sqlite";
  {
    FILE* f = std::fopen(cell.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = EveryKindCell();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const std::string schema = "marlune_rows_" + std::to_string(getpid());
  db::PgConnection conn;
  ASSERT_TRUE(conn.Open(url)) << conn.ErrorText(nullptr);
  conn.Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");

  ConvertOptions options;
  std::vector<ChartResult> lite, pg;
  testing::internal::CaptureStdout();
  lite = convertCharts(sqlite, std::vector<std::string>{cell}, MARLUNE_RESOURCES, options);
  options.schema = schema;
  pg = convertCharts(std::string(url), std::vector<std::string>{cell}, MARLUNE_RESOURCES, options);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(lite.size(), 1u);
  ASSERT_EQ(pg.size(), 1u);
  EXPECT_EQ(lite[0].outcome, Outcome::Converted) << lite[0].reason << "\n" << log;
  EXPECT_EQ(pg[0].outcome, Outcome::Converted) << pg[0].reason << "\n" << log;
  EXPECT_EQ(lite[0].rows, pg[0].rows);
  // Each kind of value is there to compare: the cell is not too poor.
  const std::map<std::string, long long> written(lite[0].rows.begin(), lite[0].rows.end());
  for (const char* table : {"AREA_DEPARE_", "AREA_COMMON_A_", "LINE_COMMON_ML_",
                            "POINT_COMMON_ICON_", "POINT_SOUNDG_", "LIGHT_SECTOR_",
                            "LIGHT_CHARACTER_"}) {
    bool any = false;
    for (const auto& entry : written) any = any || entry.first.rfind(table, 0) == 0;
    EXPECT_TRUE(any) << "no rows in " << table;
  }

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(sqlite.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  int compared = 0;
  for (const auto& entry : written) {
    bool found = false;
    const Rows expected = SpatialiteRows(raw, entry.first, &found);
    ASSERT_TRUE(found) << entry.first;
    const Rows actual = PostgisRows(conn, schema, db::PgName(entry.first));
    ASSERT_EQ(expected.size(), actual.size()) << entry.first;
    for (size_t i = 0; i < expected.size(); ++i) {
      for (const auto& [column, value] : expected[i]) {
        if (column == "pk_uid") continue;  // each database's own numbering
        const auto other = actual[i].find(column);
        ASSERT_NE(other, actual[i].end()) << entry.first << "." << column;
        EXPECT_EQ(value, other->second) << entry.first << " row " << i << " " << column;
        ++compared;
      }
      EXPECT_EQ(expected[i].size(), actual[i].size()) << entry.first;
    }
  }
  EXPECT_GT(compared, 100);
  // The awkward values themselves are there.
  const auto value = [&](const std::string& sql) {
    db::PgResult r = conn.Exec(sql);
    return db::PgConnection::Ok(r.get()) && PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)
               ? std::string(PQgetvalue(r.get(), 0, 0))
               : std::string(kNull);
  };
  const auto table = [&](const std::string& prefix) {
    for (const auto& entry : written)
      if (entry.first.rfind(prefix, 0) == 0) return schema + "." + db::PgName(entry.first);
    return std::string("missing");
  };
  EXPECT_EQ(value("SELECT min(ST_Z(geometry)) FROM " + table("POINT_SOUNDG_")), "-1.2");
  EXPECT_EQ(value("SELECT drval1::text || ' ' || ST_NumInteriorRings(geometry)"
                  " FROM " + table("AREA_DEPARE_")),
            "-2.5 1");
  EXPECT_EQ(value("SELECT count(*) FROM " + table("AREA_COMMON_A_") +
                  " WHERE nobjnm = 'Ærøskøbing 日本 ü' AND objnam = E'Zone \"A\"\\nnorth'"),
            "1");
  conn.Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  std::remove(sqlite.c_str());
  std::remove(cell.c_str());
  rmdir(folder);
}

}  // namespace
