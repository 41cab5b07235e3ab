// A chart's conversion into PostgreSQL: one transaction per chart
// (PgChartTransaction) and one COPY per layer writer (PgCopyWriter), with
// the call shape of LayerWriter so that a writer can produce its rows for
// either back end.
//
//   PgChartTransaction chart(conn, "public", "US5MA1AA.000");  // BEGIN, chart lock
//   chart.Catalogue(cscl, 10);
//   chart.DeleteChartRows();        // a replaced chart's rows
//   { PgCopyWriter w(chart, "AREA_COMMON_A_", 10, reporter);
//     w.StartRow(rcid, objl); w.Text(0, objnam); ...; w.Insert(geometry);
//     w.Commit(); }
//   chart.WriteVersion(edition, update, issued, updated);
//   if (!chart.Commit()) ... chart.Status() says why; nothing of it stays
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/layer_schema.h"
#include "db/postgis_connection.h"
#include "geometry/gaia_geometry.h"
#include "iso8211/reporter.h"

namespace db {

// The geometry's EWKB with its SRID (little endian), appended to `out`;
// false, and nothing appended, for a null or empty geometry.
bool AppendEwkb(std::string* out, gaiaGeomColl* geometry);
// The same as hex text, which PostGIS takes as the text of a geometry
// value; empty for a null or empty geometry.
std::string HexEwkb(gaiaGeomColl* geometry);
// `size` bytes at `data` as upper-case hex text.
std::string HexText(const void* data, size_t size);
// Whether PostGIS's binary receive takes the geometry: it refuses a line of
// fewer than 2 points and a ring of fewer than 4 or not closed, which its
// text input stores as they are. True for a null geometry.
bool EwkbReceivable(gaiaGeomColl* geometry);

// One chart's transaction on `conn`: BEGIN, then a transaction-scoped
// advisory lock on (schema, chart name), so that two loaders of the same
// chart, in one run or two, take turns; the second finds the first's
// committed catalogue row. The catalogue's unique chart name keeps one row
// even for a client that takes no lock. Not committed: rolled back, on
// every path. A failed statement ends the chart: Status() holds the first
// fault and every later call does nothing.
class PgChartTransaction {
 public:
  PgChartTransaction(PgConnection& conn, const std::string& schema, const std::string& chartName);
  ~PgChartTransaction();
  PgChartTransaction(const PgChartTransaction&) = delete;
  PgChartTransaction& operator=(const PgChartTransaction&) = delete;

  // Files the chart in chart_file_name (inserting it unless a row of its
  // name is there) and reads its chart_uid. False on a fault.
  bool Catalogue(long long scale, int level);
  long long ChartUid() const { return uid_; }
  bool WasPresent() const { return wasPresent_; }

  // Deletes the chart's rows from every layer table of the schema (every
  // table with a geometry column and a chartid column).
  void DeleteChartRows() { DeleteLayerRows(uid_); }
  // The same for chart `uid` (a removed one); false on a fault.
  bool DeleteLayerRows(long long uid);
  // Records the chart's version (replacing an older record); a negative
  // number or an empty date is NULL.
  void WriteVersion(int edition, int updateNumber, const std::string& issueDate,
                    const std::string& updateDate);

  // COMMIT; false (and rolled back) after any fault, or when the server
  // answered COMMIT with a rollback.
  bool Commit();
  void Rollback();

  const PgStatus& Status() const { return status_; }
  bool Faulted() const { return !status_.Ok(); }
  // A writer's fault ends the chart like the transaction's own.
  void NoteFailure(const PgStatus& failure);

  PgConnection& Connection() { return conn_; }
  const std::string& Schema() const { return schema_; }
  // The duplicate-check keys of `table` written in this chart so far.
  std::unordered_set<std::string>& Keys(const std::string& table) { return keys_[table]; }
  // Table -> rows written, in the order first written.
  const std::vector<std::pair<std::string, long long>>& Rows() const { return rows_; }
  void AddRows(const std::string& table, long long count);

 private:
  PgConnection& conn_;
  std::string schema_;
  std::string name_;
  long long uid_ = -1;
  bool wasPresent_ = false;
  bool open_ = false;
  PgStatus status_;
  std::map<std::string, std::unordered_set<std::string>> keys_;
  std::vector<std::pair<std::string, long long>> rows_;

  // Runs one statement; on failure notes it and returns null.
  PgResult Run(const std::string& sql, int count = 0, const char* const* values = nullptr);
};

// The rows of one writer call into the table <prefix><level>, sent with one
// binary COPY. The columns are the prefix's row of LayerSchema() (a table
// not in the schema gets only the leading ones), each value sent as the
// column's type (bigint, double precision, text) as the schema creates it;
// a value of another kind is converted as the server's text input takes it
// (an integer into a text column as its digits), and one it would refuse (a
// fraction or a text into an integer column) fails the writer as the
// server's refusal did. Rows are skipped as LayerWriter skips them: a
// duplicate of a row this chart wrote before (same check columns), or a
// geometry whose class or SRID the column does not take (reported as a
// line). A geometry the binary receive refuses (see EwkbReceivable) goes in
// its row by an INSERT of its text between two COPYs, stored as before.
// Texts are copied when set.
//
// Nothing reaches the server before Commit() unless the rows outgrow one
// piece of the stream or a row goes by INSERT: a writer without rows costs
// no statement, one with rows a COPY and its end. Rows sent before the end
// are inside a savepoint, so that an abandoned writer takes them back.
class PgCopyWriter {
 public:
  // REQUIRES: chart.Catalogue() succeeded. A faulted chart gets a writer
  // that does nothing.
  PgCopyWriter(PgChartTransaction& chart, const std::string& prefix, int level,
               iso8211::Reporter& reporter);
  // Abandons an uncommitted COPY (a writer that threw): its rows are rolled
  // back to the savepoint, the chart goes on.
  ~PgCopyWriter();
  PgCopyWriter(const PgCopyWriter&) = delete;
  PgCopyWriter& operator=(const PgCopyWriter&) = delete;

  bool Ready() const { return ready_; }
  // Rows queued so far (written once Commit() succeeds).
  long long Rows() const { return rows_; }
  const std::string& Table() const { return table_; }

  void StartRow(int rcid, int objl);
  void Text(int column, const std::string& value);
  void Int(int column, int64_t value);
  void Real(int column, double value);  // NaN is NULL, as SQLite stores it
  void CheckInt(int index, int64_t value);
  // The row's SCAMIN (NULL unless given) and COVERED (0 unless given).
  void Scamin(int64_t value);
  void Covered(int value);
  // The row's second geometry, for a layer with one (NULL unless given).
  void SecondGeometry(gaiaGeomColl* geometry);
  // Queues the row; true when it is to be written (not skipped).
  bool Insert(gaiaGeomColl* geometry);
  // Ends the COPY and releases the savepoint; the rows then count in the
  // chart's Rows(). A failure is the chart's fault: the writer's rows are
  // rolled back and the chart must not be committed.
  bool Commit();

 private:
  PgChartTransaction& chart_;
  iso8211::Reporter& reporter_;
  std::string table_;
  const LayerDef* layer_;
  int geometryClass_ = 0;  // gaiaGeometryType() the column takes; 0: any
  bool ready_ = false;      // rows are taken (not faulted, not committed)
  bool open_ = false;       // a COPY is in progress on the connection
  bool savepoint_ = false;  // the writer's savepoint is set
  bool needsSavepoint_ = false;  // rows go before the end: the next COPY sets one
  bool trailing_ = false;   // a schema layer: SCAMIN and COVERED follow the own columns
  bool hasSecond_ = false;  // the layer's second geometry follows Geometry
  std::string second_;      // its EWKB; empty: NULL
  bool secondReceivable_ = true;
  enum class Kind { Int8, Float8, Text };
  std::string columns_;             // "(chartid, rcid, ...)" of the COPY and the INSERT
  std::vector<Kind> kinds_;         // of fields_
  std::vector<std::string> fields_;  // chartid, rcid, objl, own columns, trailing ones;
                                     // each as the COPY sends it, length first
  int64_t rcid_ = 0;
  std::string chartField_;  // chartid as the COPY sends it
  std::vector<int64_t> checks_;
  // Keys of this writer's rows, the chart's once committed: an abandoned
  // writer's rows must not hide a later writer's.
  std::unordered_set<std::string> pending_;
  // The stream not yet sent (from its header while no COPY is open), and
  // the rows in it.
  std::string buffer_;
  long long buffered_ = 0;
  long long rows_ = 0;

  // Starts the COPY (and the savepoint when needsSavepoint_ asks for one,
  // in the same message); false on a failure, which ends the writer.
  bool StartCopy();
  // Sends the rest, the trailer and the end of the open COPY; false when
  // the send failed (the writer is abandoned), else *failure is the COPY's.
  bool EndCopy(PgStatus* failure);
  // The row as an INSERT of text parameters, after the rows before it.
  bool InsertText(gaiaGeomColl* geometry);
  // The cleared field of own column `column`; null when not taking rows or
  // no such column.
  std::string* OwnField(int column);
  // Fails the writer for a value the column's type does not take.
  void Refuse(int column, const std::string& value);
  // Sends the buffer into the open COPY.
  bool Flush();
  // Drops the rows not sent, ends the COPY with an error (when open) and
  // rolls the savepoint back (when set).
  void Abandon(const char* why);
};

}  // namespace db
