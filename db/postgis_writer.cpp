#include "db/postgis_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "db/postgis_schema.h"

namespace db {

namespace {

// Flushed to the server in pieces of about this size.
constexpr size_t kCopyChunk = 1 << 20;
const char* const kNull = "\\N";

// Owns SpatiaLite's growing text buffer.
struct OutBuffer {
  gaiaOutBuffer buffer;
  OutBuffer() { gaiaOutBufferInitialize(&buffer); }
  ~OutBuffer() { gaiaOutBufferReset(&buffer); }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
};

// Length of the valid UTF-8 sequence at p (n bytes left); 0 when invalid.
size_t Utf8Length(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  size_t len;
  unsigned min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
  else return 0;
  if (n < len) return 0;
  unsigned code = c & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

// gaiaGeometryType() of a LayerSchema() geometry type: class 1 point .. 7
// collection, 0 any; +1000 for Z.
int GeometryClass(const LayerDef& layer) {
  static const char* const kClasses[] = {"GEOMETRY", "POINT", "LINESTRING", "POLYGON", "MULTIPOINT",
                                         "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
  std::string type = layer.geometryType;
  if (!type.empty() && type.back() == 'Z') type.pop_back();
  for (int i = 0; i < 8; ++i)
    if (type == kClasses[i]) return i + (layer.dimension == 3 ? 1000 : 0);
  return 0;
}

}  // namespace

namespace {

// EWKB written straight as hex text: SpatiaLite's gaiaToEWKB formats each
// byte with sprintf, which took 40% of a loader's time.
class EwkbHex {
 public:
  explicit EwkbHex(std::string* out) : out_(*out) {}

  void Byte(unsigned char b) {
    static const char kHex[] = "0123456789ABCDEF";
    out_ += kHex[b >> 4];
    out_ += kHex[b & 15];
  }
  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) Byte(p[i]);
  }
  void UInt(uint32_t value) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  void Doubles(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &values[i], sizeof bits);
      for (int b = 0; b < 8; ++b) Byte(static_cast<unsigned char>(bits >> (8 * b)));
    }
  }
  // Byte order (little endian) and type; the SRID follows when given.
  void Header(uint32_t type, int dims, bool m, int srid) {
    Byte(1);
    if (dims == 3 && !m) type |= 0x80000000u;
    if (dims == 3 && m) type |= 0x40000000u;
    if (dims == 4) type |= 0xC0000000u;
    if (srid >= 0) type |= 0x20000000u;
    UInt(type);
    if (srid >= 0) UInt(static_cast<uint32_t>(srid));
  }

 private:
  std::string& out_;
};

int Dimensions(int model) { return model == GAIA_XY_Z_M ? 4 : model == GAIA_XY ? 2 : 3; }

void PointBody(EwkbHex& w, const gaiaPoint& p, int model) {
  const double xyzm[4] = {p.X, p.Y, model == GAIA_XY_M ? p.M : p.Z, p.M};
  w.Doubles(xyzm, static_cast<size_t>(Dimensions(model)));
}

void Ring(EwkbHex& w, const gaiaRing& r, int model) {
  w.UInt(static_cast<uint32_t>(r.Points));
  w.Doubles(r.Coords, static_cast<size_t>(r.Points) * Dimensions(model));
}

void Member(EwkbHex& w, uint32_t type, int model, int srid) {
  w.Header(type, Dimensions(model), model == GAIA_XY_M, srid);
}

}  // namespace

std::string HexEwkb(gaiaGeomColl* geometry) {
  if (!geometry) return std::string();
  int points = 0, lines = 0, polygons = 0;
  for (gaiaPointPtr p = geometry->FirstPoint; p; p = p->Next) ++points;
  for (gaiaLinestringPtr l = geometry->FirstLinestring; l; l = l->Next) ++lines;
  for (gaiaPolygonPtr p = geometry->FirstPolygon; p; p = p->Next) ++polygons;
  if (points + lines + polygons == 0) return std::string();
  const int model = geometry->DimensionModel;
  const int srid = geometry->Srid;
  // The class as gaiaGeometryType() tells it: the declared multi types and
  // collections stay so with a single member.
  const int type = gaiaGeometryType(geometry) % 1000;
  std::string out;
  EwkbHex w(&out);
  const auto line = [&](const gaiaLinestring& l) {
    w.UInt(static_cast<uint32_t>(l.Points));
    w.Doubles(l.Coords, static_cast<size_t>(l.Points) * Dimensions(model));
  };
  const auto polygon = [&](const gaiaPolygon& p) {
    w.UInt(static_cast<uint32_t>(1 + p.NumInteriors));
    Ring(w, *p.Exterior, model);
    for (int i = 0; i < p.NumInteriors; ++i) Ring(w, p.Interiors[i], model);
  };
  switch (type) {
    case GAIA_POINT:
      Member(w, GAIA_POINT, model, srid);
      PointBody(w, *geometry->FirstPoint, model);
      return out;
    case GAIA_LINESTRING:
      Member(w, GAIA_LINESTRING, model, srid);
      line(*geometry->FirstLinestring);
      return out;
    case GAIA_POLYGON:
      Member(w, GAIA_POLYGON, model, srid);
      polygon(*geometry->FirstPolygon);
      return out;
    default:
      break;
  }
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
  return out;
}

void AppendCopyText(std::string* line, const std::string& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const size_t n = value.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    switch (c) {
      case '\\': *line += "\\\\"; ++i; continue;
      case '\t': *line += "\\t"; ++i; continue;
      case '\n': *line += "\\n"; ++i; continue;
      case '\r': *line += "\\r"; ++i; continue;
      case '\0': ++i; continue;  // no text value may hold one
      default: break;
    }
    const size_t len = Utf8Length(p + i, n - i);
    if (len == 0) {
      *line += "\xEF\xBF\xBD";
      ++i;
    } else {
      line->append(value, i, len);
      i += len;
    }
  }
}

// ---- PgChartTransaction

PgChartTransaction::PgChartTransaction(PgConnection& conn, const std::string& schema,
                                       const std::string& chartName)
    : conn_(conn), schema_(schema), name_(chartName) {
  if (!Run("BEGIN")) return;
  open_ = true;
  // Two int4 keys: a space of its own, apart from the schema's lock.
  const char* params[] = {schema_.c_str(), name_.c_str()};
  Run("SELECT pg_advisory_xact_lock(hashtext($1), hashtext($2))", 2, params);
}

PgChartTransaction::~PgChartTransaction() { Rollback(); }

PgResult PgChartTransaction::Run(const std::string& sql, int count, const char* const* values) {
  if (Faulted()) return nullptr;
  PgResult r = count ? conn_.Exec(sql, count, values) : conn_.Exec(sql);
  if (!PgConnection::Ok(r.get())) {
    NoteFailure(conn_.Failure(r.get()));
    return nullptr;
  }
  return r;
}

void PgChartTransaction::NoteFailure(const PgStatus& failure) {
  if (status_.Ok() && !failure.Ok()) status_ = failure;
}

bool PgChartTransaction::Catalogue(long long scale, int level) {
  const std::string table = PgTableName(conn_, schema_, "chart_file_name");
  const std::string scaleText = std::to_string(scale), levelText = std::to_string(level);
  const char* params[] = {name_.c_str(), scaleText.c_str(), levelText.c_str()};
  PgResult r = Run("INSERT INTO " + table + " (chart_name, chart_scale, chart_level) VALUES ($1, $2, $3) "
                   "ON CONFLICT (chart_name) DO NOTHING RETURNING chart_uid", 3, params);
  if (!r) return false;
  wasPresent_ = PQntuples(r.get()) == 0;
  if (wasPresent_) r = Run("SELECT chart_uid FROM " + table + " WHERE chart_name = $1", 1, params);
  if (!r || PQntuples(r.get()) != 1) {
    NoteFailure({PgFault::Other, "the chart's catalogue row was not found"});
    return false;
  }
  uid_ = std::stoll(PQgetvalue(r.get(), 0, 0));
  return true;
}

bool PgChartTransaction::DeleteLayerRows(long long chartUid) {
  if (Faulted() || chartUid < 0) return false;
  const char* params[] = {schema_.c_str()};
  PgResult tables = Run(
      "SELECT g.f_table_name FROM geometry_columns g WHERE g.f_table_schema = $1 AND EXISTS "
      "(SELECT 1 FROM information_schema.columns c WHERE c.table_schema = g.f_table_schema "
      "AND c.table_name = g.f_table_name AND c.column_name = 'chartid') ORDER BY 1",
      1, params);
  if (!tables) return false;
  const std::string uid = std::to_string(chartUid);
  for (int i = 0; i < PQntuples(tables.get()); ++i)
    if (!Run("DELETE FROM " + PgTableName(conn_, schema_, PQgetvalue(tables.get(), i, 0)) +
             " WHERE chartid = " + uid))
      return false;
  return true;
}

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

void PgChartTransaction::Rollback() {
  if (!open_) return;
  open_ = false;
  // On a lost connection the server has rolled it back already.
  conn_.Exec("ROLLBACK");
}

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

PgCopyWriter::PgCopyWriter(PgChartTransaction& chart, const std::string& prefix, int level,
                           iso8211::Reporter& reporter)
    : chart_(chart), reporter_(reporter), table_(PgName(prefix + std::to_string(level))) {
  static const LayerDef kNoOwnColumns{"", "GEOMETRY", 2, false, {}, {"CHARTID", "RCID"}};
  const LayerDef* found = FindLayer(prefix);
  layer_ = found ? found : &kNoOwnColumns;
  geometryClass_ = GeometryClass(*layer_);
  if (chart_.Faulted() || chart_.ChartUid() < 0) return;
  PgConnection& conn = chart_.Connection();

  PgResult r = conn.Exec("SAVEPOINT pg_copy_writer");
  if (!PgConnection::Ok(r.get())) {
    chart_.NoteFailure(conn.Failure(r.get()));
    return;
  }
  savepoint_ = true;
  std::string sql = "COPY " + PgTableName(conn, chart_.Schema(), table_) + " (chartid, rcid, objl";
  for (const LayerColumn& column : layer_->columns) sql += ", " + conn.Identifier(PgName(column.name));
  if (found)
    for (const TrailingColumn& column : kTrailingColumns) sql += ", " + PgName(column.name);
  sql += ", " + PgName(kGeometryColumn);
  const SecondGeometryColumn* second = found ? FindSecondGeometry(*layer_) : nullptr;
  if (second) sql += ", " + PgName(second->column);
  hasSecond_ = second != nullptr;
  trailing_ = found != nullptr;
  sql += ") FROM STDIN";
  r = conn.Exec(sql);
  if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) {
    reporter_.Out("COPY SQL error: " + conn.ErrorText(r.get()), true);
    chart_.NoteFailure(conn.Failure(r.get()));
    Abandon(nullptr);
    return;
  }
  copying_ = true;
  fields_.assign(3 + layer_->columns.size() + (trailing_ ? 2 : 0), kNull);
  checks_.assign(layer_->checkColumns.size() > 2 ? layer_->checkColumns.size() - 2 : 0, 0);
}

PgCopyWriter::~PgCopyWriter() { Abandon("writer abandoned"); }

void PgCopyWriter::Abandon(const char* why) {
  PgConnection& conn = chart_.Connection();
  if (copying_) {
    copying_ = false;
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

void PgCopyWriter::StartRow(int rcid, int objl) {
  if (!copying_) return;
  std::fill(fields_.begin(), fields_.end(), kNull);
  std::fill(checks_.begin(), checks_.end(), 0);
  fields_[0] = std::to_string(chart_.ChartUid());
  fields_[1] = std::to_string(rcid);
  fields_[2] = std::to_string(objl);
  if (trailing_) fields_[fields_.size() - 1] = "0";
  second_.clear();
}

void PgCopyWriter::Scamin(int64_t value) {
  if (copying_ && trailing_) fields_[fields_.size() - 2] = std::to_string(value);
}

void PgCopyWriter::Covered(int value) {
  if (copying_ && trailing_) fields_[fields_.size() - 1] = std::to_string(value);
}

void PgCopyWriter::SecondGeometry(gaiaGeomColl* geometry) {
  if (copying_ && hasSecond_) second_ = HexEwkb(geometry);
}

void PgCopyWriter::Text(int column, const std::string& value) {
  if (!copying_ || column < 0 || static_cast<size_t>(column) >= layer_->columns.size()) return;
  std::string& field = fields_[3 + column];
  field.clear();
  AppendCopyText(&field, value);
}

void PgCopyWriter::Int(int column, int64_t value) {
  if (!copying_ || column < 0 || static_cast<size_t>(column) >= layer_->columns.size()) return;
  fields_[3 + column] = std::to_string(value);
}

void PgCopyWriter::Real(int column, double value) {
  if (!copying_ || column < 0 || static_cast<size_t>(column) >= layer_->columns.size()) return;
  std::string& field = fields_[3 + column];
  if (std::isnan(value)) {
    field = kNull;
  } else if (std::isinf(value)) {
    field = value > 0 ? "Infinity" : "-Infinity";
  } else {
    // The shortest text that reads back as the same double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    field.assign(text, end);
  }
}

void PgCopyWriter::CheckInt(int index, int64_t value) {
  if (copying_ && index >= 0 && static_cast<size_t>(index) < checks_.size()) checks_[index] = value;
}

bool PgCopyWriter::Insert(gaiaGeomColl* geometry) {
  if (!copying_) return false;
  std::string key = fields_[1];
  for (int64_t check : checks_) key += "," + std::to_string(check);
  if (pending_.count(key) || chart_.Keys(table_).count(key)) return false;

  std::string ewkb = HexEwkb(geometry);
  if (!ewkb.empty() && geometryClass_ != 0 &&
      (geometry->Srid != 4326 || gaiaGeometryType(geometry) != geometryClass_)) {
    reporter_.Out(iso8211::Reporter::Format("COPY row error: %s.geometry violates the column's type "
                                            "or SRID", table_.c_str()),
                  true);
    return false;
  }
  pending_.insert(std::move(key));
  for (const std::string& field : fields_) {
    buffer_ += field;
    buffer_ += '\t';
  }
  buffer_ += ewkb.empty() ? kNull : ewkb;
  if (hasSecond_) {
    buffer_ += '\t';
    buffer_ += second_.empty() ? kNull : second_;
  }
  buffer_ += '\n';
  ++rows_;
  if (buffer_.size() >= kCopyChunk && !Flush()) return false;
  return true;
}

bool PgCopyWriter::Flush() {
  if (buffer_.empty()) return true;
  PgConnection& conn = chart_.Connection();
  // Blocking connection: 1 or -1, never 0.
  if (PQputCopyData(conn.get(), buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
    reporter_.Out("COPY error: " + conn.ErrorText(nullptr), true);
    chart_.NoteFailure(conn.Failure(nullptr));
    Abandon("send failed");
    return false;
  }
  buffer_.clear();
  return true;
}

bool PgCopyWriter::Commit() {
  if (!copying_) return false;
  if (!Flush()) return false;
  PgConnection& conn = chart_.Connection();
  copying_ = false;
  PgStatus failure;
  if (PQputCopyEnd(conn.get(), nullptr) != 1) {
    failure = conn.Failure(nullptr);
  } else {
    // The COPY's own result, then the null that ends it.
    PgResult r(PQgetResult(conn.get()));
    if (!PgConnection::Ok(r.get())) failure = conn.Failure(r.get());
    while (PgResult(PQgetResult(conn.get()))) {
    }
  }
  if (failure.Ok()) {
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
  chart_.AddRows(table_, rows_);
  chart_.Keys(table_).merge(pending_);
  return true;
}

}  // namespace db
