// A layer writer's rows fire three SpatiaLite triggers each: a geometry
// constraint check, a time stamp update and the spatial index insert. Run
// per row as trigger programs they cost more than the row itself. When a
// table's triggers are exactly the ones SpatiaLite made, DirectIndex switches
// triggers off on the connection for the writer's rows and does their work:
// the constraint is checked before stepping (LayerWriter, for a second
// geometry column too), the R-tree entry
// is added after each row, the time stamp once at the end. The database
// ends the same as with the triggers; any other trigger keeps the slow path.
#pragma once

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "db/db_resources.h"

namespace db {

using geometry::GeometryBlob;

// Whether a table's triggers are SpatiaLite's own, as read from
// sqlite_master (a scan of it), kept per table while the schema stays as it
// was (PRAGMA schema_version): a chart's dozen writers and its deletions
// would otherwise read the same triggers again for every chart of a run.
// One per connection; Clear() when the connection changes.
class TriggerCheckCache {
 public:
  // True when `table`'s triggers are SpatiaLite's; `others` gets the other
  // geometry columns whose time stamp the writer keeps.
  bool SpatiaLites(sqlite3* db, const std::string& table, std::vector<std::string>* others);
  void Clear() {
    found_.clear();
    version_ = -1;
  }

 private:
  struct Found {
    bool spatiaLites = false;
    std::vector<std::string> others;
  };
  std::unordered_map<std::string, Found> found_;
  sqlite3_int64 version_ = -1;
};

class DirectIndex {
 public:
  DirectIndex() = default;
  DirectIndex(const DirectIndex&) = delete;
  DirectIndex& operator=(const DirectIndex&) = delete;
  // Switches triggers back on if End() did not run (a writer that threw).
  ~DirectIndex();

  // Checks the table's triggers (through `checks` when given) and, when they
  // are SpatiaLite's own, turns triggers off and prepares the index
  // statements. False: nothing changed, the triggers do the work.
  bool Begin(sqlite3* db, const std::string& table, TriggerCheckCache* checks = nullptr);

  // What the insert trigger does for the row just inserted; nothing unless
  // Begin succeeded. SQLITE_DONE, or the result code of the step that failed
  // (the caller must then take the row back too).
  int Add(sqlite3_int64 rowid, const GeometryBlob& blob);

  // Stamps the table's last insert time when a row was added and switches
  // triggers back on. False when the stamp failed (the connection says why).
  bool End();

 private:
  sqlite3* db_ = nullptr;
  std::string table_;
  std::vector<std::string> columns_;  // the geometry columns whose time stamp the writer keeps
  Statement remove_;
  Statement insert_;
  bool added_ = false;
};

// Deletes the rows of `table` whose CHARTID is `uid`, with their spatial
// index entries. When the table's triggers are SpatiaLite's own, this does
// what its delete triggers do in three statements (the index entries, the
// rows, one time stamp) instead of a trigger program per row, which made
// replacing a chart dearer than writing it; otherwise the triggers run.
// Returns SQLITE_OK or the failing statement's result code.
int DeleteTableChartRows(sqlite3* db, const std::string& table, int uid,
                         TriggerCheckCache* checks = nullptr);

}  // namespace db
