/*
 * Serves vector tiles from a PostGIS chart schema whose chart_tile function builds each tile on
 * the server; this side checks z/x/y, passes them on and returns the bytes. A mutex-guarded pool
 * of idle connections is shared by all calls. Lease takes a connection, or opens a new one, for
 * the span of a call and hands it back when destroyed. Release keeps only connections still in
 * CONNECTION_OK. Version hashes the chart list, Metadata derives bounds, zooms and layer fields,
 * and Warm opens connections ahead of the first tiles.
 */
#include "tiles/postgis_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/layer_schema.h"
#include "db/postgis_connection.h"
#include "db/postgis_schema.h"
#include "db/tile_layers.h"
#include "tiles/chart_rule.h"

using db::PgConnection;
using db::PgResult;

namespace tiles {
namespace {

class PostgisTiles final : public TileSource {
 public:
  PostgisTiles(const std::string& conninfo, const std::string& schema)
      : conninfo_(conninfo), schema_(schema) {
    // The check's connection goes into the pool afterwards, so the first tile reuses it.
    std::unique_ptr<PgConnection> c = Open();
    const char* params[] = {schema_.c_str()};
    // The lookup matches the function by name within the schema, whatever its arguments.
    PgResult r = c->Exec(
        "SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = $1 AND p.proname = 'chart_tile'",
        1, params);
    if (!PgConnection::Ok(r.get())) throw std::runtime_error(c->ErrorText(r.get()));
    if (PQntuples(r.get()) == 0)
      throw std::runtime_error("schema " + schema_ + " of " + c->Redacted() +
                               " is not a chart schema (no chart_tile function)");
    Release(std::move(c));
  }

  std::string Tile(int z, int x, int y) override {
    CheckTile(z, x, y);
    Lease c(this);
    const std::string zs = std::to_string(z), xs = std::to_string(x), ys = std::to_string(y);
    const char* values[] = {zs.c_str(), xs.c_str(), ys.c_str()};
    const std::string sql = "SELECT " + c->Identifier(schema_) + ".chart_tile($1, $2, $3)";
    // The final 1 asks libpq for a binary result, so the tile's bytes arrive as they are rather
    // than as escaped text.
    PgResult r(PQexecParams(c->get(), sql.c_str(), 3, nullptr, values, nullptr, nullptr, 1));
    if (!PgConnection::Ok(r.get())) {
      const std::string error = c->ErrorText(r.get());
      // With the connection reset, the Lease destructor passes null to Release, which discards it.
      c.Drop();  // a connection left in a bad state is not reused
      throw std::runtime_error("chart_tile " + zs + "/" + xs + "/" + ys + ": " + error);
    }
    if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return "";
    // The length comes from PQgetlength because tile bytes can contain NUL.
    return std::string(PQgetvalue(r.get(), 0, 0), static_cast<size_t>(PQgetlength(r.get(), 0, 0)));
  }

  std::string Version() override {
    Lease c(this);
    // Each chart contributes "uid:name:edition:update", with -1 when it has no version row, in uid
    // order; changing any chart's name, edition or update, or adding or removing a chart, changes
    // the hash.
    PgResult r = c->Exec(
        "SELECT md5(coalesce(string_agg(f.chart_uid || ':' || f.chart_name || ':' || "
        "coalesce(v.edition, -1) || ':' || coalesce(v.update_number, -1), ',' "
        "ORDER BY f.chart_uid), '')) FROM " +
        Table(*c, "chart_file_name") + " AS f LEFT JOIN " + Table(*c, "chart_version") +
        " AS v USING (chart_uid)");
    if (!PgConnection::Ok(r.get())) throw std::runtime_error(c->ErrorText(r.get()));
    return PQgetvalue(r.get(), 0, 0);
  }

  TileMetadata Metadata() override {
    TileMetadata m;
    Lease c(this);
    PgResult r = c->Exec(
        "SELECT ST_XMin(e), ST_YMin(e), ST_XMax(e), ST_YMax(e) FROM (SELECT "
        "ST_Extent(geometry) AS e FROM " +
        Table(*c, "chart_coverage") + ") AS x");
    // A failed query or an empty coverage table leaves the TileMetadata defaults.
    if (PgConnection::Ok(r.get()) && PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)) {
      // Bounds are clamped to the Web Mercator limits of ±180 longitude and ±85.05 latitude.
      m.west = std::max(-180.0, std::atof(PQgetvalue(r.get(), 0, 0)));
      m.south = std::max(-85.05, std::atof(PQgetvalue(r.get(), 0, 1)));
      m.east = std::min(180.0, std::atof(PQgetvalue(r.get(), 0, 2)));
      m.north = std::min(85.05, std::atof(PQgetvalue(r.get(), 0, 3)));
    }
    r = c->Exec("SELECT min(chart_scale), max(chart_scale) FROM " + Table(*c, "chart_file_name") +
                " WHERE chart_scale > 0");
    if (PgConnection::Ok(r.get()) && PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)) {
      const double finest = std::atof(PQgetvalue(r.get(), 0, 0));
      const double coarsest = std::atof(PQgetvalue(r.get(), 0, 1));
      const double base = DisplayScale(0, (m.south + m.north) / 2);
      // maxzoom is the first zoom whose display scale is at most the finest chart's scale. At
      // latitude 0, base is about 279.5 million, and a finest scale of 22,000 gives log2(12,706) ≈
      // 13.6, so 14.
      m.maxzoom =
          std::max(0, std::min(kMaxZoom, static_cast<int>(std::ceil(std::log2(base / finest)))));
      // The factor 16 starts the tiles four zooms coarser than the coarsest chart. At latitude 0,
      // a coarsest scale of 1,000,000 gives log2(279.5) ≈ 8.1, so 8, capped at maxzoom.
      m.minzoom = std::max(
          0, std::min(m.maxzoom, static_cast<int>(std::floor(std::log2(base / (16 * coarsest))))));
    }
    // The fields as the SpatiaLite tables declare them.
    auto type = [](const char* declared) {
      const std::string t = declared;
      // Only a declared type of exactly "TEXT" maps to String; every other type maps to Number.
      return t == "TEXT" ? "String" : "Number";
    };
    for (const db::TileLayer& tile : db::kTileLayers) {
      const db::LayerDef* layer = db::FindLayer(tile.prefix);
      if (!layer) continue;
      LayerFields fields;
      // The layer name is the prefix without its last character.
      fields.name = std::string(tile.prefix, std::strlen(tile.prefix) - 1);
      for (const db::LayerColumn& column : db::kLeadingColumns)
        if (&column != &db::kLeadingColumns[0]) fields.fields[column.name] = type(column.type);
      for (const db::LayerColumn& column : layer->columns)
        fields.fields[column.name] = type(column.type);
      // SCAMIN, BAND and CHART are listed for every layer, and DEPTH only for layers whose entry
      // has depth set.
      fields.fields["SCAMIN"] = "Number";
      fields.fields["BAND"] = "Number";
      fields.fields["CHART"] = "String";
      if (tile.depth) fields.fields["DEPTH"] = "Number";
      m.layers.push_back(std::move(fields));
    }
    LayerFields updates;
    updates.name = db::kUpdatesLayer;
    for (const char* column : {"CHART_UID", "EDITION", "UPDATE_NUMBER", "RCID", "OBJL", "BAND"})
      updates.fields[column] = "Number";
    for (const char* column : {"ISSUE_DATE", "CHANGE", "CHART"}) updates.fields[column] = "String";
    m.layers.push_back(std::move(updates));
    return m;
  }

  // A new connection's first tile took 0.3-0.5 s more than the next: the
  // server loads PROJ, the tables' catalogue entries and the function's
  // plans. Connections made ready at once keep that off the first tiles a
  // map asks for. A failure here only leaves fewer ready.
  void Warm(int connections) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Idle connections count toward the target, so Warm only tops up; when there are already
      // enough, no threads start.
      connections -= static_cast<int>(idle_.size());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
      threads.emplace_back([this] {
        auto c = std::make_unique<PgConnection>();
        if (!c->Open(conninfo_)) return;
        // A tile of the grid's finest zoom at its corner: every query
        // planned and run, nothing found.
        const std::string sql = "SELECT " + c->Identifier(schema_) + ".chart_tile(24, 0, 0)";
        PgResult r = c->Exec(sql);
        // Release locks mutex_, so the threads can hand connections back concurrently.
        if (PgConnection::Ok(r.get())) Release(std::move(c));
      });
    for (std::thread& t : threads) t.join();
  }

 private:
  // Ties a connection to one call: it acquires the connection on construction and releases it on
  // destruction, even when the call throws.
  struct Lease {
    explicit Lease(PostgisTiles* owner) : owner(owner), c(owner->Acquire()) {}
    ~Lease() { owner->Release(std::move(c)); }
    PgConnection* operator->() { return c.get(); }
    PgConnection& operator*() { return *c; }
    void Drop() { c.reset(); }
    PostgisTiles* owner;
    std::unique_ptr<PgConnection> c;
  };

  std::string Table(const PgConnection& c, const char* table) const {
    return db::PgTableName(c, schema_, table);
  }

  std::unique_ptr<PgConnection> Open() const {
    auto c = std::make_unique<PgConnection>();
    if (!c->Open(conninfo_)) throw std::runtime_error("cannot connect: " + c->ErrorText(nullptr));
    return c;
  }

  // Reuses the most recently returned connection. Opening happens outside the lock, so a slow
  // connect does not hold up other threads, and a failed open throws from here.
  std::unique_ptr<PgConnection> Acquire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<PgConnection> c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    return Open();
  }

  void Release(std::unique_ptr<PgConnection> c) {
    // A dropped (null) or broken connection is not pooled and is closed when `c` goes out of
    // scope.
    if (!c || PQstatus(c->get()) != CONNECTION_OK) return;
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(c));
  }

  std::string conninfo_;
  std::string schema_;
  std::mutex mutex_;
  // idle_ is read and changed only while mutex_ is held.
  std::vector<std::unique_ptr<PgConnection>> idle_;
};

}  // namespace

std::unique_ptr<TileSource> OpenPostgisTiles(const std::string& conninfo,
                                             const std::string& schema) {
  return std::make_unique<PostgisTiles>(conninfo, schema);
}

}  // namespace tiles
