#include "db/postgis_connection.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace db {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsUrl(const std::string& text) {
  return StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsPasswordKey(const std::string& key) { return Lower(key) == "password"; }

// %XX decoded, as libpq decodes a URL's query keys; malformed escapes stay.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// postgresql://[user[:password]@][host][:port][,...][/dbname][?key=value&...]
// libpq takes the user information up to the first '@' before any '/'; the
// last one is taken here, so that an unescaped '@' in a password hides it too.
std::string RedactUrl(const std::string& url) {
  const size_t start = url.find("://") + 3;
  const size_t slash = url.find('/', start);
  const size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  std::string out = url;
  size_t hostStart = start;
  if (at != std::string::npos && at >= start) {
    const size_t colon = url.find(':', start);
    if (colon < at) out.erase(colon, at - colon);
    hostStart = at + 1 - (colon < at ? at - colon : 0);
  }
  const size_t question = out.find('?', hostStart);
  if (question == std::string::npos) return out;
  std::string kept;
  size_t from = question + 1;
  while (from <= out.size()) {
    size_t amp = out.find('&', from);
    if (amp == std::string::npos) amp = out.size();
    const std::string param = out.substr(from, amp - from);
    if (!IsPasswordKey(PercentDecoded(param.substr(0, param.find('=')))) && !param.empty())
      kept += (kept.empty() ? "" : "&") + param;
    from = amp + 1;
  }
  out.erase(question);
  return kept.empty() ? out : out + "?" + kept;
}

// key = value pairs as libpq reads them: a value is 'quoted' (backslash
// escapes any character) or runs to the next white space (backslash escapes
// there too). Password pairs are cut out with the white space before them;
// every other byte stays as written.
std::string RedactKeywords(const std::string& text) {
  const auto space = [&](size_t i) {
    return i < text.size() && std::isspace(static_cast<unsigned char>(text[i]));
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t pairStart = i;
    while (space(i)) ++i;
    if (i == text.size()) {
      out.append(text, pairStart, std::string::npos);
      break;
    }
    const size_t keyStart = i;
    while (i < text.size() && !space(i) && text[i] != '=') ++i;
    const std::string key = text.substr(keyStart, i - keyStart);
    while (space(i)) ++i;
    if (i == text.size() || text[i] != '=') {
      // Not a keyword string libpq would take: keep nothing from a password on.
      const size_t hidden = Lower(text).find("password", keyStart);
      out.append(text, pairStart, hidden == std::string::npos ? std::string::npos : hidden - pairStart);
      break;
    }
    ++i;
    while (space(i)) ++i;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      if (i < text.size()) ++i;  // the closing quote; an open one runs to the end
    } else {
      for (; i < text.size() && !space(i); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
    }
    if (IsPasswordKey(key)) continue;
    // A URL in dbname is expanded by libpq, its password included.
    if (key == "dbname" && IsUrl(value)) {
      out.append(text, pairStart, keyStart - pairStart);
      out += key + "=" + RedactUrl(value);
      continue;
    }
    out.append(text, pairStart, i - pairStart);
  }
  // White space left at either end by a pair cut out.
  const char* const blank = " \t\n\r\f\v";
  const size_t first = out.find_first_not_of(blank);
  return first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(blank) + 1 - first);
}

}  // namespace

DatabaseTarget ParseDatabaseTarget(const std::string& argument) {
  DatabaseTarget target;
  target.location = argument;
  if (IsUrl(argument)) {
    target.backend = Backend::Postgres;
  } else if (StartsWith(argument, "PG:")) {
    target.backend = Backend::Postgres;
    target.location = argument.substr(3);
  }
  return target;
}

std::string RedactConnection(const std::string& text) {
  if (StartsWith(text, "PG:")) return "PG:" + RedactConnection(text.substr(3));
  if (IsUrl(text)) return RedactUrl(text);
  if (text.find('=') != std::string::npos || Lower(text).find("password") != std::string::npos)
    return RedactKeywords(text);
  return text;
}

const char* PgFaultName(PgFault fault) {
  switch (fault) {
    case PgFault::None: return "none";
    case PgFault::ConnectionLost: return "connection lost";
    case PgFault::AdminShutdown: return "server shut down or connection terminated";
    case PgFault::DiskFull: return "disk full";
    case PgFault::Quota: return "disk quota exceeded";
    case PgFault::Serialization: return "serialization failure";
    case PgFault::Other: return "database error";
  }
  return "database error";
}

PgFault ClassifyPgFault(const char* sqlstate, const char* message, bool connectionBad) {
  const std::string state = sqlstate ? sqlstate : "";
  const bool quota = message && Lower(message).find("quota") != std::string::npos;
  if (state == "57P01" || state == "57P02" || state == "57P03") return PgFault::AdminShutdown;
  if (StartsWith(state, "08")) return PgFault::ConnectionLost;
  if (state == "53100") return quota ? PgFault::Quota : PgFault::DiskFull;
  // Class 53 (insufficient resources) names a full disk with the system's text too.
  const bool noSpace = message && Lower(message).find("no space left") != std::string::npos;
  if (StartsWith(state, "53") && noSpace) return PgFault::DiskFull;
  if (state == "40001" || state == "40P01") return PgFault::Serialization;
  // EDQUOT has no SQLSTATE of its own: the server reports it as an internal
  // or I/O error with the system's text.
  if (quota) return PgFault::Quota;
  if (connectionBad) return PgFault::ConnectionLost;
  return PgFault::Other;
}

bool PgConnection::Open(const std::string& conninfo) {
  Close();
  redacted_ = RedactConnection(conninfo);
  conn_.reset(PQconnectdb(conninfo.c_str()));
  if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) {
    openError_ = conn_ ? PQerrorMessage(conn_.get()) : "out of memory";
    conn_.reset();
    return false;
  }
  // The writers produce UTF-8; the server's notices ("already exists,
  // skipping") are nobody's business on standard error.
  if (PQsetClientEncoding(conn_.get(), "UTF8") != 0 ||
      !Ok(Exec("SET client_min_messages = warning").get())) {
    openError_ = PQerrorMessage(conn_.get());
    conn_.reset();
    return false;
  }
  openError_.clear();
  return true;
}

void PgConnection::Close() { conn_.reset(); }

PgResult PgConnection::Exec(const std::string& sql) {
  if (!conn_) return nullptr;
  return PgResult(PQexec(conn_.get(), sql.c_str()));
}

PgResult PgConnection::Exec(const std::string& sql, int count, const char* const* values) {
  if (!conn_) return nullptr;
  return PgResult(PQexecParams(conn_.get(), sql.c_str(), count, nullptr, values, nullptr, nullptr, 0));
}

bool PgConnection::Ok(const PGresult* result) {
  if (!result) return false;
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

PgFault PgConnection::Classify(const PGresult* result) const {
  const bool bad = !conn_ || PQstatus(conn_.get()) == CONNECTION_BAD;
  if (!result) return ClassifyPgFault(nullptr, ErrorText(nullptr).c_str(), bad);
  return ClassifyPgFault(PQresultErrorField(result, PG_DIAG_SQLSTATE), PQresultErrorMessage(result), bad);
}

std::string PgConnection::ErrorText(const PGresult* result) const {
  std::string text;
  if (result && PQresultErrorMessage(result)[0])
    text = PQresultErrorMessage(result);
  else if (conn_)
    text = PQerrorMessage(conn_.get());
  else
    text = openError_.empty() ? "no connection" : openError_;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // The server's DETAIL and CONTEXT lines follow on one line: each fault is
  // one line of the run's output.
  for (size_t at; (at = text.find('\n')) != std::string::npos;) {
    size_t end = at + 1;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    text.replace(at, end - at, "; ");
  }
  return text;
}

std::string PgConnection::Identifier(const std::string& name) const {
  if (!conn_) return std::string();
  char* quoted = PQescapeIdentifier(conn_.get(), name.data(), name.size());
  if (!quoted) return std::string();
  std::string out = quoted;
  PQfreemem(quoted);
  return out;
}

}  // namespace db
