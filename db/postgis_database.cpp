/*
 * Loads charts into a PostgreSQL/PostGIS schema over libpq and keeps the catalogue, version,
 * update-log and coverage tables current for each chart. OpenDatabase opens conn_ and Usable
 * creates or updates the schema. BeginChart opens a PgChartTransaction in tx_, and BindChart
 * catalogues the bound chart and takes its uid. Each NewLayerRows gives a PgRows that streams rows
 * through one COPY in that transaction. PrepareCoverage and RefreshCoverage set the COVERED flag
 * against finer charts' coverages, and CommitChart ends the chart. Once `report` holds a fault,
 * Run refuses every statement and most methods return early, so the chart's work stops at its
 * first fault. FinishRun then writes the object classes and runs ANALYZE on several connections.
 */
#include "db/postgis_database.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <ogr_api.h>

#include "db/finish.h"
#include "db/layer_rows.h"
#include "db/postgis_schema.h"
#include "db/update_log.h"
#include "geometry/coverage.h"

namespace db {

namespace {

// A layer writer's rows as one COPY of the chart's transaction. Rows of a
// chart already there (rowsPresent) are duplicates: none is written, as
// SpatiaLite's duplicate check finds.
class PgRows final : public LayerRows {
 public:
  // The table name is the prefix plus the bound chart's level, or 10 when no chart is bound;
  // prefix "pt_" at level 3 gives "pt_3". A COPY writer is made only when `write` is set, a
  // transaction is open and no fault is noted.
  PgRows(PostgisDatabase& handler, const std::string& prefix, bool write)
      : handler_(handler),
        table_(prefix + std::to_string(handler.chart ? handler.chart->chartLevel : 10)) {
    // Returning here leaves writer_ null, so Ready is false and every later call does nothing.
    if (!write || !handler.Transaction() || handler.report.Faulted()) return;
    writer_ = std::make_unique<PgCopyWriter>(*handler.Transaction(), prefix,
                                             handler.chart ? handler.chart->chartLevel : 10,
                                             handler.report);
    // If starting the COPY faulted the transaction, the writer is dropped so that no rows are fed
    // to a failed transaction.
    if (handler.NoteTransactionFault()) writer_.reset();
  }
  // The writer is destroyed before the fault check, so that a fault raised while an uncommitted
  // COPY is abandoned is still noted in the report.
  ~PgRows() override {
    writer_.reset();  // an uncommitted COPY is abandoned: its rows go
    handler_.NoteTransactionFault();
  }

  bool Ready() const override { return writer_ && writer_->Ready(); }
  const std::string& Table() const override { return table_; }
  void StartRow(int rcid, int objl) override {
    if (writer_) writer_->StartRow(rcid, objl);
  }
  void Scamin(int64_t value) override {
    if (writer_) writer_->Scamin(value);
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
  // The coverage flag is set before the row is queued: 0 for a null geometry, and not set at all
  // when no coverage is bound to the chart.
  bool Insert(gaiaGeomColl* geometry) override {
    if (!writer_) return false;
    if (const ChartCoverage* coverage = handler_.Coverage())
      writer_->Covered(geometry ? coverage->Covered(geometry) : 0);
    const bool queued = writer_->Insert(geometry);
    // After a fault the writer is dropped and later rows are ignored, but this row's queued result
    // is still returned.
    if (handler_.NoteTransactionFault()) writer_.reset();
    return queued;
  }
  void Commit() override {
    if (!writer_) return;
    // The row count is read before the writer is destroyed. Rows are added to the report only when
    // the COPY committed and the transaction holds no fault.
    const bool committed = writer_->Commit();
    const long long rows = writer_->Rows();
    writer_.reset();
    if (!handler_.NoteTransactionFault() && committed) handler_.report.AddRows(table_, rows);
  }

 private:
  PostgisDatabase& handler_;
  std::string table_;
  std::unique_ptr<PgCopyWriter> writer_;
};

// The box of every coordinate of `chart`, with a margin: each row it makes
// has a point in there (its lines and areas are its edges, its points its
// nodes), so only a coverage reaching the box can contain one. False for a
// chart without coordinates (or whose vectors were freed).
bool CoordinateBox(const s57::Chart& chart, OGREnvelope* box) {
  *box = OGREnvelope();
  // Soundings sit at their own coordinates, so they widen the box along with the node positions.
  for (const auto& entry : chart.isolatedNodes) {
    box->Merge(entry.second.position.x, entry.second.position.y);
    for (const s57::SoundingPoint& p : entry.second.soundings) box->Merge(p.x, p.y);
  }
  for (const auto& entry : chart.connectedNodes)
    box->Merge(entry.second.position.x, entry.second.position.y);
  for (const auto& entry : chart.edges)
    for (const s57::SpatialPoint& p : entry.second.points) box->Merge(p.x, p.y);
  // IsInit stays false when no coordinate was merged, as for a chart with no nodes or edges.
  if (!box->IsInit()) return false;
  // The box is widened on every side; a single point at (5, 50) gives the box from 4.9999 to
  // 5.0001 and from 49.9999 to 50.0001.
  constexpr double kMargin = 1e-4;
  box->MinX -= kMargin;
  box->MinY -= kMargin;
  box->MaxX += kMargin;
  box->MaxY += kMargin;
  return true;
}

}  // namespace

// The connection string is kept so that RunOnConnections can open more connections later. The open
// error is kept for the message Usable writes.
void PostgisDatabase::OpenDatabase(const std::string& path) {
  const DatabaseTarget target = ParseDatabaseTarget(path);
  conninfo_ = target.location;
  if (!conn_.Open(conninfo_)) openError_ = conn_.ErrorText(nullptr);
}

void PostgisDatabase::CloseDatabase() {
  RollbackChart();
  conn_.Close();
}

std::string PostgisDatabase::Shown(const std::string& argument) const {
  return RedactConnection(argument);
}

bool PostgisDatabase::Usable(const std::string& shown) {
  // The generic reason is used only when libpq gave no open error text.
  std::string reason = openError_.empty() ? "cannot be opened" : openError_;
  if (conn_.IsOpen()) {
    // The schema is created only on an open connection, and its error replaces the open error in
    // the message.
    const PgStatus status = CreatePgSchema(conn_, schema);
    if (status.Ok()) return true;
    reason = status.error;
  }
  // `shown` is the redacted form of the argument, so the message carries no connection secrets
  // from the raw argument.
  report.Out(Reporter::Format("[ERROR] Spatial database is not usable: %s: %s", shown.c_str(),
                              reason.c_str()),
             false);
  return false;
}

// Disk-full and quota faults count as Full, serialization as Busy, other statement faults as
// Refused, and lost connections or shutdowns as Io. Io is also used for any value outside the
// switch.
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

// A successful status is ignored. A fault is recorded as its fault name, a colon and the server's
// text.
void PostgisDatabase::NoteFault(const PgStatus& status) {
  if (status.Ok()) return;
  report.NoteFault(PostgisFaultKind(status.fault),
                   std::string(PgFaultName(status.fault)) + ": " + status.error);
}

// Returns report.Faulted rather than the transaction's own state, so a fault noted by any earlier
// path also counts.
bool PostgisDatabase::NoteTransactionFault() {
  if (tx_ && tx_->Faulted()) NoteFault(tx_->Status());
  return report.Faulted();
}

// Once a fault is noted, no statement is sent. A failed statement notes its fault and returns
// null, so callers only need to test the result. The statement runs on conn_, so it belongs to the
// chart's transaction while one is open.
PgResult PostgisDatabase::Run(const std::string& sql, int count, const char* const* values) {
  if (report.Faulted()) return nullptr;
  PgResult r = conn_.Exec(sql, count, values);
  if (PgConnection::Ok(r.get())) return r;
  NoteFault(conn_.Failure(r.get()));
  return nullptr;
}

// Any earlier transaction object is destroyed before a new one is made on the same connection. On
// a fault the new one is dropped as well, and InChart is false.
bool PostgisDatabase::BeginChart(const std::string& chartName) {
  tx_.reset();
  tx_ = std::make_unique<PgChartTransaction>(conn_, schema, chartName);
  if (!NoteTransactionFault()) return true;
  tx_.reset();
  return false;
}

// The flag is not used. tx_ is dropped whether or not the commit succeeded, and a commit fault is
// noted before the result is returned.
bool PostgisDatabase::CommitChart(bool) {
  if (!tx_) return false;
  const bool committed = tx_->Commit();
  NoteTransactionFault();
  tx_.reset();
  return committed;
}

// Safe to call with no chart open; CloseDatabase and FinishRun call it unconditionally.
void PostgisDatabase::RollbackChart() {
  if (tx_) tx_->Rollback();
  tx_.reset();
}

// All per-chart state is reset before the early returns. An unbound, transaction-less or faulted
// chart therefore keeps uid -1, which NewLayerRows, UpdateChartScale, WriteUpdateLog and
// PrepareCoverage treat as having no chart.
void PostgisDatabase::BindChart(Chart* boundChart) {
  chart = boundChart;
  chartUid = -1;
  chartUidText = "-1";
  chartWasPresent = false;
  chartRowsFresh = false;
  rowsPresent_ = false;
  if (!chart || !tx_ || report.Faulted()) return;
  // The catalogue row is written or found with the chart's compilation scale and level.
  if (!tx_->Catalogue(chart->dspm.CSCL, chart->chartLevel)) {
    NoteTransactionFault();
    return;
  }
  chartUid = static_cast<int>(tx_->ChartUid());
  chartUidText = std::to_string(chartUid);
  chartWasPresent = tx_->WasPresent();
  // A chart already catalogued has its rows in place, so its writers add none until
  // BeginReplacement clears this flag.
  rowsPresent_ = chartWasPresent;
}

// The query goes to conn_ directly rather than through Run. A failure is therefore not noted as a
// fault and simply gives false, and the query runs even after a fault. With no chart bound, the
// uid parameter is "-1".
bool PostgisDatabase::RecordExists(const std::string& table, int rcid) {
  const std::string uid = chartUidText, id = std::to_string(rcid);
  const char* params[] = {uid.c_str(), id.c_str()};
  PgResult r = conn_.Exec("SELECT 1 FROM " + Table(PgName(table)) +
                              " WHERE chartid = $1 AND rcid = $2 LIMIT 1",
                          2, params);
  return PgConnection::Ok(r.get()) && PQntuples(r.get()) > 0;
}

// Writers write only when the chart's rows are not already present and a uid was catalogued.
// Otherwise the PgRows is inert.
std::unique_ptr<LayerRows> PostgisDatabase::NewLayerRows(const std::string& prefix) {
  return std::make_unique<PgRows>(*this, prefix, !rowsPresent_ && chartUid >= 0);
}

// Returns false only when the query failed. With no matching name it returns true and leaves the
// default StoredChart, which is not present.
bool PostgisDatabase::ReadStoredChart(const std::string& name, StoredChart* stored) {
  *stored = StoredChart();
  const char* params[] = {name.c_str()};
  // The LEFT JOIN keeps charts that have no version row, and coalesce gives them -1. A catalogued
  // chart without a version reads hasVersion false, edition -1 and update number -1.
  PgResult r = Run("SELECT f.chart_uid, v.chart_uid IS NOT NULL, coalesce(v.edition, -1), "
                   "coalesce(v.update_number, -1) FROM " + Table("chart_file_name") + " f LEFT JOIN " +
                       Table("chart_version") + " v USING (chart_uid) WHERE f.chart_name = $1",
                   1, params);
  if (!r) return false;
  if (PQntuples(r.get()) == 0) return true;
  stored->present = true;
  stored->uid = std::atoi(PQgetvalue(r.get(), 0, 0));
  // libpq returns a boolean column as the text "t" or "f".
  stored->hasVersion = std::strcmp(PQgetvalue(r.get(), 0, 1), "t") == 0;
  stored->edition = std::atoi(PQgetvalue(r.get(), 0, 2));
  stored->updateNumber = std::atoi(PQgetvalue(r.get(), 0, 3));
  return true;
}

// The chart's rows are deleted inside the transaction. Clearing rowsPresent_ makes later
// NewLayerRows calls write everything again.
void PostgisDatabase::BeginReplacement() {
  if (!tx_) return;
  tx_->DeleteChartRows();
  NoteTransactionFault();
  replacing = true;
  rowsPresent_ = false;
}

// Layer rows go first. Then version, update log and file name are deleted in that order, stopping
// at the first failed delete, so the file name row goes last.
void PostgisDatabase::RemoveChart(int uid) {
  if (!tx_ || report.Faulted()) return;
  const bool deleted = tx_->DeleteLayerRows(uid);
  if (NoteTransactionFault() || !deleted) return;
  const std::string id = std::to_string(uid);
  for (const char* table : {"chart_version", "chart_update_log", "chart_file_name"})
    if (!Run(std::string("DELETE FROM ") + Table(table) + " WHERE chart_uid = " + id)) return;
}

// The version row is written through the transaction object, so its fault is noted from the
// transaction, not from Run.
void PostgisDatabase::WriteChartVersion(int edition, int updateNumber, const std::string& issueDate,
                                        const std::string& updateDate) {
  if (!tx_) return;
  tx_->WriteVersion(edition, updateNumber, issueDate, updateDate);
  NoteTransactionFault();
}

// Rewrites the catalogued scale from the bound chart's compilation scale.
void PostgisDatabase::UpdateChartScale() {
  if (report.Faulted() || chartUid < 0 || !chart) return;
  Run("UPDATE " + Table("chart_file_name") + " SET chart_scale = " + std::to_string(chart->dspm.CSCL) +
      " WHERE chart_uid = " + chartUidText);
}

// Runs only with a catalogued chart and no fault. The old log is always deleted first, so empty
// `files` or a comf that is not positive leave the chart with no log rows.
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
      // The change's shape is built with comf as the coordinate factor. A shape that builds to
      // nothing is stored as a NULL geometry.
      geometry::GeomColl g = BuildShape(c.shape, comf);
      const std::string ewkb = g ? HexEwkb(g.get()) : std::string();
      // A negative edition and an empty issue date go to the server as SQL NULLs, because libpq
      // treats a null parameter pointer as NULL.
      const char* params[] = {chartUidText.c_str(),
                              edition >= 0 ? ed.c_str() : nullptr,
                              number.c_str(),
                              file.issueDate.empty() ? nullptr : file.issueDate.c_str(),
                              rcid.c_str(),
                              objl.c_str(),
                              c.change.c_str(),
                              ewkb.empty() ? nullptr : ewkb.c_str()};
      // The loop stops at the first failed insert; Run has already noted the fault.
      if (!Run(sql, 8, params)) return;
    }
  }
}

namespace {

// Two hex characters make one byte, and a trailing odd character is ignored. `nibble` maps digits
// directly and folds letters to lower case with | 0x20, so "1F" gives 0x1F, which is 31.
std::vector<unsigned char> HexBytes(const std::string& hex) {
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<unsigned char> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return bytes;
}

}  // namespace

// The list is cached only after a successful read, so a failed read returns null and is tried
// again on the next call.
const std::vector<std::string>* PostgisDatabase::CoveredTables() {
  if (coveredTablesRead_) return &coveredTables_;
  const char* params[] = {schema.c_str(), "covered"};
  PgResult tables = Run(kPgTablesWithColumn, 2, params);
  if (!tables) return nullptr;
  for (int i = 0; i < PQntuples(tables.get()); ++i) coveredTables_.push_back(PQgetvalue(tables.get(), i, 0));
  coveredTablesRead_ = true;
  return &coveredTables_;
}

// Selects coverages whose scale is positive and strictly below `scale`, excluding chart `skip`.
// With a box, only coverages whose bounding box overlaps it (&&) are selected. With `prepared`
// null only `seen` is filled, which gives a cheap way to compare coverage sets.
bool PostgisDatabase::LoadFinerCoverages(const OGREnvelope* box, long long scale, int skip,
                                         std::vector<PreparedCoverage>* prepared,
                                         std::map<long long, std::pair<long long, std::string>>* seen) {
  std::string sql = "SELECT chart_uid, chart_scale, encode(ST_AsBinary(geometry), 'hex') FROM " +
                    Table("chart_coverage") + " WHERE chart_scale > 0 AND chart_scale < " +
                    std::to_string(scale) + " AND chart_uid <> " + std::to_string(skip) +
                    " AND geometry IS NOT NULL";
  if (box) {
    char envelope[160];
    // %.17g prints each double with enough digits to read back the same value, and four of them
    // fit in the buffer.
    std::snprintf(envelope, sizeof envelope, " AND geometry && ST_MakeEnvelope(%.17g, %.17g, %.17g, %.17g, 4326)",
                  box->MinX, box->MinY, box->MaxX, box->MaxY);
    sql += envelope;
  }
  PgResult r = Run(sql);
  if (!r) return false;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    const long long uid = std::atoll(PQgetvalue(r.get(), i, 0));
    const long long coverageScale = std::atoll(PQgetvalue(r.get(), i, 1));
    std::string hex = PQgetvalue(r.get(), i, 2);
    // A row whose WKB does not parse is left out of `prepared` but still recorded in `seen`.
    if (prepared) {
      const std::vector<unsigned char> wkb = HexBytes(hex);
      OGRGeometry* made = nullptr;
      if (!wkb.empty() &&
          OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &made, static_cast<int>(wkb.size())) ==
              OGRERR_NONE &&
          made) {
        PreparedCoverage coverage;
        coverage.chartUid = static_cast<int>(uid);
        coverage.scale = static_cast<int>(coverageScale);
        // The coverage owns the parsed geometry, and the prepared geometry built from it is kept
        // next to it for repeated containment tests.
        coverage.geometry.reset(made);
        coverage.geometry->getEnvelope(&coverage.envelope);
        coverage.prepared.reset(OGRCreatePreparedGeometry(OGRGeometry::ToHandle(coverage.geometry.get())));
        prepared->push_back(std::move(coverage));
      }
    }
    (*seen)[uid] = {coverageScale, std::move(hex)};
  }
  return true;
}

// The old coverage is cleared first, so any early return leaves no coverage bound and Coverage()
// returns null.
void PostgisDatabase::PrepareCoverage() {
  coverage_.reset();
  finerSeen_.clear();
  if (report.Faulted() || !chart || chartUid < 0 || !tx_) return;
  auto coverage = std::make_unique<ChartCoverage>();
  coverage->chartUid = chartUid;
  coverage->usageBand = chart->dsid.INTU;
  coverage->scale = chart->dspm.CSCL;
  coverage->area = BoundChartCoverageArea(*this);
  finerBoxSet_ = false;
  // The finer coverages are searched within the chart's own coverage box, or within its coordinate
  // box when it has no coverage area. finerBoxSet_ stays false when neither exists, and then every
  // finer coverage is loaded.
  if (coverage->area) {
    coverage->area->getEnvelope(&finerBox_);
    finerBoxSet_ = true;
  } else {
    finerBoxSet_ = CoordinateBox(*chart, &finerBox_);
  }
  // A chart with no positive scale gets no finer coverages but still keeps its coverage.
  if (coverage->scale > 0) {
    std::vector<PreparedCoverage> finer;
    // A failed load returns before coverage_ is set, so the writers run without coverage flags.
    if (!LoadFinerCoverages(finerBoxSet_ ? &finerBox_ : nullptr, coverage->scale, chartUid, &finer,
                            &finerSeen_))
      return;
    coverage->SetFiner(std::move(finer));
  }
  coverage_ = std::move(coverage);
}

// For each table with COVERED, reads the selected rows and computes each row's flag. Only rows
// whose stored flag differs are updated, in at most two UPDATEs per table. If pk 7 stores 1 but
// computes 0 and pk 9 stores 0 but computes 1, the UPDATEs are covered = 0 for {7} and covered = 1
// for {9}.
bool PostgisDatabase::Reflag(
    const std::string& where,
    const std::function<const std::vector<const PreparedCoverage*>&(long long)>& finerOf) {
  const std::vector<std::string>* tables = CoveredTables();
  if (!tables) return false;
  for (const std::string& name : *tables) {
    const std::string t = Table(name);
    PgResult rows = Run("SELECT pk_uid, chartid, covered, encode(ST_AsBinary(geometry), 'hex') FROM " + t +
                        " t WHERE " + where);
    if (!rows) return false;
    std::string ids[2];  // rows to set to 0 and to 1, as array literals
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
      const std::vector<const PreparedCoverage*>& finer = finerOf(std::atoll(PQgetvalue(rows.get(), i, 1)));
      int covered = 0;
      // A row with a null geometry, or a chart with no finer coverages, is given 0.
      if (!finer.empty() && !PQgetisnull(rows.get(), i, 3)) {
        // As CoveredBy (db/chart_coverage.cpp): the boxes first, the
        // geometry read only for a coverage whose box holds it.
        const std::vector<unsigned char> wkb = HexBytes(PQgetvalue(rows.get(), i, 3));
        OGRGeometry* made = nullptr;
        if (!wkb.empty())
          OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &made, static_cast<int>(wkb.size()));
        const std::unique_ptr<OGRGeometry> g(made);
        if (g && !g->IsEmpty()) {
          OGREnvelope e;
          g->getEnvelope(&e);
          for (const PreparedCoverage* coverage : finer) {
            const OGREnvelope& box = coverage->envelope;
            // The row's box must lie wholly inside the coverage's box before the exact and
            // costlier containment test runs.
            if (e.MinX < box.MinX || e.MaxX > box.MaxX || e.MinY < box.MinY || e.MaxY > box.MaxY) continue;
            if (coverage->Contains(*g)) {
              covered = 1;
              break;
            }
          }
        }
      }
      // A row whose stored flag already matches is left out of both lists.
      if (std::atoi(PQgetvalue(rows.get(), i, 2)) == covered) continue;
      std::string& list = ids[covered];
      list += (list.empty() ? "{" : ",") + std::string(PQgetvalue(rows.get(), i, 0));
    }
    for (int covered = 0; covered < 2; ++covered) {
      if (ids[covered].empty()) continue;
      const std::string list = ids[covered] + "}";
      const char* params[] = {list.c_str()};
      if (!Run("UPDATE " + t + " SET covered = " + std::to_string(covered) +
                   " WHERE pk_uid = ANY($1::bigint[])",
               1, params))
        return false;
    }
  }
  return true;
}

// As SpatiaLite's RefreshChartCoverage (db/chart_coverage.h): the chart's
// coverage row, then COVERED of the coarser charts' rows where its old or
// new coverage lies. Loaders take turns here (a lock held to the chart's
// commit), so that each sees the coverages and rows of those before it and
// no two update the same rows at once. The writers flagged the chart's own
// rows against the finer coverages read before them, outside the lock;
// they are flagged again only when those coverages changed meanwhile (a
// finer chart committed by another loader).
void PostgisDatabase::RefreshCoverage(int uid) {
  // Scope guard: every return below clears the bound coverage and the finer set the writers used,
  // so none carries over to the next chart.
  struct EndCoverage {
    PostgisDatabase& handler;
    ~EndCoverage() {
      handler.coverage_.reset();
      handler.finerSeen_.clear();
    }
  } end{*this};
  if (!tx_ || report.Faulted() || uid < 0) return;
  const char* lockKey[] = {schema.c_str()};
  // A transaction-scoped advisory lock on a hash of fixed text joined with the schema name.
  // Loaders of the same schema wait here in turn until their transaction ends.
  if (!Run("SELECT pg_advisory_xact_lock(hashtext('marlune coverage ' || $1))", 1, lockKey)) return;
  const std::string id = std::to_string(uid);
  // Holds the region as min x, min y, max x, max y, the union of the old and new coverage boxes.
  double box[4] = {0, 0, 0, 0};  // the region where coarser rows may change
  bool anyRegion = false;
  // The smallest positive coverage scale seen; LLONG_MAX means none was found.
  long long threshold = LLONG_MAX;
  // The first call copies the box before taking min and max; merging (0,0,2,2) with (1,1,3,3)
  // gives (0,0,3,3).
  const auto merge = [&](const double b[4]) {
    if (!anyRegion) std::copy(b, b + 4, box);
    box[0] = std::min(box[0], b[0]);
    box[1] = std::min(box[1], b[1]);
    box[2] = std::max(box[2], b[2]);
    box[3] = std::max(box[3], b[3]);
    anyRegion = true;
  };
  // The old coverage's box and scale are read before it is deleted, so that rows it used to cover
  // are flagged again too.
  PgResult old = Run("SELECT coalesce(chart_scale, 0), ST_XMin(geometry), ST_YMin(geometry), "
                     "ST_XMax(geometry), ST_YMax(geometry) FROM " + Table("chart_coverage") +
                     " WHERE chart_uid = " + id + " AND geometry IS NOT NULL");
  if (!old) return;
  if (PQntuples(old.get()) > 0) {
    const double b[4] = {std::atof(PQgetvalue(old.get(), 0, 1)), std::atof(PQgetvalue(old.get(), 0, 2)),
                         std::atof(PQgetvalue(old.get(), 0, 3)), std::atof(PQgetvalue(old.get(), 0, 4))};
    merge(b);
    const long long scale = std::atoll(PQgetvalue(old.get(), 0, 0));
    if (scale > 0) threshold = scale;
  }
  if (!Run("DELETE FROM " + Table("chart_coverage") + " WHERE chart_uid = " + id)) return;

  // Only the bound chart with this uid gets a new coverage. For any other uid the old coverage is
  // only removed, and its region is re-flagged.
  const bool bound = chart && chartUid == uid;
  if (bound) {
    if (!coverage_ || coverage_->chartUid != uid) {
      // The writers ran without the finer coverages (or wrote nothing).
      PrepareCoverage();
      if (!coverage_) return;
      // Cleared so that any finer coverage found below differs from it, and the chart's rows are
      // then flagged here.
      finerSeen_.clear();  // their rows are checked below
    }
    ChartCoverage& coverage = *coverage_;
    // Runs only when the writers wrote this chart's rows and the chart has a positive scale.
    if (!rowsPresent_ && coverage.scale > 0) {
      const OGREnvelope* area = finerBoxSet_ ? &finerBox_ : nullptr;
      std::map<long long, std::pair<long long, std::string>> now;
      // The first read skips parsing the geometries and only compares uids, scales and hex WKB
      // with what the writers used. They are parsed and prepared only when something changed.
      if (!LoadFinerCoverages(area, coverage.scale, uid, nullptr, &now)) return;
      if (now != finerSeen_) {
        std::vector<PreparedCoverage> finer;
        now.clear();
        if (!LoadFinerCoverages(area, coverage.scale, uid, &finer, &now)) return;
        coverage.SetFiner(std::move(finer));
        std::vector<const PreparedCoverage*> list;
        for (const PreparedCoverage& c : coverage.finer) list.push_back(&c);
        // Every row of this chart is tested against the same finer list, whatever its chartid.
        if (!Reflag("t.chartid = " + id, [&](long long) -> const std::vector<const PreparedCoverage*>& {
              return list;
            }))
          return;
      }
    }
    if (coverage.area) {
      // The coverage is exported as little-endian ISO WKB and sent as hex. The server decodes it,
      // sets SRID 4326 and wraps it as a multi-geometry.
      std::vector<unsigned char> wkb(static_cast<size_t>(coverage.area->WkbSize()));
      coverage.area->exportToWkb(wkbNDR, wkb.data(), wkbVariantIso);
      const std::string hex = HexText(wkb.data(), wkb.size());
      const std::string band = std::to_string(coverage.usageBand), cscl = std::to_string(coverage.scale);
      const char* params[] = {id.c_str(), band.c_str(), cscl.c_str(), hex.c_str()};
      if (!Run("INSERT INTO " + Table("chart_coverage") +
                   " (chart_uid, usage_band, chart_scale, geometry) VALUES ($1, $2, $3, "
                   "ST_Multi(ST_GeomFromWKB(decode($4, 'hex'), 4326)))",
               4, params))
        return;
      OGREnvelope e;
      coverage.area->getEnvelope(&e);
      const double b[4] = {e.MinX, e.MinY, e.MaxX, e.MaxY};
      merge(b);
      // The new scale lowers the threshold, so that charts coarser than either the old or the new
      // coverage are considered.
      if (coverage.scale > 0) threshold = std::min<long long>(threshold, coverage.scale);
    }
  }
  // Nothing needs re-flagging without a region or a positive scale.
  if (!anyRegion || threshold == LLONG_MAX) return;

  // As SpatiaLite's ReflagRegion: the coverages reaching the region, and
  // the rows inside it of the charts coarser than the threshold whose
  // coverage reaches it (or that have none), set against the coverages of
  // smaller scale than their chart's. The spatial index keeps
  // single-precision boxes rounded outwards: a margin keeps rows on the
  // region's edge among the candidates.
  constexpr double kMargin = 1e-4;
  OGREnvelope region;
  region.MinX = box[0] - kMargin;
  region.MinY = box[1] - kMargin;
  region.MaxX = box[2] + kMargin;
  region.MaxY = box[3] + kMargin;
  std::vector<PreparedCoverage> coverages;
  std::map<long long, std::pair<long long, std::string>> seen;
  // Loads every positive-scale coverage reaching the region. LLONG_MAX removes the upper scale
  // bound and -1 as `skip` excludes no chart.
  if (!LoadFinerCoverages(&region, LLONG_MAX, -1, &coverages, &seen)) return;
  // The charts met in the region, found through the layers' spatial
  // indexes, then those of them whose rows may change, looked up by key:
  // coarser than the threshold, with a coverage that reaches the region or
  // none at all. The work follows the region, not the set (a scan of the
  // catalogue for the charts without a coverage grew with every chart).
  const std::vector<std::string>* tables = CoveredTables();
  if (!tables || tables->empty()) return;
  // `@` selects rows whose bounding box lies inside the region's envelope.
  char within[200];
  std::snprintf(within, sizeof within,
                " t.geometry @ ST_MakeEnvelope(%.17g, %.17g, %.17g, %.17g, 4326)", region.MinX,
                region.MinY, region.MaxX, region.MaxY);
  std::string inRegion;
  // The UNION across all tables with COVERED gives each chart met in the region once.
  for (const std::string& name : *tables)
    inRegion += (inRegion.empty() ? "SELECT" : " UNION SELECT") + std::string(" chartid FROM ") +
                Table(name) + " t WHERE" + within;
  PgResult met = Run(inRegion);
  if (!met) return;
  std::string metIds;
  for (int i = 0; i < PQntuples(met.get()); ++i)
    if (!PQgetisnull(met.get(), i, 0))
      metIds += (metIds.empty() ? "{" : ",") + std::string(PQgetvalue(met.get(), i, 0));
  if (metIds.empty()) return;
  metIds += "}";
  std::string reaching;
  for (const auto& entry : seen)
    reaching += (reaching.empty() ? "{" : ",") + std::to_string(entry.first);
  // With no coverage reaching the region the array is "{}", so only charts without any coverage
  // qualify.
  reaching = reaching.empty() ? "{}" : reaching + "}";
  const std::string above = std::to_string(threshold);
  const char* params[] = {metIds.c_str(), reaching.c_str(), above.c_str()};
  // Keeps the met charts whose scale is above the threshold and whose coverage reaches the region,
  // or that have no coverage.
  PgResult catalogue =
      Run("SELECT f.chart_uid, f.chart_scale FROM " + Table("chart_file_name") +
              " f WHERE f.chart_uid = ANY($1::bigint[]) AND f.chart_scale > $3::bigint AND "
              "(f.chart_uid = ANY($2::bigint[]) OR NOT EXISTS (SELECT 1 FROM " +
              Table("chart_coverage") + " c WHERE c.chart_uid = f.chart_uid))",
          3, params);
  if (!catalogue) return;
  std::map<long long, std::vector<const PreparedCoverage*>> finerByChart;
  std::string charts;
  // Each chart is tested only against coverages of smaller scale than its own. A chart at 50000
  // with coverages at 22000 and 90000 in the region gets only the 22000 one.
  for (int i = 0; i < PQntuples(catalogue.get()); ++i) {
    const long long chartId = std::atoll(PQgetvalue(catalogue.get(), i, 0));
    const long long scale = std::atoll(PQgetvalue(catalogue.get(), i, 1));
    charts += (charts.empty() ? "" : ", ") + std::to_string(chartId);
    std::vector<const PreparedCoverage*>& finer = finerByChart[chartId];
    for (const PreparedCoverage& coverage : coverages)
      if (coverage.scale < scale) finer.push_back(&coverage);
  }
  if (charts.empty()) return;
  // Charts missing from the map get this empty list, which sets their rows to 0.
  const std::vector<const PreparedCoverage*> none;
  // The condition limits the rows to the chosen charts and to those lying inside the region.
  Reflag("t.chartid IN (" + charts + ") AND" + within,
         [&](long long chartId) -> const std::vector<const PreparedCoverage*>& {
           const auto found = finerByChart.find(chartId);
           return found == finerByChart.end() ? none : found->second;
         });
}

namespace {

// The server's words when the statement fails, empty when it succeeds.
std::string FailureText(PgConnection& conn, const std::string& sql, int count = 0,
                        const char* const* params = nullptr) {
  // The statement runs on the connection passed in, so tasks on other threads never share conn_.
  PgResult r = conn.Exec(sql, count, params);
  return conn.Ok(r.get()) ? std::string() : conn.ErrorText(r.get());
}

}  // namespace

// Rolls back any open chart first. Returns the number of catalogue rows read, duplicates included,
// or -1 with `error` set.
int PostgisDatabase::FinishRun(const std::string& resourceFolder, const std::set<std::string>& written,
                               std::string* error) {
  RollbackChart();
  std::vector<s57::CatalogueEntry> classes;
  try {
    // Read first, so that a missing catalogue leaves the schema untouched.
    classes = ReadObjectClasses(resourceFolder + "s57objectclasses.csv");
  } catch (const std::exception& e) {
    *error = e.what();
    return -1;
  }
  // The schema's lock serializes the CREATE with another run's (two
  // concurrent CREATE IF NOT EXISTS may both try to create); the upsert
  // keeps a rerun's rows single. A later row of the same OBJL wins, as
  // SpatiaLite's INSERT OR REPLACE in file order makes it: one row per OBJL
  // goes in, as one statement may not upsert a row twice.
  std::map<long long, size_t> last;
  // Keeps the last index for each code. Codes 5, 3, 5 at indexes 0, 1, 2 give {3: 1, 5: 2}, and
  // the map iterates them in code order.
  for (size_t i = 0; i < classes.size(); ++i) last[classes[i].code] = i;
  std::vector<std::string> codes;
  // Reserved to the final count, so no push_back reallocates and moves the strings whose c_str
  // pointers `values` already holds.
  codes.reserve(last.size());  // `values` points into it
  std::vector<const char*> values;
  std::string rows;
  for (const auto& [code, at] : last) {
    const size_t k = codes.size();
    codes.push_back(std::to_string(code));
    values.insert(values.end(),
                  {codes.back().c_str(), classes[at].acronym.c_str(), classes[at].name.c_str()});
    // Three placeholders per class: row 0 is "($1::bigint, $2, $3)" and row 1 is ", ($4::bigint,
    // $5, $6)".
    rows += (k ? ", ($" : "($") + std::to_string(3 * k + 1) + "::bigint, $" +
            std::to_string(3 * k + 2) + ", $" + std::to_string(3 * k + 3) + ")";
  }
  const std::string objectClass = Table("object_class");
  // Each step runs only if the one before it succeeded. Any failure rolls back on the same
  // connection and returns the server's text.
  const auto writeClasses = [&](PgConnection& conn) -> std::string {
    const auto run = [&](const std::string& sql, int count, const char* const* params) {
      return FailureText(conn, sql, count, params);
    };
    const char* lockKey[] = {schema.c_str()};
    std::string failed = run("BEGIN", 0, nullptr);
    if (failed.empty())
      failed = run("SELECT pg_advisory_xact_lock(hashtext('marlune schema ' || $1))", 1, lockKey);
    if (failed.empty())
      failed = run("CREATE TABLE IF NOT EXISTS " + objectClass +
                       " (objl bigint PRIMARY KEY, acronym text, name text)",
                   0, nullptr);
    // With an empty catalogue the table is still created, but no INSERT is sent.
    if (failed.empty() && !values.empty())
      failed = run("INSERT INTO " + objectClass + " (objl, acronym, name) VALUES " + rows +
                       " ON CONFLICT (objl) DO UPDATE SET acronym = EXCLUDED.acronym, "
                       "name = EXCLUDED.name",
                   static_cast<int>(values.size()), values.data());
    if (failed.empty()) failed = run("COMMIT", 0, nullptr);
    if (!failed.empty()) conn.Exec("ROLLBACK");
    return failed;
  };
  // ANALYZE outside that transaction: it waits for other runs' schema
  // changes to a table, which must not wait on the schema's lock in turn.
  std::vector<std::function<std::string(PgConnection&)>> tasks{writeClasses};
  // The class task is first in the list and is taken first. The ANALYZE tasks follow in size
  // order.
  for (const std::string& table : LargestFirst(written))
    tasks.push_back([table](PgConnection& conn) { return FailureText(conn, "ANALYZE " + table); });
  *error = RunOnConnections(tasks);
  // The count is reported only when every task succeeded.
  return error->empty() ? static_cast<int>(classes.size()) : -1;
}

// Converts the names to schema-qualified SQL names. The size query runs only when several
// connections and at least two tables would use it. If it fails or returns a different row count,
// the set's order is kept.
std::vector<std::string> PostgisDatabase::LargestFirst(const std::set<std::string>& written) {
  std::vector<std::string> tables;
  for (const std::string& table : written) tables.push_back(Table(PgName(table)));
  if (finishConnections <= 1 || tables.size() < 2) return tables;
  std::string values;
  std::vector<const char*> params;
  for (size_t i = 0; i < tables.size(); ++i) {
    // One placeholder per table: "($1), ($2)" for two tables, each cast to regclass by the server.
    values += (i ? ", ($" : "($") + std::to_string(i + 1) + ")";
    params.push_back(tables[i].c_str());
  }
  PgResult sizes = conn_.Exec("SELECT t FROM (VALUES " + values + ") AS v(t) "
                              "ORDER BY pg_total_relation_size(t::regclass) DESC",
                              static_cast<int>(params.size()), params.data());
  if (conn_.Ok(sizes.get()) && static_cast<size_t>(PQntuples(sizes.get())) == tables.size())
    for (size_t i = 0; i < tables.size(); ++i) tables[i] = PQgetvalue(sizes.get(), i, 0);
  return tables;
}

// Extra connections are the smaller of finishConnections - 1 and the task count - 1. With
// finishConnections 4 and 3 tasks, 2 extra are opened.
std::string PostgisDatabase::RunOnConnections(
    const std::vector<std::function<std::string(PgConnection&)>>& tasks) {
  const size_t extra = std::min<size_t>(finishConnections > 1 ? finishConnections - 1 : 0,
                                        tasks.empty() ? 0 : tasks.size() - 1);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::string firstError;
  const auto work = [&](PgConnection& conn) {
    // The post-increment hands each index to exactly one worker. Once a failure sets `next` to the
    // size, no worker begins a new task, while tasks already running finish.
    for (size_t i; (i = next++) < tasks.size();) {
      std::string failed = tasks[i](conn);
      if (failed.empty()) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (firstError.empty()) firstError = std::move(failed);
      next = tasks.size();
    }
  };
  std::vector<std::unique_ptr<PgConnection>> others;
  for (size_t k = 0; k < extra; ++k) {
    auto other = std::make_unique<PgConnection>();
    // If a connection fails to open, no more are tried. The workers already present share the
    // tasks.
    if (!other->Open(conninfo_)) break;  // fewer connections: the tasks on these
    others.push_back(std::move(other));
  }
  std::vector<std::thread> threads;
  for (auto& other : others) threads.emplace_back(work, std::ref(*other));
  // The calling thread works on conn_ alongside the others.
  work(conn_);
  // The first error is read only after every thread has been joined.
  for (std::thread& t : threads) t.join();
  return firstError;
}

}  // namespace db
