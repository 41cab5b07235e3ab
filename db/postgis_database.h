// The PostgreSQL/PostGIS side of the database handler: the same operations
// as SpatialiteDatabase on one libpq connection and one schema, each chart
// one PgChartTransaction (BEGIN, the chart name's advisory lock, catalogue
// row) and each writer call one COPY. The layer writers are portrayal's:
// DBHandler_Postgis adds them.
//
// Two loaders of one chart (threads of a run, or two runs) take turns on the
// chart name's transaction-scoped advisory lock; the second then finds the
// first's committed catalogue row, which the UNIQUE chart name keeps single
// for any other client too.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/dbhandler.h"
#include "db/postgis_connection.h"
#include "db/postgis_schema.h"
#include "db/postgis_writer.h"

namespace db {

// The server's faults as the chart's report keeps them: a serialization
// failure or a refused statement fails the chart alone.
FaultKind PostgisFaultKind(PgFault fault);

class PostgisDatabase : public DBH_Base {
 public:
  PostgisDatabase(const PostgisDatabase&) = delete;
  PostgisDatabase& operator=(const PostgisDatabase&) = delete;

  // The schema the charts go to; set before OpenDatabase.
  std::string schema = "public";

  // `path`: a database argument naming PostgreSQL (see ParseDatabaseTarget).
  void OpenDatabase(const std::string& path) override;
  void CloseDatabase() override;
  std::string Shown(const std::string& argument) const override;
  bool TakesParallelLoaders() const override { return true; }
  // Connected, and the schema made or brought up to date.
  bool Usable(const std::string& shown) override;

  void BindChart(Chart* boundChart) override;
  void InitChartLevelTables() override {}
  bool RecordExists(const std::string& table, int rcid) override;
  std::unique_ptr<LayerRows> NewLayerRows(const std::string& prefix) override;

  bool BeginChart(const std::string& chartName) override;
  bool InChart() override { return tx_ != nullptr; }
  bool CommitChart(bool rowsDeleted) override;
  void RollbackChart() override;

  bool ReadStoredChart(const std::string& name, StoredChart* stored) override;
  // The chart's old rows are deleted and its writers write them all again.
  void BeginReplacement() override;
  void FinishReplacement() override { replacing = false; }
  void EndReplacement() override { replacing = false; }
  void RemoveChart(int uid) override;
  void WriteChartVersion(int edition, int updateNumber, const std::string& issueDate,
                         const std::string& updateDate) override;
  void UpdateChartScale() override;
  void WriteUpdateLog(int edition, const std::vector<s57::UpdateChanges>& files,
                      double comf) override;
  // As SpatiaLite's: the writers set COVERED against the finer coverages
  // read here, and RefreshCoverage (under the schema's coverage lock, held
  // to the commit) records the chart's coverage, re-flags the chart's rows
  // only when a finer coverage came, went or moved since, and re-flags the
  // coarser charts' rows where this coverage lies, testing them in the
  // client as SpatiaLite does.
  void PrepareCoverage() override;
  void RefreshCoverage(int uid) override;
  // The bound chart's coverage while its writers run; null otherwise.
  const ChartCoverage* Coverage() const {
    return coverage_ && coverage_->chartUid == chartUid ? coverage_.get() : nullptr;
  }
  void BeginStatistics() override {}
  // Table object_class from the catalogue in one transaction, under the
  // schema's advisory lock (upserted: two runs that finish at once, or a
  // rerun, leave the same rows), then ANALYZE of the `written` layer tables,
  // which the planner and ST_EstimatedExtent read as SpatiaLite readers read
  // its layer statistics: on finishConnections connections at once, the
  // largest tables first.
  int FinishRun(const std::string& resourceFolder, const std::set<std::string>& written,
                std::string* error) override;

  PgConnection& Connection() { return conn_; }
  PgChartTransaction* Transaction() { return tx_.get(); }
  // Notes the transaction's first fault in `report` (once); true when faulted.
  bool NoteTransactionFault();
  void NoteFault(const PgStatus& status);

 protected:
  PostgisDatabase() = default;
  ~PostgisDatabase() override = default;

 private:
  PgConnection conn_;
  std::string openError_;
  // What libpq took for conn_, for the finishing pass's other connections.
  std::string conninfo_;
  std::unique_ptr<PgChartTransaction> tx_;
  // The bound chart was catalogued before this transaction and is not being
  // replaced: its rows are there, the writers add none.
  bool rowsPresent_ = false;
  // The bound chart's coverage, and the finer coverages its writers used:
  // chart_uid -> (scale, hex WKB).
  std::unique_ptr<ChartCoverage> coverage_;
  std::map<long long, std::pair<long long, std::string>> finerSeen_;
  // Where the bound chart's finer coverages are looked for: its coverage's
  // box, or for a chart without one the box of its coordinates (valid when
  // finerBoxSet_), instead of every coverage of the set.
  OGREnvelope finerBox_;
  bool finerBoxSet_ = false;
  // The layer tables with COVERED, read once per connection.
  std::vector<std::string> coveredTables_;
  bool coveredTablesRead_ = false;

  // The coverages of scale below `scale` (and above 0), except chart
  // `skip`'s, whose box meets `box` (any when null), as prepared coverages
  // and as the rows read.
  bool LoadFinerCoverages(const OGREnvelope* box, long long scale, int skip,
                          std::vector<PreparedCoverage>* prepared,
                          std::map<long long, std::pair<long long, std::string>>* seen);
  // Sets COVERED of the rows `where` selects, in every table with COVERED,
  // to what finerOf(their chartid) says (the coverages of smaller scale),
  // tested in the client as SpatiaLite tests them.
  bool Reflag(const std::string& where,
              const std::function<const std::vector<const PreparedCoverage*>&(long long)>& finerOf);
  const std::vector<std::string>* CoveredTables();
  // The `written` layer tables as SQL names, the largest first when the
  // finishing pass has several connections (none is then left with a large
  // table while the others are done).
  std::vector<std::string> LargestFirst(const std::set<std::string>& written);
  // Runs `tasks` in order of taking, on this connection and up to
  // finishConnections - 1 more; after a task fails, none is begun. Returns
  // the first failure's words (empty: all done).
  std::string RunOnConnections(const std::vector<std::function<std::string(PgConnection&)>>& tasks);

  // Runs one statement inside the chart's transaction; null after a fault.
  PgResult Run(const std::string& sql, int count = 0, const char* const* values = nullptr);
  std::string Table(const std::string& name) const { return PgTableName(conn_, schema, name); }
};

}  // namespace db
