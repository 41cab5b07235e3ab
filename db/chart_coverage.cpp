#include "db/chart_coverage.h"

#include <ogr_api.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "db/dbhandler.h"
#include "geometry/coverage.h"

namespace db {

namespace {

struct WkbDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// The collection as an OGR geometry; null for an empty or unreadable one.
std::unique_ptr<OGRGeometry> ToOgr(gaiaGeomColl* geometry) {
  unsigned char* wkb = nullptr;
  int size = 0;
  gaiaToWkb(geometry, &wkb, &size);
  std::unique_ptr<unsigned char, WkbDeleter> owned(wkb);
  if (!wkb || size <= 0) return nullptr;
  OGRGeometry* made = nullptr;
  if (OGRGeometryFactory::createFromWkb(wkb, nullptr, &made, size) != OGRERR_NONE) return nullptr;
  return std::unique_ptr<OGRGeometry>(made);
}

bool HasParts(const gaiaGeomColl* g) {
  return g && (g->FirstPoint || g->FirstLinestring || g->FirstPolygon);
}

// 1 when one of `coverages` contains the geometry whole; the box test first,
// the collection converted only for a coverage whose box holds it. A row
// that only crosses a coverage stays 0 on purpose: the drawing order (finer
// bands above) hides its part inside, and its geometry is never cut.
int CoveredBy(const std::vector<const PreparedCoverage*>& coverages, gaiaGeomColl* geometry) {
  if (coverages.empty() || !HasParts(geometry)) return 0;
  gaiaMbrGeometry(geometry);
  std::unique_ptr<OGRGeometry> ogr;
  for (const PreparedCoverage* coverage : coverages) {
    const OGREnvelope& box = coverage->envelope;
    if (geometry->MinX < box.MinX || geometry->MaxX > box.MaxX || geometry->MinY < box.MinY ||
        geometry->MaxY > box.MaxY)
      continue;
    if (!ogr && !(ogr = ToOgr(geometry))) return 0;
    if (coverage->Contains(*ogr)) return 1;
  }
  return 0;
}

// A coverage read from CHART_COVERAGE (WKB), prepared; false when unreadable.
bool MakeCoverage(int uid, int scale, const void* wkb, int size, PreparedCoverage* out) {
  OGRGeometry* made = nullptr;
  if (!wkb || size <= 0 ||
      OGRGeometryFactory::createFromWkb(wkb, nullptr, &made, size) != OGRERR_NONE || !made)
    return false;
  out->chartUid = uid;
  out->scale = scale;
  out->geometry.reset(made);
  out->geometry->getEnvelope(&out->envelope);
  out->prepared.reset(OGRCreatePreparedGeometry(OGRGeometry::ToHandle(out->geometry.get())));
  return true;
}

// Notes a failed statement's fault; true when the caller is to stop.
bool Failed(SpatialiteDatabase& handler, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return false;
  handler.report.NoteFaultOrIo(rc, ErrorText(handler.db));
  return true;
}

// Coverages with a usable scale whose box meets `region` (every one when
// region is null), except chart `skip`'s.
bool LoadCoverages(SpatialiteDatabase& handler, const OGREnvelope* region, int skip,
                   std::vector<PreparedCoverage>* out) {
  std::string sql =
      "SELECT CHART_UID, CHART_SCALE, AsBinary(Geometry) FROM CHART_COVERAGE "
      "WHERE CHART_SCALE > 0 AND CHART_UID <> ? AND Geometry IS NOT NULL";
  if (region)
    sql += " AND ROWID IN (SELECT pkid FROM idx_CHART_COVERAGE_Geometry WHERE xmax >= ? AND "
           "xmin <= ? AND ymax >= ? AND ymin <= ?)";
  Statement query = PrepareStatement(handler.db, sql.c_str());
  if (!query) return !Failed(handler, sqlite3_errcode(handler.db));
  sqlite3_bind_int(query.get(), 1, skip);
  if (region) {
    sqlite3_bind_double(query.get(), 2, region->MinX);
    sqlite3_bind_double(query.get(), 3, region->MaxX);
    sqlite3_bind_double(query.get(), 4, region->MinY);
    sqlite3_bind_double(query.get(), 5, region->MaxY);
  }
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    PreparedCoverage coverage;
    if (MakeCoverage(sqlite3_column_int(query.get(), 0), sqlite3_column_int(query.get(), 1),
                     sqlite3_column_blob(query.get(), 2), sqlite3_column_bytes(query.get(), 2),
                     &coverage))
      out->push_back(std::move(coverage));
  }
  return !Failed(handler, rc);
}

// The layer tables that carry COVERED, with whether their Geometry has a
// spatial index.
bool CoveredTables(SpatialiteDatabase& handler, std::vector<std::pair<std::string, bool>>* out) {
  Statement list = PrepareStatement(
      handler.db,
      "SELECT g.f_table_name, g.spatial_index_enabled FROM geometry_columns g "
      "WHERE g.f_geometry_column = 'geometry' "
      "AND EXISTS (SELECT 1 FROM pragma_table_info(g.f_table_name) WHERE name = 'CHARTID') "
      "AND EXISTS (SELECT 1 FROM pragma_table_info(g.f_table_name) WHERE name = 'COVERED') "
      "AND lower(g.f_table_name) <> 'chart_coverage'");
  if (!list) return !Failed(handler, sqlite3_errcode(handler.db));
  int rc;
  while ((rc = sqlite3_step(list.get())) == SQLITE_ROW)
    out->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)),
                      sqlite3_column_int(list.get(), 1) == 1);
  return !Failed(handler, rc);
}

// Sets COVERED of the rows `sql` selects (ROWID, CHARTID, COVERED,
// Geometry; `bind` binds its parameters) to what `finerOf(chart)` says; a
// row whose chart it gives no list for is left alone.
template <typename Bind, typename FinerOf>
bool Reflag(SpatialiteDatabase& handler, const std::string& table, const std::string& sql, Bind bind,
            FinerOf finerOf) {
  std::vector<std::pair<sqlite3_int64, int>> changes;
  {
    Statement rows = PrepareStatement(handler.db, sql.c_str());
    if (!rows) return !Failed(handler, sqlite3_errcode(handler.db));
    bind(rows.get());
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const std::vector<const PreparedCoverage*>* finerList = finerOf(sqlite3_column_int(rows.get(), 1));
      if (!finerList) continue;  // a chart whose rows do not change
      const std::vector<const PreparedCoverage*>& finer = *finerList;
      int covered = 0;
      if (!finer.empty() && sqlite3_column_type(rows.get(), 3) == SQLITE_BLOB) {
        gaiaGeomCollPtr parsed = gaiaFromSpatiaLiteBlobWkb(
            static_cast<const unsigned char*>(sqlite3_column_blob(rows.get(), 3)),
            sqlite3_column_bytes(rows.get(), 3));
        geometry::GeomColl owned(parsed);
        covered = CoveredBy(finer, owned.get());
      }
      if (sqlite3_column_int(rows.get(), 2) != covered)
        changes.emplace_back(sqlite3_column_int64(rows.get(), 0), covered);
    }
    if (Failed(handler, rc)) return false;
  }
  if (changes.empty()) return true;
  Statement update = PrepareStatement(
      handler.db, ("UPDATE " + Quoted(table) + " SET COVERED = ? WHERE ROWID = ?").c_str());
  if (!update) return !Failed(handler, sqlite3_errcode(handler.db));
  for (const auto& change : changes) {
    sqlite3_bind_int(update.get(), 1, change.second);
    sqlite3_bind_int64(update.get(), 2, change.first);
    const int rc = sqlite3_step(update.get());
    sqlite3_reset(update.get());
    if (Failed(handler, rc)) return false;
  }
  // The kept statistics read COVERED's range again.
  handler.chartStats[Lowered(table)].rewritten = true;
  return true;
}

// handler.uncovered, read again when another connection committed since.
bool ReadUncovered(SpatialiteDatabase& handler) {
  SpatialiteDatabase::UncoveredCharts& uncovered = handler.uncovered;
  sqlite3_int64 version = 0;
  {
    Statement pragma = PrepareStatement(handler.db, "PRAGMA data_version");
    if (!pragma) return !Failed(handler, sqlite3_errcode(handler.db));
    const int rc = sqlite3_step(pragma.get());
    if (rc != SQLITE_ROW) return !Failed(handler, rc);
    version = sqlite3_column_int64(pragma.get(), 0);
  }
  if (uncovered.read && uncovered.dataVersion == version) return true;
  uncovered = SpatialiteDatabase::UncoveredCharts();
  Statement query = PrepareStatement(
      handler.db, "SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_UID NOT IN "
                  "(SELECT CHART_UID FROM CHART_COVERAGE)");
  if (!query) return !Failed(handler, sqlite3_errcode(handler.db));
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW)
    uncovered.uids.insert(sqlite3_column_int(query.get(), 0));
  if (Failed(handler, rc)) return false;
  uncovered.read = true;
  uncovered.dataVersion = version;
  return true;
}

// The first column of `query`'s row for `key` (`missing` without one);
// false on a fault.
bool ValueByKey(SpatialiteDatabase& handler, const Statement& query, int key, int missing, int* value) {
  sqlite3_reset(query.get());
  sqlite3_bind_int(query.get(), 1, key);
  const int rc = sqlite3_step(query.get());
  *value = rc == SQLITE_ROW ? sqlite3_column_int(query.get(), 0) : missing;
  return !Failed(handler, rc);
}

// The rows of charts coarser than `threshold` lying within `region`, set
// against every coverage that reaches the region. Only the charts met there
// are looked up, each by its key: the work follows the region, not the set.
void ReflagRegion(SpatialiteDatabase& handler, OGREnvelope region, int threshold) {
  // The spatial index keeps single-precision boxes rounded outwards: a
  // margin keeps rows lying on the region's edge among the candidates.
  constexpr double kMargin = 1e-4;
  region.MinX -= kMargin;
  region.MinY -= kMargin;
  region.MaxX += kMargin;
  region.MaxY += kMargin;
  std::vector<PreparedCoverage> coverages;
  std::vector<std::pair<std::string, bool>> tables;
  if (!LoadCoverages(handler, &region, -1, &coverages) || !CoveredTables(handler, &tables) ||
      !ReadUncovered(handler))
    return;
  Statement scaleOf = PrepareStatement(handler.db, "SELECT CHART_SCALE FROM CHART_FILE_NAME WHERE CHART_UID = ?");
  Statement hasCoverage = PrepareStatement(handler.db, "SELECT 1 FROM CHART_COVERAGE WHERE CHART_UID = ?");
  if (!scaleOf || !hasCoverage) {
    Failed(handler, sqlite3_errcode(handler.db));
    return;
  }
  std::set<int> reaching;
  for (const PreparedCoverage& coverage : coverages) reaching.insert(coverage.chartUid);
  // Per chart met: whether its rows may change (coarser than threshold, and
  // with a coverage that reaches the region or none at all, then anywhere),
  // and if so the coverages of smaller scale than its catalogue scale.
  struct Decided {
    bool changes = false;
    std::vector<const PreparedCoverage*> finer;
  };
  std::map<int, Decided> decided;
  bool failed = false;
  const auto decide = [&](int chart) -> const Decided& {
    const auto found = decided.find(chart);
    if (found != decided.end()) return found->second;
    Decided& d = decided[chart];
    int scale = 0, covered = 1;
    if (!ValueByKey(handler, scaleOf, chart, 0, &scale) ||
        (scale > threshold && !reaching.count(chart) && handler.uncovered.uids.count(chart) &&
         !ValueByKey(handler, hasCoverage, chart, 0, &covered))) {
      failed = true;
      return d;
    }
    d.changes = scale > threshold && (reaching.count(chart) || !covered);
    if (d.changes)
      for (const PreparedCoverage& coverage : coverages)
        if (coverage.scale < scale) d.finer.push_back(&coverage);
    return d;
  };
  const auto finerOf = [&](int chart) -> const std::vector<const PreparedCoverage*>* {
    const Decided& d = decide(chart);
    return d.changes ? &d.finer : nullptr;
  };
  // A chart coming where no coarser one lies, into a set where every chart
  // has a coverage, costs no row read.
  bool any = !handler.uncovered.uids.empty();
  for (int chart : reaching) any = decide(chart).changes || any;
  if (failed || !any) return;
  std::string charts;  // for a table without a spatial index only
  for (const auto& table : tables) {
    const std::string t = Quoted(table.first);
    std::string sql = "SELECT ROWID, CHARTID, COVERED, Geometry FROM " + t;
    if (table.second) {
      // The spatial index picks the rows; their charts are sorted out above.
      sql += " WHERE ROWID IN (SELECT pkid FROM " + Quoted("idx_" + table.first + "_Geometry") +
             " WHERE xmin >= ? AND xmax <= ? AND ymin >= ? AND ymax <= ?)";
    } else {
      if (charts.empty()) {
        std::set<int> candidates(reaching);
        candidates.insert(handler.uncovered.uids.begin(), handler.uncovered.uids.end());
        for (int chart : candidates)
          if (decide(chart).changes) charts += (charts.empty() ? "" : ", ") + std::to_string(chart);
        if (failed) return;
        if (charts.empty()) charts = "NULL";
      }
      sql += " WHERE CHARTID IN (" + charts + ")";
    }
    const auto bind = [&](sqlite3_stmt* s) {
      if (!table.second) return;
      sqlite3_bind_double(s, 1, region.MinX);
      sqlite3_bind_double(s, 2, region.MaxX);
      sqlite3_bind_double(s, 3, region.MinY);
      sqlite3_bind_double(s, 4, region.MaxY);
    };
    if (!Reflag(handler, table.first, sql, bind, finerOf) || failed) return;
  }
}

// Every row of chart `uid` set against the bound chart's finer coverages.
void ReflagChart(SpatialiteDatabase& handler, int uid) {
  std::vector<std::pair<std::string, bool>> tables;
  if (!CoveredTables(handler, &tables)) return;
  std::vector<const PreparedCoverage*> finer;
  for (const PreparedCoverage& coverage : handler.coverage->finer) finer.push_back(&coverage);
  for (const auto& table : tables) {
    const std::string sql = "SELECT ROWID, CHARTID, COVERED, Geometry FROM " + Quoted(table.first) +
                            " WHERE CHARTID = " + std::to_string(uid);
    if (!Reflag(handler, table.first, sql, [](sqlite3_stmt*) {},
                [&](int) { return &finer; }))
      return;
  }
}

}  // namespace

bool PreparedCoverage::Contains(const OGRGeometry& inner) const {
  OGRGeometryH handle = OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&inner));
  if (prepared) return OGRPreparedGeometryContains(prepared.get(), handle) != 0;
  return geometry->Contains(&inner);
}

int ChartCoverage::Covered(gaiaGeomColl* geometry) const { return CoveredBy(finerList_, geometry); }

int ChartCoverage::Covered(const geometry::GeometryBlob& blob) const {
  if (finerList_.empty() || !blob.data) return 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const auto n = static_cast<unsigned int>(blob.size);
  if (gaiaGetMbrMinX(blob.data.get(), n, &x0) && gaiaGetMbrMinY(blob.data.get(), n, &y0) &&
      gaiaGetMbrMaxX(blob.data.get(), n, &x1) && gaiaGetMbrMaxY(blob.data.get(), n, &y1) &&
      std::none_of(finerList_.begin(), finerList_.end(), [&](const PreparedCoverage* c) {
        const OGREnvelope& box = c->envelope;
        return x0 >= box.MinX && x1 <= box.MaxX && y0 >= box.MinY && y1 <= box.MaxY;
      }))
    return 0;
  const geometry::GeomColl decoded = geometry::DecodeGeometry(blob);
  return CoveredBy(finerList_, decoded.get());
}

void ChartCoverage::SetFiner(std::vector<PreparedCoverage> coverages) {
  finer = std::move(coverages);
  finerList_.clear();
  for (const PreparedCoverage& coverage : finer) finerList_.push_back(&coverage);
}

void EnsureCoverageTable(SpatialiteDatabase& handler) {
  if (handler.report.Faulted()) return;
  const int rc = ExecSql(handler.db,
                         "CREATE TABLE IF NOT EXISTS CHART_COVERAGE (CHART_UID INTEGER PRIMARY KEY, "
                         "USAGE_BAND INTEGER, CHART_SCALE INTEGER)");
  if (Failed(handler, rc)) return;
  handler.EnsureGeometryColumn("CHART_COVERAGE", "MULTIPOLYGON", 2);
}

std::unique_ptr<OGRMultiPolygon> BoundChartCoverageArea(const DBH_Base& handler) {
  if (!handler.coverageAhead) return geometry::BuildChartCoverage(*handler.chart);
  if (!*handler.coverageAhead) return nullptr;
  return std::unique_ptr<OGRMultiPolygon>((*handler.coverageAhead)->clone());
}

void PrepareChartCoverage(SpatialiteDatabase& handler) {
  handler.coverage.reset();
  if (handler.report.Faulted() || !handler.chart || handler.chartUid < 0) return;
  auto coverage = std::make_unique<ChartCoverage>();
  coverage->chartUid = handler.chartUid;
  coverage->usageBand = handler.chart->dsid.INTU;
  coverage->scale = handler.chart->dspm.CSCL;
  coverage->area = BoundChartCoverageArea(handler);
  int rc = SQLITE_OK;
  if (coverage->scale > 0 && TableExists(handler.db, "CHART_COVERAGE", &rc)) {
    OGREnvelope box;
    if (coverage->area) coverage->area->getEnvelope(&box);
    std::vector<PreparedCoverage> reaching, finer;
    if (!LoadCoverages(handler, coverage->area ? &box : nullptr, coverage->chartUid, &reaching)) return;
    for (PreparedCoverage& other : reaching)
      if (other.scale < coverage->scale) finer.push_back(std::move(other));
    coverage->SetFiner(std::move(finer));
  } else if (Failed(handler, rc)) {
    return;
  }
  handler.coverage = std::move(coverage);
}

void RefreshChartCoverage(SpatialiteDatabase& handler, int chartUid) {
  struct EndCoverage {
    SpatialiteDatabase& handler;
    ~EndCoverage() { handler.coverage.reset(); }
  } end{handler};
  if (handler.report.Faulted() || !handler.db || chartUid < 0) return;
  const bool bound = handler.chart && handler.chartUid == chartUid;
  int rc = SQLITE_OK;
  if (!TableExists(handler.db, "CHART_COVERAGE", &rc)) {
    if (Failed(handler, rc) || !bound) return;  // no chart has a coverage to change
    EnsureCoverageTable(handler);
    if (handler.report.Faulted()) return;
  }

  OGREnvelope region;  // where rows of coarser charts may change
  bool anyRegion = false, hadCoverage = false, hasCoverage = false;
  int threshold = INT_MAX;
  {
    Statement old = PrepareStatement(
        handler.db, "SELECT CHART_SCALE, MbrMinX(Geometry), MbrMinY(Geometry), MbrMaxX(Geometry), "
                    "MbrMaxY(Geometry) FROM CHART_COVERAGE WHERE CHART_UID = ? AND Geometry IS NOT NULL");
    if (!old) {
      Failed(handler, sqlite3_errcode(handler.db));
      return;
    }
    sqlite3_bind_int(old.get(), 1, chartUid);
    rc = sqlite3_step(old.get());
    hadCoverage = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW) {
      OGREnvelope box;
      box.MinX = sqlite3_column_double(old.get(), 1);
      box.MinY = sqlite3_column_double(old.get(), 2);
      box.MaxX = sqlite3_column_double(old.get(), 3);
      box.MaxY = sqlite3_column_double(old.get(), 4);
      region.Merge(box);
      anyRegion = true;
      if (sqlite3_column_int(old.get(), 0) > 0) threshold = sqlite3_column_int(old.get(), 0);
    } else if (Failed(handler, rc)) {
      return;
    }
  }
  rc = ExecSql(handler.db, "DELETE FROM CHART_COVERAGE WHERE CHART_UID = " + std::to_string(chartUid));
  if (Failed(handler, rc)) return;

  bool flagOwnRows = false;
  if (bound) {
    if (!handler.coverage || handler.coverage->chartUid != chartUid) {
      // The writers ran without the finer coverages: their rows are set here.
      PrepareChartCoverage(handler);
      if (!handler.coverage) return;
      flagOwnRows = true;
    }
    const ChartCoverage& coverage = *handler.coverage;
    if (coverage.area) {
      const int size = coverage.area->WkbSize();
      std::vector<unsigned char> wkb(static_cast<size_t>(size));
      coverage.area->exportToWkb(wkbNDR, wkb.data(), wkbVariantIso);
      Statement insert = PrepareStatement(
          handler.db, "INSERT INTO CHART_COVERAGE (CHART_UID, USAGE_BAND, CHART_SCALE, Geometry) "
                      "VALUES (?, ?, ?, CastToMultiPolygon(GeomFromWKB(?, 4326)))");
      if (!insert) {
        Failed(handler, sqlite3_errcode(handler.db));
        return;
      }
      sqlite3_bind_int(insert.get(), 1, chartUid);
      sqlite3_bind_int(insert.get(), 2, coverage.usageBand);
      sqlite3_bind_int(insert.get(), 3, coverage.scale);
      sqlite3_bind_blob(insert.get(), 4, wkb.data(), size, SQLITE_STATIC);
      if (Failed(handler, sqlite3_step(insert.get()))) return;
      hasCoverage = true;
      OGREnvelope box;
      coverage.area->getEnvelope(&box);
      region.Merge(box);
      anyRegion = true;
      if (coverage.scale > 0) threshold = std::min(threshold, coverage.scale);
    }
  }
  if (anyRegion && threshold != INT_MAX) ReflagRegion(handler, region, threshold);
  // Without a coverage before or after: so it stays whether the chart
  // commits or rolls back.
  if (handler.uncovered.read && (!hadCoverage || !hasCoverage)) handler.uncovered.uids.insert(chartUid);
  if (flagOwnRows && !handler.report.Faulted()) ReflagChart(handler, chartUid);
}

}  // namespace db
