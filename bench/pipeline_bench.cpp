// Times each stage of one chart's conversion, the rows each layer writer
// adds per second, and the floor: how fast this machine's SQLite + SpatiaLite
// inserts the very same rows into the same schema with plain prepared
// statements in one transaction.
//
//   pipeline_bench CELL [RESOURCE_FOLDER] [WORK_DIR]
//
// BENCH_UPDATES=1 applies the cell's update files after loading it (its own
// "updates" stage), as a conversion with updates does.
#include <sqlite3.h>
// after sqlite3.h, whose types it uses
#include <spatialite.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "s57/chart.h"
#include "s57/update_chain.h"

using s57::Chart;
using namespace db;
using namespace portrayal;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from a to b as a double, so callers pass the earlier point first.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The tables a conversion writes: the untiled layers of level 10.
std::vector<std::string> LevelTables() {
  // Each name is the layer prefix plus "10", the same name the writer loop gives its stage, which
  // is how the report pairs a stage with its table's row count.
  std::vector<std::string> tables;
  for (const LayerDef& layer : LayerSchema())
    if (!layer.tiled) tables.push_back(std::string(layer.prefix) + "10");
  return tables;
}

// Returns -1 when the count query cannot be prepared or yields no row.
long long CountRows(sqlite3* db, const std::string& table) {
  Statement s = PrepareStatement(db, ("SELECT count(*) FROM " + table).c_str());
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(s.get(), 0);
}

using Value = std::variant<std::monostate, long long, double, std::string, std::vector<unsigned char>>;

// One table read back: its column names without the first column, and each row's cells typed as
// SQLite stored them, so the floor can insert exactly what the converter wrote.
struct TableRows {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

// A table whose SELECT cannot be prepared comes back with no columns, and the floor run skips it.
TableRows ReadRows(sqlite3* db, const std::string& table) {
  TableRows out{table, {}, {}};
  Statement s = PrepareStatement(db, ("SELECT * FROM " + table).c_str());
  if (!s) return out;
  const int n = sqlite3_column_count(s.get());
  // Column 0 is left out of both names and values, so the floor's INSERTs leave that column to the
  // new database.
  for (int c = 1; c < n; ++c) out.columns.push_back(sqlite3_column_name(s.get(), c));  // skip PK_UID
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    std::vector<Value> row;
    for (int c = 1; c < n; ++c) {
      // Text and blob bytes are copied, because the pointers SQLite returns stay valid only until
      // the next step.
      switch (sqlite3_column_type(s.get(), c)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<long long>(sqlite3_column_int64(s.get(), c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(s.get(), c)); break;
        case SQLITE_TEXT:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), c)),
                                       static_cast<size_t>(sqlite3_column_bytes(s.get(), c))));
          break;
        case SQLITE_BLOB: {
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), c));
          row.emplace_back(std::vector<unsigned char>(p, p + sqlite3_column_bytes(s.get(), c)));
          break;
        }
        // SQLITE_NULL lands here as monostate, which Bind turns back into a NULL.
        default: row.emplace_back(std::monostate{});
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// SQLITE_STATIC binds without copying, so the Value must outlive the step; the rows in `all` stay
// alive through both floor runs.
void Bind(sqlite3_stmt* s, int i, const Value& v) {
  if (auto p = std::get_if<long long>(&v)) sqlite3_bind_int64(s, i, *p);
  else if (auto d = std::get_if<double>(&v)) sqlite3_bind_double(s, i, *d);
  else if (auto t = std::get_if<std::string>(&v)) sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
  else if (auto b = std::get_if<std::vector<unsigned char>>(&v)) sqlite3_bind_blob(s, i, b->data(), static_cast<int>(b->size()), SQLITE_STATIC);
  else sqlite3_bind_null(s, i);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CELL [RESOURCE_FOLDER] [WORK_DIR]\n", argv[0]);
    return 2;
  }
  const std::string cell = argv[1];
  const std::string resources = argc > 2 ? argv[2] : "/usr/share/gdal/";
  const std::string work = argc > 3 ? argv[3] : "/tmp";
  // The process id keeps concurrent runs in one work folder apart; the removals below clear files
  // left by an earlier run with the same id.
  const std::string outDb = work + "/pipeline_bench_" + std::to_string(getpid()) + ".sqlite";
  const std::string floorDb = work + "/pipeline_bench_floor_" + std::to_string(getpid()) + ".sqlite";
  std::remove(outDb.c_str());
  std::remove(floorDb.c_str());

  // Stage timings; the handler's own lines go to stdout, so report on stderr.
  std::vector<std::pair<std::string, double>> stages;
  // Appends to `stages` in run order, which is also the order the report prints.
  auto timed = [&](const std::string& name, const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    stages.emplace_back(name, Seconds(t0, Clock::now()));
  };
  auto total0 = Clock::now();
  {
    DBHandler_Spatialite db;
    Chart chart;
    timed("open database", [&] { db.OpenDatabase(outDb); });
    // BENCH_PRAGMA is run as SQL on the converter's connection right after it opens, before any
    // timed work on it; its result is not checked.
    if (const char* pragma = std::getenv("BENCH_PRAGMA")) sqlite3_exec(db.db, pragma, nullptr, nullptr, nullptr);
    timed("catalogue", [&] { chart.LoadCodeNameSystem(resources); });
    timed("load", [&] { chart.S57Load(cell); });
    // Only a value starting with '1' turns updates on; "0", an empty value or an unset variable
    // leave them off.
    if (const char* updates = std::getenv("BENCH_UPDATES"); updates && *updates == '1') {
      timed("updates", [&] {
        const s57::UpdateResult r = s57::ApplyUpdates(chart, cell);
        std::fprintf(stderr, "updates: %d files, %d records applied, %d skipped\n",
                     r.filesApplied, r.recordsApplied, r.skippedRecords);
      });
    }
    timed("complete+scale", [&] { chart.SetupFeatures(); chart.ApplyScaleFactors(); });
    // As the driver does: the chart's rows in one transaction.
    timed("bind", [&] {
      // Beginning the transaction inside the "bind" stage counts its cost there; every writer
      // stage below runs inside it until "commit".
      sqlite3_exec(db.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      db.BindChart(&chart);
    });
    timed("tables", [&] { db.InitChartLevelTables(); });
    // The layers as the driver's stages write them, each timed alone.
    for (const char* stage : LayerStages())
      for (const LayerDef& layer : LayerSchema())
        if (WrittenIn(layer, stage))
          timed(std::string(layer.prefix) + "10", [&] { (db.*layer.write)(); });
    timed("commit", [&] { sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr); });
    timed("close", [&] { db.CloseDatabase(); });
  }
  // The total spans every stage from open through close, plus the handler's destruction at the end
  // of the scope.
  const double total = Seconds(total0, Clock::now());
  // Flushing stdout here keeps the handler's own output ahead of the stderr report.
  std::fflush(stdout);

  sqlite3* src = nullptr;
  // Reopened read-only after close, so the counts and rows are what was committed.
  sqlite3_open_v2(outDb.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
  std::vector<TableRows> all;
  long long totalRows = 0;
  double writerSeconds = 0;
  std::fprintf(stderr, "\n%-22s %10s %10s %12s\n", "stage / table", "seconds", "rows", "rows/s");
  for (const auto& [name, secs] : stages) {
    long long rows = -1;
    for (const std::string& t : LevelTables()) {
      // A stage counts only when its name equals a level table; for example, 0.5 s for 10000 rows
      // prints 20000 rows/s. Every other stage prints its seconds alone.
      if (name == t) {
        rows = CountRows(src, t);
        totalRows += rows;
        writerSeconds += secs;
      }
    }
    if (rows >= 0)
      std::fprintf(stderr, "%-22s %10.4f %10lld %12.0f\n", name.c_str(), secs, rows, secs > 0 ? rows / secs : 0.0);
    else
      std::fprintf(stderr, "%-22s %10.4f\n", name.c_str(), secs);
  }
  // All rows of all level tables are held in memory for both floor runs.
  for (const std::string& t : LevelTables()) all.push_back(ReadRows(src, t));
  sqlite3_close(src);

  // Floor: the same rows into a fresh database of the same schema, with
  // plain prepared INSERTs in one transaction. "Stock" is a connection as
  // SQLite and SpatiaLite come; the other has the converter's own settings
  // (statement journals in memory, one prepared R-tree insert per index).
  auto floorRun = [&](bool stock) {
    // Each run starts from an empty file; the schema is built by a handler in its own scope,
    // closed before the timed connection opens.
    std::remove(floorDb.c_str());
    {
      DBHandler_Spatialite schema;
      schema.OpenDatabase(floorDb);
      schema.InitChartLevelTables();
    }
    // Declared at lambda scope so that `conn`, taken from it, stays open through the inserts.
    DBHandler_Spatialite tuned;
    sqlite3* conn = nullptr;
    void* cache = nullptr;
    if (stock) {
      sqlite3_open_v2(floorDb.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
      cache = spatialite_alloc_connection();
      spatialite_init_ex(conn, cache, 0);
    } else {
      tuned.OpenDatabase(floorDb);
      conn = tuned.db;
    }
    std::fflush(stdout);
    // Only BEGIN through COMMIT is timed, unlike the converter's total, which includes loading.
    auto t0 = Clock::now();
    sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
    for (const TableRows& t : all) {
      if (t.columns.empty()) continue;
      std::string sql = "INSERT INTO " + t.table + " (";
      std::string marks;
      for (size_t i = 0; i < t.columns.size(); ++i) {
        // For columns a and b this builds "INSERT INTO t (a, b) VALUES (?, ?)".
        sql += (i ? ", " : "") + t.columns[i];
        marks += i ? ", ?" : "?";
      }
      sql += ") VALUES (" + marks + ")";
      Statement s = PrepareStatement(conn, sql.c_str());
      if (!s) {
        std::fprintf(stderr, "floor prepare failed: %s\n", sqlite3_errmsg(conn));
        continue;
      }
      for (const auto& row : t.rows) {
        // Each row rebinds every parameter, since a row has one value per column.
        sqlite3_reset(s.get());
        for (size_t i = 0; i < row.size(); ++i) Bind(s.get(), static_cast<int>(i + 1), row[i]);
        // A failed row is reported and the loop goes on, so its time stays in the floor's total.
        if (sqlite3_step(s.get()) != SQLITE_DONE) std::fprintf(stderr, "floor step: %s\n", sqlite3_errmsg(conn));
      }
    }
    sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(t0, Clock::now());
    if (stock) {
      sqlite3_close(conn);
      spatialite_cleanup_ex(cache);
    }
    return seconds;
  };
  // The stock connection runs first, then the converter's own settings; both insert the same rows
  // in `all`.
  const double floorSeconds = floorRun(true);
  const double tunedFloorSeconds = floorRun(false);
  std::fprintf(stderr, "\ntotal rows %lld\n", totalRows);
  // The converter's rate uses the whole run's time, catalogue and load included.
  std::fprintf(stderr, "converter (whole chart) %.4f s  %.0f rows/s\n", total, totalRows / total);
  std::fprintf(stderr, "writers only            %.4f s  %.0f rows/s\n", writerSeconds, writerSeconds > 0 ? totalRows / writerSeconds : 0.0);
  std::fprintf(stderr, "floor (same rows)       %.4f s  %.0f rows/s\n", floorSeconds, floorSeconds > 0 ? totalRows / floorSeconds : 0.0);
  std::fprintf(stderr, "floor, tuned connection %.4f s  %.0f rows/s\n", tunedFloorSeconds,
               tunedFloorSeconds > 0 ? totalRows / tunedFloorSeconds : 0.0);
  // Floor seconds over converter seconds equals converter rows/s over floor rows/s, since both
  // wrote the same rows; a 0.2 s floor against a 1.0 s conversion prints 0.20.
  if (floorSeconds > 0 && total > 0)
    std::fprintf(stderr, "converter / floor rows/s: %.2f (writers only: %.2f; against the tuned floor: %.2f and %.2f)\n",
                 floorSeconds / total, writerSeconds > 0 ? floorSeconds / writerSeconds : 0.0,
                 tunedFloorSeconds / total, writerSeconds > 0 ? tunedFloorSeconds / writerSeconds : 0.0);
  // Both databases are removed, so nothing but the report remains.
  std::remove(outDb.c_str());
  std::remove(floorDb.c_str());
  return 0;
}
