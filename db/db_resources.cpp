#include "db/db_resources.h"

namespace db {

std::string Quoted(const std::string& name, char quote) {
  std::string out(1, quote);
  for (char c : name) {
    out += c;
    if (c == quote) out += c;
  }
  return out + quote;
}

Statement PrepareStatement(sqlite3* db, const char* sql) {
  if (!db) return Statement();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Statement();
  }
  return Statement(raw);
}

int ExecSql(sqlite3* db, const std::string& sql) {
  if (!db) return SQLITE_MISUSE;
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

const char* ErrorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database connection"; }

}  // namespace db
