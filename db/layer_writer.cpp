#include "db/layer_writer.h"

#include <spatialite/gaiageo.h>

#include <algorithm>
#include <cctype>
#include <cmath>

using geometry::EncodeGeometry;
using geometry::GeometryBlob;

namespace db {


namespace {

// Parameter layout: 1..3 CHARTID, RCID, OBJL; then the own columns; then
// SCAMIN and COVERED (when the table has them); then Geometry and the second
// geometry (when the layer has one); then the duplicate-check RCID; then the
// extra check columns.
constexpr int kFirstOwnParam = 4;

}  // namespace

SpatialiteRows::SpatialiteRows(SpatialiteDatabase& handler, const std::string& prefix)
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
  if (checkGeometry_ && handler_.directIndex && !index_.Begin(db, table_, &handler_.triggerChecks) &&
      handler_.report.NoteFault(sqlite3_errcode(db), ErrorText(db))) {
    Fail(sqlite3_errcode(db), ErrorText(db));
    return;
  }

  // The trailing columns a table of a database from before may lack (it
  // gains them when its chart level's tables are prepared).
  bool hasTrailing[2] = {false, false};
  bool hasSecond = false;
  const SecondGeometryColumn* second = found ? FindSecondGeometry(layer) : nullptr;
  {
    Statement info = PrepareStatement(db, ("SELECT name FROM pragma_table_info('" + table_ + "')").c_str());
    while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0));
      tableColumns_.push_back(name ? name : "");
      for (int i = 0; i < 2; ++i)
        if (sqlite3_stricmp(name, kTrailingColumns[i].name) == 0) hasTrailing[i] = true;
      if (second && sqlite3_stricmp(name, second->column) == 0) hasSecond = true;
    }
  }
  if (hasSecond) {
    Statement column = PrepareStatement(
        db, ("SELECT geometry_type, srid FROM geometry_columns WHERE f_table_name = lower('" + table_ +
             "') AND f_geometry_column = lower('" + second->column + "')").c_str());
    if (column && sqlite3_step(column.get()) == SQLITE_ROW) {
      secondType_ = sqlite3_column_int(column.get(), 0);
      secondSrid_ = sqlite3_column_int(column.get(), 1);
      secondName_ = second->column;
    } else {
      hasSecond = false;  // not a geometry column: left alone
    }
  }
  const auto statColumn = [&](const char* name) {
    stats_.columnNames.push_back(name);
    return static_cast<int>(stats_.columnNames.size()) - 1;
  };
  if (hasTrailing[kScamin]) scaminStat_ = statColumn(kTrailingColumns[kScamin].name);
  if (hasTrailing[kCovered]) coveredStat_ = statColumn(kTrailingColumns[kCovered].name);
  geometryStat_ = statColumn(kGeometryColumn);
  if (hasSecond) {
    secondStat_ = statColumn(second->column);
    for (const char* c = second->column; *c; ++c)
      secondKey_ += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  stats_.columns.resize(stats_.columnNames.size());

  // Inside the transaction that made the chart's catalogue row the probe
  // could find only the chart's own earlier rows. Not while replacing: the
  // chart's old rows are there, matched through replace_.
  probe_ = !(handler_.chartRowsFresh && !handler_.replacing && !outermost_ &&
             layer.checkColumns.size() == 2);
  if (!probe_) written_ = &handler_.writtenRcids[table_];

  std::string sql = "INSERT INTO " + table_ + " (CHARTID, RCID, OBJL";
  for (const LayerColumn& column : layer.columns) sql += std::string(", ") + column.name;
  int param = kFirstOwnParam + columnCount_;
  std::string values;
  for (int i = 0; i < 2; ++i) {
    if (!hasTrailing[i]) continue;
    sql += std::string(", ") + kTrailingColumns[i].name;
    values += ", ?";
    (i == kScamin ? scaminParam_ : coveredParam_) = param++;
  }
  sql += ", Geometry";
  geometryParam_ = param++;
  if (hasSecond) {
    sql += std::string(", ") + second->column;
    secondParam_ = param++;
  }
  checkParam_ = param;

  // After the parameters are known: the old row must match in them too.
  if (handler_.replacing && !BeginReplacing(layer)) {
    Fail(sqlite3_errcode(db), ErrorText(db));
    return;
  }

  sql += ") SELECT ?, ?, ?";
  for (size_t i = 0; i < layer.columns.size(); ++i) sql += ", ?";
  sql += values + ", ?" + (hasSecond ? ", ?" : "");
  if (probe_) {
    sql += " WHERE NOT EXISTS (SELECT 1 FROM " + table_ + " WHERE CHARTID = " +
           handler_.chartUidText + " AND RCID = ?";
    // CHARTID and RCID lead every duplicate check; the rest are bound by CheckInt.
    for (size_t i = 2; i < layer.checkColumns.size(); ++i)
      sql += std::string(" AND ") + layer.checkColumns[i] + " = ?";
    // Replacing, the chart's old rows are no duplicates: they are matched
    // (or dropped) through replace_.
    if (replace_) sql += " AND PK_UID > " + std::to_string(replace_->lastOldKey);
    sql += ")";
  }

  stmt_ = PrepareStatement(db, sql.c_str());
  if (!stmt_) {
    handler_.report.Line("INSERT SQL error: %s", ErrorText(db));
    handler_.report.NoteFault(sqlite3_errcode(db), ErrorText(db));
  }
}

bool SpatialiteRows::BeginReplacing(const LayerDef& layer) {
  sqlite3* db = handler_.db;
  const auto inserted = handler_.replacedTables.emplace(table_, SpatialiteDatabase::ReplacedTable());
  SpatialiteDatabase::ReplacedTable& state = inserted.first->second;
  if (inserted.second) {
    // Rows inserted from now on get larger keys (AUTOINCREMENT).
    Statement last = PrepareStatement(db, ("SELECT max(PK_UID) FROM " + table_).c_str());
    const int rc = last ? sqlite3_step(last.get()) : sqlite3_errcode(db);
    if (rc != SQLITE_ROW) {
      handler_.replacedTables.erase(inserted.first);
      return false;
    }
    state.lastOldKey = sqlite3_column_int64(last.get(), 0);
  }
  // Every column the schema lists is compared, whatever it holds.
  std::string sql = "SELECT PK_UID FROM " + table_ + " WHERE CHARTID = " + handler_.chartUidText +
                    " AND RCID = ? AND PK_UID <= " + std::to_string(state.lastOldKey) +
                    " AND OBJL IS ?";
  for (const LayerColumn& column : layer.columns) sql += std::string(" AND ") + column.name + " IS ?";
  sql += " AND Geometry IS ?";
  // The trailing columns and the second geometry as the insert writes them,
  // so that a kept row equals a fresh one in every column.
  int param = 3 + columnCount_ + 1;
  if (scaminParam_) {
    sql += " AND SCAMIN IS ?";
    matchScamin_ = param++;
  }
  if (coveredParam_) {
    sql += " AND COVERED IS ?";
    matchCovered_ = param++;
  }
  if (secondParam_) {
    sql += " AND " + secondName_ + " IS ?";
    matchSecond_ = param++;
  }
  match_ = PrepareStatement(db, sql.c_str());
  if (!match_) return false;
  replace_ = &state;
  saved_ = state;
  values_.assign(static_cast<size_t>(columnCount_), Value());
  const size_t checks = layer.checkColumns.size() > 2 ? layer.checkColumns.size() - 2 : 0;
  key_.assign(1 + checks, 0);
  checkBound_.assign(checks, false);
  return true;
}

bool SpatialiteRows::KeepEqualOldRow(const GeometryBlob& blob, int covered) {
  sqlite3_stmt* m = match_.get();
  sqlite3_reset(m);
  sqlite3_clear_bindings(m);
  sqlite3_bind_int64(m, 1, key_[0]);
  sqlite3_bind_int64(m, 2, objl_);
  for (int i = 0; i < columnCount_; ++i) {
    const Value& v = values_[static_cast<size_t>(i)];
    const int param = 3 + i;
    if (v.type == SQLITE_INTEGER) sqlite3_bind_int64(m, param, v.i);
    if (v.type == SQLITE_FLOAT) sqlite3_bind_double(m, param, v.d);
    if (v.type == SQLITE_TEXT)
      sqlite3_bind_text(m, param, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC);
  }
  if (blob.data) sqlite3_bind_blob(m, 3 + columnCount_, blob.data.get(), blob.size, SQLITE_STATIC);
  if (matchScamin_ && scaminSet_) sqlite3_bind_int64(m, matchScamin_, scamin_);
  if (matchCovered_) sqlite3_bind_int(m, matchCovered_, covered);
  if (matchSecond_ && second_.data)
    sqlite3_bind_blob(m, matchSecond_, second_.data.get(), second_.size, SQLITE_STATIC);
  bool kept = false;
  int rc;
  while ((rc = sqlite3_step(m)) == SQLITE_ROW) {
    // Equal rows are duplicates a fresh conversion would not have written
    // twice; each old row is kept for one produced row at most.
    if (replace_->kept.insert(sqlite3_column_int64(m, 0)).second) {
      kept = true;
      break;
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) handler_.report.NoteFault(rc, ErrorText(handler_.db));
  sqlite3_reset(m);
  sqlite3_clear_bindings(m);
  return kept;
}

// The SRID and class the encoder writes into the blob, asked of the
// geometry: class 1 point .. 7 collection, +1000 Z, +2000 M, +3000 ZM.
bool SpatialiteRows::GeometryFits(int srid, int cls) const {
  if (srid != geometrySrid_) return false;
  // A generic column (GEOMETRY, 0 + dimension offset) takes every class of its dimensions.
  if (geometryType_ % 1000 == 0) return cls / 1000 == geometryType_ / 1000;
  return cls == geometryType_;
}

SpatialiteRows::~SpatialiteRows() {
  stmt_.reset();
  // Only reached unfinished when the writer threw: its rows must not ride
  // along with the chart's COMMIT.
  if (!finished_) RollBack();
}

void SpatialiteRows::RollBack() {
  // The rows this writer kept or added are no longer produced.
  if (replace_) *replace_ = saved_;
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

void SpatialiteRows::Fail(int rc, const std::string& text) {
  failed_ = true;
  stmt_.reset();
  handler_.report.NoteFault(rc, text.c_str());
}

void SpatialiteRows::StartRow(int rcid, int objl) {
  sqlite3_stmt* s = stmt_.get();
  if (!s) return;
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  sqlite3_bind_int64(s, 1, handler_.chartUid);
  sqlite3_bind_int64(s, 2, rcid);
  sqlite3_bind_int64(s, 3, objl);
  if (probe_) sqlite3_bind_int64(s, checkParam_, rcid);
  objl_ = objl;
  rcid_ = rcid;
  for (Bound& b : row_) b.kind = 0;
  if (coveredParam_) sqlite3_bind_int(s, coveredParam_, 0);
  second_ = GeometryBlob();
  scaminSet_ = false;
  if (replace_) {
    for (Value& v : values_) v.type = SQLITE_NULL;
    key_[0] = rcid;
    checkBound_.assign(checkBound_.size(), false);
  }
}

void SpatialiteRows::Scamin(int64_t value) {
  if (!stmt_ || !scaminParam_) return;
  sqlite3_bind_int64(stmt_.get(), scaminParam_, value);
  scamin_ = value;
  scaminSet_ = true;
}

void SpatialiteRows::SecondGeometry(gaiaGeomColl* geometry) {
  if (!stmt_ || !secondParam_) return;
  SecondEncoded(geometry::Encode(geometry));
}

void SpatialiteRows::SecondEncoded(geometry::EncodedGeometry geometry) {
  if (!stmt_ || !secondParam_) return;
  // Checked here as for Geometry: with the triggers on, a misfit would
  // roll the whole transaction back.
  if (!geometry.given || geometry.srid != secondSrid_ || geometry.type != secondType_) {
    handler_.report.Line("sqlite3_step() error: %s.%s violates Geometry constraint "
                         "[geom-type or SRID not allowed]", table_.c_str(), secondName_.c_str());
    return;
  }
  second_ = std::move(geometry.blob);
  if (second_.data)
    sqlite3_bind_blob(stmt_.get(), secondParam_, second_.data.get(), second_.size, SQLITE_STATIC);
}

SpatialiteRows::Value* SpatialiteRows::Kept(int column) {
  if (!replace_ || column < 0 || column >= columnCount_) return nullptr;
  return &values_[static_cast<size_t>(column)];
}

void SpatialiteRows::Text(int column, const std::string& value) {
  if (!stmt_) return;
  sqlite3_bind_text(stmt_.get(), kFirstOwnParam + column, value.data(),
                    static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (Value* v = Kept(column)) {
    v->type = SQLITE_TEXT;
    v->s = value;
  }
  if (column < 0 || column >= columnCount_) return;
  Bound& b = row_[column];
  // SpatiaLite counts a text's characters, not its bytes.
  b.integer = 0;
  for (unsigned char c : value) b.integer += (c & 0xC0) != 0x80;
  b.kind = columnTypes_[column] == 't' ? 3 : 4;
}

void SpatialiteRows::Int(int column, int64_t value) {
  if (!stmt_) return;
  sqlite3_bind_int64(stmt_.get(), kFirstOwnParam + column, value);
  if (Value* v = Kept(column)) {
    v->type = SQLITE_INTEGER;
    v->i = value;
  }
  if (column < 0 || column >= columnCount_) return;
  Bound& b = row_[column];
  b.integer = value;
  b.real = static_cast<double>(value);
  b.kind = columnTypes_[column] == 'i' ? 1 : columnTypes_[column] == 'd' ? 2 : 4;
}

void SpatialiteRows::Real(int column, double value) {
  if (!stmt_) return;
  sqlite3_bind_double(stmt_.get(), kFirstOwnParam + column, value);
  if (Value* v = Kept(column)) {
    v->type = SQLITE_FLOAT;
    v->d = value;
  }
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

void SpatialiteRows::AddRowStats(sqlite3_int64 rowid, const GeometryBlob& blob, int covered) {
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
  if (scaminStat_ >= 0) {
    ColumnStats& c = t.columns[static_cast<size_t>(scaminStat_)];
    if (scaminSet_)
      c.AddInt(scamin_);
    else
      c.AddNull();
  }
  if (coveredStat_ >= 0) t.columns[static_cast<size_t>(coveredStat_)].AddInt(covered);
  // A blob's size and box, as SpatiaLite's scan finds them.
  const auto addBlob = [&](const GeometryBlob& b, int stat, bool first) {
    ColumnStats& g = t.columns[static_cast<size_t>(stat)];
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const auto n = static_cast<unsigned int>(b.size);
    if (!b.data) {
      g.AddNull();
      return;
    }
    g.AddSized(true, b.size);
    if (gaiaGetMbrMinX(b.data.get(), n, &x0) && gaiaGetMbrMinY(b.data.get(), n, &y0) &&
        gaiaGetMbrMaxX(b.data.get(), n, &x1) && gaiaGetMbrMaxY(b.data.get(), n, &y1)) {
      if (first)
        t.AddBox(x0, y0, x1, y1);
      else
        t.AddOtherBox(secondKey_, x0, y0, x1, y1);
    }
  };
  addBlob(blob, geometryStat_, true);
  if (secondStat_ >= 0) addBlob(second_, secondStat_, false);
}

void SpatialiteRows::CheckInt(int index, int64_t value) {
  if (!stmt_) return;
  sqlite3_bind_int64(stmt_.get(), checkParam_ + 1 + index, value);
  if (replace_ && index >= 0 && static_cast<size_t>(index) < checkBound_.size()) {
    key_[static_cast<size_t>(index) + 1] = value;
    checkBound_[static_cast<size_t>(index)] = true;
  }
}

bool SpatialiteRows::Insert(gaiaGeomColl* geometry) {
  if (!stmt_) return false;
  return InsertRow(geometry::Encode(geometry), geometry);
}

bool SpatialiteRows::InsertEncoded(geometry::EncodedGeometry geometry) {
  return InsertRow(std::move(geometry), nullptr);
}

bool SpatialiteRows::InsertRow(geometry::EncodedGeometry geometry, gaiaGeomColl* source) {
  sqlite3_stmt* s = stmt_.get();
  if (!s) return false;
  const GeometryBlob blob = std::move(geometry.blob);
  if (blob.data && checkGeometry_ && !GeometryFits(geometry.srid, geometry.type)) {
    handler_.report.Line("sqlite3_step() error: %s.Geometry violates Geometry constraint "
                         "[geom-type or SRID not allowed]", table_.c_str());
    return false;
  }
  if (!probe_ && written_->count(rcid_)) {
    // What the probe would have found: the row is not inserted.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    second_ = GeometryBlob();
    return false;
  }
  // COVERED before the comparison: a kept row must hold the flag a fresh
  // conversion would write now, which may differ from its old one.
  int covered = 0;
  const ChartCoverage* coverage = handler_.coverage.get();
  if (coveredParam_ && blob.data && coverage && coverage->chartUid == handler_.chartUid)
    covered = source ? coverage->Covered(source) : coverage->Covered(blob);
  // Replacing: a row a fresh conversion's duplicate check would skip is
  // skipped; one equal to an old row of the chart keeps that row.
  bool keyed = false;
  if (replace_) {
    keyed = std::all_of(checkBound_.begin(), checkBound_.end(), [](bool b) { return b; });
    const bool duplicate = keyed && replace_->produced.count(key_) > 0;
    const bool kept = !duplicate && KeepEqualOldRow(blob, covered);
    if (duplicate || kept) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      second_ = GeometryBlob();
      if (!kept) return false;
      if (keyed) replace_->produced.insert(key_);
      ++inserted_;  // the chart's row, as a fresh conversion counts it
      return true;
    }
  }
  if (blob.data)
    sqlite3_bind_blob(s, geometryParam_, blob.data.get(), blob.size, SQLITE_STATIC);
  else
    sqlite3_bind_null(s, geometryParam_);
  if (coveredParam_) sqlite3_bind_int(s, coveredParam_, covered);

  int rc = sqlite3_step(s);
  bool inserted = false;
  std::string error;
  if (rc == SQLITE_DONE && sqlite3_changes(handler_.db) > 0) {
    inserted = true;
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(handler_.db);
    AddRowStats(rowid, blob, covered);
    // The row without its index entry would be invisible to every search.
    rc = index_.Add(rowid, blob);
    if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
  } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    error = ErrorText(handler_.db);
  }
  // The blobs are freed on return: leave no binding pointing at them.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  second_ = GeometryBlob();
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
      handler_.report.fault = FaultKind::Io;
      handler_.report.faultText = error;
      Fail(rc, error);
    }
    return false;
  }
  if (inserted) {
    ++inserted_;
    if (keyed) replace_->produced.insert(key_);
    if (written_) {
      written_->insert(rcid_);
      added_.push_back(rcid_);
    }
  }
  return inserted;
}

void SpatialiteRows::Commit() {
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
  handler_.chartStats[Lowered(table_)].Merge(InTableOrder(stats_, tableColumns_));
}

}  // namespace db
