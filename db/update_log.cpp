/*
 * Turns S-57 feature shapes into SpatiaLite geometries and keeps each chart's log of applied
 * update changes in CHART_UPDATE_LOG, one row per change. WriteUpdateLog creates the table, its
 * geometry column and its index on first use. It keeps the rows of update files already logged
 * under the same edition and issue date, and deletes the chart's other rows. It then inserts the
 * changes of the remaining files, each with a geometry built by BuildShape. A fault is noted in
 * db.report and stops the work, and an already faulted report or a negative chartUid makes the
 * call do nothing.
 */
#include "db/update_log.h"

#include <map>
#include <set>
#include <string>

#include "geometry/area_geometry.h"
#include "geometry/gaia_geometry.h"
#include "s57/codes.h"

namespace db {

namespace {

using geometry::GeomColl;
using geometry::GeometryBlob;
using s57::FeatureShape;

}  // namespace

// Divides every coordinate by comf; for example, x 425000000 with comf 10000000 gives 42.5. It
// returns a null GeomColl for a None shape, for no parts, or when the area rings cannot be built.
// A Point takes only the first point of the first part, and Points only the first part's points.
GeomColl BuildShape(const FeatureShape& shape, double comf) {
  if (shape.kind == FeatureShape::Kind::None || shape.parts.empty()) return GeomColl();
  GeomColl g = geometry::NewGeomColl();
  switch (shape.kind) {
    case FeatureShape::Kind::Point:
      g->DeclaredType = GAIA_POINT;
      gaiaAddPointToGeomColl(g.get(), shape.parts[0][0].x / comf, shape.parts[0][0].y / comf);
      break;
    case FeatureShape::Kind::Points:
      g->DeclaredType = GAIA_MULTIPOINT;
      for (const s57::SpatialPoint& p : shape.parts[0])
        gaiaAddPointToGeomColl(g.get(), p.x / comf, p.y / comf);
      break;
    case FeatureShape::Kind::Lines:
      g->DeclaredType = GAIA_MULTILINESTRING;
      for (const auto& part : shape.parts) {
        gaiaLinestringPtr line =
            gaiaAddLinestringToGeomColl(g.get(), static_cast<int>(part.size()));
        for (size_t i = 0; i < part.size(); ++i)
          gaiaSetPoint(line->Coords, static_cast<int>(i), part[i].x / comf, part[i].y / comf);
      }
      break;
    // Each part becomes a complete edge keyed by its index and used forward, with its usage from
    // shape.usage, or 0 when that list is shorter.
    default: {
      // The area's rings, chained from its edges as the area layers do.
      std::map<int, s57::EdgeVector> edges;
      s57::AreaFeature area;
      for (size_t i = 0; i < shape.parts.size(); ++i) {
        s57::EdgeVector& e = edges[static_cast<int>(i)];
        for (s57::SpatialPoint p : shape.parts[i]) {
          p.x /= comf;
          p.y /= comf;
          e.points.push_back(p);
        }
        e.complete = true;
        s57::SpatialPointer ref;
        ref.RCNM = s57::kRcnmEdge;
        ref.RCID = static_cast<int>(i);
        ref.ORNT = s57::kOrntForward;
        ref.USAG = i < shape.usage.size() ? shape.usage[i] : 0;
        area.spatialPointers.push_back(ref);
        area.spatialRcids.push_back(ref.RCID);
      }
      g->DeclaredType = GAIA_POLYGON;
      // A ring chaining failure drops the whole geometry, and the log row then stores a NULL
      // geometry.
      if (!geometry::BuildAreaPolygon(edges, area, g.get())) return GeomColl();
      break;
    }
  }
  return g;
}

namespace {

bool LogTableExists(sqlite3* db) {
  int rc;
  return TableExists(db, "CHART_UPDATE_LOG", &rc);
}

// The update numbers of `files` whose rows the chart's log already holds
// under `edition` with the same issue date: an update file is known by its
// edition, number and date, and a chain reaches each of its files through
// the same earlier ones (a re-issue holds them), so those rows are what
// writing them again would give. False on a fault.
bool LoggedFiles(sqlite3* db, int uid, int edition, const std::vector<s57::UpdateChanges>& files,
                 std::set<int>* logged, int* rc) {
  *rc = SQLITE_OK;
  if (edition < 0 || files.empty()) return true;
  Statement query = PrepareStatement(
      db, "SELECT DISTINCT UPDATE_NUMBER, ISSUE_DATE FROM CHART_UPDATE_LOG "
          "WHERE CHART_UID = ? AND EDITION = ?");
  if (!query) {
    *rc = sqlite3_errcode(db);
    return false;
  }
  sqlite3_bind_int(query.get(), 1, uid);
  sqlite3_bind_int(query.get(), 2, edition);
  std::map<int, std::vector<std::string>> dates;
  while ((*rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    const unsigned char* date = sqlite3_column_text(query.get(), 1);
    dates[sqlite3_column_int(query.get(), 0)].push_back(
        date ? reinterpret_cast<const char*>(date) : "");
  }
  // Anything other than SQLITE_DONE ends the scan as a fault carrying that result code.
  if (*rc != SQLITE_DONE) return false;
  *rc = SQLITE_OK;
  for (const s57::UpdateChanges& file : files) {
    const auto found = dates.find(file.number);
    // A number counts as logged only when it has exactly one stored date and that date equals the
    // file's date. Update 3 stored under two dates is therefore deleted and written again.
    if (found != dates.end() && found->second.size() == 1 && found->second[0] == file.issueDate)
      logged->insert(file.number);
  }
  return true;
}

}  // namespace

int DeleteUpdateLog(sqlite3* db, int uid) {
  if (!LogTableExists(db)) return SQLITE_OK;
  return ExecSql(db, "DELETE FROM CHART_UPDATE_LOG WHERE CHART_UID = " + std::to_string(uid));
}

void WriteUpdateLog(SpatialiteDatabase& db, int edition,
                    const std::vector<s57::UpdateChanges>& files, double comf) {
  if (db.report.Faulted() || db.chartUid < 0) return;
  const auto fault = [&db](int rc) {
    // SQLITE_DONE counts as success so that sqlite3_step results can be passed straight in.
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return false;
    db.report.NoteFaultOrIo(rc, ErrorText(db.db));
    return true;
  };
  const bool exists = LogTableExists(db.db);
  // Without the table, an empty file list creates nothing, since there are no rows to clear
  // either.
  if (!exists && files.empty()) return;  // nothing to log, nothing to clear
  if (!exists) {
    if (fault(ExecSql(db.db,
                      "CREATE TABLE IF NOT EXISTS CHART_UPDATE_LOG (PK_UID INTEGER PRIMARY KEY "
                      "AUTOINCREMENT, CHART_UID INTEGER, EDITION INTEGER, UPDATE_NUMBER INTEGER, "
                      "ISSUE_DATE TEXT, RCID INTEGER, OBJL INTEGER, CHANGE TEXT)")))
      return;
    // The geometry column is added only after the table exists; a failure shows up in db.report,
    // not in a return code.
    db.EnsureGeometryColumn(kUpdateLogTable, "GEOMETRY", 2);
    if (db.report.Faulted()) return;
    if (fault(ExecSql(db.db, "CREATE INDEX IF NOT EXISTS CHART_UPDATE_LOG_CHART ON "
                             "CHART_UPDATE_LOG (CHART_UID, EDITION, UPDATE_NUMBER)")))
      return;
  }
  // The log is the edition's applied updates: the rows of the files it
  // already holds stay (a weekly run adds only the week's file), the rest
  // of the chart's rows go (an older edition's, a file no longer applied).
  std::set<int> logged;
  int rc;
  if (!LoggedFiles(db.db, db.chartUid, edition, files, &logged, &rc)) {
    fault(rc);
    return;
  }
  // With no usable comf nothing is kept or inserted, so the chart's log is only cleared.
  if (comf <= 0) logged.clear();
  if (logged.empty()) {
    if (fault(DeleteUpdateLog(db.db, db.chartUid))) return;
  } else {
    std::string keep;
    for (int number : logged) keep += (keep.empty() ? "" : ", ") + std::to_string(number);
    // With logged {1, 2} under edition 5, this deletes every row of the chart except edition 5's
    // rows for updates 1 and 2.
    if (fault(ExecSql(db.db, "DELETE FROM CHART_UPDATE_LOG WHERE CHART_UID = " +
                                 std::to_string(db.chartUid) + " AND NOT (EDITION = " +
                                 std::to_string(edition) + " AND UPDATE_NUMBER IN (" + keep +
                                 "))")))
      return;
  }
  if (files.empty() || comf <= 0) return;
  Statement insert = PrepareStatement(
      db.db, "INSERT INTO CHART_UPDATE_LOG (CHART_UID, EDITION, UPDATE_NUMBER, ISSUE_DATE, RCID, "
             "OBJL, CHANGE, Geometry) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) {
    fault(sqlite3_errcode(db.db));
    return;
  }
  for (const s57::UpdateChanges& file : files) {
    if (logged.count(file.number)) continue;
    for (const s57::FeatureChange& c : file.changes) {
      // Clearing the bindings leaves an unbound edition, date or geometry NULL instead of carrying
      // over the previous row's value.
      sqlite3_reset(insert.get());
      sqlite3_clear_bindings(insert.get());
      sqlite3_bind_int(insert.get(), 1, db.chartUid);
      if (edition >= 0) sqlite3_bind_int(insert.get(), 2, edition);
      sqlite3_bind_int(insert.get(), 3, file.number);
      if (!file.issueDate.empty())
        sqlite3_bind_text(insert.get(), 4, file.issueDate.data(),
                          static_cast<int>(file.issueDate.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert.get(), 5, c.rcid);
      sqlite3_bind_int(insert.get(), 6, c.objl);
      sqlite3_bind_text(insert.get(), 7, c.change.c_str(), -1, SQLITE_TRANSIENT);
      GeomColl g = BuildShape(c.shape, comf);
      GeometryBlob blob;
      if (g) blob = geometry::EncodeGeometry(g.get());
      if (blob.data)
        sqlite3_bind_blob(insert.get(), 8, blob.data.get(), blob.size, SQLITE_TRANSIENT);
      // The first failed insert stops the loop; rows inserted before it are not removed here.
      if (fault(sqlite3_step(insert.get()))) return;
    }
  }
}

}  // namespace db
