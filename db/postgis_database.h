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

#include <memory>
#include <string>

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
  // COVERED is set after the writers, by RefreshCoverage.
  void PrepareCoverage() override {}
  void RefreshCoverage(int uid) override;
  void BeginStatistics() override {}
  int FinishRun(const std::string& resourceFolder, std::string* error) override;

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
  std::unique_ptr<PgChartTransaction> tx_;
  // The bound chart was catalogued before this transaction and is not being
  // replaced: its rows are there, the writers add none.
  bool rowsPresent_ = false;

  // Runs one statement inside the chart's transaction; null after a fault.
  PgResult Run(const std::string& sql, int count = 0, const char* const* values = nullptr);
  std::string Table(const std::string& name) const { return PgTableName(conn_, schema, name); }
};

}  // namespace db
