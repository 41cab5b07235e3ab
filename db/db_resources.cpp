/*
 * Small SQLite helpers: quoting and ASCII lower-casing of names, preparation into a Statement
 * owner that finalizes on every path, and a table check that folds SQLITE_ROW and SQLITE_DONE into
 * SQLITE_OK so callers test a single code.
 */
#include "db/db_resources.h"

#include <cctype>

namespace db {

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const std::string& name, char quote) {
  std::string out(1, quote);
  for (char c : name) {
    out += c;
    // The quote character is doubled inside, so a"b quoted with '"' becomes "a""b".
    if (c == quote) out += c;
  }
  return out + quote;
}

Statement PrepareStatement(sqlite3* db, const char* sql) {
  if (!db) return Statement();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    // A failed prepare can leave a statement behind; it is finalized before the null owner is
    // returned.
    sqlite3_finalize(raw);
    return Statement();
  }
  return Statement(raw);
}

int ExecSql(sqlite3* db, const std::string& sql) {
  if (!db) return SQLITE_MISUSE;
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

bool TableExists(sqlite3* db, const char* name, int* rc) {
  Statement check = PrepareStatement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!check) {
    *rc = sqlite3_errcode(db);
    return false;
  }
  sqlite3_bind_text(check.get(), 1, name, -1, SQLITE_STATIC);
  *rc = sqlite3_step(check.get());
  const bool exists = *rc == SQLITE_ROW;
  // Only a real failure code survives; finding or not finding the table both leave SQLITE_OK.
  if (*rc == SQLITE_ROW || *rc == SQLITE_DONE) *rc = SQLITE_OK;
  return exists;
}

const char* ErrorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database connection"; }

}  // namespace db
