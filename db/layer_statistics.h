// Layer statistics kept by the writers instead of found by a scan: what
// SpatiaLite's UpdateLayerStatistics() writes (geometry_columns_statistics:
// rows and extent; geometry_columns_field_infos: per column the count of
// each value type, the largest text or blob, integer and double ranges),
// gathered from the values each row was given as it was inserted.
//
// A run notes each table's statistics and contents as they were before its
// first chart (the base) and adds each committed chart's rows. At the end,
// in one transaction, a table whose rows are still exactly the base's plus
// the run's (no other connection committed since the base was read, else
// the same count; no row number handed out but the run's) gets the
// sum; a table where anything else happened (rows added, deleted or
// updated by someone else, a base never verified, a column the writers do
// not know) is scanned by UpdateLayerStatistics(table, column) alone, so
// the result is the same either way. Rows the run deletes (a replaced or
// withdrawn chart) are read before they go and taken off the sums; a
// range or extent they reached is read again from the table (the extent
// through the spatial index). COVERED, which the coverage upkeep
// rewrites in place, keeps its counts (an integer stays an integer) and
// has its range read again in the tables where it was rewritten.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace db {

// One column's counts, as geometry_columns_field_infos keeps them.
struct ColumnStats {
  long long nulls = 0, ints = 0, doubles = 0, texts = 0, blobs = 0;
  long long maxSize = -1;  // -1: no text or blob seen
  int64_t intMin = 0, intMax = 0;
  double doubleMin = 0, doubleMax = 0;

  void AddNull() { ++nulls; }
  void AddInt(int64_t v);
  void AddDouble(double v);  // NaN is stored as NULL
  void AddSized(bool blob, long long size);
  void Merge(const ColumnStats& other);
};

// One table's statistics; `columns` in table order (PRAGMA table_info).
struct TableStats {
  long long rows = 0;
  bool hasExtent = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  std::vector<ColumnStats> columns;
  std::vector<std::string> columnNames;
  // Values whose stored type the writer could not tell: the table is scanned.
  bool exact = true;
  int64_t maxKey = 0;  // largest PK_UID added

  // Extents of the table's other geometry columns (lower case name).
  struct Box {
    bool has = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
  };
  std::map<std::string, Box> otherBoxes;
  // Rows already there had COVERED rewritten in place.
  bool rewritten = false;

  void AddBox(double x0, double y0, double x1, double y1);
  void AddOtherBox(const std::string& column, double x0, double y0, double x1, double y1);
  void Merge(const TableStats& other);
};

// `stats` with its columns in the order of `tableColumns` (the table's, as
// PRAGMA table_info lists them); a table column the statistics lack makes
// them inexact.
TableStats InTableOrder(const TableStats& stats, const std::vector<std::string>& tableColumns);

struct GeometryColumn {
  std::string table, column;
};

// Table (lower case) -> statistics.
using LayerStatistics = std::map<std::string, TableStats>;

// Adds `chart` into `into`, table by table.
void MergeStatistics(LayerStatistics& into, const LayerStatistics& chart);

// Adds the stored rows of `table` to `into` as the writers count theirs:
// those whose ROWID is in `keys`, or (keys null) those with CHARTID `uid`.
// Read before they are deleted, so that the sums can take them off again.
// Returns SQLITE_OK or the failing result code.
int AddStoredRows(sqlite3* db, const std::string& table, const std::vector<sqlite3_int64>* keys,
                  int uid, TableStats* into);

class StatisticsKeeper {
 public:
  // Reads the base of every geometry table in one read transaction. A fault
  // leaves the keeper unusable (Finish then scans).
  void Begin(sqlite3* db);
  // A committed chart's rows.
  void Add(const LayerStatistics& chart) { MergeStatistics(added_, chart); }
  // A committed chart's deleted rows (AddStoredRows), taken off the sums.
  void Remove(const LayerStatistics& chart) { MergeStatistics(removed_, chart); }
  // Rows of the run were deleted unseen: the sums no longer hold.
  void Invalidate() { usable_ = false; }

  // Inside the caller's transaction: writes the statistics of every
  // geometry table, summed where they hold and by UpdateLayerStatistics()
  // otherwise. `scanned`, when given, gets the tables that were scanned
  // ("*" for all). Returns SQLITE_OK or the failing result code.
  int Finish(sqlite3* db, std::string* error, std::vector<std::string>* scanned = nullptr) const;

  // The largest PK_UID `table` had handed out before the run (its rows
  // after it are the run's); false when the base is not known.
  bool BaseSequence(const std::string& table, int64_t* sequence) const;

 private:
  struct Base {
    bool valid = false;
    std::string lastDelete, lastUpdate, lastInsert;
    int64_t count = 0;
    int64_t sequence = 0;
    TableStats stats;
  };
  bool usable_ = false;
  // PRAGMA data_version as the base was read: unchanged at the end, no
  // other connection wrote meanwhile.
  int64_t dataVersion_ = -1;
  std::map<std::string, Base> base_;  // "table\ncolumn", lower case
  LayerStatistics added_;
  LayerStatistics removed_;

  // False when nothing can be summed; else the sums that hold, and the
  // columns to scan.
  bool Plan(sqlite3* db, std::vector<std::pair<GeometryColumn, TableStats>>* sums,
            std::vector<GeometryColumn>* scans) const;
  // `alone`: no other connection committed since the base was read.
  bool Sum(sqlite3* db, const GeometryColumn& g, bool alone, TableStats* sum) const;
};

}  // namespace db
