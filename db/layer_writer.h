// SpatiaLite's rows of a layer writer (LayerRows, see db/layer_rows.h): one
// savepoint and one prepared statement per writer call, an insert that skips
// records the chart already has in the table, and all-or-nothing rows when a
// writer throws or a row's spatial index entry cannot be added. Inside the chart's transaction the
// savepoint is nested; without one it is a transaction of its own.
//
// While the handler replaces a chart (BeginReplacement), Insert() first
// looks for an old row of the chart equal in every column the schema lists,
// SCAMIN and COVERED (as computed now) and both geometry blobs: that row stays as it is (PK_UID and spatial
// index entry too) and counts as written; only rows without an equal old
// one are inserted. The duplicate check then goes by the rows produced in
// this replacement, as a fresh conversion's would.
//
//   LayerWriter w(handler, "AREA_COMMON_A_");
//   (a SpatialiteRows behind it, see db/layer_rows.h)
//   const int fill = w.Column("FillType");  // the own column's index, once
//   for (feature ...) {
//     GeomColl g = NewGeomColl(); ...build...;
//     w.StartRow(feature.RCID, feature);
//     w.Int(fill, fillType);
//     w.Insert(g.get());
//   }
//   w.Commit();
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/dbhandler.h"
#include "db/layer_rows.h"
#include "db/direct_index.h"
#include "db/layer_schema.h"
#include "s57/feature.h"

namespace db {

class SpatialiteRows final : public LayerRows {
 public:
  // Opens a savepoint and prepares "INSERT INTO <prefix><level> (CHARTID, RCID,
  // OBJL, <columns>, Geometry) SELECT ?... WHERE NOT EXISTS (SELECT 1 FROM t
  // WHERE CHARTID = <uid> AND RCID = ? [AND <checkColumns> = ?...])", the
  // columns and check columns those of the prefix's row in LayerSchema()
  // (a table not in the schema gets only the leading ones). A failed
  // prepare prints "INSERT SQL error: %s\n"; rows are then ignored. So does a
  // handler without a bound, catalogued chart (chartUid < 0): its rows would
  // otherwise be filed under no chart. After a database fault of the chart
  // (handler.report) the writer does nothing at all.
  SpatialiteRows(SpatialiteDatabase& handler, const std::string& prefix);
  // Rolls the savepoint back unless Commit() ran (a writer that throws).
  ~SpatialiteRows() override;
  SpatialiteRows(const SpatialiteRows&) = delete;
  SpatialiteRows& operator=(const SpatialiteRows&) = delete;

  bool Ready() const override { return static_cast<bool>(stmt_); }
  const std::string& Table() const override { return table_; }

  // Resets the statement, clears its bindings and binds CHARTID, RCID, OBJL
  // and the RCID of the duplicate check; SCAMIN stays NULL.
  void StartRow(int rcid, int objl) override;
  void Scamin(int64_t value) override;
  // Own columns by index into the layer's `columns`; texts are copied by SQLite.
  void Text(int column, const std::string& value) override;
  void Int(int column, int64_t value) override;
  void Real(int column, double value) override;
  // Extra duplicate-check values by index into the layer's `checkColumns`
  // after CHARTID and RCID.
  void CheckInt(int index, int64_t value) override;

  // The row's second geometry (FindSecondGeometry), encoded now; NULL
  // unless given. Ignored by a layer without one.
  void SecondGeometry(gaiaGeomColl* geometry) override;
  void SecondEncoded(geometry::EncodedGeometry geometry) override;

  // Encodes and binds the geometry (NULL when geometry is null), sets
  // COVERED from handler.coverage when it belongs to the bound chart, steps and
  // prints "sqlite3_step() error: %s\n" on failure. A geometry the column
  // does not accept is reported the same way without being stepped. A
  // database fault, or an index entry that cannot be added, ends the writer:
  // no more rows, and Commit() rolls its savepoint back. Returns true when a
  // row was inserted.
  bool Insert(gaiaGeomColl* geometry) override;
  bool InsertEncoded(geometry::EncodedGeometry geometry) override;

  // Finalizes the statement and releases the savepoint (a failed release is
  // printed as "COMMIT SQL error: %s\n" and rolled back, so no transaction
  // stays open); the rows then count in handler.report.
  void Commit() override;

 private:
  SpatialiteDatabase& handler_;
  std::string table_;
  int columnCount_;
  // Parameter numbers; 0 for a column the table lacks (a table of another
  // schema).
  int scaminParam_ = 0;
  int coveredParam_ = 0;
  int geometryParam_ = 0;
  int secondParam_ = 0;
  int checkParam_ = 0;
  GeometryBlob second_;
  int secondType_ = 0;
  int secondSrid_ = 0;
  std::string secondName_;
  Statement stmt_;
  bool finished_ = false;
  // The duplicate check is the statement's NOT EXISTS probe; without it
  // (handler.chartRowsFresh and not replacing, a check on CHARTID and RCID
  // alone) the chart's own RCIDs in `written_` answer it, and this writer's
  // additions in `added_` leave that set again when its rows are rolled back.
  bool probe_ = true;
  std::unordered_set<int>* written_ = nullptr;
  std::vector<int> added_;
  int rcid_ = 0;
  int objl_ = 0;
  // The writer's rows as statistics, added to handler.chartStats when they
  // are released; the row's own columns as bound: 0 NULL, 1 integer,
  // 2 double, 3 text (its length in characters), 4 a type SQLite would
  // convert (the statistics are then not exact).
  struct Bound {
    int kind = 0;
    int64_t integer = 0;
    double real = 0;
  };
  TableStats stats_;
  std::vector<Bound> row_;
  std::vector<char> columnTypes_;  // 't', 'i' or 'd' per own column
  // Indexes into stats_.columns (-1: the table lacks the column), and the
  // table's columns in its order, which the statistics take at the end.
  int geometryStat_ = -1, scaminStat_ = -1, coveredStat_ = -1, secondStat_ = -1;
  std::vector<std::string> tableColumns_;
  std::string secondKey_;  // secondName_ in lower case
  void AddRowStats(sqlite3_int64 rowid, const geometry::GeometryBlob& blob, int covered);
  // The savepoint was opened: only then is it ours to end.
  bool ownsSavepoint_ = false;
  // The savepoint began the transaction (no chart transaction around it).
  bool outermost_ = false;
  // A row or its index entry failed in a way that takes the writer's rows.
  bool failed_ = false;
  long long inserted_ = 0;
  // The column's registered type and SRID (geometry_columns), checked before
  // stepping: SpatiaLite's constraint trigger raises ROLLBACK, which would
  // take the writer's earlier rows with it.
  bool checkGeometry_ = false;
  int geometryType_ = 0;
  int geometrySrid_ = 0;
  // Replacing the chart (handler.replacing): the table's shared state, as
  // it was when this writer began (restored when its rows are rolled
  // back), the statement that finds an old row equal to the one produced,
  // and the row's values as bound.
  SpatialiteDatabase::ReplacedTable* replace_ = nullptr;
  SpatialiteDatabase::ReplacedTable saved_;
  Statement match_;
  struct Value {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string s;
  };
  std::vector<Value> values_;
  std::vector<sqlite3_int64> key_;  // RCID, then the check values
  std::vector<bool> checkBound_;
  // The row's SCAMIN as bound (scaminSet_ false: NULL), and the match
  // statement's parameters of SCAMIN, COVERED and the second geometry (0:
  // the table lacks the column).
  int64_t scamin_ = 0;
  bool scaminSet_ = false;
  int matchScamin_ = 0;
  int matchCovered_ = 0;
  int matchSecond_ = 0;
  // Does the work of SpatiaLite's insert triggers when they are its own;
  // declared last so that it switches triggers back on after the rollback.
  DirectIndex index_;

  // The value slot of an own column while replacing; nullptr otherwise.
  Value* Kept(int column);
  // Prepares the statement that finds an equal old row; false on a fault.
  bool BeginReplacing(const LayerDef& layer);
  // True when an old row equal to the produced one (with COVERED
  // `covered`) was found and kept.
  bool KeepEqualOldRow(const GeometryBlob& blob, int covered);

  // Whether the geometry column takes a collection of this SRID and class.
  bool GeometryFits(int srid, int type) const;
  // Insert of an encoded geometry; `source` is its collection when at hand,
  // which spares decoding it for the COVERED test.
  bool InsertRow(geometry::EncodedGeometry geometry, gaiaGeomColl* source);
  // Ends the writer after a failed step: no more rows, rolled back at Commit.
  void Fail(int rc, const std::string& text);
  void RollBack();
};

}  // namespace db
