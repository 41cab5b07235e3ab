// Layer statistics kept by the writers instead of found by a scan: what
// SpatiaLite's UpdateLayerStatistics() writes (geometry_columns_statistics:
// rows and extent; geometry_columns_field_infos: per column the count of
// each value type, the largest text or blob, integer and double ranges),
// gathered from the values each row was given as it was inserted.
//
// A run notes each table's statistics and contents as they were before its
// first chart (the base) and adds each committed chart's rows. At the end,
// in one transaction, a table whose rows are still exactly the base's plus
// the run's (same count, no row number handed out but the run's) gets the
// sum; anything else (rows deleted or added by someone else, a base never
// verified, a column the writers do not know) makes the step run
// UpdateLayerStatistics() itself, so the result is the same either way.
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

  void AddBox(double x0, double y0, double x1, double y1);
  void Merge(const TableStats& other);
};

// Table (lower case) -> statistics.
using LayerStatistics = std::map<std::string, TableStats>;

// Adds `chart` into `into`, table by table.
void MergeStatistics(LayerStatistics& into, const LayerStatistics& chart);

class StatisticsKeeper {
 public:
  // Reads the base of every geometry table in one read transaction. A fault
  // leaves the keeper unusable (Finish then scans).
  void Begin(sqlite3* db);
  // A committed chart's rows.
  void Add(const LayerStatistics& chart) { MergeStatistics(added_, chart); }
  // Rows of the run were deleted: the sums no longer hold.
  void Invalidate() { usable_ = false; }

  // Inside the caller's transaction: writes the statistics of every
  // geometry table, summed where they hold and by UpdateLayerStatistics()
  // otherwise. Returns SQLITE_OK or the failing result code.
  int Finish(sqlite3* db, std::string* error) const;

 private:
  struct Base {
    bool valid = false;
    std::string lastDelete;
    int64_t count = 0;
    int64_t sequence = 0;
    TableStats stats;
  };
  bool usable_ = false;
  std::map<std::string, Base> base_;
  LayerStatistics added_;

  bool SumsHold(sqlite3* db, std::map<std::string, TableStats>* sums) const;
};

}  // namespace db
