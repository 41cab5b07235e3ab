// CHART_UPDATE_LOG: one row per feature that each applied update changed,
// with the feature's geometry after the update (before it, when deleted).
// The log holds the applied updates of the edition in the database: it is
// written with each conversion of a chart with updates (the rows of files
// already logged kept), and goes with a withdrawn or replaced-by-a-new-
// edition chart.
#pragma once

#include <vector>

#include "db/dbhandler.h"
#include "s57/update_log.h"

namespace db {

constexpr const char* kUpdateLogTable = "CHART_UPDATE_LOG";

// The logged geometry of a change, coordinates divided by `comf`; null when
// the change has none.
geometry::GeomColl BuildShape(const s57::FeatureShape& shape, double comf);

// Inside the chart's transaction: makes the log of chartUid `files`'
// changes under `edition`, keeping the rows of the files it holds already
// (same edition, number and issue date). Coordinates are divided by `comf`.
// Faults go to db.report.
void WriteUpdateLog(SpatialiteDatabase& db, int edition,
                    const std::vector<s57::UpdateChanges>& files, double comf);

// Deletes the log rows of chart `uid` (when the table exists); SQLITE_OK or
// the failing statement's result code.
int DeleteUpdateLog(sqlite3* db, int uid);

}  // namespace db
