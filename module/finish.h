// Work done once after charts are converted, on the whole database: the
// object-class names beside the codes, and SpatiaLite's layer statistics.
#pragma once

#include <string>

namespace module {

// Writes table OBJECT_CLASS (OBJL INTEGER PRIMARY KEY, ACRONYM, NAME) from
// `<resourceFolder>s57objectclasses.csv` (rows of the same OBJL replaced)
// and runs UpdateLayerStatistics(), both in one transaction that waits up
// to `busyTimeoutSeconds` for other connections. The database must exist.
// Returns the number of classes written. Throws std::runtime_error with the
// reason when the catalogue cannot be read or the database refuses; nothing
// is then changed.
int finishDatabase(const std::string& db_path, const std::string& resourceFolder,
                   double busyTimeoutSeconds = 300);

}  // namespace module
