// The database handler's interface (DBH_Base) and its SpatiaLite side: one
// SQLite connection with SpatiaLite, the chart catalogue and the layer
// tables. The layer writers are portrayal's: DBHandler_Spatialite
// (portrayal/dbhandler_spatialite.h) adds them.
//
// Database errors are printed on standard output and never thrown; only
// numeric text conversion inside a writer throws (std::invalid_argument,
// std::out_of_range), and the writer's savepoint is rolled back. The first
// database fault (see ChartReport) stops every later write of the chart.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/chart_coverage.h"
#include "db/chart_report.h"
#include "db/db_resources.h"
#include "db/direct_index.h"
#include "db/layer_schema.h"
#include "db/layer_statistics.h"
#include "db/rtree_align.h"
#include "s57/chart.h"
#include "s57/update_log.h"

namespace db {

using s57::Chart;
using s57::PointFeature;

class LayerRows;
class RowRecording;

// What each back end implements: the layer rows the writers produce, the
// chart's transaction, its catalogue and version, replacement, coverage,
// the finishing pass and which faults end a run. The driver (module/) goes
// through this alone.
class DBH_Base {
 public:
  virtual ~DBH_Base() = default;

  virtual void OpenDatabase(const std::string& path) = 0;
  virtual void BindChart(Chart* boundChart) = 0;
  virtual void InitChartLevelTables() = 0;
  virtual bool RecordExists(const std::string& table, int rcid) = 0;
  virtual void ProcessAreaCommonA() = 0;
  virtual void ProcessAreaCommonL() = 0;
  virtual void ProcessAreaCommonM() = 0;
  virtual void ProcessAreaCustomize() = 0;
  virtual void ProcessAreaDEPARE() = 0;
  virtual void ProcessAreaLNDARE() = 0;
  virtual void ProcessAreaDEPARETiled() = 0;
  virtual void ProcessAreaLNDARETiled() = 0;
  virtual void ProcessAreaDRGARE() = 0;
  virtual void ProcessAreaOBSTRN() = 0;
  virtual void ProcessLineCommonML() = 0;
  virtual void ProcessPointCommonIcon() = 0;
  virtual void ProcessPointSOUNDG() = 0;
  virtual void ProcessLightSectors() = 0;
  virtual void ProcessLightCharacters() = 0;
  virtual void CloseDatabase() = 0;

  // The rows of one writer call into <prefix><level> of the bound chart.
  virtual std::unique_ptr<LayerRows> NewLayerRows(const std::string& prefix) = 0;

  // Several handlers of one database may write charts at once.
  virtual bool TakesParallelLoaders() const { return false; }
  // Rows recorded ahead on another thread (db/recorded_rows.h) are worth
  // replaying here: the back end writes the recorded encoding as it is.
  virtual bool TakesRecordedRows() const { return false; }
  // The database argument as it may be printed (no password in it).
  virtual std::string Shown(const std::string& argument) const { return argument; }
  // After OpenDatabase: whether charts can be written; when not, prints one
  // line saying why (the database as `shown`).
  virtual bool Usable(const std::string& shown) = 0;

  // The chart's transaction. BeginChart takes the write lock (or the chart's
  // lock) and notes a failure in `report`; CommitChart notes its failure
  // too; RollbackChart undoes whatever the transaction did, schema included.
  virtual bool BeginChart(const std::string& chartName) = 0;
  virtual bool InChart() = 0;
  // `rowsDeleted`: the transaction deleted rows of a chart (replaced or
  // withdrawn), so the run's row sums no longer hold.
  virtual bool CommitChart(bool rowsDeleted) = 0;
  virtual void RollbackChart() = 0;
  // The chart's fault is report.fault, a kind each back end maps its own
  // errors onto; report.FaultEndsRun() says whether it stops the run.

  // A chart's catalogue entry and recorded version, as the database holds it.
  struct StoredChart {
    bool present = false;
    int uid = -1;
    bool hasVersion = false;
    int edition = -1, updateNumber = -1;
  };
  // Reads the entry of chart `name`; false on a database fault (noted in
  // `report`). A database without the catalogue or version table holds none.
  virtual bool ReadStoredChart(const std::string& name, StoredChart* stored) = 0;
  // Replacing the bound chart's rows inside its transaction (after
  // BindChart): the tables end as a fresh conversion leaves them.
  virtual void BeginReplacement() = 0;
  virtual void FinishReplacement() = 0;
  // Drops the replacement state (after the chart, whatever its end).
  virtual void EndReplacement() = 0;
  // Deletes the chart's rows, version, update log and catalogue row.
  virtual void RemoveChart(int uid) = 0;
  // Records the bound chart's version under chartUid; a negative number is NULL.
  virtual void WriteChartVersion(int edition, int updateNumber, const std::string& issueDate,
                                 const std::string& updateDate) = 0;
  // Keeps the catalogue's scale in line with a replaced chart's.
  virtual void UpdateChartScale() = 0;
  // The bound chart's update log (see db/update_log.h).
  virtual void WriteUpdateLog(int edition, const std::vector<s57::UpdateChanges>& files,
                              double comf) = 0;
  // Before the writers: the bound chart's coverage and the finer ones its
  // rows are tested against. After them: the chart's coverage recorded and
  // COVERED refreshed where coverage `uid` moved.
  virtual void PrepareCoverage() = 0;
  virtual void RefreshCoverage(int uid) = 0;

  // The finishing pass after the charts, in a transaction of its own: the
  // number of object classes written, or -1 and why not in `error`.
  // BeginStatistics (before the first chart) lets it use the sums of the
  // charts committed in the run; `written` names the layer tables the run
  // wrote rows to (by any of its handlers).
  virtual void BeginStatistics() = 0;
  virtual int FinishRun(const std::string& resourceFolder, const std::set<std::string>& written,
                        std::string* error) = 0;

  Chart* chart = nullptr;
  int chartUid = -1;
  std::string chartUidText;
  bool tablesCreated = false;
  std::vector<PointFeature> floatingAids;
  std::vector<PointFeature> fixedAids;
  // The aid lists belong to the bound chart: cleared when a chart's point
  // layer starts, built at most once for it.
  bool aidListsBuilt = false;
  // The bound chart's rows, error lines and fault; the driver resets it per chart.
  ChartReport report;
  // BindChart found the chart's catalogue row already there.
  bool chartWasPresent = false;
  // Between BeginReplacement and EndReplacement.
  bool replacing = false;
  // No row of the bound chart can be in a layer table: its catalogue row was
  // inserted, or its rows deleted, in the transaction that writes it (set by
  // the caller that owns that transaction; BindChart clears it). Writers then
  // skip the duplicate probe and keep the chart's RCIDs per table instead.
  bool chartRowsFresh = false;
  // Waits up to this for other connections' locks (0: fails at once).
  int busyTimeoutMs = 300000;
  // The finishing pass may use this many connections at once (a back end
  // that takes parallel loaders: the run's loaders are done by then).
  int finishConnections = 1;
  // While set, the layer writers' rows go here instead of the database.
  RowRecording* recording = nullptr;
  // While set, the layer writers write the rows of these features (by
  // RCID) only: a replacement by an update that touched no other feature.
  const std::unordered_set<int>* onlyFeatures = nullptr;
  // While set, a replacement removes only the old rows it accepts (by table
  // and row RCID), those of the features written again; every other row of
  // the chart stays as it is.
  std::function<bool(const std::string& table, long long rcid)> replacesOnly;
  // The bound chart's coverage built ahead with its rows (null: it has
  // none); unset, it is built from the chart's features when needed.
  std::optional<std::unique_ptr<OGRMultiPolygon>> coverageAhead;

 protected:
  DBH_Base() = default;
};

class SpatialiteDatabase : public DBH_Base {
 public:
  SpatialiteDatabase(const SpatialiteDatabase&) = delete;
  SpatialiteDatabase& operator=(const SpatialiteDatabase&) = delete;

  void OpenDatabase(const std::string& path) override;
  // Records the chart in CHART_FILE_NAME and sets chartUid; chartUid is -1
  // when the row can be neither found nor inserted.
  void BindChart(Chart* boundChart) override;
  void InitChartLevelTables() override;
  bool RecordExists(const std::string& table, int rcid) override;
  void CloseDatabase() override;

  // Creates AREA_DEPARE_TILED_<level> and AREA_LNDARE_TILED_<level>, which
  // the tiled writers need and nothing else creates.
  void CreateTiledTables();

  void EnsureGeometryColumn(const std::string& table, const std::string& geometryType,
                            int dimension);

  bool IsOpen() const { return db != nullptr; }

  bool ReadStoredChart(const std::string& name, StoredChart* stored) override;
  // Replacing the bound chart's rows with as few writes as the change
  // needs (inside its transaction, after BindChart): each writer keeps the
  // old rows it produces again unchanged (PK_UID and index entry with
  // them) and inserts the others; FinishReplacement then deletes the old
  // rows no writer produced. The tables end as a fresh conversion leaves
  // them, PK_UID aside.
  struct ReplacedTable {
    sqlite3_int64 lastOldKey = 0;  // the chart's old rows have PK_UID <= this
    std::unordered_set<sqlite3_int64> kept;
    // Duplicate-check keys (RCID, check values) of the rows produced so
    // far, kept or inserted: what a fresh conversion's check would find.
    std::set<std::vector<sqlite3_int64>> produced;
  };
  void BeginReplacement() override;
  void FinishReplacement() override;
  // Drops the replacement state (after the chart, whatever its end).
  void EndReplacement() override;
  // By table name in upper case.
  std::map<std::string, ReplacedTable> replacedTables;

  // Deletes every row of chart `uid` from every layer table (tiled ones
  // too) with its spatial index entry, through SQL with the triggers on.
  // Meant for inside the chart's transaction; faults go to `report`.
  void DeleteChartRows(int uid);
  // Deletes the chart's rows, version, update log and catalogue row.
  void RemoveChart(int uid) override;
  // Records the bound chart's version under chartUid (creating the table
  // when missing); a negative number is stored as NULL.
  void WriteChartVersion(int edition, int updateNumber, const std::string& issueDate,
                         const std::string& updateDate) override;
  void UpdateChartScale() override;
  void WriteUpdateLog(int edition, const std::vector<s57::UpdateChanges>& files,
                      double comf) override;
  void PrepareCoverage() override;
  void RefreshCoverage(int uid) override;

  std::unique_ptr<LayerRows> NewLayerRows(const std::string& prefix) override;
  bool TakesRecordedRows() const override { return true; }
  // Spatial metadata present and the write lock to be had.
  bool Usable(const std::string& shown) override;
  // BEGIN IMMEDIATE, waiting busyTimeoutMs for the write lock.
  bool BeginChart(const std::string& chartName) override;
  bool InChart() override;
  bool CommitChart(bool rowsDeleted) override;
  void RollbackChart() override;
  void BeginStatistics() override;
  // OBJECT_CLASS and the layer statistics (db/finish.h).
  int FinishRun(const std::string& resourceFolder, const std::set<std::string>& written,
                std::string* error) override;
  // After the chart's transaction was rolled back: the schema it created is gone.
  void ForgetSchema() {
    tablesCreated = false;
    // A schema rolled back takes schema_version back with it: the number
    // may come again for another schema.
    triggerChecks.Clear();
  }

  // The bound chart's coverage and the finer ones its rows are tested
  // against (PrepareChartCoverage); the writers set COVERED from it while
  // it belongs to chartUid. RefreshChartCoverage ends it.
  std::unique_ptr<ChartCoverage> coverage;
  // Charts that may have no CHART_COVERAGE row (their rows lie anywhere):
  // a superset of those committed so, read once per connection and again
  // after another connection committed (PRAGMA data_version), kept by
  // RefreshChartCoverage. Spares each chart a pass over the catalogue.
  struct UncoveredCharts {
    bool read = false;
    sqlite3_int64 dataVersion = 0;
    std::set<int> uids;
  } uncovered;

  sqlite3* db = nullptr;
  void* splCache = nullptr;
  Statement stmt;
  std::unordered_map<std::string, std::unordered_set<int>> writtenRcids;
  // The bound chart's rows as its writers committed them (BindChart clears).
  LayerStatistics chartStats;
  // The rows the chart's transaction deleted, as they were (BeginChart
  // clears): the run's sums take them off.
  LayerStatistics chartRemoved;

  // Writers add the spatial index entries themselves with SpatiaLite's
  // triggers switched off (see DirectIndex); false leaves it to the
  // triggers, which the tests use as the reference.
  bool directIndex = true;
  // The tables whose triggers DirectIndex may stand in for, per schema.
  TriggerCheckCache triggerChecks;

 protected:
  SpatialiteDatabase() = default;
  ~SpatialiteDatabase() override;  // closes a connection still open

 private:
  RTreeAligner rtreeAligner;
  // The sums of the run's committed charts (BeginStatistics).
  StatisticsKeeper keeper_;
  bool keeping_ = false;
  // A deleted row could not be read first: the sums no longer hold.
  bool removedUnknown_ = false;

  // Before rows of the chart's transaction are deleted: notes them in
  // chartRemoved (those with ROWID in `keys`, or all of chart `uid`).
  void NoteRemovedRows(const std::string& table, const std::vector<sqlite3_int64>* keys, int uid);

  // CREATE TABLE IF NOT EXISTS with the common leading columns, the geometry
  // column, its spatial index and the index on the duplicate-check columns.
  void CreateLayerTable(const LayerDef& layer, int level);
  // ADD COLUMN for each column of TableColumns(layer) the table lacks (a
  // table of a database written before it), in table order.
  void AddMissingColumns(const LayerDef& layer, const std::string& table);
  // Commits the schema statements; a failed COMMIT is rolled back so that
  // no transaction stays open for the writers.
  void EndSchemaTransaction();
};

// Removes the SpatiaLite file at `path` when it holds no chart and no other
// connection is writing it: a file this process created for charts that all
// failed, which another process may have opened since. True when removed.
bool RemoveSpatialiteWithoutCharts(const std::string& path);

}  // namespace db
