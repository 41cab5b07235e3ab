#include "db/layer_writer.h"

#include <spatialite/gaiageo.h>

#include <cmath>

using geometry::EncodeGeometry;
using geometry::GeometryBlob;

namespace db {


namespace {

// Parameter layout: 1..3 CHARTID, RCID, OBJL; then the own columns; then
// Geometry; then the duplicate-check RCID; then the extra check columns.
constexpr int kFirstOwnParam = 4;

}  // namespace

LayerWriter::LayerWriter(SpatialiteDatabase& handler, const std::string& prefix)
    : handler_(handler),
      table_(prefix + std::to_string(handler.chart ? handler.chart->chartLevel : 10)) {
  static const LayerDef kNoOwnColumns{"", "", 2, false, {}, {"CHARTID", "RCID"}};
  const LayerDef* found = FindLayer(prefix);
  const LayerDef& layer = found ? *found : kNoOwnColumns;
  columnCount_ = static_cast<int>(layer.columns.size());
  for (const LayerColumn& column : kLeadingColumns) stats_.columnNames.push_back(column.name);
  for (const LayerColumn& column : layer.columns) {
    stats_.columnNames.push_back(column.name);
    const std::string type = column.type;
    columnTypes_.push_back(type == "TEXT" ? 't' : type == "INTEGER" ? 'i' : type == "DOUBLE" ? 'd' : '?');
  }
  stats_.columnNames.push_back(kGeometryColumn);
  stats_.columns.resize(stats_.columnNames.size());
  row_.resize(layer.columns.size());
  sqlite3* db = handler_.db;
  if (handler_.report.Faulted()) {
    finished_ = true;
    return;
  }
  if (!db || !handler_.chart || handler_.chartUid < 0) {
    handler_.report.Line("INSERT SQL error: %s", db ? "no catalogued chart is bound" : ErrorText(db));
    finished_ = true;
    return;
  }
  outermost_ = sqlite3_get_autocommit(db) != 0;
  const int rc = ExecSql(db, "SAVEPOINT layer_writer");
  ownsSavepoint_ = rc == SQLITE_OK;
  if (!ownsSavepoint_) {
    // Without a savepoint a failed writer could not take its rows back.
    handler_.report.Line("INSERT SQL error: %s", ErrorText(db));
    handler_.report.NoteFault(rc, ErrorText(db));
    finished_ = true;
    return;
  }

  Statement column = PrepareStatement(
      db, ("SELECT geometry_type, srid FROM geometry_columns WHERE f_table_name = lower('" +
           table_ + "') AND f_geometry_column = 'geometry'").c_str());
  if (column && sqlite3_step(column.get()) == SQLITE_ROW) {
    checkGeometry_ = true;
    geometryType_ = sqlite3_column_int(column.get(), 0);
    geometrySrid_ = sqlite3_column_int(column.get(), 1);
  }
  column.reset();
  // Before preparing: the insert must be compiled without the triggers.
  if (checkGeometry_ && handler_.directIndex && !index_.Begin(db, table_) &&
      handler_.report.NoteFault(sqlite3_errcode(db), ErrorText(db))) {
    Fail(sqlite3_errcode(db), ErrorText(db));
    return;
  }

  // Inside the transaction that made the chart's catalogue row (or deleted
  // its rows) the probe could find only the chart's own earlier rows.
  probe_ = !(handler_.chartRowsFresh && !outermost_ && layer.checkColumns.size() == 2);
  if (!probe_) written_ = &handler_.writtenRcids[table_];

  std::string sql = "INSERT INTO " + table_ + " (CHARTID, RCID, OBJL";
  for (const LayerColumn& column : layer.columns) sql += std::string(", ") + column.name;
  sql += ", Geometry) SELECT ?, ?, ?";
  for (size_t i = 0; i < layer.columns.size(); ++i) sql += ", ?";
  sql += ", ?";
  if (probe_) {
    sql += " WHERE NOT EXISTS (SELECT 1 FROM " + table_ + " WHERE CHARTID = " +
           handler_.chartUidText + " AND RCID = ?";
    // CHARTID and RCID lead every duplicate check; the rest are bound by CheckInt.
    for (size_t i = 2; i < layer.checkColumns.size(); ++i)
      sql += std::string(" AND ") + layer.checkColumns[i] + " = ?";
    sql += ")";
  }

  stmt_ = PrepareStatement(db, sql.c_str());
  if (!stmt_) {
    handler_.report.Line("INSERT SQL error: %s", ErrorText(db));
    handler_.report.NoteFault(sqlite3_errcode(db), ErrorText(db));
  }
}

// The SRID and class the encoder writes into the blob, asked of the
// geometry: class 1 point .. 7 collection, +1000 Z, +2000 M, +3000 ZM.
bool LayerWriter::GeometryFits(gaiaGeomColl* geometry) const {
  if (geometry->Srid != geometrySrid_) return false;
  const int cls = gaiaGeometryType(geometry);
  // A generic column (GEOMETRY, 0 + dimension offset) takes every class of its dimensions.
  if (geometryType_ % 1000 == 0) return cls / 1000 == geometryType_ / 1000;
  return cls == geometryType_;
}

LayerWriter::~LayerWriter() {
  stmt_.reset();
  // Only reached unfinished when the writer threw: its rows must not ride
  // along with the chart's COMMIT.
  if (!finished_) RollBack();
}

void LayerWriter::RollBack() {
  if (written_) {
    for (int rcid : added_) written_->erase(rcid);
    added_.clear();
  }
  if (!ownsSavepoint_) return;
  ownsSavepoint_ = false;
  // A fault may have ended the transaction already; then there is nothing to undo.
  if (sqlite3_get_autocommit(handler_.db)) return;
  if (outermost_) {
    ExecSql(handler_.db, "ROLLBACK");
    return;
  }
  ExecSql(handler_.db, "ROLLBACK TO layer_writer");
  ExecSql(handler_.db, "RELEASE layer_writer");
}

void LayerWriter::Fail(int rc, const std::string& text) {
  failed_ = true;
  stmt_.reset();
  handler_.report.NoteFault(rc, text.c_str());
}

void LayerWriter::StartRow(int rcid, int objl) {
  sqlite3_stmt* s = stmt_.get();
  if (!s) return;
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  sqlite3_bind_int64(s, 1, handler_.chartUid);
  sqlite3_bind_int64(s, 2, rcid);
  sqlite3_bind_int64(s, 3, objl);
  objl_ = objl;
  rcid_ = rcid;
  for (Bound& b : row_) b.kind = 0;
  if (probe_) sqlite3_bind_int64(s, kFirstOwnParam + columnCount_ + 1, rcid);
}

void LayerWriter::Text(int column, const std::string& value) {
  if (!stmt_) return;
  sqlite3_bind_text(stmt_.get(), kFirstOwnParam + column, value.data(),
                    static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (column < 0 || column >= columnCount_) return;
  Bound& b = row_[column];
  // SpatiaLite counts a text's characters, not its bytes.
  b.integer = 0;
  for (unsigned char c : value) b.integer += (c & 0xC0) != 0x80;
  b.kind = columnTypes_[column] == 't' ? 3 : 4;
}

void LayerWriter::Int(int column, int64_t value) {
  if (!stmt_) return;
  sqlite3_bind_int64(stmt_.get(), kFirstOwnParam + column, value);
  if (column < 0 || column >= columnCount_) return;
  Bound& b = row_[column];
  b.integer = value;
  b.real = static_cast<double>(value);
  b.kind = columnTypes_[column] == 'i' ? 1 : columnTypes_[column] == 'd' ? 2 : 4;
}

void LayerWriter::Real(int column, double value) {
  if (!stmt_) return;
  sqlite3_bind_double(stmt_.get(), kFirstOwnParam + column, value);
  if (column < 0 || column >= columnCount_) return;
  Bound& b = row_[column];
  b.real = value;
  if (std::isnan(value)) {
    b.kind = 0;  // bound as NULL
  } else if (columnTypes_[column] == 'd') {
    b.kind = 2;
  } else if (columnTypes_[column] == 'i' && value == std::floor(value) && std::fabs(value) < 9e18) {
    b.kind = 1;  // an INTEGER column keeps a whole number as an integer
    b.integer = static_cast<int64_t>(value);
  } else {
    b.kind = columnTypes_[column] == 'i' ? 2 : 4;
  }
}

void LayerWriter::AddRowStats(sqlite3_int64 rowid, const GeometryBlob& blob) {
  TableStats& t = stats_;
  ++t.rows;
  t.maxKey = std::max<int64_t>(t.maxKey, rowid);
  t.columns[0].AddInt(rowid);
  t.columns[1].AddInt(handler_.chartUid);
  t.columns[2].AddInt(rcid_);
  t.columns[3].AddInt(objl_);
  for (size_t i = 0; i < row_.size(); ++i) {
    ColumnStats& c = t.columns[4 + i];
    const Bound& b = row_[i];
    switch (b.kind) {
      case 0: c.AddNull(); break;
      case 1: c.AddInt(b.integer); break;
      case 2: c.AddDouble(b.real); break;
      case 3: c.AddSized(false, b.integer); break;
      default: t.exact = false;
    }
  }
  ColumnStats& g = t.columns.back();
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const auto n = static_cast<unsigned int>(blob.size);
  if (!blob.data) {
    g.AddNull();
  } else {
    g.AddSized(true, blob.size);
    if (gaiaGetMbrMinX(blob.data.get(), n, &x0) && gaiaGetMbrMinY(blob.data.get(), n, &y0) &&
        gaiaGetMbrMaxX(blob.data.get(), n, &x1) && gaiaGetMbrMaxY(blob.data.get(), n, &y1))
      t.AddBox(x0, y0, x1, y1);
  }
}

void LayerWriter::CheckInt(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_.get(), kFirstOwnParam + columnCount_ + 2 + index, value);
}

bool LayerWriter::Insert(gaiaGeomColl* geometry) {
  sqlite3_stmt* s = stmt_.get();
  if (!s) return false;
  const GeometryBlob blob = EncodeGeometry(geometry);
  if (blob.data && checkGeometry_ && !GeometryFits(geometry)) {
    handler_.report.Line("sqlite3_step() error: %s.Geometry violates Geometry constraint "
                         "[geom-type or SRID not allowed]", table_.c_str());
    return false;
  }
  if (!probe_ && written_->count(rcid_)) {
    // What the probe would have found: the row is not inserted.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return false;
  }
  const int geometryParam = kFirstOwnParam + columnCount_;
  if (blob.data)
    sqlite3_bind_blob(s, geometryParam, blob.data.get(), blob.size, SQLITE_STATIC);
  else
    sqlite3_bind_null(s, geometryParam);

  int rc = sqlite3_step(s);
  bool inserted = false;
  std::string error;
  if (rc == SQLITE_DONE && sqlite3_changes(handler_.db) > 0) {
    inserted = true;
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(handler_.db);
    AddRowStats(rowid, blob);
    // The row without its index entry would be invisible to every search.
    rc = index_.Add(rowid, blob);
    if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
  } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    error = ErrorText(handler_.db);
  }
  // The blob is freed on return: leave no binding pointing at it.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (!error.empty()) {
    handler_.report.Line("sqlite3_step() error: %s", error.c_str());
    // A fault (full disk, I/O) would fail every later row too, and a row
    // whose index entry failed must not stay: either way the writer ends.
    if (inserted || IsDatabaseFault(rc)) {
      Fail(rc, error);
    } else if (ownsSavepoint_ && sqlite3_get_autocommit(handler_.db)) {
      // The failure ended the transaction itself (a trigger's RAISE(ROLLBACK)).
      // A writer of its own goes on in a new one; inside a chart's
      // transaction the chart's earlier rows are gone, so the chart is.
      if (outermost_ && ExecSql(handler_.db, "SAVEPOINT layer_writer") == SQLITE_OK) return false;
      handler_.report.fault = rc & 0xff;
      handler_.report.faultText = error;
      Fail(rc, error);
    }
    return false;
  }
  if (inserted) {
    ++inserted_;
    if (written_) {
      written_->insert(rcid_);
      added_.push_back(rcid_);
    }
  }
  return inserted;
}

void LayerWriter::Commit() {
  stmt_.reset();
  if (finished_) return;
  if (!failed_ && !index_.End()) {
    const std::string error = ErrorText(handler_.db);
    handler_.report.Line("sqlite3_step() error: %s", error.c_str());
    Fail(sqlite3_errcode(handler_.db), error);
  }
  finished_ = true;
  if (!ownsSavepoint_) return;
  if (failed_) {
    RollBack();
    return;
  }
  // Outside a chart transaction this is the COMMIT.
  const int rc = ExecSql(handler_.db, "RELEASE layer_writer");
  if (rc != SQLITE_OK) {
    handler_.report.Line("COMMIT SQL error: %s", ErrorText(handler_.db));
    handler_.report.NoteFault(rc, ErrorText(handler_.db));
    RollBack();
    return;
  }
  ownsSavepoint_ = false;
  handler_.report.AddRows(table_, inserted_);
  std::string key = table_;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  handler_.chartStats[key].Merge(stats_);
}

}  // namespace db
