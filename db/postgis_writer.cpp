/*
 * Converts SpatiaLite geometries to little-endian EWKB and writes one chart's layer rows into a
 * PostgreSQL schema. PgChartTransaction holds the chart's transaction: BEGIN with an advisory lock
 * on schema and chart name, the catalogue row that yields the chart's uid, removal of old layer
 * rows, and the version upsert; its first failure is kept and stops every later statement.
 * PgCopyWriter serves one layer table: StartRow, the field setters and Insert build binary COPY
 * rows in a buffer that goes to the server in chunks of about 1 MiB, and Commit ends the stream
 * and hands row counts and duplicate keys back to the transaction. Rows whose geometry fails
 * EwkbReceivable go through a parameterized INSERT after the rows before them, and once rows reach
 * the server before Commit, a savepoint lets Abandon undo them. A writer needs the chart's uid, so
 * it is made after Catalogue.
 */
#include "db/postgis_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "db/postgis_copy.h"
#include "db/postgis_schema.h"

namespace db {

namespace {

// Flushed to the server in pieces of about this size.
constexpr size_t kCopyChunk = 1 << 20;

// gaiaGeometryType() of a LayerSchema() geometry type: class 1 point .. 7
// collection, 0 any; +1000 for Z.
int GeometryClass(const LayerDef& layer) {
  // The trailing Z is dropped from the name, and layer.dimension alone decides the +1000. For
  // example, "POLYGONZ" of dimension 3 gives 3 + 1000 = 1003. An unknown name gives 0, which
  // Insert takes as any class.
  static const char* const kClasses[] = {"GEOMETRY", "POINT", "LINESTRING", "POLYGON", "MULTIPOINT",
                                         "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
  std::string type = layer.geometryType;
  if (!type.empty() && type.back() == 'Z') type.pop_back();
  for (int i = 0; i < 8; ++i)
    if (type == kClasses[i]) return i + (layer.dimension == 3 ? 1000 : 0);
  return 0;
}

// True when the low byte of the 16-bit value 1 is stored first.
bool LittleEndianHost() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Little-endian EWKB appended as bytes; words and coordinates are copied
// at once on a little-endian host.
class EwkbBytes {
 public:
  // Appends to the caller's string through a reference, so that string must outlive the writer.
  explicit EwkbBytes(std::string* out) : out_(*out), little_(LittleEndianHost()) {}

  void UInt(uint32_t value) {
    if (little_) {
      out_.append(reinterpret_cast<const char*>(&value), 4);
      return;
    }
    // Low byte first on any host: 0x01020304 is written 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>(value >> (8 * i));
  }
  void Doubles(const double* values, size_t count) {
    if (little_) {
      out_.append(reinterpret_cast<const char*>(values), count * sizeof(double));
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &values[i], sizeof bits);
      // The double's bit pattern is written low byte first, as UInt writes words.
      for (int b = 0; b < 8; ++b) out_ += static_cast<char>(bits >> (8 * b));
    }
  }
  // Byte order (little endian) and type; the SRID follows when given.
  void Header(uint32_t type, int dims, bool m, int srid) {
    // 1 is EWKB's little-endian mark, true of the bytes UInt and Doubles write on any host.
    out_ += '\1';
    // EWKB flag bits: Z 0x80000000, M 0x40000000, both for four dimensions, SRID 0x20000000. A Z
    // polygon with SRID 4326 gives 3 | 0x80000000 | 0x20000000 = 0xA0000003, followed by 4326.
    if (dims == 3 && !m) type |= 0x80000000u;
    if (dims == 3 && m) type |= 0x40000000u;
    if (dims == 4) type |= 0xC0000000u;
    if (srid >= 0) type |= 0x20000000u;
    UInt(type);
    if (srid >= 0) UInt(static_cast<uint32_t>(srid));
  }

 private:
  std::string& out_;
  bool little_;
};

// XY_M and XY_Z both have three values per point.
int Dimensions(int model) { return model == GAIA_XY_Z_M ? 4 : model == GAIA_XY ? 2 : 3; }

void PointBody(EwkbBytes& w, const gaiaPoint& p, int model) {
  // For XY_M the third value written is M, so the first Dimensions(model) entries are always the
  // ones the model stores.
  const double xyzm[4] = {p.X, p.Y, model == GAIA_XY_M ? p.M : p.Z, p.M};
  w.Doubles(xyzm, static_cast<size_t>(Dimensions(model)));
}

void Ring(EwkbBytes& w, const gaiaRing& r, int model) {
  w.UInt(static_cast<uint32_t>(r.Points));
  // Coords holds Points × dimensions doubles interleaved per point, copied in one call.
  w.Doubles(r.Coords, static_cast<size_t>(r.Points) * Dimensions(model));
}

// Collection members are given srid -1, so only the outer header carries the SRID.
void Member(EwkbBytes& w, uint32_t type, int model, int srid) {
  w.Header(type, Dimensions(model), model == GAIA_XY_M, srid);
}

// Whether the coordinates at `coords` (`points` of `dims` values) close:
// the first point equals the last in X and Y, and in Z when `z`.
bool Closes(const double* coords, int points, int dims, bool z) {
  // Zero points would make `last` point before `coords`.
  if (points < 1) return false;
  const double* last = coords + static_cast<size_t>(points - 1) * dims;
  return coords[0] == last[0] && coords[1] == last[1] && (!z || coords[2] == last[2]);
}


// A ring needs at least four points and must close in X, Y and, when present, Z; M is not
// compared. A closed triangle of three points fails.
bool RingReceivable(const gaiaRing& r, int model) {
  const bool z = model == GAIA_XY_Z || model == GAIA_XY_Z_M;
  return r.Points >= 4 && Closes(r.Coords, r.Points, Dimensions(model), z);
}

}  // namespace

// Appends nothing and returns false for null or empty geometries. A single point, line or polygon
// class writes only its first member, bare. Other classes write a multi type or a collection whose
// count covers every member, each member with its own header but no SRID.
bool AppendEwkb(std::string* out, gaiaGeomColl* geometry) {
  if (!geometry) return false;
  int points = 0, lines = 0, polygons = 0;
  for (gaiaPointPtr p = geometry->FirstPoint; p; p = p->Next) ++points;
  for (gaiaLinestringPtr l = geometry->FirstLinestring; l; l = l->Next) ++lines;
  for (gaiaPolygonPtr p = geometry->FirstPolygon; p; p = p->Next) ++polygons;
  if (points + lines + polygons == 0) return false;
  const int model = geometry->DimensionModel;
  const int srid = geometry->Srid;
  // The class as gaiaGeometryType() tells it: the declared multi types and
  // collections stay so with a single member.
  const int type = gaiaGeometryType(geometry) % 1000;
  EwkbBytes w(out);
  const auto line = [&](const gaiaLinestring& l) {
    w.UInt(static_cast<uint32_t>(l.Points));
    w.Doubles(l.Coords, static_cast<size_t>(l.Points) * Dimensions(model));
  };
  const auto polygon = [&](const gaiaPolygon& p) {
    // The ring count includes the exterior ring.
    w.UInt(static_cast<uint32_t>(1 + p.NumInteriors));
    Ring(w, *p.Exterior, model);
    for (int i = 0; i < p.NumInteriors; ++i) Ring(w, p.Interiors[i], model);
  };
  switch (type) {
    case GAIA_POINT:
      Member(w, GAIA_POINT, model, srid);
      PointBody(w, *geometry->FirstPoint, model);
      return true;
    case GAIA_LINESTRING:
      Member(w, GAIA_LINESTRING, model, srid);
      line(*geometry->FirstLinestring);
      return true;
    case GAIA_POLYGON:
      Member(w, GAIA_POLYGON, model, srid);
      polygon(*geometry->FirstPolygon);
      return true;
    default:
      break;
  }
  // Only the three multi types keep their code. Anything else, such as two points and a line,
  // becomes a GEOMETRYCOLLECTION, here with a count of 3.
  const uint32_t collection = type == GAIA_MULTIPOINT || type == GAIA_MULTILINESTRING ||
                                      type == GAIA_MULTIPOLYGON
                                  ? static_cast<uint32_t>(type)
                                  : GAIA_GEOMETRYCOLLECTION;
  Member(w, collection, model, srid);
  w.UInt(static_cast<uint32_t>(points + lines + polygons));
  for (gaiaPointPtr p = geometry->FirstPoint; p; p = p->Next) {
    Member(w, GAIA_POINT, model, -1);
    PointBody(w, *p, model);
  }
  for (gaiaLinestringPtr l = geometry->FirstLinestring; l; l = l->Next) {
    Member(w, GAIA_LINESTRING, model, -1);
    line(*l);
  }
  for (gaiaPolygonPtr p = geometry->FirstPolygon; p; p = p->Next) {
    Member(w, GAIA_POLYGON, model, -1);
    polygon(*p);
  }
  return true;
}

// Upper-case hex, two characters per byte: 0xA0 gives "A0".
std::string HexText(const void* data, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

// Empty when AppendEwkb writes nothing; InsertText sends that as NULL.
std::string HexEwkb(gaiaGeomColl* geometry) {
  std::string bytes;
  return AppendEwkb(&bytes, geometry) ? HexText(bytes.data(), bytes.size()) : std::string();
}

// A null geometry passes, since it is written as NULL. Points always pass. A line needs two
// points, and each polygon ring must pass RingReceivable. Insert sends a failing row through
// InsertText instead of COPY.
bool EwkbReceivable(gaiaGeomColl* geometry) {
  if (!geometry) return true;
  const int model = geometry->DimensionModel;
  for (gaiaLinestringPtr l = geometry->FirstLinestring; l; l = l->Next)
    if (l->Points < 2) return false;
  for (gaiaPolygonPtr p = geometry->FirstPolygon; p; p = p->Next) {
    if (!RingReceivable(*p->Exterior, model)) return false;
    for (int i = 0; i < p->NumInteriors; ++i)
      if (!RingReceivable(p->Interiors[i], model)) return false;
  }
  return true;
}

// ---- PgChartTransaction

PgChartTransaction::PgChartTransaction(PgConnection& conn, const std::string& schema,
                                       const std::string& chartName)
    : conn_(conn), schema_(schema), name_(chartName) {
  // When BEGIN fails, open_ stays false and status_ holds the error, so Commit returns false and
  // Rollback does nothing.
  if (!Run("BEGIN")) return;
  open_ = true;
  // Two int4 keys: a space of its own, apart from the schema's lock.
  const char* params[] = {schema_.c_str(), name_.c_str()};
  // A transaction-scoped lock: a second loader of the same chart name in the same schema waits
  // here until this transaction ends.
  Run("SELECT pg_advisory_xact_lock(hashtext($1), hashtext($2))", 2, params);
}

// Does nothing after Commit, which has already cleared open_.
PgChartTransaction::~PgChartTransaction() { Rollback(); }

// After the first failure nothing more is sent, so status_ keeps the first error. A count of 0
// runs the statement without parameters.
PgResult PgChartTransaction::Run(const std::string& sql, int count, const char* const* values) {
  if (Faulted()) return nullptr;
  PgResult r = count ? conn_.Exec(sql, count, values) : conn_.Exec(sql);
  if (!PgConnection::Ok(r.get())) {
    NoteFailure(conn_.Failure(r.get()));
    return nullptr;
  }
  return r;
}

// Only the first failure is kept; later ones and successes are ignored.
void PgChartTransaction::NoteFailure(const PgStatus& failure) {
  if (status_.Ok() && !failure.Ok()) status_ = failure;
}

// The INSERT returns a row only when the name is new. Zero rows means the chart was already
// catalogued (wasPresent_), and its uid is then selected. uid_ must be set before writers and
// WriteVersion can do anything.
bool PgChartTransaction::Catalogue(long long scale, int level) {
  const std::string table = PgTableName(conn_, schema_, "chart_file_name");
  const std::string scaleText = std::to_string(scale), levelText = std::to_string(level);
  const char* params[] = {name_.c_str(), scaleText.c_str(), levelText.c_str()};
  PgResult r = Run("INSERT INTO " + table + " (chart_name, chart_scale, chart_level) VALUES ($1, $2, $3) "
                   "ON CONFLICT (chart_name) DO NOTHING RETURNING chart_uid", 3, params);
  if (!r) return false;
  wasPresent_ = PQntuples(r.get()) == 0;
  // Only the first parameter, the name, is bound here.
  if (wasPresent_) r = Run("SELECT chart_uid FROM " + table + " WHERE chart_name = $1", 1, params);
  if (!r || PQntuples(r.get()) != 1) {
    NoteFailure({PgFault::Other, "the chart's catalogue row was not found"});
    return false;
  }
  uid_ = std::stoll(PQgetvalue(r.get(), 0, 0));
  return true;
}

// Deletes the chart's rows from each table of the schema that is registered in geometry_columns
// and holds a chartid column. The tables are taken in name order, so every call visits them in the
// same sequence. A negative uid or an earlier failure returns false.
bool PgChartTransaction::DeleteLayerRows(long long chartUid) {
  if (Faulted() || chartUid < 0) return false;
  const char* params[] = {schema_.c_str(), "chartid"};
  PgResult tables = Run("SELECT g.f_table_name FROM geometry_columns g WHERE g.f_table_schema = $1 AND "
                        "g.f_table_name IN (" + kPgTablesWithColumn + ") ORDER BY 1",
                        2, params);
  if (!tables) return false;
  const std::string uid = std::to_string(chartUid);
  for (int i = 0; i < PQntuples(tables.get()); ++i)
    if (!Run("DELETE FROM " + PgTableName(conn_, schema_, PQgetvalue(tables.get(), i, 0)) +
             " WHERE chartid = " + uid))
      return false;
  return true;
}

// A negative edition or update number, or an empty date, is sent as NULL. The upsert overwrites
// all four columns, so NULL replaces a stored value. Nothing happens without a uid or after a
// failure.
void PgChartTransaction::WriteVersion(int edition, int updateNumber, const std::string& issueDate,
                                      const std::string& updateDate) {
  if (Faulted() || uid_ < 0) return;
  const std::string uid = std::to_string(uid_), ed = std::to_string(edition),
                    up = std::to_string(updateNumber);
  const char* params[] = {uid.c_str(), edition >= 0 ? ed.c_str() : nullptr,
                          updateNumber >= 0 ? up.c_str() : nullptr,
                          issueDate.empty() ? nullptr : issueDate.c_str(),
                          updateDate.empty() ? nullptr : updateDate.c_str()};
  Run("INSERT INTO " + PgTableName(conn_, schema_, "chart_version") +
          " (chart_uid, edition, update_number, issue_date, update_date) VALUES ($1, $2, $3, $4, $5) "
          "ON CONFLICT (chart_uid) DO UPDATE SET edition = EXCLUDED.edition, "
          "update_number = EXCLUDED.update_number, issue_date = EXCLUDED.issue_date, "
          "update_date = EXCLUDED.update_date",
      5, params);
}

// A faulted transaction is rolled back instead of committed. open_ is cleared before the result is
// checked, so the destructor never sends a second statement.
bool PgChartTransaction::Commit() {
  if (!open_) return false;
  if (Faulted()) {
    Rollback();
    return false;
  }
  PgResult r = conn_.Exec("COMMIT");
  open_ = false;
  if (!PgConnection::Ok(r.get())) {
    NoteFailure(conn_.Failure(r.get()));
    return false;
  }
  // COMMIT of a transaction that failed is answered "ROLLBACK".
  if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
    NoteFailure({PgFault::Other, "the server rolled the chart's transaction back"});
    return false;
  }
  return true;
}

// The ROLLBACK result is not checked.
void PgChartTransaction::Rollback() {
  if (!open_) return;
  open_ = false;
  // On a lost connection the server has rolled it back already.
  conn_.Exec("ROLLBACK");
}

// Adds to the table's running count, found by linear search. Tables keep the order they were first
// seen in, and counts of zero or below are ignored.
void PgChartTransaction::AddRows(const std::string& table, long long count) {
  if (count <= 0) return;
  for (auto& entry : rows_)
    if (entry.first == table) {
      entry.second += count;
      return;
    }
  rows_.emplace_back(table, count);
}

// ---- PgCopyWriter

namespace {

// A field length of -1, which binary COPY reads as NULL.
const char kNullField[] = "\xff\xff\xff\xff";

// A length word followed by the eight big-endian bytes; FieldText reads the value back from bytes
// 4 to 11.
std::string Encoded(int64_t value) {
  std::string field;
  PgBinaryCopy(&field).Int8(value);
  return field;
}

// The shortest text that reads back as the same double.
std::string RealText(double value) {
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A field's value as the text the server's input takes; null for NULL.
const char* FieldText(const std::string& field, bool isInt, bool isReal, std::string* text) {
  if (field.compare(0, 4, kNullField, 4) == 0) return nullptr;
  if (!isInt && !isReal) {
    text->assign(field, 4, std::string::npos);
    return text->c_str();
  }
  uint64_t bits = 0;
  for (size_t i = 4; i < 12; ++i) bits = (bits << 8) | static_cast<unsigned char>(field[i]);
  if (isInt) {
    *text = std::to_string(static_cast<int64_t>(bits));
  } else {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    *text = RealText(value);
  }
  return text->c_str();
}

}  // namespace

// The table is prefix and level, lower-cased: prefix "P" at level 10 gives "p10". An unknown
// prefix takes kNoOwnColumns, which has no own, trailing or second-geometry columns and only two
// check columns, so checks_ is empty. When the transaction has failed or has no uid, ready_ stays
// false and every later call does nothing.
PgCopyWriter::PgCopyWriter(PgChartTransaction& chart, const std::string& prefix, int level,
                           iso8211::Reporter& reporter)
    : chart_(chart),
      reporter_(reporter),
      table_(PgName(prefix + std::to_string(level))),
      buffer_(chart.Connection().TakeBuffer()) {
  static const LayerDef kNoOwnColumns{"", "GEOMETRY", 2, false, {}, {"CHARTID", "RCID"}};
  const LayerDef* found = FindLayer(prefix);
  layer_ = found ? found : &kNoOwnColumns;
  geometryClass_ = GeometryClass(*layer_);
  if (chart_.Faulted() || chart_.ChartUid() < 0) return;
  chartField_ = Encoded(chart_.ChartUid());
  PgConnection& conn = chart_.Connection();
  // The types as CreatePgSchema declares the columns: a binary COPY takes
  // nothing else.
  const auto kind = [](const char* type) {
    const std::string pg = PgColumnType(type);
    return pg == "bigint" ? Kind::Int8 : pg == "double precision" ? Kind::Float8 : Kind::Text;
  };
  // Column order is chartid, rcid, objl, own columns, the trailing columns and the geometry
  // columns. fields_ covers all but the geometries, so fields_[3 + n] is own column n and the
  // trailing ones are the last two.
  columns_ = "(chartid, rcid, objl";
  kinds_.assign(3, Kind::Int8);
  for (const LayerColumn& column : layer_->columns) {
    columns_ += ", " + conn.Identifier(PgName(column.name));
    kinds_.push_back(kind(column.type));
  }
  if (found)
    for (const TrailingColumn& column : kTrailingColumns) {
      columns_ += ", " + PgName(column.name);
      kinds_.push_back(kind(column.type));
    }
  columns_ += ", " + PgName(kGeometryColumn);
  const SecondGeometryColumn* second = found ? FindSecondGeometry(*layer_) : nullptr;
  if (second) columns_ += ", " + PgName(second->column);
  columns_ += ")";
  hasSecond_ = second != nullptr;
  trailing_ = found != nullptr;
  fields_.assign(kinds_.size(), kNullField);
  // The first two check columns are left out; the duplicate key starts with rcid_ instead, within
  // a single chart.
  checks_.assign(layer_->checkColumns.size() > 2 ? layer_->checkColumns.size() - 2 : 0, 0);
  buffer_.clear();
  // The buffer starts with the stream header, but no COPY is sent until a chunk fills or Commit
  // runs.
  PgBinaryCopy(&buffer_).Header();
  ready_ = true;
}

// When both are sent in one query string, PQgetResult yields the SAVEPOINT result, then the
// COPY's. Every result is read on failure, so the connection is free for the next statement. A
// failure is reported and noted on the transaction, and the writer is abandoned.
bool PgCopyWriter::StartCopy() {
  PgConnection& conn = chart_.Connection();
  const std::string copy = "COPY " + PgTableName(conn, chart_.Schema(), table_) + " " + columns_ +
                           " FROM STDIN (FORMAT binary)";
  // The savepoint goes in the same message as the COPY: one round trip.
  const bool withSavepoint = !savepoint_ && needsSavepoint_;
  PgStatus failure;
  if (!PQsendQuery(conn.get(), withSavepoint ? ("SAVEPOINT pg_copy_writer; " + copy).c_str()
                                             : copy.c_str())) {
    failure = conn.Failure(nullptr);
  } else {
    if (withSavepoint) {
      PgResult r(PQgetResult(conn.get()));
      if (PgConnection::Ok(r.get())) savepoint_ = true;
      else failure = conn.Failure(r.get());
    }
    PgResult r(PQgetResult(conn.get()));
    if (r && PQresultStatus(r.get()) == PGRES_COPY_IN) {
      open_ = true;
    } else {
      if (failure.Ok()) failure = conn.Failure(r.get());
      // A failed simple query ends with a null result.
      while (PgResult(PQgetResult(conn.get()))) {
      }
    }
  }
  if (open_) return true;
  reporter_.Out("COPY SQL error: " + failure.error, true);
  chart_.NoteFailure(failure);
  Abandon(nullptr);
  return false;
}

// After Commit, Abandon only clears state. The buffer goes back to the connection for the next
// writer to reuse.
PgCopyWriter::~PgCopyWriter() {
  Abandon("writer abandoned");
  buffer_.clear();
  chart_.Connection().GiveBuffer(std::move(buffer_));
}

// Clears ready_, so later calls on the writer do nothing. An open COPY is ended with an error
// message, so the server discards it. The savepoint, when taken, is rolled back to undo rows
// already sent, then released so the chart's transaction can go on.
void PgCopyWriter::Abandon(const char* why) {
  PgConnection& conn = chart_.Connection();
  ready_ = false;
  buffered_ = 0;
  buffer_.clear();
  if (open_) {
    open_ = false;
    // The server answers the aborted COPY with an error, which is the point.
    if (PQputCopyEnd(conn.get(), why ? why : "abandoned") == 1)
      while (PgResult(PQgetResult(conn.get()))) {
      }
  }
  if (savepoint_) {
    savepoint_ = false;
    PgResult r = conn.Exec("ROLLBACK TO SAVEPOINT pg_copy_writer");
    if (PgConnection::Ok(r.get())) r = conn.Exec("RELEASE SAVEPOINT pg_copy_writer");
    if (!PgConnection::Ok(r.get())) chart_.NoteFailure(conn.Failure(r.get()));
  }
}

// Every field starts as NULL, so a column the caller never sets is written as NULL.
void PgCopyWriter::StartRow(int rcid, int objl) {
  if (!ready_) return;
  std::fill(fields_.begin(), fields_.end(), kNullField);
  std::fill(checks_.begin(), checks_.end(), 0);
  rcid_ = rcid;
  fields_[0] = chartField_;
  fields_[1] = Encoded(rcid);
  fields_[2] = Encoded(objl);
  // The last trailing field defaults to 0 and the one before it stays NULL. Covered and Scamin
  // overwrite them.
  if (trailing_) fields_[fields_.size() - 1] = Encoded(0);
  second_.clear();
  secondReceivable_ = true;
}

void PgCopyWriter::Scamin(int64_t value) {
  if (ready_ && trailing_) fields_[fields_.size() - 2] = Encoded(value);
}

void PgCopyWriter::Covered(int value) {
  if (ready_ && trailing_) fields_[fields_.size() - 1] = Encoded(value);
}

// Null or empty geometry leaves second_ empty, which Insert writes as NULL.
void PgCopyWriter::SecondGeometry(gaiaGeomColl* geometry) {
  if (!ready_ || !hasSecond_) return;
  second_.clear();
  AppendEwkb(&second_, geometry);
  secondReceivable_ = EwkbReceivable(geometry);
}

// One value that cannot be converted abandons the whole writer and fails the chart's transaction.
void PgCopyWriter::Refuse(int column, const std::string& value) {
  const std::string why = "invalid input for " + PgName(layer_->columns[column].name) + " of " +
                          table_ + ": \"" + value + "\"";
  reporter_.Out("COPY error: " + why, true);
  chart_.NoteFailure({PgFault::Other, why});
  Abandon(nullptr);
}

// Own columns start at field 3, after chartid, rcid and objl. An index out of range, or a writer
// that is not ready, gives null, and the value is dropped.
std::string* PgCopyWriter::OwnField(int column) {
  if (!ready_ || column < 0 || static_cast<size_t>(column) >= layer_->columns.size())
    return nullptr;
  std::string* field = &fields_[3 + column];
  field->clear();
  return field;
}

// The whole string must parse. For Int8, "12" is taken, while "", "12a" and "+3" are refused,
// since from_chars takes no '+'. For Float8, strtod must use every character: "1.5x" is refused.
void PgCopyWriter::Text(int column, const std::string& value) {
  std::string* field = OwnField(column);
  if (!field) return;
  PgBinaryCopy copy(field);
  switch (kinds_[3 + column]) {
    case Kind::Text:
      copy.Text(value);
      return;
    case Kind::Int8: {
      int64_t number;
      const auto end = value.data() + value.size();
      const auto parsed = std::from_chars(value.data(), end, number);
      if (value.empty() || parsed.ec != std::errc() || parsed.ptr != end) return Refuse(column, value);
      copy.Int8(number);
      return;
    }
    case Kind::Float8: {
      char* end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      if (value.empty() || end != value.c_str() + value.size()) return Refuse(column, value);
      copy.Float8(number);
      return;
    }
  }
}

void PgCopyWriter::Int(int column, int64_t value) {
  std::string* field = OwnField(column);
  if (!field) return;
  PgBinaryCopy copy(field);
  switch (kinds_[3 + column]) {
    case Kind::Int8: copy.Int8(value); return;
    case Kind::Float8: copy.Float8(static_cast<double>(value)); return;
    case Kind::Text: copy.Text(std::to_string(value)); return;
  }
}

// NaN becomes NULL. For a bigint column, 3.0 is written as 3, while 3.5 or 1e19 abandon the
// writer.
void PgCopyWriter::Real(int column, double value) {
  std::string* field = OwnField(column);
  if (!field) return;
  if (std::isnan(value)) {
    *field = kNullField;
    return;
  }
  PgBinaryCopy copy(field);
  switch (kinds_[3 + column]) {
    case Kind::Float8: copy.Float8(value); return;
    case Kind::Text: copy.Text(RealText(value)); return;
    case Kind::Int8:
      // What the server's bigint input takes: whole numbers in range.
      if (value >= -9.2233720368547758e18 && value < 9.2233720368547758e18 && value == std::trunc(value)) {
        copy.Int8(static_cast<int64_t>(value));
        return;
      }
      return Refuse(column, RealText(value));
  }
}

// Indexes count from the third check column, since checks_ leaves the first two out. An index out
// of range is ignored.
void PgCopyWriter::CheckInt(int index, int64_t value) {
  if (ready_ && index >= 0 && static_cast<size_t>(index) < checks_.size()) checks_[index] = value;
}

// Returns false when a row is skipped as a duplicate or refused, as well as on failure. The key is
// the raw bytes of rcid_ and the check values. It is checked against this writer's pending rows
// and against rows that earlier writers of the same table committed in this transaction.
bool PgCopyWriter::Insert(gaiaGeomColl* geometry) {
  if (!ready_) return false;
  // The check values' bytes: a key made without formatting numbers.
  std::string key(reinterpret_cast<const char*>(&rcid_), sizeof rcid_);
  if (!checks_.empty())
    key.append(reinterpret_cast<const char*>(checks_.data()), checks_.size() * sizeof checks_[0]);
  if (pending_.count(key) || chart_.Keys(table_).count(key)) return false;

  const size_t rowStart = buffer_.size();
  PgBinaryCopy copy(&buffer_);
  // The stored fields, plus the geometry, plus the second geometry when the table has one.
  copy.Row(static_cast<int>(fields_.size()) + 1 + (hasSecond_ ? 1 : 0));
  for (const std::string& field : fields_) buffer_ += field;
  const size_t opened = copy.Open();
  // Open reserves the field's length. When no EWKB is written, the buffer goes back to that point
  // and the field becomes NULL.
  if (!AppendEwkb(&buffer_, geometry)) {
    buffer_.resize(opened);
    copy.Null();
  } else if (geometryClass_ != 0 &&
             (geometry->Srid != 4326 || gaiaGeometryType(geometry) != geometryClass_)) {
    buffer_.resize(rowStart);
    reporter_.Out(iso8211::Reporter::Format("COPY row error: %s.geometry violates the column's type "
                                            "or SRID", table_.c_str()),
                  true);
    return false;
  } else {
    copy.Close(opened);
  }
  if (hasSecond_) {
    if (second_.empty()) copy.Null();
    else copy.Bytes(second_.data(), second_.size());
  }
  // The binary row is discarded, and the same values go through InsertText as a parameterized
  // INSERT.
  if (!EwkbReceivable(geometry) || !secondReceivable_) {
    buffer_.resize(rowStart);
    if (!InsertText(geometry)) return false;
  } else {
    ++buffered_;
  }
  // The key is recorded only once the row is buffered or inserted; rows_ counts rows from both
  // paths.
  pending_.insert(std::move(key));
  ++rows_;
  // needsSavepoint_ is set before StartCopy, so the COPY that sends the first chunk also takes the
  // savepoint.
  if (buffer_.size() >= kCopyChunk) {
    // Rows go before the writer's end: an abandoned writer must then take
    // them back.
    needsSavepoint_ = true;
    if (!open_ && !StartCopy()) return false;
    if (!Flush()) return false;
  }
  return true;
}

// A COPY in progress must end before another statement can run on the connection. Buffered rows
// are therefore sent and the COPY closed first, then the row is inserted with text parameters. The
// geometry goes as hex EWKB, NULL when empty.
bool PgCopyWriter::InsertText(gaiaGeomColl* geometry) {
  PgConnection& conn = chart_.Connection();
  PgStatus failure;
  needsSavepoint_ = true;
  // An open COPY was started after needsSavepoint_ was set, so its savepoint was already
  // requested.
  if (!savepoint_ && !open_) {
    PgResult r = conn.Exec("SAVEPOINT pg_copy_writer");
    if (PgConnection::Ok(r.get())) savepoint_ = true;
    else failure = conn.Failure(r.get());
  }
  // The rows before this one go first, in their order.
  if (failure.Ok() && (open_ || buffered_ > 0)) {
    if (!open_ && !StartCopy()) return false;
    if (!EndCopy(&failure)) return false;
  }
  if (failure.Ok()) {
    std::vector<std::string> texts(fields_.size() + 2);
    std::vector<const char*> params;
    for (size_t i = 0; i < fields_.size(); ++i)
      params.push_back(FieldText(fields_[i], kinds_[i] == Kind::Int8, kinds_[i] == Kind::Float8, &texts[i]));
    texts[fields_.size()] = HexEwkb(geometry);
    params.push_back(texts[fields_.size()].empty() ? nullptr : texts[fields_.size()].c_str());
    if (hasSecond_) {
      texts[fields_.size() + 1] = HexText(second_.data(), second_.size());
      params.push_back(second_.empty() ? nullptr : texts[fields_.size() + 1].c_str());
    }
    std::string sql = "INSERT INTO " + PgTableName(conn, chart_.Schema(), table_) + " " + columns_ +
                      " VALUES (";
    // Placeholders $1 to $n follow the order of columns_.
    for (size_t i = 0; i < params.size(); ++i) sql += (i ? ", $" : "$") + std::to_string(i + 1);
    PgResult r = conn.Exec(sql + ")", static_cast<int>(params.size()), params.data());
    if (!PgConnection::Ok(r.get())) failure = conn.Failure(r.get());
  }
  if (!failure.Ok()) {
    reporter_.Out("COPY error: " + failure.error, true);
    chart_.NoteFailure(failure);
    Abandon(nullptr);
    return false;
  }
  return true;
}

// Sends the whole buffer and resets the count of buffered rows. A failed send abandons the writer.
bool PgCopyWriter::Flush() {
  PgConnection& conn = chart_.Connection();
  // Blocking connection: 1 or -1, never 0.
  if (PQputCopyData(conn.get(), buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
    reporter_.Out("COPY error: " + conn.ErrorText(nullptr), true);
    chart_.NoteFailure(conn.Failure(nullptr));
    Abandon("send failed");
    return false;
  }
  buffer_.clear();
  buffered_ = 0;
  return true;
}

// Appends the stream trailer, sends it and ends the COPY. A server error goes into *failure with a
// true return, so the caller must check both. False means Flush failed and the writer is already
// abandoned.
bool PgCopyWriter::EndCopy(PgStatus* failure) {
  PgConnection& conn = chart_.Connection();
  PgBinaryCopy(&buffer_).Trailer();
  if (!Flush()) return false;
  open_ = false;
  if (PQputCopyEnd(conn.get(), nullptr) != 1) {
    *failure = conn.Failure(nullptr);
  } else {
    // The COPY's own result, then the null that ends it.
    PgResult r(PQgetResult(conn.get()));
    if (!PgConnection::Ok(r.get())) *failure = conn.Failure(r.get());
    while (PgResult(PQgetResult(conn.get()))) {
    }
  }
  // The next COPY of this writer starts a stream of its own.
  PgBinaryCopy(&buffer_).Header();
  return true;
}

// Rows still buffered are sent, starting a COPY if none is open, and the savepoint is released.
// The row count and keys then pass to the transaction, so later writers of the table skip these
// rows. The writer then accepts nothing more.
bool PgCopyWriter::Commit() {
  if (!ready_) return false;
  PgConnection& conn = chart_.Connection();
  PgStatus failure;
  if (open_ || buffered_ > 0) {
    if (!open_ && !StartCopy()) return false;
    if (!EndCopy(&failure)) return false;
  }
  if (failure.Ok() && savepoint_) {
    PgResult r = conn.Exec("RELEASE SAVEPOINT pg_copy_writer");
    if (!PgConnection::Ok(r.get())) failure = conn.Failure(r.get());
    else savepoint_ = false;
  }
  if (!failure.Ok()) {
    reporter_.Out("COPY error: " + failure.error, true);
    chart_.NoteFailure(failure);
    Abandon(nullptr);
    return false;
  }
  ready_ = false;
  buffer_.clear();
  chart_.AddRows(table_, rows_);
  chart_.Keys(table_).merge(pending_);
  return true;
}

}  // namespace db
