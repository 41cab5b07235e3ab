// A fresh SpatiaLite database with the level tables, bound to a hand-built
// chart, and row queries for the line, point icon and soundings writers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/dbhandler.h"

namespace layer_test {

class TestDb {
 public:
  // In memory: creating the spatial metadata on disk takes seconds.
  TestDb() {
    handler.OpenDatabase(":memory:");
    handler.InitChartLevelTables();
  }
  ~TestDb() { handler.CloseDatabase(); }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  void Bind(Chart& chart, const std::string& name = "TEST0001.000") {
    chart.fileName = name;
    handler.BindChart(&chart);
    ASSERT_GE(handler.chartUid, 0);
  }

  // Rows of `sql`, each as its columns' texts joined by '|' (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handler.db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handler.db);
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += "|";
        const unsigned char* t = sqlite3_column_text(s, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

  DBHandler_Spatialite handler;
};

}  // namespace layer_test
