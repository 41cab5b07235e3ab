#include "db/chart_report.h"

#include <cstdarg>

namespace db {

void ChartReport::AddRows(const std::string& table, long long count) {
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

bool IsDatabaseFault(int rc) {
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

bool ChartReport::NoteFault(int rc, const char* text) {
  if (!IsDatabaseFault(rc)) return false;
  if (fault == SQLITE_OK) {
    fault = rc & 0xff;
    faultText = text ? text : sqlite3_errstr(rc);
  }
  return true;
}

}  // namespace db
