/*
 * Keeps SpatiaLite's layer statistics (geometry_columns_statistics and
 * geometry_columns_field_infos) current after a run without rescanning every table.
 * StatisticsKeeper::Begin must run before the run writes: in one read transaction it records, for
 * each geometry column, the verified statistics, the table's AUTOINCREMENT sequence, its time
 * stamps and the connection's data_version. The writers collect ColumnStats and TableStats of the
 * rows they add and remove, through AddStoredRows and the Merge methods, into the keeper's added_
 * and removed_. Finish then asks Plan, which tries Sum for each column (base plus added minus
 * removed, checked against counts, sequences and stamps), writes those sums with WriteSums and
 * leaves every other column to UpdateLayerStatistics.
 */
#include "db/layer_statistics.h"

#include <spatialite/gaiageo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>

#include "db/db_resources.h"
#include "db/layer_schema.h"

namespace db {

namespace {

// A NULL value reads as the empty string, so NULL and empty text compare alike.
std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  return t ? reinterpret_cast<const char*>(t) : "";
}

bool IsNull(sqlite3_stmt* s, int column) { return sqlite3_column_type(s, column) == SQLITE_NULL; }

// First column of the first row of `sql` with `table` bound to every
// parameter; `missing` when there is no row.
bool QueryInt(sqlite3* db, const char* sql, const std::string& table, int64_t* value,
              int64_t missing) {
  // A prepare failure returns false and leaves *value untouched.
  Statement s = PrepareStatement(db, sql);
  if (!s) return false;
  // Every parameter gets the same text, so SQL with no parameter, such as Count's, ignores
  // `table`.
  for (int i = 1; i <= sqlite3_bind_parameter_count(s.get()); ++i)
    sqlite3_bind_text(s.get(), i, table.c_str(), -1, SQLITE_TRANSIENT);
  // An error also stores `missing`, but the function then returns false.
  const int rc = sqlite3_step(s.get());
  *value = rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : missing;
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool Columns(sqlite3* db, const std::string& table, std::vector<std::string>* names) {
  // Ordered by cid, the names come in declaration order, the order SELECT * returns; an unknown
  // table gives no rows, so an empty list and true.
  Statement s = PrepareStatement(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  if (!s) return false;
  sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  names->clear();
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) names->push_back(Text(s.get(), 0));
  return rc == SQLITE_DONE;
}

bool Count(sqlite3* db, const std::string& table, int64_t* count) {
  // A table cannot be named by a parameter, so its name goes into the SQL text through Quoted.
  return QueryInt(db, ("SELECT count(*) FROM " + Quoted(table, '"')).c_str(), table, count, 0);
}

// count(*) reads every page of the table's smallest index: on a national
// set, the whole of a table that grows with every chart. Whether it holds
// a row at all is one page.
bool Empty(sqlite3* db, const std::string& table, bool* empty) {
  // EXISTS yields 0 or 1, so `any` is never a count.
  int64_t any = 0;
  if (!QueryInt(db, ("SELECT EXISTS (SELECT 1 FROM " + Quoted(table, '"') + ")").c_str(), table,
                &any, 0))
    return false;
  *empty = any == 0;
  return true;
}

// Commits of other connections since this one last looked.
int64_t DataVersion(sqlite3* db) {
  int64_t version = -1;
  // A failed read, like a missing row, gives -1, which Plan never takes as unchanged.
  if (!QueryInt(db, "PRAGMA data_version", "", &version, -1)) return -1;
  return version;
}

// geometry_columns_time's `column` (last_delete, last_update) of the
// table's Geometry; empty when never stamped.
bool Stamp(sqlite3* db, const std::string& table, const char* column, std::string* stamp) {
  // The column name is pasted into the SQL; the table name is matched through lower(), so its case
  // does not matter.
  Statement s = PrepareStatement(
      db, (std::string("SELECT ") + column + " FROM geometry_columns_time WHERE f_table_name = "
           "lower(?) AND f_geometry_column = 'geometry'").c_str());
  // Only the generic SQLITE_ERROR counts as success, and *stamp then keeps whatever the caller had
  // put in it.
  if (!s) return sqlite3_errcode(db) == SQLITE_ERROR;  // no such table: nothing stamped
  sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(s.get());
  *stamp = rc == SQLITE_ROW ? Text(s.get(), 0) : "";
  // A stamp whose year is 0000 compares equal to an absent one.
  if (stamp->compare(0, 5, "0000-") == 0) stamp->clear();  // never
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The largest key an AUTOINCREMENT table has ever handed out, from sqlite_sequence; 0 when that
// table or the table's row is absent.
bool Sequence(sqlite3* db, const std::string& table, int64_t* seq) {
  int64_t has = 0;
  // sqlite_sequence exists only once some AUTOINCREMENT table has been made; querying it before
  // then would fail to prepare.
  if (!QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'", table, &has, 0))
    return false;
  if (!has) {
    *seq = 0;
    return true;
  }
  return QueryInt(db, "SELECT seq FROM sqlite_sequence WHERE lower(name) = lower(?)", table, seq, 0);
}

// Appends to *out without clearing it.
bool GeometryColumns(sqlite3* db, std::vector<GeometryColumn>* out) {
  Statement s = PrepareStatement(db, "SELECT f_table_name, f_geometry_column FROM geometry_columns");
  if (!s) return false;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out->push_back({Text(s.get(), 0), Text(s.get(), 1)});
  return rc == SQLITE_DONE;
}

// Views and virtual tables with geometry are left to SpatiaLite's own pass.
bool OnlyTables(sqlite3* db) {
  // False when either metadata table holds a row or a query fails; a metadata table that does not
  // exist counts as empty.
  for (const char* t : {"views_geometry_columns", "virts_geometry_columns"}) {
    int64_t exists = 0, rows = 0;
    if (!QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = ?", t, &exists, 0)) return false;
    if (exists && (!QueryInt(db, (std::string("SELECT count(*) FROM ") + t).c_str(), t, &rows, 0) || rows))
      return false;
  }
  return true;
}

// The statistics SpatiaLite last wrote for the table, when they are known
// to describe its rows: verified after the last insert, delete and update
// (SpatiaLite's triggers stamp those of every writer through SQL, and the
// writers here stamp their own), with their row count taken as the
// table's.
bool ReadVerified(sqlite3* db, const GeometryColumn& g, int64_t* count, TableStats* stats) {
  // The LEFT JOIN keeps the statistics row when the table has no time row; its stamps then read as
  // empty, and every verified stamp passes the test below.
  Statement s = PrepareStatement(
      db, "SELECT s.last_verified, s.row_count, s.extent_min_x, s.extent_min_y, s.extent_max_x, "
          "s.extent_max_y, t.last_insert, t.last_delete, t.last_update "
          "FROM geometry_columns_statistics s "
          "LEFT JOIN geometry_columns_time t ON t.f_table_name = s.f_table_name AND "
          "t.f_geometry_column = s.f_geometry_column "
          "WHERE s.f_table_name = ? AND s.f_geometry_column = ?");
  if (!s) return false;
  sqlite3_bind_text(s.get(), 1, g.table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.get(), 2, g.column.c_str(), -1, SQLITE_TRANSIENT);
  // No statistics row, or a null last_verified or row_count: nothing is known.
  if (sqlite3_step(s.get()) != SQLITE_ROW || IsNull(s.get(), 0) || IsNull(s.get(), 1)) return false;
  const std::string verified = Text(s.get(), 0);
  // All of these stamps are ISO-8601 text of one shape, as WriteSums writes them, so comparing the
  // text compares the times; verified must be no earlier than every stamp.
  if (verified < Text(s.get(), 6) || verified < Text(s.get(), 7) || verified < Text(s.get(), 8))
    return false;
  *count = sqlite3_column_int64(s.get(), 1);
  stats->rows = *count;
  // The extent counts as present only when its min X is not NULL.
  stats->hasExtent = !IsNull(s.get(), 2);
  stats->minX = sqlite3_column_double(s.get(), 2);
  stats->minY = sqlite3_column_double(s.get(), 3);
  stats->maxX = sqlite3_column_double(s.get(), 4);
  stats->maxY = sqlite3_column_double(s.get(), 5);

  // The caller must already have filled columnNames and sized columns to match, as Begin does from
  // Columns.
  Statement f = PrepareStatement(
      db, "SELECT ordinal, column_name, null_values, integer_values, double_values, text_values, "
          "blob_values, max_size, integer_min, integer_max, double_min, double_max "
          "FROM geometry_columns_field_infos WHERE f_table_name = ? AND f_geometry_column = ? "
          "ORDER BY ordinal");
  if (!f) return false;
  sqlite3_bind_text(f.get(), 1, g.table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(f.get(), 2, g.column.c_str(), -1, SQLITE_TRANSIENT);
  size_t i = 0;
  while (sqlite3_step(f.get()) == SQLITE_ROW) {
    // Field rows must be numbered 0, 1, 2… in table order and name the table's columns
    // case-insensitively; a missing ordinal, an extra row or a renamed column rejects them all.
    if (i >= stats->columns.size() || sqlite3_column_int64(f.get(), 0) != static_cast<int64_t>(i) ||
        Lowered(Text(f.get(), 1)) != Lowered(stats->columnNames[i]))
      return false;
    ColumnStats& c = stats->columns[i++];
    c.nulls = sqlite3_column_int64(f.get(), 2);
    c.ints = sqlite3_column_int64(f.get(), 3);
    c.doubles = sqlite3_column_int64(f.get(), 4);
    c.texts = sqlite3_column_int64(f.get(), 5);
    c.blobs = sqlite3_column_int64(f.get(), 6);
    // A NULL max_size becomes -1, the value that means no text or blob was seen.
    c.maxSize = IsNull(f.get(), 7) ? -1 : sqlite3_column_int64(f.get(), 7);
    c.intMin = sqlite3_column_int64(f.get(), 8);
    c.intMax = sqlite3_column_int64(f.get(), 9);
    c.doubleMin = sqlite3_column_double(f.get(), 10);
    c.doubleMax = sqlite3_column_double(f.get(), 11);
  }
  // Rows there, but no column counted: not SpatiaLite's statistics.
  return i == stats->columns.size();
}

// Resets after the single step so the statement can be bound and run again; a returned row counts
// as success.
int Run(Statement& s) {
  const int rc = sqlite3_step(s.get());
  sqlite3_reset(s.get());
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Writes `t` as verified now: the statistics row is updated in place or inserted, and the field
// rows are replaced by t.columns in ordinal order.
int WriteSums(sqlite3* db, const GeometryColumn& g, const TableStats& t) {
  Statement update = PrepareStatement(
      db, "UPDATE geometry_columns_statistics SET last_verified = strftime('%Y-%m-%dT%H:%M:%fZ', "
          "'now'), row_count = ?3, extent_min_x = ?4, extent_min_y = ?5, extent_max_x = ?6, "
          "extent_max_y = ?7 WHERE f_table_name = ?1 AND f_geometry_column = ?2");
  Statement insert = PrepareStatement(
      db, "INSERT INTO geometry_columns_statistics (f_table_name, f_geometry_column, "
          "last_verified, row_count, extent_min_x, extent_min_y, extent_max_x, extent_max_y) "
          "VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3, ?4, ?5, ?6, ?7)");
  Statement clear = PrepareStatement(
      db, "DELETE FROM geometry_columns_field_infos WHERE f_table_name = ? AND f_geometry_column = ?");
  Statement field = PrepareStatement(
      db, "INSERT INTO geometry_columns_field_infos (f_table_name, f_geometry_column, ordinal, "
          "column_name, null_values, integer_values, double_values, text_values, blob_values, "
          "max_size, integer_min, integer_max, double_min, double_max) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Any failed prepare returns the connection's error code before anything is written.
  if (!update || !insert || !clear || !field) return sqlite3_errcode(db);
  for (Statement* s : {&update, &insert}) {
    sqlite3_bind_text(s->get(), 1, g.table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s->get(), 2, g.column.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s->get(), 3, t.rows);
    // Without an extent, parameters 4 to 7 stay unbound and are stored as NULL.
    if (t.hasExtent) {
      sqlite3_bind_double(s->get(), 4, t.minX);
      sqlite3_bind_double(s->get(), 5, t.minY);
      sqlite3_bind_double(s->get(), 6, t.maxX);
      sqlite3_bind_double(s->get(), 7, t.maxY);
    }
  }
  int rc = Run(update);
  // No row changed means the column had no statistics row yet, so it is inserted instead.
  if (rc == SQLITE_OK && sqlite3_changes(db) == 0) rc = Run(insert);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text(clear.get(), 1, g.table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(clear.get(), 2, g.column.c_str(), -1, SQLITE_TRANSIENT);
  if ((rc = Run(clear)) != SQLITE_OK) return rc;
  // The old field rows are already gone, so an empty table is left with none.
  if (t.rows == 0) return SQLITE_OK;  // SpatiaLite lists no column of an empty table
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const ColumnStats& c = t.columns[i];
    sqlite3_stmt* s = field.get();
    // A reset keeps the previous bindings, and parameters 10 to 14 are bound only when this column
    // has such values; clearing them makes the rest NULL instead of the previous column's values.
    sqlite3_clear_bindings(s);
    sqlite3_bind_text(s, 1, g.table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, g.column.c_str(), -1, SQLITE_TRANSIENT);
    // The ordinal is the column's position in columnNames, which is what ReadVerified checks on
    // the next read.
    sqlite3_bind_int64(s, 3, static_cast<int64_t>(i));
    sqlite3_bind_text(s, 4, t.columnNames[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, c.nulls);
    sqlite3_bind_int64(s, 6, c.ints);
    sqlite3_bind_int64(s, 7, c.doubles);
    sqlite3_bind_int64(s, 8, c.texts);
    sqlite3_bind_int64(s, 9, c.blobs);
    if (c.maxSize >= 0) sqlite3_bind_int64(s, 10, c.maxSize);
    if (c.ints) {
      sqlite3_bind_int64(s, 11, c.intMin);
      sqlite3_bind_int64(s, 12, c.intMax);
    }
    if (c.doubles) {
      sqlite3_bind_double(s, 13, c.doubleMin);
      sqlite3_bind_double(s, 14, c.doubleMax);
    }
    if ((rc = Run(field)) != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

// The first value sets both ends; after that the range only widens.
void ColumnStats::AddInt(int64_t v) {
  intMin = ints ? std::min(intMin, v) : v;
  intMax = ints ? std::max(intMax, v) : v;
  ++ints;
}

void ColumnStats::AddDouble(double v) {
  // A NaN goes among the nulls rather than into the range, where it would make std::min and
  // std::max unreliable.
  if (std::isnan(v)) {
    ++nulls;
    return;
  }
  doubleMin = doubles ? std::min(doubleMin, v) : v;
  doubleMax = doubles ? std::max(doubleMax, v) : v;
  ++doubles;
}

// `size` is counted as AddStoredRows passes it: characters for text, bytes for a blob.
void ColumnStats::AddSized(bool blob, long long size) {
  ++(blob ? blobs : texts);
  maxSize = std::max(maxSize, size);
}

void ColumnStats::Merge(const ColumnStats& o) {
  // Each range is taken from a side only when that side has such values, so a side with none never
  // drags in its unset ends.
  if (o.ints) {
    intMin = ints ? std::min(intMin, o.intMin) : o.intMin;
    intMax = ints ? std::max(intMax, o.intMax) : o.intMax;
  }
  if (o.doubles) {
    doubleMin = doubles ? std::min(doubleMin, o.doubleMin) : o.doubleMin;
    doubleMax = doubles ? std::max(doubleMax, o.doubleMax) : o.doubleMax;
  }
  nulls += o.nulls;
  ints += o.ints;
  doubles += o.doubles;
  texts += o.texts;
  blobs += o.blobs;
  maxSize = std::max(maxSize, o.maxSize);
}

// The first box sets all four edges; later boxes only widen them.
void TableStats::AddBox(double x0, double y0, double x1, double y1) {
  minX = hasExtent ? std::min(minX, x0) : x0;
  minY = hasExtent ? std::min(minY, y0) : y0;
  maxX = hasExtent ? std::max(maxX, x1) : x1;
  maxY = hasExtent ? std::max(maxY, y1) : y1;
  hasExtent = true;
}

void TableStats::AddOtherBox(const std::string& column, double x0, double y0, double x1, double y1) {
  // Boxes are kept per column name as given; AddStoredRows passes lower-case names, and Sum looks
  // them up lower-cased.
  Box& b = otherBoxes[column];
  b.minX = b.has ? std::min(b.minX, x0) : x0;
  b.minY = b.has ? std::min(b.minY, y0) : y0;
  b.maxX = b.has ? std::max(b.maxX, x1) : x1;
  b.maxY = b.has ? std::max(b.maxY, y1) : y1;
  b.has = true;
}

void TableStats::Merge(const TableStats& o) {
  // An empty target takes `o` whole and keeps only its own rewritten flag; for example, an entry
  // that only marked a rewrite and then receives a chart's rows.
  if (columnNames.empty() && rows == 0) {
    const bool wasRewritten = rewritten;
    *this = o;
    rewritten = rewritten || wasRewritten;
    return;
  }
  rewritten = rewritten || o.rewritten;
  // An exact side with no rows adds nothing, and a column list that differs on such a side does
  // not clear exact.
  if (o.rows == 0 && o.exact) return;
  if (o.hasExtent) AddBox(o.minX, o.minY, o.maxX, o.maxY);
  for (const auto& box : o.otherBoxes)
    if (box.second.has)
      AddOtherBox(box.first, box.second.minX, box.second.minY, box.second.maxX, box.second.maxY);
  // Once the column lists differ or either side is inexact, the per-column counts stop being
  // merged; rows, boxes and maxKey still add up.
  exact = exact && o.exact && columnNames == o.columnNames;
  if (exact)
    for (size_t i = 0; i < columns.size(); ++i) columns[i].Merge(o.columns[i]);
  rows += o.rows;
  maxKey = std::max(maxKey, o.maxKey);
}

// Reorders `stats` into the table's column order, matching names case-insensitively; writer
// columns the table lacks are dropped.
TableStats InTableOrder(const TableStats& stats, const std::vector<std::string>& tableColumns) {
  TableStats out = stats;
  out.columnNames = tableColumns;
  out.columns.assign(tableColumns.size(), ColumnStats());
  for (size_t i = 0; i < tableColumns.size(); ++i) {
    size_t j = 0;
    while (j < stats.columnNames.size() &&
           sqlite3_stricmp(stats.columnNames[j].c_str(), tableColumns[i].c_str()) != 0)
      ++j;
    if (j == stats.columnNames.size()) {
      out.exact = false;  // a column the writer does not fill
      continue;
    }
    out.columns[i] = stats.columns[j];
  }
  return out;
}

void MergeStatistics(LayerStatistics& into, const LayerStatistics& chart) {
  // operator[] makes an empty entry for a table not seen yet, and Merge's empty branch then copies
  // the chart's statistics whole.
  for (const auto& entry : chart) into[entry.first].Merge(entry.second);
}

namespace {

// Lower-cased on both sides so that metadata names differing only in case give one key; the
// newline keeps table "ab" with column "c" apart from table "a" with column "bc".
std::string Key(const GeometryColumn& g) { return Lowered(g.table) + '\n' + Lowered(g.column); }

// Range of a column whose values are all 0 or 1, read again after it was
// rewritten in place: a probe for each value stops at the first row that
// has it, where min() and max() over an unindexed column read every row of
// a table that grows with the whole set.
bool ReadFlagRange(sqlite3* db, const std::string& table, const std::string& column,
                   ColumnStats* c) {
  // The caller has already checked that every value is an integer from 0 to 1, so at least one
  // probe should find a row; for example, zero found and one not gives the range 0 to 0.
  const std::string q = Quoted(column, '"');
  Statement s = PrepareStatement(
      db, ("SELECT EXISTS (SELECT 1 FROM " + Quoted(table, '"') + " WHERE " + q +
           " = 0), EXISTS (SELECT 1 FROM " + Quoted(table, '"') + " WHERE " + q + " = 1)")
              .c_str());
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  const bool zero = sqlite3_column_int(s.get(), 0) != 0;
  const bool one = sqlite3_column_int(s.get(), 1) != 0;
  if (!zero && !one) return false;  // a value other than 0 or 1: read the whole column
  c->intMin = zero ? 0 : 1;
  c->intMax = one ? 1 : 0;
  return true;
}

}  // namespace

// Counts into `into` the rows whose ROWID is among `keys` or, when keys is null, those whose
// CHARTID is `uid`: the kinds, ranges and sizes of each column's values, and the box of each
// geometry blob.
int AddStoredRows(sqlite3* db, const std::string& table, const std::vector<sqlite3_int64>* keys, int uid,
                  TableStats* into) {
  std::set<std::string> geometries;
  {
    // The table's geometry columns, lower-cased, tell which blob columns carry a box.
    Statement g = PrepareStatement(
        db, "SELECT lower(f_geometry_column) FROM geometry_columns WHERE f_table_name = lower(?)");
    if (!g) return sqlite3_errcode(db);
    sqlite3_bind_text(g.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(g.get())) == SQLITE_ROW) geometries.insert(Text(g.get(), 0));
    if (rc != SQLITE_DONE) return rc;
  }
  Statement rows = PrepareStatement(
      db, ("SELECT * FROM " + Quoted(table, '"') + (keys ? " WHERE ROWID = ?" : " WHERE CHARTID = ?")).c_str());
  if (!rows) return sqlite3_errcode(db);
  // The column count and names are known from the prepared statement, before any step.
  const int n = sqlite3_column_count(rows.get());
  std::vector<std::string> names;
  std::vector<std::string> boxes;  // lower-case name of a geometry column, else empty
  for (int i = 0; i < n; ++i) {
    names.emplace_back(sqlite3_column_name(rows.get(), i));
    const std::string lower = Lowered(names.back());
    boxes.push_back(geometries.count(lower) ? lower : "");
  }
  // The first call fixes the column list for every later call on the same TableStats.
  if (into->columnNames.empty() && into->rows == 0) {
    into->columnNames = names;
    into->columns.assign(names.size(), ColumnStats());
  } else if (into->columnNames != names) {
    // A different column list makes the statistics inexact, and none of these rows is counted; Sum
    // then leaves the column to a scan.
    into->exact = false;
    return SQLITE_OK;
  }
  const auto addRow = [&](sqlite3_stmt* s) {
    ++into->rows;
    for (int i = 0; i < n; ++i) {
      ColumnStats& c = into->columns[static_cast<size_t>(i)];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL: c.AddNull(); break;
        case SQLITE_INTEGER: c.AddInt(sqlite3_column_int64(s, i)); break;
        case SQLITE_FLOAT: c.AddDouble(sqlite3_column_double(s, i)); break;
        case SQLITE_TEXT: {
          // Characters, as SpatiaLite counts them.
          const unsigned char* t = sqlite3_column_text(s, i);
          const int bytes = sqlite3_column_bytes(s, i);
          long long chars = 0;
          // Counts UTF-8 characters by skipping the continuation bytes; for example, a two-byte
          // letter such as "é" counts once.
          for (int k = 0; k < bytes; ++k) chars += (t[k] & 0xC0) != 0x80;
          c.AddSized(false, chars);
          break;
        }
        // The only type left is BLOB.
        default: {
          const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
          const int size = sqlite3_column_bytes(s, i);
          c.AddSized(true, size);
          const std::string& box = boxes[static_cast<size_t>(i)];
          double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
          const auto u = static_cast<unsigned int>(size);
          // A blob that the gaia calls cannot read as a geometry is still counted as a blob, but
          // adds no box.
          if (!box.empty() && blob && gaiaGetMbrMinX(blob, u, &x0) && gaiaGetMbrMinY(blob, u, &y0) &&
              gaiaGetMbrMaxX(blob, u, &x1) && gaiaGetMbrMaxY(blob, u, &y1)) {
            // The Geometry column sets the table's extent; every other geometry column gets its
            // own box.
            if (box == "geometry")
              into->AddBox(x0, y0, x1, y1);
            else
              into->AddOtherBox(box, x0, y0, x1, y1);
          }
        }
      }
    }
  };
  int rc = SQLITE_DONE;
  // Each key is bound in turn and the statement reset, so a key that matches no row adds nothing;
  // the first error stops the loop.
  if (keys) {
    for (sqlite3_int64 key : *keys) {
      sqlite3_bind_int64(rows.get(), 1, key);
      while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) addRow(rows.get());
      sqlite3_reset(rows.get());
      if (rc != SQLITE_DONE) break;
    }
  } else {
    sqlite3_bind_int(rows.get(), 1, uid);
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) addRow(rows.get());
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

namespace {

// The ends of a column's ranges that deleted rows reached (Subtract).
enum Ends { kIntMin = 1, kIntMax = 2, kDoubleMin = 4, kDoubleMax = 8, kSize = 16 };

// Takes `gone` off `c`. False when it cannot be (more gone than counted);
// `ends` gets the range ends and the largest size the gone values reached:
// they hold only if a row left still has that value.
bool Subtract(ColumnStats& c, const ColumnStats& gone, int* ends) {
  // More gone than counted means the base and the removal do not describe the same rows.
  if (gone.nulls > c.nulls || gone.ints > c.ints || gone.doubles > c.doubles ||
      gone.texts > c.texts || gone.blobs > c.blobs)
    return false;
  c.nulls -= gone.nulls;
  c.ints -= gone.ints;
  c.doubles -= gone.doubles;
  c.texts -= gone.texts;
  c.blobs -= gone.blobs;
  *ends = 0;
  // A gone value at or beyond a remaining end may have been that end; for example, ints 1 to 9
  // with a gone minimum of 1 sets kIntMin, and 1 stands only if some row still holds it. When no
  // values of a kind are left, nothing is flagged and the range is reset below.
  if (gone.ints && c.ints) *ends |= (gone.intMin <= c.intMin ? kIntMin : 0) | (gone.intMax >= c.intMax ? kIntMax : 0);
  if (gone.doubles && c.doubles)
    *ends |= (gone.doubleMin <= c.doubleMin ? kDoubleMin : 0) | (gone.doubleMax >= c.doubleMax ? kDoubleMax : 0);
  if (gone.maxSize >= 0 && c.texts + c.blobs && gone.maxSize >= c.maxSize) *ends |= kSize;
  // With no values of a kind left, the range ends go back to those of an empty column, and maxSize
  // to -1.
  if (!c.ints) c.intMin = c.intMax = 0;
  if (!c.doubles) c.doubleMin = c.doubleMax = 0;
  if (!c.texts && !c.blobs) c.maxSize = -1;
  return true;
}

// Whether a row of `table` still holds each end in `ends` of column `c`:
// mostly one the first rows show (a class code, a flag, a point's size).
bool EndsHold(sqlite3* db, const std::string& table, const std::string& column, const ColumnStats& c,
              int ends) {
  // Each flagged end is probed with a LIMIT 1 query, which stops at the first matching row.
  const std::string q = Quoted(column, '"');
  const std::string from = "SELECT 1 FROM " + Quoted(table, '"') + " WHERE ";
  // A failed prepare reports the end as lost, and Sum then reads the range again.
  const auto found = [&](const std::string& where, const std::function<void(sqlite3_stmt*)>& bind) {
    Statement s = PrepareStatement(db, (from + where + " LIMIT 1").c_str());
    if (!s) return false;
    bind(s.get());
    return sqlite3_step(s.get()) == SQLITE_ROW;
  };
  const auto integer = [&](int64_t v) {
    // The typeof test keeps the integer 3 from being matched by the real 3.0, which SQL's = treats
    // as equal.
    return found(q + " = ?1 AND typeof(" + q + ") = 'integer'",
                 [v](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, v); });
  };
  const auto real = [&](double v) {
    return found(q + " = ?1 AND typeof(" + q + ") = 'real'",
                 [v](sqlite3_stmt* s) { sqlite3_bind_double(s, 1, v); });
  };
  if ((ends & kIntMin) && !integer(c.intMin)) return false;
  if ((ends & kIntMax) && !integer(c.intMax)) return false;
  if ((ends & kDoubleMin) && !real(c.doubleMin)) return false;
  if ((ends & kDoubleMax) && !real(c.doubleMax)) return false;
  const int64_t size = c.maxSize;
  // length() counts characters for text and bytes for a blob, as AddStoredRows does.
  if ((ends & kSize) && !found("typeof(" + q + ") IN ('text', 'blob') AND length(" + q + ") = ?1",
                               [size](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, size); }))
    return false;
  return true;
}

// Whether a row of `table` still reaches each edge of extent `t` in the
// indexed Geometry column: only rows whose index box (rounded outwards to
// single precision) reaches the edge are read.
bool ExtentHolds(sqlite3* db, const std::string& table, const TableStats& t) {
  const std::string index = "idx_" + table + "_Geometry";
  int rc = SQLITE_OK;
  // Without the spatial index, the edges are not probed here and ReadExtent reads them instead.
  if (!TableExists(db, index.c_str(), &rc)) return false;
  const struct {
    const char* agg;
    const char* fn;
    const char* where;
    double edge;
  } edges[] = {{"min", "MbrMinX", "xmin <= ?1", t.minX}, {"min", "MbrMinY", "ymin <= ?1", t.minY},
               {"max", "MbrMaxX", "xmax >= ?1", t.maxX}, {"max", "MbrMaxY", "ymax >= ?1", t.maxY}};
  for (const auto& e : edges) {
    Statement s = PrepareStatement(
        db, (std::string("SELECT ") + e.agg + "(" + e.fn + "(Geometry)) FROM " + Quoted(table, '"') +
             " WHERE ROWID IN (SELECT pkid FROM " + Quoted(index, '"') + " WHERE " + e.where + ")")
                .c_str());
    if (!s) return false;
    sqlite3_bind_double(s.get(), 1, e.edge);
    // The recomputed edge must be exactly the same double; an empty selection gives NULL and
    // fails.
    if (sqlite3_step(s.get()) != SQLITE_ROW || IsNull(s.get(), 0) ||
        sqlite3_column_double(s.get(), 0) != e.edge)
      return false;
  }
  return true;
}

// The ranges and largest sizes of `columns` (by index) of `table`, read in
// one pass over its rows.
bool ReadRanges(sqlite3* db, const std::string& table, const std::vector<size_t>& columns,
                TableStats* t) {
  // Five aggregates per column, split by typeof so that integer and real ranges stay apart as they
  // are counted; the result columns come in groups of five, in the order of `columns`.
  std::string sql;
  for (size_t i : columns) {
    const std::string q = Quoted(t->columnNames[i], '"');
    sql += std::string(sql.empty() ? "SELECT " : ", ") +
           "min(CASE WHEN typeof(" + q + ") = 'integer' THEN " + q + " END), "
           "max(CASE WHEN typeof(" + q + ") = 'integer' THEN " + q + " END), "
           "min(CASE WHEN typeof(" + q + ") = 'real' THEN " + q + " END), "
           "max(CASE WHEN typeof(" + q + ") = 'real' THEN " + q + " END), "
           "max(CASE WHEN typeof(" + q + ") IN ('text', 'blob') THEN length(" + q + ") END)";
  }
  Statement s = PrepareStatement(db, (sql + " FROM " + Quoted(table, '"')).c_str());
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  int k = 0;
  for (size_t i : columns) {
    ColumnStats& c = t->columns[i];
    // Only the kinds the column still counts are overwritten, so empty kinds keep the ends
    // Subtract reset.
    if (c.ints) {
      c.intMin = sqlite3_column_int64(s.get(), k);
      c.intMax = sqlite3_column_int64(s.get(), k + 1);
    }
    if (c.doubles) {
      c.doubleMin = sqlite3_column_double(s.get(), k + 2);
      c.doubleMax = sqlite3_column_double(s.get(), k + 3);
    }
    if (c.texts || c.blobs) c.maxSize = sqlite3_column_int64(s.get(), k + 4);
    k += 5;
  }
  return true;
}

// The extent of geometry column `column` over the table's rows. For the
// indexed Geometry column only the rows whose index box lies at an edge of
// the index's are read: the index keeps each box rounded outwards to
// single precision, so the row at each true edge is among those.
bool ReadExtent(sqlite3* db, const std::string& table, const std::string& column, TableStats* t) {
  const std::string q = Quoted(column, '"');
  const std::string index = "idx_" + table + "_" + column;
  int rc = SQLITE_OK;
  // Only a column named Geometry is looked up in an index; any other column is read in full.
  const bool indexed = Lowered(column) == "geometry" && TableExists(db, index.c_str(), &rc);
  std::string sql;
  if (indexed) {
    const std::string idx = Quoted(index, '"');
    // For each edge, the index's own extreme selects the rows whose boxes reach it, and the exact
    // MBR edge is computed over those rows alone.
    const auto edge = [&](const char* agg, const char* fn, const char* coord, const char* op) {
      return std::string("(SELECT ") + agg + "(" + fn + "(" + q + ")) FROM " + Quoted(table, '"') +
             " WHERE ROWID IN (SELECT pkid FROM " + idx + " WHERE " + coord + " " + op +
             " (SELECT " + agg + "(" + coord + ") FROM " + idx + ")))";
    };
    sql = "SELECT " + edge("min", "MbrMinX", "xmin", "<=") + ", " + edge("min", "MbrMinY", "ymin", "<=") +
          ", " + edge("max", "MbrMaxX", "xmax", ">=") + ", " + edge("max", "MbrMaxY", "ymax", ">=");
  } else {
    sql = "SELECT min(MbrMinX(" + q + ")), min(MbrMinY(" + q + ")), max(MbrMaxX(" + q + ")), max(MbrMaxY(" +
          q + ")) FROM " + Quoted(table, '"');
  }
  Statement s = PrepareStatement(db, sql.c_str());
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  // A NULL minimum, from no rows or only NULL geometries, means there is no extent.
  t->hasExtent = !IsNull(s.get(), 0);
  t->minX = sqlite3_column_double(s.get(), 0);
  t->minY = sqlite3_column_double(s.get(), 1);
  t->maxX = sqlite3_column_double(s.get(), 2);
  t->maxY = sqlite3_column_double(s.get(), 3);
  return true;
}

}  // namespace

// Every base is read in one transaction, so all of them and data_version describe the same moment;
// until Begin ends, usable_ is false.
void StatisticsKeeper::Begin(sqlite3* db) {
  usable_ = false;
  base_.clear();
  added_.clear();
  removed_.clear();
  // If BEGIN fails, nothing is recorded and the keeper stays unusable.
  if (ExecSql(db, "BEGIN") != SQLITE_OK) return;
  std::vector<GeometryColumn> columns;
  bool ok = GeometryColumns(db, &columns);
  // The first failing column stops the loop and leaves the keeper unusable.
  for (size_t i = 0; ok && i < columns.size(); ++i) {
    const GeometryColumn& g = columns[i];
    Base& b = base_[Key(g)];
    bool empty = false;
    ok = Columns(db, g.table, &b.stats.columnNames) && Empty(db, g.table, &empty) &&
         Sequence(db, g.table, &b.sequence) && Stamp(db, g.table, "last_delete", &b.lastDelete) &&
         Stamp(db, g.table, "last_update", &b.lastUpdate) &&
         Stamp(db, g.table, "last_insert", &b.lastInsert);
    // Sized to the column list so that ReadVerified can fill the columns by ordinal.
    b.stats.columns.assign(b.stats.columnNames.size(), ColumnStats());
    // A base is valid when the table is empty or its statistics are verified as describing its
    // rows.
    b.valid = ok && (empty || ReadVerified(db, g, &b.count, &b.stats));
    // An empty table counts 0 rows, whatever its statistics said.
    if (empty) b.count = 0;
  }
  dataVersion_ = DataVersion(db);
  ExecSql(db, "COMMIT");
  // A database without the metadata tables yet (made by the run) has no base.
  usable_ = ok;
}

// The statistics of column `g` as the base's plus the run's, when only the
// run changed its table since the base was read.
bool StatisticsKeeper::Sum(sqlite3* db, const GeometryColumn& g, bool alone,
                           TableStats* out) const {
  // A column missing from base_ belongs to a table made during the run; its default base holds no
  // rows and no stamps.
  const auto found = base_.find(Key(g));
  const auto mine = added_.find(Lowered(g.table));
  const auto gone = removed_.find(Lowered(g.table));
  // A removal counts only when it holds at least one row.
  const bool deleted = gone != removed_.end() && gone->second.rows > 0;
  Base base;  // a table made during the run had no rows before it
  if (found != base_.end()) {
    if (!found->second.valid) return false;
    base = found->second;
  } else {
    base.valid = true;
  }
  std::vector<std::string> names;
  int64_t count = 0, sequence = 0;
  std::string lastDelete, lastUpdate, lastInsert;
  // A changed last_delete that the run's removals do not explain means rows were deleted by
  // someone else.
  if (!Columns(db, g.table, &names) || !Sequence(db, g.table, &sequence) ||
      !Stamp(db, g.table, "last_delete", &lastDelete) ||
      !Stamp(db, g.table, "last_update", &lastUpdate) ||
      !Stamp(db, g.table, "last_insert", &lastInsert) ||
      (lastDelete != base.lastDelete && !deleted))
    return false;
  // Rows the writers did not count may come from this connection too (the
  // coverage upkeep, the update log): a table they did not write to must
  // have had no insert at all.
  const bool counted = mine != added_.end() && mine->second.rows > 0;
  // `alone` holds only when the writers counted inserts into this table, or when its insert stamp
  // did not move.
  alone = alone && (counted || lastInsert == base.lastInsert);
  // Without that, the real row count is read and must match the sum.
  if (!alone && !Count(db, g.table, &count)) return false;
  TableStats sum = base.stats;
  // A base with no column list or no rows gives no statistics to build on, so the sum starts empty
  // with the current columns.
  if (sum.columnNames.empty() || base.count == 0) {
    sum = TableStats();
    sum.columnNames = names;
    sum.columns.assign(names.size(), ColumnStats());
  }
  // Columns added or reordered since the base, as by ADD COLUMN of a trailing column, leave the
  // field rows unmatchable.
  if (sum.columnNames != names) return false;
  // A rewrite marked by the writers explains a moved update stamp.
  const bool rewritten = mine != added_.end() && mine->second.rewritten;
  // Updated, and not by the coverage upkeep of the run.
  if (lastUpdate != base.lastUpdate && !rewritten) return false;
  // Without the run's inserts the sequence must not move; with them it must equal the largest key
  // the run wrote.
  int64_t expectedSequence = base.sequence;
  if (mine != added_.end() && mine->second.rows > 0) {
    if (!mine->second.exact || mine->second.columnNames != names) return false;
    TableStats rows = mine->second;
    // Sum's second geometry column takes its extent from the box kept under its own name; without
    // one, it cannot be summed.
    if (Lowered(g.column) != "geometry") {
      // This column's extent, not Geometry's.
      const auto box = rows.otherBoxes.find(Lowered(g.column));
      if (box == rows.otherBoxes.end()) return false;
      rows.hasExtent = box->second.has;
      rows.minX = box->second.minX;
      rows.minY = box->second.minY;
      rows.maxX = box->second.maxX;
      rows.maxY = box->second.maxY;
    }
    sum.Merge(rows);
    expectedSequence = mine->second.maxKey;
    // For example, base sequence 120 and run keys 121 to 130 give maxKey 130; a maxKey of 120 or
    // less would mean the run's rows are not all new.
    if (mine->second.maxKey <= base.sequence) return false;
  }
  bool extentLost = false;
  std::vector<std::pair<size_t, int>> endsReached;  // column, Ends
  if (deleted) {
    const TableStats& out = gone->second;
    // Subtraction is only sound when both sides are exact over the same columns.
    if (!out.exact || out.columnNames != names || !sum.exact) return false;
    for (size_t i = 0; i < names.size(); ++i) {
      int ends = 0;
      if (!Subtract(sum.columns[i], out.columns[i], &ends)) return false;
      if (ends) endsReached.emplace_back(i, ends);
    }
    sum.rows -= out.rows;
    TableStats::Box box{out.hasExtent, out.minX, out.minY, out.maxX, out.maxY};
    if (Lowered(g.column) != "geometry") {
      const auto other = out.otherBoxes.find(Lowered(g.column));
      box = other == out.otherBoxes.end() ? TableStats::Box() : other->second;
    }
    // A removed box that touches or passes an edge may have been the only one at it; for example,
    // an extent min X of 10 and a removed min X of 10 mark the extent as possibly lost.
    extentLost = box.has && sum.hasExtent &&
                 (box.minX <= sum.minX || box.minY <= sum.minY || box.maxX >= sum.maxX || box.maxY >= sum.maxY);
    for (size_t i = 0; i < names.size(); ++i)
      if (sqlite3_stricmp(names[i].c_str(), g.column.c_str()) == 0 && sum.columns[i].blobs == 0) {
        sum.hasExtent = extentLost = false;  // no geometry left
        sum.minX = sum.minY = sum.maxX = sum.maxY = 0;
      }
  }
  // Only this run's rows came or went since the base was read: with no
  // other connection's commit since, the rows are the sum's by
  // construction.
  if (alone) count = sum.rows;
  // Any mismatch of count, sequence or exactness leaves the column to SpatiaLite's scan.
  if (count != sum.rows || sequence != expectedSequence || !sum.exact) return false;
  // Ends that deleted rows reached but other rows still hold stand.
  std::vector<size_t> rangesLost;
  // Each reached end is probed row by row; the lost ones are read again together in one pass.
  for (const auto& reached : endsReached)
    if (!EndsHold(db, g.table, names[reached.first], sum.columns[reached.first], reached.second))
      rangesLost.push_back(reached.first);
  if (!rangesLost.empty() && !ReadRanges(db, g.table, rangesLost, &sum)) return false;
  // For Geometry the cheaper index probe comes first, and the extent is read again only when it
  // fails.
  if (extentLost && !(Lowered(g.column) == "geometry" && ExtentHolds(db, g.table, sum)) &&
      !ReadExtent(db, g.table, g.column, &sum))
    return false;
  // Only the COVERED column may have been rewritten; a table without it cannot be summed.
  if (rewritten) {
    // Rewriting moves rows between 0 and 1 and leaves them integers: the
    // counts hold, the range is read again.
    bool found = false;
    for (size_t i = 0; i < names.size(); ++i) {
      if (sqlite3_stricmp(names[i].c_str(), kTrailingColumns[kCovered].name) != 0) continue;
      ColumnStats& c = sum.columns[i];
      // Every row must hold an integer in COVERED, and nothing else.
      if (c.ints != sum.rows || c.nulls || c.doubles || c.texts || c.blobs) return false;
      if (sum.rows > 0 && (c.intMin < 0 || c.intMax > 1 ||
                           !ReadFlagRange(db, g.table, names[i], &c)))
        return false;
      found = true;
    }
    if (!found) return false;
  }
  *out = sum;
  return true;
}

// False until Begin has succeeded; otherwise the table's sequence at Begin, and keys above it are
// the run's.
bool StatisticsKeeper::BaseSequence(const std::string& table, int64_t* sequence) const {
  if (!usable_) return false;
  const auto found = base_.find(Key(GeometryColumn{table, "geometry"}));
  if (found == base_.end()) {
    *sequence = 0;  // made during the run: every row is the run's
    return true;
  }
  *sequence = found->second.sequence;
  return true;
}

bool StatisticsKeeper::Plan(sqlite3* db, std::vector<std::pair<GeometryColumn, TableStats>>* sums,
                            std::vector<GeometryColumn>* scans) const {
  // An unusable keeper or any geometry view or virtual table leaves everything to one whole pass.
  if (!usable_ || !OnlyTables(db)) return false;
  std::vector<GeometryColumn> columns;
  if (!GeometryColumns(db, &columns)) return false;
  const int64_t version = DataVersion(db);
  // Another connection's commit since Begin, or an unreadable version, means no column is taken as
  // written by the run alone.
  const bool alone = version >= 0 && version == dataVersion_;
  for (const GeometryColumn& g : columns) {
    TableStats sum;
    if (Sum(db, g, alone, &sum))
      sums->emplace_back(g, std::move(sum));
    else
      scans->push_back(g);
  }
  return true;
}

// Writes the summed statistics first, then scans the rest, and finally leaves one history row;
// `scanned` receives "table.column" for each scan, or "*" for the whole pass.
int StatisticsKeeper::Finish(sqlite3* db, std::string* error, std::vector<std::string>* scanned) const {
  std::vector<std::pair<GeometryColumn, TableStats>> sums;
  std::vector<GeometryColumn> scans;
  const bool planned = Plan(db, &sums, &scans);
  if (!planned) {
    sums.clear();
    scans.clear();
    // An empty table name makes the loop below call UpdateLayerStatistics() with no arguments,
    // over every layer at once.
    scans.push_back(GeometryColumn());  // all at once
  }
  int rc = SQLITE_OK;
  // The first failing write stops Finish with its error text.
  for (const auto& entry : sums)
    if ((rc = WriteSums(db, entry.first, entry.second)) != SQLITE_OK) {
      *error = ErrorText(db);
      return rc;
    }
  // SpatiaLite's own pass notes itself in the history, one row per call: a
  // scan of a few tables leaves the one row a whole pass leaves.
  int64_t lastHistory = -1;
  // The last history row is noted only when per-column scans follow, so that their rows can be
  // removed afterwards.
  if (planned && !scans.empty() &&
      !QueryInt(db, "SELECT coalesce(max(rowid), 0) FROM spatialite_history", "", &lastHistory, 0)) {
    *error = ErrorText(db);
    return sqlite3_errcode(db);
  }
  for (const GeometryColumn& g : scans) {
    if (scanned) scanned->push_back(g.table.empty() ? "*" : g.table + "." + g.column);
    Statement update = PrepareStatement(
        db, g.table.empty() ? "SELECT UpdateLayerStatistics()" : "SELECT UpdateLayerStatistics(?, ?)");
    if (update && !g.table.empty()) {
      sqlite3_bind_text(update.get(), 1, g.table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(update.get(), 2, g.column.c_str(), -1, SQLITE_TRANSIENT);
    }
    rc = update ? sqlite3_step(update.get()) : sqlite3_errcode(db);
    // A SELECT returns a row; DONE or OK means it produced none, and is reported as SQLITE_ERROR
    // so that the caller sees a failure.
    if (rc != SQLITE_ROW) {
      *error = std::string("UpdateLayerStatistics: ") + ErrorText(db);
      return rc == SQLITE_OK || rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    }
    // SpatiaLite reports a failure as 0 rather than as an SQL error.
    if (sqlite3_column_int(update.get(), 0) != 1) {
      *error = "UpdateLayerStatistics failed";
      return SQLITE_ERROR;
    }
  }
  // The unplanned whole pass has already left its single history row.
  if (!planned) return SQLITE_OK;
  // With no scans, lastHistory stays -1 and nothing is deleted; for example, three scans leave
  // three rows, which are replaced by the one below.
  if (lastHistory >= 0) {
    Statement drop = PrepareStatement(db, "DELETE FROM spatialite_history WHERE rowid > ?");
    if (drop) sqlite3_bind_int64(drop.get(), 1, lastHistory);
    rc = drop ? Run(drop) : sqlite3_errcode(db);
  }
  // The row written names every table and column, the same as a whole pass would leave, even when
  // only sums were written.
  if (rc == SQLITE_OK)
    rc = ExecSql(db, "INSERT INTO spatialite_history (table_name, geometry_column, event, "
                     "timestamp, ver_sqlite, ver_splite) VALUES ('ALL-TABLES', "
                     "'ALL-GEOMETRY-COLUMNS', 'UpdateLayerStatistics', "
                     "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), sqlite_version(), spatialite_version())");
  if (rc != SQLITE_OK) *error = ErrorText(db);
  return rc;
}

}  // namespace db
