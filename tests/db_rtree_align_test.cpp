// The connection's own RTreeAlign must leave the spatial index exactly as
// SpatiaLite's would; SpatiaLite's function on a second connection is the
// oracle, for the boxes stored and for the results of odd calls.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <spatialite.h>

#include "db/db_resources.h"
#include "db/rtree_align.h"

using namespace db;

namespace {

class Connection {
 public:
  explicit Connection(const std::string& path) {
    std::remove(path.c_str());
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    cache_ = spatialite_alloc_connection();
    spatialite_init_ex(db_, cache_, 0);
    ExecSql(db_, "SELECT InitSpatialMetadata(1)");
    ExecSql(db_, "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)");
    ExecSql(db_, "SELECT AddGeometryColumn('t', 'Geometry', 4326, 'GEOMETRY', 2)");
    ExecSql(db_, "SELECT CreateSpatialIndex('t', 'Geometry')");
    path_ = path;
  }
  ~Connection() {
    aligner_.Release();
    sqlite3_close_v2(db_);
    spatialite_cleanup_ex(cache_);
    std::remove(path_.c_str());
  }
  sqlite3* db() const { return db_; }
  RTreeAligner& aligner() { return aligner_; }

  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    Statement s = PrepareStatement(db_, sql.c_str());
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s.get(), 0);
      out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  void* cache_ = nullptr;
  std::string path_;
  RTreeAligner aligner_;
};

std::string Scratch(const char* name) {
  return testing::TempDir() + "/rtree_align_" + std::to_string(getpid()) + "_" + name + ".sqlite";
}

// Coordinates chosen so that a float box must be rounded outwards, in both
// signs, with points, lines, polygons, a collection and an empty geometry.
const char* const kGeometries[] = {
    "MakePoint(-76.123456789012, 38.987654321098, 4326)",
    "MakePoint(0.1, -0.1, 4326)",
    "MakePoint(179.99999999, -89.99999999, 4326)",
    "GeomFromText('LINESTRING(-76.4 38.1, -76.300000001 38.200000003, -76.29 38.3)', 4326)",
    "GeomFromText('POLYGON((1e-9 1e-9, 3.3333333 0, 3.3333333 3.3333333, 0 3.3333333, 1e-9 1e-9))', 4326)",
    "GeomFromText('GEOMETRYCOLLECTION(POINT(10.000001 20.000002), LINESTRING(-10 -20, -10.5 -20.7))', 4326)",
    "GeomFromText('POINT(16777217 -16777217)', 4326)",
    "NULL",
};

}  // namespace

TEST(RTreeAlignTest, SpatialIndexHoldsTheSameBoxesAsSpatiaLitesOwn) {
  Connection theirs(Scratch("theirs"));
  Connection ours(Scratch("ours"));
  ASSERT_TRUE(ours.aligner().Install(ours.db()));
  for (Connection* c : {&theirs, &ours}) {
    ExecSql(c->db(), "BEGIN");
    int n = 0;
    for (int copy = 0; copy < 300; ++copy)  // enough rows to split index nodes
      for (const char* g : kGeometries)
        ASSERT_EQ(ExecSql(c->db(), "INSERT INTO t (n, Geometry) VALUES (" + std::to_string(n++) + ", " + g + ")"),
                  SQLITE_OK)
            << sqlite3_errmsg(c->db());
    ExecSql(c->db(), "COMMIT");
  }
  const std::string boxes =
      "SELECT printf('%d %.17g %.17g %.17g %.17g', pkid, xmin, xmax, ymin, ymax) FROM idx_t_Geometry ORDER BY pkid";
  const auto expected = theirs.Column(boxes);
  EXPECT_EQ(expected.size(), 300u * 7);
  EXPECT_EQ(ours.Column(boxes), expected);
  // The index's node pages too: same boxes, same order, same tree.
  const std::string nodes = "SELECT nodeno || ' ' || hex(data) FROM idx_t_Geometry_node ORDER BY nodeno";
  EXPECT_EQ(ours.Column(nodes), theirs.Column(nodes));
}

TEST(RTreeAlignTest, OddArgumentsGiveSpatiaLitesResults) {
  Connection theirs(Scratch("theirs_args"));
  Connection ours(Scratch("ours_args"));
  ASSERT_TRUE(ours.aligner().Install(ours.db()));
  const char* const kCalls[] = {
      "RTreeAlign('idx_t_Geometry', 1, MakePoint(1, 2, 4326))",
      "RTreeAlign('idx_t_Geometry', 2, NULL)",
      "RTreeAlign('idx_t_Geometry', 3, x'00')",
      "RTreeAlign('idx_t_Geometry', 4, 'text')",
      "RTreeAlign('idx_t_Geometry', 'five', MakePoint(1, 2, 4326))",
      "RTreeAlign(6, 6, MakePoint(1, 2, 4326))",
      "RTreeAlign('no_such_index', 7, MakePoint(1, 2, 4326))",
      "RTreeAlign('idx_t_Geometry', 1, MakePoint(1, 2, 4326))",  // pkid already there
      "RTreeAlign('idx_t_Geometry', 8.5, MakePoint(1, 2, 4326))",
  };
  // Where SpatiaLite's returns 0 for an entry it could not add (and its
  // trigger keeps the row without one), ours fails the calling statement.
  const std::set<size_t> kFailing = {6, 7};
  for (size_t i = 0; i < sizeof kCalls / sizeof kCalls[0]; ++i) {
    const char* call = kCalls[i];
    const std::string sql = std::string("SELECT quote(") + call + ")";
    if (kFailing.count(i)) {
      EXPECT_EQ(theirs.Column(sql), std::vector<std::string>{"0"}) << call;
      EXPECT_EQ(ours.Column(sql), std::vector<std::string>{}) << call;
      continue;
    }
    EXPECT_EQ(ours.Column(sql), theirs.Column(sql)) << call;
  }
  const std::string all = "SELECT printf('%d %g %g', pkid, xmin, ymax) FROM idx_t_Geometry ORDER BY pkid";
  EXPECT_EQ(ours.Column(all), theirs.Column(all));
}
