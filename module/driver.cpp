#include "module/driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "db/dbhandler.h"
#include "s57/chart.h"

namespace {

struct FileRun {
  Chart& chart;
  DBHandler_Spatialite& db;
  const std::string& path;
  const std::string& resourceFolder;
};

// A stage returns false to end the file's steps (the reason is printed).
struct Stage {
  const char* log;  // printed before the stage; null when the stage prints itself
  bool (*run)(FileRun&);
};

bool HasUsableScale(const Chart& chart) { return chart.dspmLoaded && chart.dspm.COMF > 0; }

// The per-file pipeline. Adding a stage is adding a row.
const Stage kStages[] = {
    {"[DEBUG] LoadCodeNameSystem...\n",
     [](FileRun& r) { r.chart.LoadCodeNameSystem(r.resourceFolder); return true; }},
    {"[DEBUG] S57Load...\n",
     [](FileRun& r) {
       r.chart.S57Load(r.path);
       const std::string error = r.chart.LoadError(r.path);
       if (!error.empty()) std::printf("[ERROR] %s\n", error.c_str());
       return error.empty();
     }},
    {"[DEBUG] SetupFeatures...\n",
     [](FileRun& r) {
       r.chart.SetupFeatures();
       // Without a coordinate factor every position would be infinite.
       if (!HasUsableScale(r.chart)) {
         std::printf("[ERROR] Chart has no usable coordinate factor (COMF), not written: %s\n",
                     r.path.c_str());
         return false;
       }
       r.chart.ApplyScaleFactors();
       return true;
     }},
    {nullptr,
     [](FileRun& r) {
       r.chart.chartLevel = 10;
       std::printf("[DEBUG] Chart level\n");
       return true;
     }},
    {"[DEBUG] Binding chart loader to DB...\n",
     [](FileRun& r) {
       r.db.BindChart(&r.chart);
       if (r.db.chartUid < 0) {
         std::printf("[ERROR] Chart could not be recorded in CHART_FILE_NAME, not written: %s\n",
                     r.path.c_str());
         return false;
       }
       return true;
     }},
    {"[DEBUG] Preparing chart tables...\n", [](FileRun& r) { r.db.InitChartLevelTables(); return true; }},
    {"[DEBUG] Processing area common a...\n", [](FileRun& r) { r.db.ProcessAreaCommonA(); return true; }},
    {"[DEBUG] Processing area common l...\n", [](FileRun& r) { r.db.ProcessAreaCommonL(); return true; }},
    {"[DEBUG] Processing area common m...\n", [](FileRun& r) { r.db.ProcessAreaCommonM(); return true; }},
    {"[DEBUG] Processing area customize...\n", [](FileRun& r) { r.db.ProcessAreaCustomize(); return true; }},
    {"[DEBUG] Processing line common ML...\n", [](FileRun& r) { r.db.ProcessLineCommonML(); return true; }},
    {"[DEBUG] Processing point common icon...\n",
     [](FileRun& r) { r.db.ProcessPointCommonIcon(); return true; }},
    {"[DEBUG] Processing point SOUNDG...\n", [](FileRun& r) { r.db.ProcessPointSOUNDG(); return true; }},
    {"[DEBUG] Closing database...\n", [](FileRun&) { return true; }},
};

// The handler prints and goes on after database errors; for the run as a
// whole one clear line is better than an error per chart and writer. The
// probe takes the write lock and releases it at once, so it changes nothing.
bool DatabaseUsable(DBHandler_Spatialite& db, const std::string& path) {
  const char* reason = "cannot be opened";
  if (db.IsOpen()) {
    int metadata = -1;
    {
      Statement check = PrepareStatement(db.db, "SELECT CheckSpatialMetaData()");
      if (check && sqlite3_step(check.get()) == SQLITE_ROW) metadata = sqlite3_column_int(check.get(), 0);
    }
    if (metadata > 0 && sqlite3_exec(db.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return true;
    }
    reason = sqlite3_errmsg(db.db);
    if (metadata <= 0 && sqlite3_errcode(db.db) == SQLITE_OK) reason = "no spatial metadata";
  }
  std::printf("[ERROR] Spatial database is not usable: %s: %s\n", path.c_str(), reason);
  return false;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ProcessOneFile(DBHandler_Spatialite& db, const std::string& path,
                    const std::string& resourceFolder) {
  auto chart = std::make_unique<Chart>();
  try {
    FileRun run{*chart, db, path, resourceFolder};
    for (const Stage& stage : kStages) {
      if (stage.log) std::printf("%s", stage.log);
      if (!stage.run(run)) break;
    }
  } catch (const std::exception& e) {
    std::printf("[EXCEPTION] std::exception caught: %s\n", e.what());
  } catch (...) {
    std::printf("[EXCEPTION] Unknown exception caught while processing file: %s\n", path.c_str());
  }
  // The handler refers to the chart only while it is processed.
  db.chart = nullptr;
}

}  // namespace

void processCharts(const std::string& db_path, const std::vector<std::string>& chart_files,
                   const std::string& resourceFolder) {
  try {
    DBHandler_Spatialite db;  // closes its connection on every way out
    std::printf("[DEBUG] Preparing spatial database: %s\n", db_path.c_str());
    db.OpenDatabase(db_path);
    if (!DatabaseUsable(db, db_path)) return;
    if (!IsDirectory(resourceFolder)) {
      std::printf("[ERROR] resourceFolder does not exist: %s\n", resourceFolder.c_str());
      return;
    }
    const size_t total = chart_files.size();
    for (size_t i = 0; i < total; ++i) {
      const std::string& path = chart_files[i];
      const std::string problem = ChartFileProblem(path);
      if (!problem.empty()) {
        std::printf("[ERROR] Chart file %s: %s\n", problem.c_str(), path.c_str());
        continue;
      }
      std::printf("[DEBUG] Loading chart file (%zu/%zu): %s\n", i + 1, total, path.c_str());
      ProcessOneFile(db, path, resourceFolder);
    }
  } catch (const std::exception& e) {
    std::printf("[EXCEPTION] std::exception caught in processCharts: %s\n", e.what());
  } catch (...) {
    std::printf("[EXCEPTION] Unknown exception caught in processCharts\n");
  }
}
