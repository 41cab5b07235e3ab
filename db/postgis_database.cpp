#include "db/postgis_database.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/layer_rows.h"
#include "db/postgis_schema.h"
#include "db/update_log.h"
#include "geometry/coverage.h"
#include "s57/attribute_number.h"

namespace db {

namespace {

// A layer writer's rows as one COPY of the chart's transaction. Rows of a
// chart already there (rowsPresent) are duplicates: none is written, as
// SpatiaLite's duplicate check finds.
class PgRows final : public LayerRows {
 public:
  PgRows(PostgisDatabase& handler, const std::string& prefix, bool write)
      : handler_(handler),
        table_(prefix + std::to_string(handler.chart ? handler.chart->chartLevel : 10)) {
    if (!write || !handler.Transaction() || handler.report.Faulted()) return;
    writer_ = std::make_unique<PgCopyWriter>(*handler.Transaction(), prefix,
                                             handler.chart ? handler.chart->chartLevel : 10,
                                             handler.report);
    if (handler.NoteTransactionFault()) writer_.reset();
    if (handler.chart)
      for (const auto& code : handler.chart->attributeAcronyms)
        if (code.second == "SCAMIN") scaminCode_ = code.first;
  }
  ~PgRows() override {
    writer_.reset();  // an uncommitted COPY is abandoned: its rows go
    handler_.NoteTransactionFault();
  }

  bool Ready() const override { return writer_ && writer_->Ready(); }
  const std::string& Table() const override { return table_; }
  void StartRow(int rcid, int objl) override {
    if (writer_) writer_->StartRow(rcid, objl);
  }
  void StartRow(int rcid, const s57::Feature& feature) override {
    if (!writer_) return;
    writer_->StartRow(rcid, feature.OBJL);
    // An integer or nothing, as SpatiaLite's rows take it.
    int64_t value = 0;
    if (s57::LeadingAttributeInteger(feature, scaminCode_, &value)) writer_->Scamin(value);
  }
  void Text(int column, const std::string& value) override {
    if (writer_) writer_->Text(column, value);
  }
  void Int(int column, int64_t value) override {
    if (writer_) writer_->Int(column, value);
  }
  void Real(int column, double value) override {
    if (writer_) writer_->Real(column, value);
  }
  void CheckInt(int index, int64_t value) override {
    if (writer_) writer_->CheckInt(index, value);
  }
  void SecondGeometry(gaiaGeomColl* geometry) override {
    if (writer_) writer_->SecondGeometry(geometry);
  }
  bool Insert(gaiaGeomColl* geometry) override {
    if (!writer_) return false;
    const bool queued = writer_->Insert(geometry);
    if (handler_.NoteTransactionFault()) writer_.reset();
    return queued;
  }
  void Commit() override {
    if (!writer_) return;
    const bool committed = writer_->Commit();
    const long long rows = writer_->Rows();
    writer_.reset();
    if (!handler_.NoteTransactionFault() && committed) handler_.report.AddRows(table_, rows);
  }

 private:
  PostgisDatabase& handler_;
  std::string table_;
  std::unique_ptr<PgCopyWriter> writer_;
  int scaminCode_ = -1;
};

}  // namespace

void PostgisDatabase::OpenDatabase(const std::string& path) {
  const DatabaseTarget target = ParseDatabaseTarget(path);
  if (!conn_.Open(target.location)) openError_ = conn_.ErrorText(nullptr);
}

void PostgisDatabase::CloseDatabase() {
  RollbackChart();
  conn_.Close();
}

std::string PostgisDatabase::Shown(const std::string& argument) const {
  return RedactConnection(argument);
}

bool PostgisDatabase::Usable(const std::string& shown) {
  std::string reason = openError_.empty() ? "cannot be opened" : openError_;
  if (conn_.IsOpen()) {
    const PgStatus status = CreatePgSchema(conn_, schema);
    if (status.Ok()) return true;
    reason = status.error;
  }
  report.Out(Reporter::Format("[ERROR] Spatial database is not usable: %s: %s", shown.c_str(),
                              reason.c_str()),
             false);
  return false;
}

FaultKind PostgisFaultKind(PgFault fault) {
  switch (fault) {
    case PgFault::None: return FaultKind::None;
    case PgFault::DiskFull:
    case PgFault::Quota: return FaultKind::Full;
    case PgFault::Serialization: return FaultKind::Busy;
    case PgFault::Other: return FaultKind::Refused;
    case PgFault::ConnectionLost:
    case PgFault::AdminShutdown: return FaultKind::Io;
  }
  return FaultKind::Io;
}

void PostgisDatabase::NoteFault(const PgStatus& status) {
  if (status.Ok()) return;
  report.NoteFault(PostgisFaultKind(status.fault),
                   std::string(PgFaultName(status.fault)) + ": " + status.error);
}

bool PostgisDatabase::NoteTransactionFault() {
  if (tx_ && tx_->Faulted()) NoteFault(tx_->Status());
  return report.Faulted();
}

PgResult PostgisDatabase::Run(const std::string& sql, int count, const char* const* values) {
  if (report.Faulted()) return nullptr;
  PgResult r = conn_.Exec(sql, count, values);
  if (PgConnection::Ok(r.get())) return r;
  NoteFault(conn_.Failure(r.get()));
  return nullptr;
}

bool PostgisDatabase::BeginChart(const std::string& chartName) {
  tx_.reset();
  tx_ = std::make_unique<PgChartTransaction>(conn_, schema, chartName);
  if (!NoteTransactionFault()) return true;
  tx_.reset();
  return false;
}

bool PostgisDatabase::CommitChart(bool) {
  if (!tx_) return false;
  const bool committed = tx_->Commit();
  NoteTransactionFault();
  tx_.reset();
  return committed;
}

void PostgisDatabase::RollbackChart() {
  if (tx_) tx_->Rollback();
  tx_.reset();
}

void PostgisDatabase::BindChart(Chart* boundChart) {
  chart = boundChart;
  chartUid = -1;
  chartUidText = "-1";
  chartWasPresent = false;
  chartRowsFresh = false;
  rowsPresent_ = false;
  if (!chart || !tx_ || report.Faulted()) return;
  if (!tx_->Catalogue(chart->dspm.CSCL, chart->chartLevel)) {
    NoteTransactionFault();
    return;
  }
  chartUid = static_cast<int>(tx_->ChartUid());
  chartUidText = std::to_string(chartUid);
  chartWasPresent = tx_->WasPresent();
  rowsPresent_ = chartWasPresent;
}

bool PostgisDatabase::RecordExists(const std::string& table, int rcid) {
  const std::string uid = chartUidText, id = std::to_string(rcid);
  const char* params[] = {uid.c_str(), id.c_str()};
  PgResult r = conn_.Exec("SELECT 1 FROM " + Table(PgName(table)) +
                              " WHERE chartid = $1 AND rcid = $2 LIMIT 1",
                          2, params);
  return PgConnection::Ok(r.get()) && PQntuples(r.get()) > 0;
}

std::unique_ptr<LayerRows> PostgisDatabase::NewLayerRows(const std::string& prefix) {
  return std::make_unique<PgRows>(*this, prefix, !rowsPresent_ && chartUid >= 0);
}

bool PostgisDatabase::ReadStoredChart(const std::string& name, StoredChart* stored) {
  *stored = StoredChart();
  const char* params[] = {name.c_str()};
  PgResult r = Run("SELECT f.chart_uid, v.chart_uid IS NOT NULL, coalesce(v.edition, -1), "
                   "coalesce(v.update_number, -1) FROM " + Table("chart_file_name") + " f LEFT JOIN " +
                       Table("chart_version") + " v USING (chart_uid) WHERE f.chart_name = $1",
                   1, params);
  if (!r) return false;
  if (PQntuples(r.get()) == 0) return true;
  stored->present = true;
  stored->uid = std::atoi(PQgetvalue(r.get(), 0, 0));
  stored->hasVersion = std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0;
  stored->edition = std::atoi(PQgetvalue(r.get(), 0, 2));
  stored->updateNumber = std::atoi(PQgetvalue(r.get(), 0, 3));
  return true;
}

void PostgisDatabase::BeginReplacement() {
  if (!tx_) return;
  tx_->DeleteChartRows();
  NoteTransactionFault();
  replacing = true;
  rowsPresent_ = false;
}

void PostgisDatabase::RemoveChart(int uid) {
  if (!tx_ || report.Faulted()) return;
  const std::string id = std::to_string(uid);
  const char* params[] = {schema.c_str()};
  PgResult tables = Run(
      "SELECT g.f_table_name FROM geometry_columns g WHERE g.f_table_schema = $1 AND EXISTS "
      "(SELECT 1 FROM information_schema.columns c WHERE c.table_schema = g.f_table_schema "
      "AND c.table_name = g.f_table_name AND c.column_name = 'chartid') ORDER BY 1",
      1, params);
  if (!tables) return;
  for (int i = 0; i < PQntuples(tables.get()); ++i)
    if (!Run("DELETE FROM " + Table(PQgetvalue(tables.get(), i, 0)) + " WHERE chartid = " + id)) return;
  for (const char* table : {"chart_version", "chart_update_log", "chart_file_name"})
    if (!Run(std::string("DELETE FROM ") + Table(table) + " WHERE chart_uid = " + id)) return;
}

void PostgisDatabase::WriteChartVersion(int edition, int updateNumber, const std::string& issueDate,
                                        const std::string& updateDate) {
  if (!tx_) return;
  tx_->WriteVersion(edition, updateNumber, issueDate, updateDate);
  NoteTransactionFault();
}

void PostgisDatabase::UpdateChartScale() {
  if (report.Faulted() || chartUid < 0 || !chart) return;
  Run("UPDATE " + Table("chart_file_name") + " SET chart_scale = " + std::to_string(chart->dspm.CSCL) +
      " WHERE chart_uid = " + chartUidText);
}

void PostgisDatabase::WriteUpdateLog(int edition, const std::vector<s57::UpdateChanges>& files,
                                     double comf) {
  if (report.Faulted() || chartUid < 0) return;
  // The log is the edition's applied updates, written whole each time.
  if (!Run("DELETE FROM " + Table("chart_update_log") + " WHERE chart_uid = " + chartUidText)) return;
  if (files.empty() || comf <= 0) return;
  const std::string sql = "INSERT INTO " + Table("chart_update_log") +
                          " (chart_uid, edition, update_number, issue_date, rcid, objl, change, "
                          "geometry) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
  const std::string ed = std::to_string(edition);
  for (const s57::UpdateChanges& file : files) {
    const std::string number = std::to_string(file.number);
    for (const s57::FeatureChange& c : file.changes) {
      const std::string rcid = std::to_string(c.rcid), objl = std::to_string(c.objl);
      geometry::GeomColl g = BuildShape(c.shape, comf);
      const std::string ewkb = g ? HexEwkb(g.get()) : std::string();
      const char* params[] = {chartUidText.c_str(),
                              edition >= 0 ? ed.c_str() : nullptr,
                              number.c_str(),
                              file.issueDate.empty() ? nullptr : file.issueDate.c_str(),
                              rcid.c_str(),
                              objl.c_str(),
                              c.change.c_str(),
                              ewkb.empty() ? nullptr : ewkb.c_str()};
      if (!Run(sql, 8, params)) return;
    }
  }
}

// As SpatiaLite's RefreshChartCoverage (db/chart_coverage.h), in SQL: the
// chart's coverage row, then COVERED of its own rows and of the coarser
// charts' rows where its old or new coverage lies. Loaders take turns here
// (a lock held to the chart's commit), so that each sees the coverages and
// rows of those before it and no two update the same rows at once.
void PostgisDatabase::RefreshCoverage(int uid) {
  if (!tx_ || report.Faulted() || uid < 0) return;
  const char* lockKey[] = {schema.c_str()};
  if (!Run("SELECT pg_advisory_xact_lock(hashtext('marlune coverage ' || $1))", 1, lockKey)) return;
  const std::string id = std::to_string(uid);
  double box[4] = {0, 0, 0, 0};  // the region where coarser rows may change
  bool anyRegion = false;
  long long threshold = LLONG_MAX;
  const auto merge = [&](const char* minX, const char* minY, const char* maxX, const char* maxY) {
    const double b[4] = {std::atof(minX), std::atof(minY), std::atof(maxX), std::atof(maxY)};
    if (!anyRegion) std::copy(b, b + 4, box);
    box[0] = std::min(box[0], b[0]);
    box[1] = std::min(box[1], b[1]);
    box[2] = std::max(box[2], b[2]);
    box[3] = std::max(box[3], b[3]);
    anyRegion = true;
  };
  PgResult old = Run("SELECT coalesce(chart_scale, 0), ST_XMin(geometry), ST_YMin(geometry), "
                     "ST_XMax(geometry), ST_YMax(geometry) FROM " + Table("chart_coverage") +
                     " WHERE chart_uid = " + id + " AND geometry IS NOT NULL");
  if (!old) return;
  if (PQntuples(old.get()) > 0) {
    merge(PQgetvalue(old.get(), 0, 1), PQgetvalue(old.get(), 0, 2), PQgetvalue(old.get(), 0, 3),
          PQgetvalue(old.get(), 0, 4));
    const long long scale = std::atoll(PQgetvalue(old.get(), 0, 0));
    if (scale > 0) threshold = scale;
  }
  if (!Run("DELETE FROM " + Table("chart_coverage") + " WHERE chart_uid = " + id)) return;

  const bool bound = chart && chartUid == uid;
  const long long scale = bound ? chart->dspm.CSCL : 0;
  if (bound) {
    const std::unique_ptr<OGRMultiPolygon> area = geometry::BuildChartCoverage(*chart);
    if (area) {
      std::vector<unsigned char> wkb(static_cast<size_t>(area->WkbSize()));
      area->exportToWkb(wkbNDR, wkb.data(), wkbVariantIso);
      static const char kHex[] = "0123456789ABCDEF";
      std::string hex;
      for (unsigned char byte : wkb) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
      }
      const std::string band = std::to_string(chart->dsid.INTU), cscl = std::to_string(scale);
      const char* params[] = {id.c_str(), band.c_str(), cscl.c_str(), hex.c_str()};
      if (!Run("INSERT INTO " + Table("chart_coverage") +
                   " (chart_uid, usage_band, chart_scale, geometry) VALUES ($1, $2, $3, "
                   "ST_Multi(ST_GeomFromWKB(decode($4, 'hex'), 4326)))",
               4, params))
        return;
      OGREnvelope e;
      area->getEnvelope(&e);
      const std::string v[4] = {std::to_string(e.MinX), std::to_string(e.MinY),
                                std::to_string(e.MaxX), std::to_string(e.MaxY)};
      merge(v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str());
      if (scale > 0) threshold = std::min(threshold, scale);
    }
  }

  const char* schemaParam[] = {schema.c_str()};
  PgResult tables = Run("SELECT table_name FROM information_schema.columns WHERE table_schema = $1 "
                        "AND column_name = 'covered' ORDER BY 1",
                        1, schemaParam);
  if (!tables) return;
  // A row is covered when a chart of smaller scale's coverage contains it whole.
  const std::string covered =
      "(EXISTS (SELECT 1 FROM " + Table("chart_coverage") +
      " c WHERE c.chart_scale < %SCALE% AND c.geometry ~ t.geometry AND "
      "ST_Contains(c.geometry, t.geometry)))::int";
  const auto coveredBelow = [&](const std::string& scaleSql) {
    std::string sql = covered;
    sql.replace(sql.find("%SCALE%"), 7, scaleSql);
    return sql;
  };
  char region[160];
  std::snprintf(region, sizeof region, "ST_MakeEnvelope(%.17g, %.17g, %.17g, %.17g, 4326)",
                box[0] - 1e-9, box[1] - 1e-9, box[2] + 1e-9, box[3] + 1e-9);
  for (int i = 0; i < PQntuples(tables.get()); ++i) {
    const std::string t = Table(PQgetvalue(tables.get(), i, 0));
    // The chart's rows were all just written with 0: only those covered change.
    if (bound && scale > 0 &&
        !Run("UPDATE " + t + " t SET covered = 1 WHERE t.chartid = " + id + " AND " +
             coveredBelow(std::to_string(scale)) + " = 1"))
      return;
    if (anyRegion && threshold != LLONG_MAX) {
      const std::string now = coveredBelow("f.chart_scale");
      if (!Run("UPDATE " + t + " t SET covered = " + now + " FROM " + Table("chart_file_name") +
               " f WHERE f.chart_uid = t.chartid AND f.chart_scale > " + std::to_string(threshold) +
               " AND t.chartid <> " + id + " AND t.geometry @ " + region +
               " AND t.covered IS DISTINCT FROM " + now))
        return;
    }
  }
}

int PostgisDatabase::FinishRun(const std::string&, std::string* error) {
  *error = "the finishing pass (OBJECT_CLASS, layer statistics) is done for SpatiaLite databases only";
  return -1;
}

}  // namespace db
