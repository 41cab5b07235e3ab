/*
 * Collects one chart's conversion results in ChartReport: row counts merged per table name,
 * printed lines, and one fault that stays set once noted. SqliteFaultKind maps SQLite result codes
 * onto FaultKind, and the NoteFault overloads keep only the first fault, so a later failure never
 * replaces the one that stopped the chart.
 */
#include "db/chart_report.h"

#include <sqlite3.h>

#include <cstdarg>

namespace db {

void ChartReport::AddRows(const std::string& table, long long count) {
  // A zero or negative count adds nothing, so a table written with no rows never enters the list.
  if (count <= 0) return;
  for (auto& entry : rows)
    if (entry.first == table) {
      entry.second += count;
      return;
    }
  rows.emplace_back(table, count);
}

std::string ChartReport::Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Out(text, true);
  return text;
}

FaultKind SqliteFaultKind(int rc) {
  // The mask reduces an extended result code to its primary one, so SQLITE_IOERR_WRITE lands on
  // SQLITE_IOERR and gives Io.
  switch (rc & 0xff) {
    case SQLITE_FULL:
      return FaultKind::Full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return FaultKind::Busy;
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
      return FaultKind::Io;
    default:
      return FaultKind::None;
  }
}

void ChartReport::NoteFault(FaultKind kind, const std::string& text) {
  if (kind == FaultKind::None || Faulted()) return;
  fault = kind;
  faultText = text;
}

bool ChartReport::NoteFault(int rc, const char* text) {
  const FaultKind kind = SqliteFaultKind(rc);
  if (kind == FaultKind::None) return false;
  NoteFault(kind, text ? text : sqlite3_errstr(rc));
  return true;
}

void ChartReport::NoteFaultOrIo(int rc, const char* text) {
  if (!NoteFault(rc, text)) NoteFault(FaultKind::Io, text ? text : sqlite3_errstr(SQLITE_IOERR));
}

}  // namespace db
