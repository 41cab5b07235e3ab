// Work done once after charts are converted, on the whole database: the
// object-class names beside the codes, and SpatiaLite's layer statistics.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/layer_statistics.h"
#include "s57/catalogue.h"

namespace db {

// The rows of the object class catalogue `path` in file order (a later row
// of the same OBJL replaces an earlier one when written). Throws
// std::runtime_error when it cannot be read or holds no class.
std::vector<s57::CatalogueEntry> ReadObjectClasses(const std::string& path);

// Writes table OBJECT_CLASS (OBJL INTEGER PRIMARY KEY, ACRONYM, NAME) from
// `<resourceFolder>s57objectclasses.csv` (rows of the same OBJL replaced)
// and runs UpdateLayerStatistics(), both in one transaction that waits up
// to `busyTimeoutSeconds` for other connections. The database must exist.
// Returns the number of classes written. Throws std::runtime_error with the
// reason when the catalogue cannot be read or the database refuses; nothing
// is then changed.
int finishDatabase(const std::string& db_path, const std::string& resourceFolder,
                   double busyTimeoutSeconds = 300);

// The same on an open connection with SpatiaLite, inside the caller's
// transaction; the layer statistics from `keeper` where its sums hold
// (see db::StatisticsKeeper), else by UpdateLayerStatistics(). Throws as
// finishDatabase does; the caller rolls back.
int finishOpenDatabase(sqlite3* db, const std::string& resourceFolder,
                       const db::StatisticsKeeper& keeper);

}  // namespace db
