#include "db/chart_report.h"

#include <cstdarg>
#include <cstdio>

void ChartReport::AddRows(const std::string& table, long long count) {
  if (count <= 0) return;
  for (auto& entry : rows)
    if (entry.first == table) {
      entry.second += count;
      return;
    }
  rows.emplace_back(table, count);
}

void ChartReport::Line(const char* format, ...) {
  char fixed[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(fixed, sizeof fixed, format, args);
  va_end(args);
  std::string text;
  if (size >= 0 && static_cast<size_t>(size) < sizeof fixed) {
    text.assign(fixed, static_cast<size_t>(size));
  } else if (size >= 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(size));
  }
  va_end(again);
  std::printf("%s\n", text.c_str());
  warnings.push_back(std::move(text));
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
