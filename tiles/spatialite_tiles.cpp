#include "tiles/spatialite_tiles.h"

#include <sqlite3.h>  // gaiageo.h needs it first

#include <ogr_api.h>
#include <ogr_geometry.h>
#include <spatialite/gaiageo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "db/db_resources.h"
#include "db/layer_schema.h"
#include "db/tile_layers.h"
#include "geometry/gaia_geometry.h"
#include "tiles/chart_rule.h"
#include "tiles/mvt.h"

using db::kHiddenColumns;
using db::kTileLayers;
using db::kUpdatesLayer;
using db::PrepareStatement;
using db::Quoted;
using db::Statement;
using db::TileLayer;
using geometry::GeomColl;

namespace tiles {
namespace {

// Below this zoom each tile reads its own rows; from it down, the rows of a
// tile of this zoom are read once and handed to its descendants, clipped
// on the way. Zoom 8 keeps a block to about a degree and a half.
constexpr int kBlockZoom = 8;
// Above kBlockZoom the walk reads a tile's rows for this many zooms at
// once and picks each tile's out of them: reading the rows under every
// low-zoom tile again cost more than making the tiles. Each level's
// fetches are let go before the next level's: they hold most of the
// vertices under them, so fewer zooms per level keep less at once.
constexpr int kPoolZooms = 4;
// The columns of a layer row's query before its attributes: PK_UID,
// CHARTID, SCAMIN, COVERED, the geometry, the box of the R-tree entry.
constexpr int kFirstAttribute = 9;
// The same for the update log: CHART_UID, the geometry, PK_UID, the box.
constexpr int kFirstUpdateAttribute = 7;
// The geometry column every layer table's R-tree indexes.
constexpr const char* kIndexedColumn = "Geometry";

struct Table {
  std::string name;
  size_t layer;
  std::string geometry;
  bool depth = false;
  bool hasIndex = false;
  bool hasScamin = false;
  bool points = true;                // never left out for being small
  std::vector<std::string> columns;  // carried as attributes, in table order
  std::string select;                // rows meeting a box, SCAMIN bounded
  std::string exists;                // any row meeting a box
};

struct Layer {
  std::string name;
  std::vector<std::string> keys;  // columns, then BAND, CHART (and DEPTH)
  std::map<std::string, std::string> fields;
};

struct ChartInfo {
  std::string name;
};

// What the charts say now: replaced whole when the version changes.
struct State {
  ChartRule rule;
  std::unordered_map<int, ChartInfo> charts;
  std::string version;
};

struct Candidate {
  int chart;
  int band;
  int scale;
  int64_t pk;
  int64_t scamin;  // -1: none
  bool covered;
  std::shared_ptr<const std::vector<Value>> values;  // aligned with the layer's keys
  std::shared_ptr<const Shape> shape;                // Mercator metres
  // What the query that found the row tested, for picking it again out of
  // a larger fetch: its index entry (none: the table has no index), SCAMIN
  // as compared there (NaN: passes), and whether small rows are left out.
  double west = 0, south = 0, east = 0, north = 0;
  bool indexed = false;
  bool sized = false;
  double scaminTest = 0;
};
using Candidates = std::vector<std::vector<Candidate>>;  // per layer

struct Connection {
  sqlite3* db = nullptr;
  std::vector<Statement> select, exists;
  Statement updates;
  std::string updatesSql;
  // The selects (the update log's last) of a fetch of some charts alone,
  // by their list: the charts tested before a row's columns are read, so
  // that the others' geometry is not.
  std::map<std::string, std::vector<Statement>> only;
  ~Connection() {
    only.clear();
    select.clear();
    exists.clear();
    updates.reset();
    sqlite3_close(db);
  }
};

bool ColumnIsNumber(const std::string& declared) {
  std::string upper;
  for (char c : declared) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("INT") != std::string::npos || upper.find("REAL") != std::string::npos ||
         upper.find("DOUB") != std::string::npos || upper.find("FLOA") != std::string::npos;
}

bool Hidden(const std::string& column) {
  for (const char* hidden : kHiddenColumns)
    if (column == hidden) return true;
  return false;
}

int Stride(int model) {
  switch (model) {
    case GAIA_XY_Z:
    case GAIA_XY_M:
      return 3;
    case GAIA_XY_Z_M:
      return 4;
    default:
      return 2;
  }
}

std::vector<XY> RingPoints(const double* coords, int points, int model) {
  const int stride = Stride(model);
  std::vector<XY> out(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i)
    out[i] = LonLatToMercator(coords[i * stride], coords[i * stride + 1]);
  return out;
}

// The blob as a shape of `kind`; false when it holds nothing of that kind.
bool DecodeShape(const void* blob, int size, Shape* shape, double* z) {
  if (!blob || size <= 0) return false;
  GeomColl g(gaiaFromSpatiaLiteBlobWkb(static_cast<const unsigned char*>(blob), size));
  if (!g) return false;
  if (g->FirstPolygon) {
    shape->kind = Kind::Polygon;
    for (gaiaPolygonPtr p = g->FirstPolygon; p; p = p->Next) {
      shape->parts.push_back(
          RingPoints(p->Exterior->Coords, p->Exterior->Points, p->Exterior->DimensionModel));
      shape->exterior.push_back(1);
      for (int i = 0; i < p->NumInteriors; ++i) {
        const gaiaRing& ring = p->Interiors[i];
        shape->parts.push_back(RingPoints(ring.Coords, ring.Points, ring.DimensionModel));
        shape->exterior.push_back(0);
      }
    }
  } else if (g->FirstLinestring) {
    shape->kind = Kind::Line;
    for (gaiaLinestringPtr l = g->FirstLinestring; l; l = l->Next)
      shape->parts.push_back(RingPoints(l->Coords, l->Points, l->DimensionModel));
  } else if (g->FirstPoint) {
    shape->kind = Kind::Point;
    for (gaiaPointPtr p = g->FirstPoint; p; p = p->Next) {
      shape->parts.push_back({LonLatToMercator(p->X, p->Y)});
      if (z && shape->parts.size() == 1) *z = p->Z;
    }
  } else {
    return false;
  }
  shape->ComputeBox();
  return true;
}

// The centre of the blob's box, as a point shape.
bool DecodeCentre(const void* blob, int size, Shape* shape) {
  if (!blob || size <= 0) return false;
  GeomColl g(gaiaFromSpatiaLiteBlobWkb(static_cast<const unsigned char*>(blob), size));
  if (!g) return false;
  gaiaMbrGeometry(g.get());
  shape->kind = Kind::Point;
  shape->parts.push_back({LonLatToMercator((g->MinX + g->MaxX) / 2, (g->MinY + g->MaxY) / 2)});
  shape->ComputeBox();
  return true;
}

Value ColumnValue(sqlite3_stmt* s, int i) {
  Value v;
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      v.type = Value::Int;
      v.i = sqlite3_column_int64(s, i);
      break;
    case SQLITE_FLOAT:
      v.type = Value::Real;
      v.d = sqlite3_column_double(s, i);
      break;
    case SQLITE_TEXT:
      v.type = Value::Text;
      v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                 static_cast<size_t>(sqlite3_column_bytes(s, i)));
      break;
    default:
      break;
  }
  return v;
}

LonLatBox ToLonLat(const Box& b) {
  return {
      std::max(-180.0, b.minX * 180.0 / kWorldHalf), MercatorYToLat(std::max(b.minY, -kWorldHalf)),
      std::min(180.0, b.maxX * 180.0 / kWorldHalf), MercatorYToLat(std::min(b.maxY, kWorldHalf))};
}

// The smallest display scale over a box at zoom z: at its latitude
// farthest from the equator.
double SmallestScale(int z, const LonLatBox& box) {
  const double lat = std::max(std::fabs(box.south), std::fabs(box.north));
  return DisplayScale(z, std::min(lat, 89.9));
}

// The rule at display scales that stand for every scale the tiles of zooms
// fromZoom..finestZoom over `box` may have: the ends of that range and
// both sides of each band's maximum inside it. Between two of these the
// drawn bands stay the same, and a row's SCAMIN and COVERED tests each
// change at most once, so a row drawn anywhere in the range is drawn at
// one of them.
std::vector<ChartRule::AtScale> ScaleSamples(const ChartRule& rule, const LonLatBox& box,
                                             int fromZoom, int finestZoom) {
  const double nearest = (box.south <= 0 && box.north >= 0)
                             ? 0.0
                             : std::min(std::fabs(box.south), std::fabs(box.north));
  const double lo = SmallestScale(finestZoom, box), hi = DisplayScale(fromZoom, nearest);
  std::vector<ChartRule::AtScale> out{rule.At(lo), rule.At(hi)};
  for (const BandRange& range : kBandRanges)
    if (range.maxScale > lo && range.maxScale < hi) {
      out.push_back(rule.At(range.maxScale));
      out.push_back(rule.At(std::nextafter(range.maxScale, HUGE_VAL)));
    }
  return out;
}

double CentreLat(int z, int y) {
  const double span = 2 * kWorldHalf / std::ldexp(1.0, z);
  return MercatorYToLat(kWorldHalf - (y + 0.5) * span);
}

std::string Hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The least width and height (degrees) of a line or area drawn in a tile
// of `zoom` over `box`, smaller ones left out without being decoded: below
// the block zoom, where a tile reads rows from far and wide, a unit of the
// tile's grid at the box's latitude farthest from the equator (most of
// them would round to nothing or to a dot); from it on, a unit of the
// finest zoom's, as a short line winding inside a unit's box may still
// cross the grid and show, and decoding the few small rows is cheap. The
// size falls with the zoom, so that a fetch for several zooms, at the
// finest's, keeps all that each of them draws.
XY MinSize(const LonLatBox& box, int zoom) {
  if (zoom >= kBlockZoom) zoom = kMaxZoom;
  const double unit = 360.0 / (std::ldexp(1.0, zoom) * kExtent);
  const double farthest = std::min(89.0, std::max(std::fabs(box.south), std::fabs(box.north)));
  return {unit, unit * std::cos(farthest * 3.14159265358979323846 / 180.0)};
}

// What a fetch of `box` for zooms fromZoom..finestZoom asks of a row
// beyond meeting the box: that the rule may draw it, SCAMIN, size.
struct FetchTests {
  FetchTests(const ChartRule& rule, const LonLatBox& box, int fromZoom, int finestZoom)
      : minScale(SmallestScale(finestZoom, box)),
        samples(ScaleSamples(rule, box, fromZoom, finestZoom)),
        minSize(MinSize(box, finestZoom)) {
    const XY lo = LonLatToMercator(box.west, box.south), hi = LonLatToMercator(box.east, box.north);
    wanted = {lo.x, lo.y, hi.x, hi.y};
  }
  bool MayDraw(int chart, int64_t scamin, bool covered) const {
    for (const ChartRule::AtScale& at : samples)
      if (at.ChartDrawn(chart) && at.RowDrawn(chart, scamin, covered)) return true;
    return false;
  }

  double minScale;
  std::vector<ChartRule::AtScale> samples;
  XY minSize{0, 0};
  Box wanted{0, 0, 0, 0};
};

class SpatialiteTiles final : public TileSource {
 public:
  explicit SpatialiteTiles(const std::string& path) : path_(path) {
    std::unique_ptr<Connection> c = Open();  // no statements yet: not pooled
    Discover(c->db);
    state_ = LoadState(c->db);
  }

  std::string Tile(int z, int x, int y) override {
    CheckTile(z, x, y);
    Lease c(this);
    std::shared_ptr<const State> state = Snapshot();
    const Box box = TileBox(z, x, y, kBuffer, kExtent);
    const LonLatBox ll = ToLonLat(box);
    Candidates found = Fetch(*c, ll, z, z, *state);
    std::string out;
    Node(z, x, y, found, z, z, {}, *state, [&](int, int, int, const std::string& t) {
      out = t;
      return true;
    });
    return out;
  }

  std::vector<std::string> Patch(const std::vector<TileXYZ>& tiles,
                                 const std::vector<std::string>& olds,
                                 const std::vector<std::string>& charts) override;

  std::string Version() override {
    Lease c(this);
    const std::string now = ReadVersion(c->db);
    std::lock_guard<std::mutex> lock(mutex_);
    if (now != state_->version) state_ = LoadState(c->db);
    return state_->version;
  }

  TileMetadata Metadata() override;

  void Walk(int minzoom, int maxzoom, const std::vector<LonLatBox>& boxes,
            const TileSink& sink) override;

  std::map<std::string, std::vector<ChartCell>> ChartCells(
      const std::vector<std::string>& names) override;

  void Warm(int connections) override {
    std::vector<std::unique_ptr<Connection>> made;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections -= static_cast<int>(idle_.size());
    }
    for (int i = 0; i < connections; ++i) made.push_back(Open());
    for (auto& c : made) Release(std::move(c));
  }

 private:
  struct Lease {
    explicit Lease(SpatialiteTiles* owner) : owner(owner), c(owner->Acquire()) {}
    ~Lease() { owner->Release(std::move(c)); }
    Connection* operator->() { return c.get(); }
    Connection& operator*() { return *c; }
    SpatialiteTiles* owner;
    std::unique_ptr<Connection> c;
  };

  std::unique_ptr<Connection> Open() const;
  std::unique_ptr<Connection> Acquire();
  void Release(std::unique_ptr<Connection> c);
  std::shared_ptr<const State> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  void Discover(sqlite3* db);
  std::shared_ptr<const State> LoadState(sqlite3* db) const;
  std::string ReadVersion(sqlite3* db) const;
  // The rows meeting `box` that some zoom up to `finestZoom` may draw (of
  // the charts `only` holds, when given).
  Candidates Fetch(Connection& c, const LonLatBox& box, int fromZoom, int finestZoom,
                   const State& state, const std::unordered_set<int>* only = nullptr) const;
  // What Fetch(box, z, z) finds, picked out of `pool`, a fetch of a box
  // holding `box` for zooms holding z: the same tests on what the pool
  // kept of each row.
  Candidates Narrow(const Candidates& pool, const LonLatBox& box, int z, const State& state) const;
  bool Exists(Connection& c, const LonLatBox& box) const;
  // The tile of the candidates clipped to it; with `base`, the layers of
  // an older tile of the same rule, whose features go in among the
  // candidates in the rule's order.
  std::string Emit(int z, int x, int y, const Candidates& found, const State& state,
                   const std::vector<MvtLayerData>* base = nullptr) const;
  // Clips `parent` to the tile, emits it (from minzoom) and goes on to its
  // children (to maxzoom) that meet `wanted`; false when the sink stopped.
  bool Node(int z, int x, int y, const Candidates& parent, int minzoom, int maxzoom,
            const std::vector<Box>& wanted, const State& state, const TileSink& sink) const;

  std::string path_;
  std::vector<Table> tables_;
  // Every layer has one table at most: the rule's order (band, scale,
  // PK_UID) is then a total order within each layer, which Patch needs.
  bool patchable_ = true;
  std::vector<Layer> layers_;  // kTileLayers' order, UPDATES last when there
  bool hasUpdates_ = false;
  bool updatesIndexed_ = false;
  std::vector<std::string> updateColumns_;
  std::mutex mutex_;
  std::shared_ptr<const State> state_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

std::unique_ptr<Connection> SpatialiteTiles::Open() const {
  auto c = std::make_unique<Connection>();
  const int rc =
      sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK)
    throw std::runtime_error("cannot open " + path_ + ": " + db::ErrorText(c->db));
  sqlite3_busy_timeout(c->db, 30000);
  // Tiles read the same pages again and again, zoom after zoom. (Mapping
  // the file saved little and counted the whole database in the process's
  // resident memory.)
  db::ExecSql(c->db, "PRAGMA cache_size = -16384");
  for (const Table& t : tables_) {
    c->select.push_back(PrepareStatement(c->db, t.select.c_str()));
    c->exists.push_back(PrepareStatement(c->db, t.exists.c_str()));
    if (!c->select.back() || !c->exists.back())
      throw std::runtime_error("cannot read " + t.name + ": " + db::ErrorText(c->db));
  }
  if (hasUpdates_) {
    std::string sql = std::string("SELECT r.CHART_UID, r.Geometry, r.PK_UID, ") +
                      (updatesIndexed_ ? "i.xmin, i.ymin, i.xmax, i.ymax" : "0, 0, 0, 0");
    for (const std::string& col : updateColumns_) sql += ", r." + Quoted(col);
    sql += " FROM CHART_UPDATE_LOG AS r";
    if (updatesIndexed_)
      sql +=
          " JOIN idx_CHART_UPDATE_LOG_Geometry AS i ON r.PK_UID = i.pkid"
          " WHERE i.xmin <= ?1 AND i.xmax >= ?2 AND i.ymin <= ?3 AND i.ymax >= ?4";
    else
      sql += " WHERE ?1 IS NOT NULL AND ?2 IS NOT NULL AND ?3 IS NOT NULL AND ?4 IS NOT NULL";
    c->updates = PrepareStatement(c->db, sql.c_str());
    c->updatesSql = sql;
    if (!c->updates)
      throw std::runtime_error(std::string("cannot read the update log: ") + db::ErrorText(c->db));
  }
  return c;
}

std::unique_ptr<Connection> SpatialiteTiles::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  return Open();
}

void SpatialiteTiles::Release(std::unique_ptr<Connection> c) {
  if (!c) return;
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(c));
}

void SpatialiteTiles::Discover(sqlite3* db) {
  Statement names =
      PrepareStatement(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  if (!names) throw std::runtime_error(path_ + " is not a SQLite database: " + db::ErrorText(db));
  std::vector<std::string> all;
  int rc;
  while ((rc = sqlite3_step(names.get())) == SQLITE_ROW)
    all.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)));
  if (rc != SQLITE_DONE) throw std::runtime_error(path_ + " cannot be read: " + db::ErrorText(db));
  auto has = [&](const std::string& n) {
    return std::find(all.begin(), all.end(), n) != all.end();
  };
  if (!has("CHART_FILE_NAME"))
    throw std::runtime_error(path_ + " is not a chart database (no CHART_FILE_NAME)");

  for (const TileLayer& def : kTileLayers) {
    const std::string prefix = def.prefix;
    Layer layer;
    layer.name = prefix.substr(0, prefix.size() - 1);
    for (const std::string& table : all) {
      if (table.compare(0, prefix.size(), prefix) != 0 || table.size() == prefix.size()) continue;
      if (!std::all_of(table.begin() + prefix.size(), table.end(),
                       [](char ch) { return std::isdigit(ch); }))
        continue;
      Table t;
      t.name = table;
      t.layer = layers_.size();
      t.geometry = def.geometry;
      t.depth = def.depth;
      t.hasIndex = has("idx_" + table + "_" + kIndexedColumn);
      const db::LayerDef* known = db::FindLayer(prefix);
      t.points = !known || std::string(known->geometryType).find("POINT") != std::string::npos;
      Statement info = PrepareStatement(db, ("PRAGMA table_info(" + Quoted(table) + ")").c_str());
      bool hasGeometry = false, hasScamin = false, hasCovered = false, hasChart = false;
      while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
        const std::string col = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
        if (col == t.geometry) hasGeometry = true;
        if (col == "SCAMIN") hasScamin = true;
        if (col == "COVERED") hasCovered = true;
        if (col == "CHARTID") hasChart = true;
        if (Hidden(col)) continue;
        t.columns.push_back(col);
        if (!layer.fields.count(col))
          layer.fields[col] = ColumnIsNumber(type ? type : "") ? "Number" : "String";
        if (std::find(layer.keys.begin(), layer.keys.end(), col) == layer.keys.end())
          layer.keys.push_back(col);
      }
      if (!hasGeometry || !hasChart) continue;
      t.hasScamin = hasScamin;
      const std::string q = Quoted(table);
      const std::string idx = Quoted("idx_" + table + "_" + kIndexedColumn);
      std::string sql = "SELECT r.PK_UID, r.CHARTID, " +
                        std::string(hasScamin ? "r.SCAMIN" : "NULL") + ", " +
                        (hasCovered ? "r.COVERED" : "0") + ", r." + Quoted(t.geometry) +
                        (t.hasIndex ? ", i.xmin, i.ymin, i.xmax, i.ymax" : ", 0, 0, 1e9, 1e9");
      for (const std::string& col : t.columns) sql += ", r." + Quoted(col);
      const std::string scamin =
          hasScamin ? " AND (r.SCAMIN IS NULL OR r.SCAMIN >= ?5)" : " AND ?5 IS NOT NULL";
      if (t.hasIndex) {
        sql += " FROM " + idx + " AS i JOIN " + q +
               " AS r ON r.PK_UID = i.pkid"
               " WHERE i.xmin <= ?1 AND i.xmax >= ?2 AND i.ymin <= ?3 AND i.ymax >= ?4" +
               scamin;
        t.exists = "SELECT 1 FROM " + idx +
                   " WHERE xmin <= ?1 AND xmax >= ?2 AND ymin <= ?3 AND ymax >= ?4 LIMIT 1";
      } else {
        // Without an index every row is read and its box tested here.
        sql += " FROM " + q +
               " AS r WHERE ?1 IS NOT NULL AND ?2 IS NOT NULL AND ?3 IS NOT NULL"
               " AND ?4 IS NOT NULL" +
               scamin;
        t.exists = "SELECT 1 FROM " + q +
                   " WHERE ?1 IS NOT NULL AND ?2 IS NOT NULL AND ?3 IS NOT NULL"
                   " AND ?4 IS NOT NULL LIMIT 1";
      }
      t.select = sql;
      tables_.push_back(std::move(t));
    }
    layer.keys.push_back("BAND");
    layer.fields["BAND"] = "Number";
    layer.keys.push_back("CHART");
    layer.fields["CHART"] = "String";
    if (def.depth) {
      layer.keys.push_back("DEPTH");
      layer.fields["DEPTH"] = "Number";
    }
    layers_.push_back(std::move(layer));
  }
  if (tables_.empty())
    throw std::runtime_error(path_ + " is not a chart database (no layer table)");
  for (size_t i = 1; i < tables_.size(); ++i)
    if (tables_[i].layer == tables_[i - 1].layer) patchable_ = false;

  hasUpdates_ = has("CHART_UPDATE_LOG");
  if (hasUpdates_) {
    updatesIndexed_ = has("idx_CHART_UPDATE_LOG_Geometry");
    Layer layer;
    layer.name = kUpdatesLayer;
    Statement info = PrepareStatement(db, "PRAGMA table_info(CHART_UPDATE_LOG)");
    while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
      const std::string col = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
      const char* type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
      if (Hidden(col)) continue;
      updateColumns_.push_back(col);
      layer.keys.push_back(col);
      layer.fields[col] = ColumnIsNumber(type ? type : "") ? "Number" : "String";
    }
    layer.keys.push_back("BAND");
    layer.fields["BAND"] = "Number";
    layer.keys.push_back("CHART");
    layer.fields["CHART"] = "String";
    layers_.push_back(std::move(layer));
  }
}

std::string SpatialiteTiles::ReadVersion(sqlite3* db) const {
  uint64_t h = 1469598103934665603ull;
  const char* sql =
      "SELECT f.CHART_UID, f.CHART_NAME, v.EDITION, v.UPDATE_NUMBER FROM CHART_FILE_NAME AS f "
      "LEFT JOIN CHART_VERSION AS v ON v.CHART_UID = f.CHART_UID ORDER BY f.CHART_UID";
  Statement s = PrepareStatement(db, sql);
  if (!s)
    s = PrepareStatement(
        db, "SELECT CHART_UID, CHART_NAME, 0, 0 FROM CHART_FILE_NAME ORDER BY CHART_UID");
  while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
    for (int i = 0; i < 4; ++i) {
      const unsigned char* text = sqlite3_column_text(s.get(), i);
      const std::string v = text ? reinterpret_cast<const char*>(text) : "";
      h = Fnv(h, v.data(), v.size());
      h = Fnv(h, "|", 1);
    }
  }
  return Hex(h);
}

std::shared_ptr<const State> SpatialiteTiles::LoadState(sqlite3* db) const {
  auto state = std::make_shared<State>();
  state->version = ReadVersion(db);
  Statement names = PrepareStatement(db, "SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME");
  while (names && sqlite3_step(names.get()) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(names.get(), 1);
    state->charts[sqlite3_column_int(names.get(), 0)].name =
        name ? reinterpret_cast<const char*>(name) : "";
  }
  struct Coverage {
    int uid, band;
    RuleChart chart;
    std::unique_ptr<OGRGeometry> geometry;
    OGREnvelope envelope;
  };
  std::vector<Coverage> coverages;
  Statement cov = PrepareStatement(
      db, "SELECT CHART_UID, USAGE_BAND, CHART_SCALE, Geometry FROM CHART_COVERAGE");
  while (cov && sqlite3_step(cov.get()) == SQLITE_ROW) {
    Coverage c;
    c.uid = sqlite3_column_int(cov.get(), 0);
    c.band = sqlite3_column_int(cov.get(), 1);
    c.chart.band = c.band;
    c.chart.scale = sqlite3_column_int(cov.get(), 2);
    GeomColl g(gaiaFromSpatiaLiteBlobWkb(
        static_cast<const unsigned char*>(sqlite3_column_blob(cov.get(), 3)),
        sqlite3_column_bytes(cov.get(), 3)));
    if (g) {
      unsigned char* wkb = nullptr;
      int size = 0;
      gaiaToWkb(g.get(), &wkb, &size);
      std::unique_ptr<unsigned char, geometry::FreeDeleter> owned(wkb);
      OGRGeometry* made = nullptr;
      if (wkb && size > 0 &&
          OGRGeometryFactory::createFromWkb(wkb, nullptr, &made, size) == OGRERR_NONE && made) {
        c.geometry.reset(made);
        c.geometry->getEnvelope(&c.envelope);
      }
    }
    coverages.push_back(std::move(c));
  }
  // Which coarser bands hold each chart's coverage whole.
  for (Coverage& outer : coverages) {
    if (!outer.geometry) continue;
    OGRPreparedGeometryUniquePtr prepared(
        OGRCreatePreparedGeometry(OGRGeometry::ToHandle(outer.geometry.get())));
    for (Coverage& inner : coverages) {
      if (&inner == &outer || !inner.geometry || outer.band >= inner.band) continue;
      if (inner.chart.containedByBands & (1u << outer.band)) continue;
      if (!outer.envelope.Contains(inner.envelope)) continue;
      if (OGRPreparedGeometryContains(prepared.get(), OGRGeometry::ToHandle(inner.geometry.get())))
        inner.chart.containedByBands |= 1u << outer.band;
    }
  }
  std::unordered_map<int, RuleChart> rules;
  for (const Coverage& c : coverages) rules[c.uid] = c.chart;
  state->rule = ChartRule(std::move(rules), !coverages.empty());
  return state;
}

Candidates SpatialiteTiles::Fetch(Connection& c, const LonLatBox& box, int fromZoom, int finestZoom,
                                  const State& state, const std::unordered_set<int>* only) const {
  Candidates out(layers_.size());
  const FetchTests tests(state.rule, box, fromZoom, finestZoom);
  const double minScale = tests.minScale;
  auto mayDraw = [&](int chart, int64_t scamin, bool covered) {
    return tests.MayDraw(chart, scamin, covered);
  };
  const XY minSize = tests.minSize;
  auto bindBox = [&](sqlite3_stmt* s) {
    sqlite3_bind_double(s, 1, box.east);
    sqlite3_bind_double(s, 2, box.west);
    sqlite3_bind_double(s, 3, box.north);
    sqlite3_bind_double(s, 4, box.south);
  };
  const Box& wanted = tests.wanted;
  std::vector<Statement>* filtered = nullptr;
  if (only) {
    std::vector<int> sorted(only->begin(), only->end());
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (int uid : sorted) list += (list.empty() ? "" : ",") + std::to_string(uid);
    auto found = c.only.find(list);
    if (found == c.only.end()) {
      if (c.only.size() >= 8) c.only.clear();
      std::vector<Statement> made;
      // The unary + keeps the plan on the R-tree: an index of the chart
      // column would read each chart's rows in every tile.
      auto prepare = [&](const std::string& sql, const std::string& column) {
        made.push_back(
            PrepareStatement(c.db, (sql + " AND +r." + column + " IN (" + list + ")").c_str()));
        if (!made.back())
          throw std::runtime_error(std::string("cannot read: ") + db::ErrorText(c.db));
      };
      for (const Table& t : tables_) prepare(t.select, "CHARTID");
      if (hasUpdates_) prepare(c.updatesSql, "CHART_UID");
      found = c.only.emplace(list, std::move(made)).first;
    }
    filtered = &found->second;
  }
  for (size_t ti = 0; ti < tables_.size(); ++ti) {
    const Table& t = tables_[ti];
    const Layer& layer = layers_[t.layer];
    sqlite3_stmt* s = filtered ? (*filtered)[ti].get() : c.select[ti].get();
    sqlite3_reset(s);
    bindBox(s);
    sqlite3_bind_double(s, 5, minScale);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      Candidate cand;
      cand.pk = sqlite3_column_int64(s, 0);
      cand.chart = sqlite3_column_int(s, 1);
      if (only && !only->count(cand.chart)) continue;
      const RuleChart* chart = state.rule.Find(cand.chart);
      if (state.rule.hasCoverage() && !chart) continue;  // never drawn
      cand.band = chart ? chart->band : 0;
      cand.scale = chart ? chart->scale : 0;
      cand.scamin = sqlite3_column_type(s, 2) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 2);
      cand.covered = sqlite3_column_int(s, 3) != 0;
      if (!mayDraw(cand.chart, cand.scamin, cand.covered)) continue;
      cand.west = sqlite3_column_double(s, 5);
      cand.south = sqlite3_column_double(s, 6);
      cand.east = sqlite3_column_double(s, 7);
      cand.north = sqlite3_column_double(s, 8);
      cand.indexed = t.hasIndex;
      cand.sized = !t.points;
      const int scaminType = sqlite3_column_type(s, 2);
      // SQL orders any text or blob above every number: such a SCAMIN passes.
      cand.scaminTest = scaminType == SQLITE_INTEGER || scaminType == SQLITE_FLOAT
                            ? sqlite3_column_double(s, 2)
                            : std::nan("");
      // A line or area smaller than a unit of the finest grid asked for
      // would round to nothing: not decoded at all.
      if (!t.points && sqlite3_column_double(s, 7) - sqlite3_column_double(s, 5) < minSize.x &&
          sqlite3_column_double(s, 8) - sqlite3_column_double(s, 6) < minSize.y)
        continue;
      auto shape = std::make_shared<Shape>();
      double z = 0;
      if (!DecodeShape(sqlite3_column_blob(s, 4), sqlite3_column_bytes(s, 4), shape.get(), &z))
        continue;
      if (!shape->box.Meets(wanted)) continue;
      auto values = std::make_shared<std::vector<Value>>(layer.keys.size());
      for (size_t k = 0; k < t.columns.size(); ++k) {
        const auto at =
            std::find(layer.keys.begin(), layer.keys.end(), t.columns[k]) - layer.keys.begin();
        (*values)[at] = ColumnValue(s, kFirstAttribute + static_cast<int>(k));
      }
      const size_t base = layer.keys.size() - (t.depth ? 3 : 2);
      if (chart) {
        (*values)[base].type = Value::Int;
        (*values)[base].i = chart->band;
      }
      auto name = state.charts.find(cand.chart);
      if (name != state.charts.end()) {
        (*values)[base + 1].type = Value::Text;
        (*values)[base + 1].s = name->second.name;
      }
      if (t.depth) {
        (*values)[base + 2].type = Value::Real;
        (*values)[base + 2].d = z;
      }
      cand.values = std::move(values);
      cand.shape = std::move(shape);
      out[t.layer].push_back(std::move(cand));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
      throw std::runtime_error("reading " + t.name + ": " + db::ErrorText(c.db));
  }
  if (hasUpdates_) {
    sqlite3_stmt* s = filtered ? filtered->back().get() : c.updates.get();
    sqlite3_reset(s);
    bindBox(s);
    const size_t li = layers_.size() - 1;
    const Layer& layer = layers_[li];
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      Candidate cand;
      cand.pk = sqlite3_column_int64(s, 2);
      cand.chart = sqlite3_column_int(s, 0);
      if (only && !only->count(cand.chart)) continue;
      const RuleChart* chart = state.rule.Find(cand.chart);
      if (state.rule.hasCoverage() && !chart) continue;
      cand.band = chart ? chart->band : 0;
      cand.scale = chart ? chart->scale : 0;
      cand.scamin = -1;
      cand.covered = false;
      if (!mayDraw(cand.chart, -1, false)) continue;
      auto shape = std::make_shared<Shape>();
      if (!DecodeCentre(sqlite3_column_blob(s, 1), sqlite3_column_bytes(s, 1), shape.get()))
        continue;
      if (!shape->box.Meets(wanted)) continue;
      auto values = std::make_shared<std::vector<Value>>(layer.keys.size());
      for (size_t k = 0; k < updateColumns_.size(); ++k)
        (*values)[k] = ColumnValue(s, kFirstUpdateAttribute + static_cast<int>(k));
      cand.west = sqlite3_column_double(s, 3);
      cand.south = sqlite3_column_double(s, 4);
      cand.east = sqlite3_column_double(s, 5);
      cand.north = sqlite3_column_double(s, 6);
      cand.indexed = updatesIndexed_;
      cand.scaminTest = std::nan("");
      if (chart) {
        (*values)[updateColumns_.size()].type = Value::Int;
        (*values)[updateColumns_.size()].i = chart->band;
      }
      auto name = state.charts.find(cand.chart);
      if (name != state.charts.end()) {
        (*values)[updateColumns_.size() + 1].type = Value::Text;
        (*values)[updateColumns_.size() + 1].s = name->second.name;
      }
      cand.values = std::move(values);
      cand.shape = std::move(shape);
      out[li].push_back(std::move(cand));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
      throw std::runtime_error(std::string("reading the update log: ") + db::ErrorText(c.db));
  }
  for (auto& list : out)
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
      if (a.band != b.band) return a.band < b.band;
      if (a.scale != b.scale) return a.scale > b.scale;
      return a.pk < b.pk;
    });
  return out;
}

Candidates SpatialiteTiles::Narrow(const Candidates& pool, const LonLatBox& box, int z,
                                   const State& state) const {
  const FetchTests tests(state.rule, box, z, z);
  Candidates out(pool.size());
  for (size_t li = 0; li < pool.size(); ++li)
    for (const Candidate& cand : pool[li]) {
      if (cand.indexed && !(cand.west <= box.east && cand.east >= box.west &&
                            cand.south <= box.north && cand.north >= box.south))
        continue;
      if (!std::isnan(cand.scaminTest) && !(cand.scaminTest >= tests.minScale)) continue;
      if (!tests.MayDraw(cand.chart, cand.scamin, cand.covered)) continue;
      if (cand.sized && cand.east - cand.west < tests.minSize.x &&
          cand.north - cand.south < tests.minSize.y)
        continue;
      if (!cand.shape->box.Meets(tests.wanted)) continue;
      out[li].push_back(cand);
    }
  return out;
}

bool SpatialiteTiles::Exists(Connection& c, const LonLatBox& box) const {
  for (size_t ti = 0; ti < tables_.size(); ++ti) {
    sqlite3_stmt* s = c.exists[ti].get();
    sqlite3_reset(s);
    sqlite3_bind_double(s, 1, box.east);
    sqlite3_bind_double(s, 2, box.west);
    sqlite3_bind_double(s, 3, box.north);
    sqlite3_bind_double(s, 4, box.south);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_ROW) return true;
  }
  return false;
}

// The candidates that meet `clip`, cut to it.
Candidates ClipTo(const Candidates& parent, const Box& clip) {
  Candidates here(parent.size());
  for (size_t li = 0; li < parent.size(); ++li) {
    for (const Candidate& cand : parent[li]) {
      const Box& b = cand.shape->box;
      if (!b.Meets(clip)) continue;
      Candidate kept = cand;
      if (b.minX < clip.minX || b.maxX > clip.maxX || b.minY < clip.minY || b.maxY > clip.maxY) {
        auto clipped = std::make_shared<Shape>(Clip(*cand.shape, clip));
        if (clipped->Empty()) continue;
        kept.shape = std::move(clipped);
      }
      here[li].push_back(std::move(kept));
    }
  }
  return here;
}

// Where a feature of an older tile goes among the candidates: its chart's
// band and scale (from its CHART), then its id.
struct BaseOrder {
  int band = 0, scale = 0;
  uint64_t id = 0;
};

std::string SpatialiteTiles::Emit(int z, int x, int y, const Candidates& found, const State& state,
                                  const std::vector<MvtLayerData>* base) const {
  const ChartRule::AtScale at = state.rule.At(DisplayScale(z, CentreLat(z, y)));
  const Box tile = TileBox(z, x, y, 0, kExtent);
  // The size test of a fetch for this tile alone, so that a tile made out
  // of a fetch for more zooms (a walk's block) leaves out what Tile() does.
  const XY minSize = MinSize(ToLonLat(TileBox(z, x, y, kBuffer, kExtent)), z);
  std::unordered_map<std::string, int> uids;
  if (base)
    for (const auto& chart : state.charts) uids[chart.second.name] = chart.first;
  std::string out;
  std::vector<std::pair<const std::string*, const Value*>> attributes;
  for (size_t li = 0; li < layers_.size(); ++li) {
    const Layer& layer = layers_[li];
    MvtLayer mvt(layer.name, kExtent);
    const MvtLayerData* old = nullptr;
    std::vector<BaseOrder> order;
    if (base)
      for (const MvtLayerData& l : *base)
        if (l.name == layer.name) old = &l;
    if (old) {
      for (const MvtFeature& f : old->features) {
        BaseOrder o;
        o.id = f.id;
        for (const auto& tag : f.tags)
          if (old->keys[tag.first] == "CHART") {
            auto uid = uids.find(old->values[tag.second].s);
            const RuleChart* chart = uid == uids.end() ? nullptr : state.rule.Find(uid->second);
            if (chart) o.band = chart->band, o.scale = chart->scale;
          }
        order.push_back(o);
      }
    }
    size_t next = 0;  // old's next feature
    // Old's keys and values by their new indexes, each found at its first
    // use, the order in which a tile made afresh would add them.
    constexpr uint32_t kUnknown = ~0u;
    std::vector<uint32_t> keyAt, valueAt, tags;
    if (old) {
      keyAt.assign(old->keys.size(), kUnknown);
      valueAt.assign(old->values.size(), kUnknown);
    }
    auto addOld = [&](size_t until) {
      for (; next < until; ++next) {
        const MvtFeature& f = old->features[next];
        tags.clear();
        for (const auto& tag : f.tags) {
          uint32_t& key = keyAt[tag.first];
          if (key == kUnknown) key = mvt.KeyIndex(old->keys[tag.first]);
          tags.push_back(key);
          uint32_t& value = valueAt[tag.second];
          if (value == kUnknown) value = mvt.ValueIndex(old->values[tag.second]);
          tags.push_back(value);
        }
        mvt.AddTagged(f.id, f.kind, f.geometry, tags);
      }
    };
    for (const Candidate& cand : found[li]) {
      if (old) {
        size_t until = next;
        while (until < order.size()) {
          const BaseOrder& o = order[until];
          const bool before = o.band != cand.band     ? o.band < cand.band
                              : o.scale != cand.scale ? o.scale > cand.scale
                                                      : o.id < static_cast<uint64_t>(cand.pk);
          if (!before) break;
          ++until;
        }
        addOld(until);
      }
      if (!at.ChartDrawn(cand.chart) || !at.RowDrawn(cand.chart, cand.scamin, cand.covered))
        continue;
      if (cand.sized && cand.east - cand.west < minSize.x && cand.north - cand.south < minSize.y)
        continue;
      const std::vector<uint32_t> geometry = EncodeGeometry(*cand.shape, tile, kExtent);
      if (geometry.empty()) continue;
      attributes.clear();
      for (size_t k = 0; k < layer.keys.size(); ++k)
        attributes.emplace_back(&layer.keys[k], &(*cand.values)[k]);
      mvt.AddFeature(static_cast<uint64_t>(cand.pk), cand.shape->kind, geometry, attributes);
    }
    if (old) addOld(order.size());
    if (!mvt.Empty()) mvt.WriteTo(&out);
  }
  return out;
}

std::vector<std::string> SpatialiteTiles::Patch(const std::vector<TileXYZ>& tiles,
                                                const std::vector<std::string>& olds,
                                                const std::vector<std::string>& charts) {
  if (olds.size() != tiles.size())
    throw std::invalid_argument("one old tile for each tile to patch");
  for (const TileXYZ& t : tiles) CheckTile(t.z, t.x, t.y);
  std::vector<std::string> out(tiles.size());
  if (tiles.empty()) return out;
  const std::unordered_set<std::string> names(charts.begin(), charts.end());
  Lease c(this);
  std::shared_ptr<const State> state = Snapshot();
  std::unordered_set<int> uids;
  for (const auto& chart : state->charts)
    if (names.count(chart.second.name)) uids.insert(chart.first);
  // The charts' rows read once for all the tiles, each tile's picked out.
  LonLatBox all{180, 90, -180, -90};
  int fromZoom = kMaxZoom, finestZoom = 0;
  for (const TileXYZ& t : tiles) {
    const LonLatBox b = ToLonLat(TileBox(t.z, t.x, t.y, kBuffer, kExtent));
    all = {std::min(all.west, b.west), std::min(all.south, b.south), std::max(all.east, b.east),
           std::max(all.north, b.north)};
    fromZoom = std::min(fromZoom, t.z);
    finestZoom = std::max(finestZoom, t.z);
  }
  const Candidates pool =
      patchable_ ? Fetch(*c, all, fromZoom, finestZoom, *state, &uids) : Candidates();
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileXYZ& t = tiles[i];
    std::vector<MvtLayerData> base = patchable_ ? ReadTile(olds[i]) : std::vector<MvtLayerData>();
    bool placed = patchable_;
    for (MvtLayerData& layer : base) {
      // A layer the database no longer has cannot be placed: made afresh.
      if (std::none_of(layers_.begin(), layers_.end(),
                       [&](const Layer& l) { return l.name == layer.name; }))
        placed = false;
      std::vector<MvtFeature> kept;
      for (MvtFeature& f : layer.features) {
        bool changed = false;
        for (const auto& tag : f.tags)
          if (layer.keys[tag.first] == "CHART" && layer.values[tag.second].type == Value::Text &&
              names.count(layer.values[tag.second].s))
            changed = true;
        if (!changed) kept.push_back(std::move(f));
      }
      layer.features = std::move(kept);
    }
    const Box clip = TileBox(t.z, t.x, t.y, kBuffer, kExtent);
    const LonLatBox ll = ToLonLat(clip);
    if (!placed) {
      out[i] = Emit(t.z, t.x, t.y, ClipTo(Fetch(*c, ll, t.z, t.z, *state), clip), *state);
      continue;
    }
    const Candidates found = ClipTo(Narrow(pool, ll, t.z, *state), clip);
    out[i] = Emit(t.z, t.x, t.y, found, *state, &base);
  }
  return out;
}

bool SpatialiteTiles::Node(int z, int x, int y, const Candidates& parent, int minzoom, int maxzoom,
                           const std::vector<Box>& wanted, const State& state,
                           const TileSink& sink) const {
  const Box clip = TileBox(z, x, y, kBuffer, kExtent);
  const Candidates here = ClipTo(parent, clip);
  if (std::all_of(here.begin(), here.end(), [](const auto& l) { return l.empty(); })) return true;
  if (z >= minzoom) {
    const std::string tile = Emit(z, x, y, here, state);
    if (!tile.empty() && !sink(z, x, y, tile)) return false;
  }
  if (z >= maxzoom) return true;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const int cx = 2 * x + dx, cy = 2 * y + dy;
      const Box child = TileBox(z + 1, cx, cy, kBuffer, kExtent);
      if (!wanted.empty() &&
          std::none_of(wanted.begin(), wanted.end(), [&](const Box& w) { return w.Meets(child); }))
        continue;
      if (!Node(z + 1, cx, cy, here, minzoom, maxzoom, wanted, state, sink)) return false;
    }
  return true;
}

void SpatialiteTiles::Walk(int minzoom, int maxzoom, const std::vector<LonLatBox>& boxes,
                           const TileSink& sink) {
  const std::vector<Box> wanted = WalkBoxes(minzoom, maxzoom, boxes);
  Lease c(this);
  std::shared_ptr<const State> state = Snapshot();
  // A walk ending above kBlockZoom has no blocks: its levels reach its end.
  const int block = maxzoom < kBlockZoom ? maxzoom + 1 : std::max(minzoom, kBlockZoom);
  // Above the block zoom, one fetch at each tile of every kPoolZooms-th
  // zoom serves the tiles below it down to the next such zoom, which come
  // after all of the level's, once its fetches are let go; the blocks last.
  std::vector<std::pair<int, int>> next;
  std::function<bool(int, int, int, int, const Candidates*)> top =
      [&](int z, int x, int y, int levelEnd, const Candidates* pool) -> bool {
    const Box box = TileBox(z, x, y, kBuffer, kExtent);
    if (!wanted.empty() &&
        std::none_of(wanted.begin(), wanted.end(), [&](const Box& w) { return w.Meets(box); }))
      return true;
    if (z > levelEnd) {
      next.emplace_back(x, y);
      return true;
    }
    const LonLatBox ll = ToLonLat(box);
    if (!Exists(*c, ll)) return true;
    Candidates own;
    if (!pool && levelEnd >= minzoom) {
      own = Fetch(*c, ll, z, levelEnd, *state);
      pool = &own;
    }
    if (z >= minzoom) {
      const Candidates found = Narrow(*pool, ll, z, *state);
      if (!Node(z, x, y, found, z, z, wanted, *state, sink)) return false;
    }
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        if (!top(z + 1, 2 * x + dx, 2 * y + dy, levelEnd, pool)) return false;
    return true;
  };
  std::vector<std::pair<int, int>> level{{0, 0}};
  for (int z = 0; z < block; z += kPoolZooms) {
    next.clear();
    const int levelEnd = std::min(block - 1, z + kPoolZooms - 1);
    for (const auto& t : level)
      if (!top(z, t.first, t.second, levelEnd, nullptr)) return;
    level.swap(next);
  }
  // The level's loop ends with the tiles of the block zoom.
  if (block > maxzoom) return;
  const std::vector<std::pair<int, int>>& blocks = level;
  for (const auto& b : blocks) {
    const LonLatBox ll = ToLonLat(TileBox(block, b.first, b.second, kBuffer, kExtent));
    const Candidates found = Fetch(*c, ll, block, maxzoom, *state);
    if (!Node(block, b.first, b.second, found, minzoom, maxzoom, wanted, *state, sink)) return;
  }
}

// The digest of the row `s` stands on: its first n columns, with their types.
uint64_t RowDigest(sqlite3_stmt* s, int n, uint64_t seed) {
  uint64_t h = Fnv(1469598103934665603ull, &seed, sizeof seed);
  for (int i = 0; i < n; ++i) {
    const int type = sqlite3_column_type(s, i);
    h = Fnv(h, &type, sizeof type);
    if (type == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      h = Fnv(h, &v, sizeof v);
    } else if (type == SQLITE_FLOAT) {
      const double v = sqlite3_column_double(s, i);
      h = Fnv(h, &v, sizeof v);
    } else if (type != SQLITE_NULL) {
      const void* data = sqlite3_column_blob(s, i);
      const int size = sqlite3_column_bytes(s, i);
      h = Fnv(h, &size, sizeof size);
      if (data) h = Fnv(h, data, static_cast<size_t>(size));
    }
  }
  // FNV's last bytes stir its high bits little: mixed, the sums of
  // digests keep every bit.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::map<std::string, std::vector<ChartCell>> SpatialiteTiles::ChartCells(
    const std::vector<std::string>& names) {
  Lease c(this);
  std::map<int, std::string> charts;  // CHART_UID -> name
  {
    Statement s = PrepareStatement(c->db, "SELECT CHART_UID, CHART_NAME FROM CHART_FILE_NAME");
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(s.get(), 1);
      const std::string n = name ? reinterpret_cast<const char*>(name) : "";
      if (names.empty() || std::find(names.begin(), names.end(), n) != names.end())
        charts[sqlite3_column_int(s.get(), 0)] = n;
    }
  }
  // What the fetches below kLowZoomsBelow leave out of every tile (see
  // Fetch and Narrow): SCAMIN under the least display scale of those zooms,
  // a line or area under a unit of their finest grid, at 85.0511 degrees
  // (the farthest a tile reaches) or nearer.
  constexpr double kFarthest = 85.06;
  const double lowScale = DisplayScale(kLowZoomsBelow - 1, kFarthest);
  const double unit = 360.0 / (std::ldexp(1.0, kLowZoomsBelow - 1) * kExtent);
  const XY lowSize{unit, unit * std::cos(kFarthest * 3.14159265358979323846 / 180.0)};
  const double span = 2 * kWorldHalf / std::ldexp(1.0, kCellZoom);
  const int last = (1 << kCellZoom) - 1;
  auto cellOf = [&](double v) {
    return std::max(0, std::min(last, static_cast<int>(std::floor(v / span))));
  };
  std::map<std::string, std::map<std::pair<int, int>, ChartCell>> out;
  // Adds a row's digest to the cells its box (degrees) meets.
  auto add = [&](const std::string& chart, double w, double s, double e, double n, uint64_t h,
                 bool low) {
    const XY lo = LonLatToMercator(w, s), hi = LonLatToMercator(e, n);
    const int x0 = cellOf(lo.x + kWorldHalf), x1 = cellOf(hi.x + kWorldHalf);
    const int y0 = cellOf(kWorldHalf - hi.y), y1 = cellOf(kWorldHalf - lo.y);
    auto& cells = out[chart];
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        ChartCell& cell = cells.emplace(std::make_pair(x, y), ChartCell{x, y, 0, 0}).first->second;
        cell.all += h;
        if (low) cell.low += h;
      }
  };
  // Rows' boxes: their index entries, or their blobs' own boxes.
  auto boxOf = [](sqlite3_stmt* s, int blob, int first, bool indexed, double* b) {
    if (indexed) {
      for (int i = 0; i < 4; ++i) b[i] = sqlite3_column_double(s, first + i);
      return sqlite3_column_type(s, first) != SQLITE_NULL;
    }
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(s, blob));
    const auto size = static_cast<unsigned int>(sqlite3_column_bytes(s, blob));
    return data && gaiaGetMbrMinX(data, size, &b[0]) && gaiaGetMbrMinY(data, size, &b[1]) &&
           gaiaGetMbrMaxX(data, size, &b[2]) && gaiaGetMbrMaxY(data, size, &b[3]);
  };
  // Each row of the charts that `sql` gives, `column` their chart's uid,
  // to `onRow` with the statement, its column count (the uid, added last,
  // left out) and the chart's name. One pass over the table: a chart's rows
  // have no index of their own.
  std::string list;
  for (const auto& chart : charts) list += (list.empty() ? "" : ",") + std::to_string(chart.first);
  auto eachRow = [&](const std::string& select, const std::string& from, const std::string& column,
                     const std::string& what, const auto& onRow) {
    const std::string sql = select + ", " + column + " " + from +
                            (names.empty() ? "" : " WHERE " + column + " IN (" + list + ")");
    Statement s = PrepareStatement(c->db, sql.c_str());
    if (!s) throw std::runtime_error("cannot read " + what + ": " + db::ErrorText(c->db));
    const int n = sqlite3_column_count(s.get()) - 1;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      auto chart = charts.find(sqlite3_column_int(s.get(), n));
      if (chart != charts.end()) onRow(s.get(), n, chart->second);
    }
    if (rc != SQLITE_DONE)
      throw std::runtime_error("reading " + what + ": " + db::ErrorText(c->db));
  };
  for (size_t ti = 0; ti < tables_.size(); ++ti) {
    const Table& t = tables_[ti];
    // All columns (the digest), then the geometry, SCAMIN and the box.
    const std::string select = "SELECT r.*, r." + Quoted(t.geometry) + ", " +
                               (t.hasScamin ? "r.SCAMIN" : "NULL") +
                               (t.hasIndex ? ", i.xmin, i.ymin, i.xmax, i.ymax" : ", 0, 0, 0, 0");
    const std::string from =
        "FROM " + Quoted(t.name) + " AS r" +
        (t.hasIndex ? " LEFT JOIN " + Quoted("idx_" + t.name + "_" + kIndexedColumn) +
                          " AS i ON i.pkid = r.PK_UID"
                    : "");
    eachRow(
        select, from, "r.CHARTID", t.name, [&](sqlite3_stmt* s, int n, const std::string& chart) {
          double b[4];
          if (!boxOf(s, n - 6, n - 4, t.hasIndex, b)) return;  // drawn nowhere
          const int scaminType = sqlite3_column_type(s, n - 5);
          const bool scaminLow = !(scaminType == SQLITE_INTEGER || scaminType == SQLITE_FLOAT) ||
                                 sqlite3_column_double(s, n - 5) >= lowScale;
          const bool sizeLow = t.points || b[2] - b[0] >= lowSize.x || b[3] - b[1] >= lowSize.y;
          add(chart, b[0], b[1], b[2], b[3], RowDigest(s, n, ti), scaminLow && sizeLow);
        });
  }
  if (hasUpdates_) {
    // Drawn at every zoom, where its box's centre lies.
    const std::string select = std::string("SELECT r.*, r.Geometry, ") +
                               (updatesIndexed_ ? "i.xmin, i.ymin, i.xmax, i.ymax" : "0, 0, 0, 0");
    const std::string from =
        std::string("FROM CHART_UPDATE_LOG AS r") +
        (updatesIndexed_ ? " LEFT JOIN idx_CHART_UPDATE_LOG_Geometry AS i ON i.pkid = r.PK_UID"
                         : "");
    eachRow(select, from, "r.CHART_UID", "the update log",
            [&](sqlite3_stmt* s, int n, const std::string& chart) {
              double b[4];
              if (sqlite3_column_type(s, n - 5) == SQLITE_NULL ||
                  !boxOf(s, n - 5, n - 4, updatesIndexed_, b))
                return;
              add(chart, b[0], b[1], b[2], b[3], RowDigest(s, n, tables_.size()), true);
            });
  }
  std::map<std::string, std::vector<ChartCell>> result;
  for (const auto& chart : charts) result[chart.second];  // a chart without rows has none
  for (auto& chart : out)
    for (auto& cell : chart.second) result[chart.first].push_back(cell.second);
  return result;
}

TileMetadata SpatialiteTiles::Metadata() {
  TileMetadata m;
  Lease c(this);
  double w = 180, s = 90, e = -180, n = -90;
  auto extend = [&](const std::string& idx) {
    Statement st = PrepareStatement(
        c->db, ("SELECT min(xmin), min(ymin), max(xmax), max(ymax) FROM " + Quoted(idx)).c_str());
    if (st && sqlite3_step(st.get()) == SQLITE_ROW &&
        sqlite3_column_type(st.get(), 0) != SQLITE_NULL) {
      w = std::min(w, sqlite3_column_double(st.get(), 0));
      s = std::min(s, sqlite3_column_double(st.get(), 1));
      e = std::max(e, sqlite3_column_double(st.get(), 2));
      n = std::max(n, sqlite3_column_double(st.get(), 3));
    }
  };
  for (const Table& t : tables_)
    if (t.hasIndex) extend("idx_" + t.name + "_" + kIndexedColumn);
  if (w <= e) {
    m.west = std::max(-180.0, w);
    m.south = std::max(-85.05, s);
    m.east = std::min(180.0, e);
    m.north = std::min(85.05, n);
  }
  int finest = 0, coarsest = 0;
  Statement scales = PrepareStatement(
      c->db,
      "SELECT min(CHART_SCALE), max(CHART_SCALE) FROM CHART_FILE_NAME WHERE CHART_SCALE > 0");
  if (scales && sqlite3_step(scales.get()) == SQLITE_ROW) {
    finest = sqlite3_column_int(scales.get(), 0);
    coarsest = sqlite3_column_int(scales.get(), 1);
  }
  if (finest > 0) {
    const double base = DisplayScale(0, (m.south + m.north) / 2);
    // Down to the zoom that shows the finest chart at its own scale (MapLibre
    // draws the last zoom's tiles enlarged beyond it); up to four zooms above
    // the coarsest chart's scale, where the set is a few hundred pixels.
    m.maxzoom =
        std::max(0, std::min(kMaxZoom, static_cast<int>(std::ceil(std::log2(base / finest)))));
    m.minzoom = std::max(
        0, std::min(m.maxzoom, static_cast<int>(std::floor(std::log2(base / (16.0 * coarsest))))));
  }
  for (const Layer& layer : layers_) m.layers.push_back({layer.name, layer.fields});
  return m;
}

}  // namespace

std::unique_ptr<TileSource> OpenSpatialiteTiles(const std::string& path) {
  return std::make_unique<SpatialiteTiles>(path);
}

}  // namespace tiles
