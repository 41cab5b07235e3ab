// A fresh SpatiaLite database with the level tables, bound to a hand-built
// chart, and row queries for the line, point icon and soundings writers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portrayal/dbhandler_spatialite.h"
#include "db_test_util.h"

using s57::Chart;
using portrayal::DBHandler_Spatialite;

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

  // Rows of `sql`, columns joined by '|', NULL as "<null>".
  std::vector<std::string> Rows(const std::string& sql) {
    return db_test::QueryRows(handler.db, sql);
  }

  DBHandler_Spatialite handler;
};

}  // namespace layer_test
