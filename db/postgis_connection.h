// The PostgreSQL side of the database handler, at the connection level: which
// back end a database argument names, the connection text as it may be
// shown, one owned libpq connection and result, and the kinds of fault a
// chart's conversion must tell apart.
//
// A database argument that starts with "postgresql://" or "postgres://" is a
// libpq URL; "PG:" is followed by a libpq connection string (key=value
// pairs, or a URL); anything else is a SpatiaLite file. No message, result
// or log line carries the connection text as given: only Redacted(), which
// has no password in it.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <utility>

namespace db {

enum class Backend { Spatialite, Postgres };

struct DatabaseTarget {
  Backend backend = Backend::Spatialite;
  // The SpatiaLite file's path, or what libpq takes (the URL, or the text
  // after "PG:").
  std::string location;
};

DatabaseTarget ParseDatabaseTarget(const std::string& argument);

// `text` (a database argument, URL or key=value string, with or without
// "PG:") without its password: the password of a URL's user information
// and every "password" parameter of its query or of a key=value string are
// left out. Text that cannot be parsed after a password keyword is cut there.
std::string RedactConnection(const std::string& text);

struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultClear>;

// What went wrong, as far as the chart's conversion and the run care.
enum class PgFault {
  None,
  ConnectionLost,  // the server is gone or unreachable (class 08, a dead connection)
  AdminShutdown,   // the server stops or our backend was terminated (57P01..57P03)
  DiskFull,        // 53100
  Quota,           // the file system's quota, reported as 53100 or an internal error
  Serialization,   // 40001, deadlock 40P01: the transaction may simply be run again
  Other,           // any other failed statement
};
const char* PgFaultName(PgFault fault);

// The fault of SQLSTATE `sqlstate` (null or empty when the server sent none)
// with error text `message`; `connectionBad` when libpq reports the
// connection dead.
PgFault ClassifyPgFault(const char* sqlstate, const char* message, bool connectionBad);

// The outcome of an operation of several statements: the first fault and
// its message (the server's, never the connection text).
struct PgStatus {
  PgFault fault = PgFault::None;
  std::string error;
  bool Ok() const { return fault == PgFault::None; }
};

// One libpq connection, closed with its owner. Every error text it returns
// comes from libpq or the server, never from the connection text.
class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection() { Close(); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects with `conninfo` (URL or key=value string) and sets the client
  // encoding to UTF-8, which is what the writers produce. On failure the
  // connection is closed and false returned; Error() says why.
  bool Open(const std::string& conninfo);
  void Close();
  bool IsOpen() const { return conn_ != nullptr; }
  PGconn* get() const { return conn_.get(); }

  // The connection text as it may be printed (see RedactConnection).
  const std::string& Redacted() const { return redacted_; }

  // Runs `sql` (no parameters, any number of statements); null result when
  // the connection is gone. Use Ok() to test a result.
  PgResult Exec(const std::string& sql);
  // Runs one statement with text parameters ($1...; a null pointer is NULL).
  PgResult Exec(const std::string& sql, int count, const char* const* values);

  // True when `result` is a completed command or rows.
  static bool Ok(const PGresult* result);
  // The fault behind the failed `result` (null: the connection's own state).
  PgFault Classify(const PGresult* result) const;
  // The server's or libpq's message for `result` (or the connection),
  // on one line (its lines joined with "; ").
  std::string ErrorText(const PGresult* result) const;
  // Classify() and ErrorText() of a failed `result`.
  PgStatus Failure(const PGresult* result) const { return {Classify(result), ErrorText(result)}; }

  // `name` as a quoted identifier (PQescapeIdentifier); empty on failure.
  std::string Identifier(const std::string& name) const;

  // A COPY writer's buffer, kept between writers so that its capacity is
  // allocated once per connection: TakeBuffer() hands the kept one over
  // (an empty string when another writer has it), GiveBuffer() keeps one
  // of up to 4 MiB (a buffer that held one huge row is let go).
  std::string TakeBuffer() {
    std::string buffer;
    buffer.swap(spareBuffer_);
    return buffer;
  }
  void GiveBuffer(std::string&& buffer) {
    if (buffer.capacity() > spareBuffer_.capacity() && buffer.capacity() <= (4u << 20))
      spareBuffer_ = std::move(buffer);
  }

 private:
  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> conn_;
  std::string redacted_;
  std::string openError_;
  std::string spareBuffer_;
};

}  // namespace db
