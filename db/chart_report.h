// What one chart's conversion did, collected where it happens: the rows each
// writer got into its table, the error and warning lines printed (it is the
// chart's Reporter, which every folder writes to), and the
// first database fault (a full disk, an I/O error, a lock that could not be
// had), after which nothing more of the chart may be written.
#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "iso8211/reporter.h"

namespace db {

using iso8211::Reporter;

struct ChartReport : Reporter {
  // Table -> rows, in the order the tables were first written.
  std::vector<std::pair<std::string, long long>> rows;
  // SQLite's primary result code of the first fault, SQLITE_OK when none.
  int fault = SQLITE_OK;
  std::string faultText;

  void AddRows(const std::string& table, long long count);
  // Prints the line (printf format, without the newline) on standard output,
  // lists it in `warnings` and returns it.
  std::string Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records `rc` as the chart's fault when it is one; true when it is.
  bool NoteFault(int rc, const char* text);
  bool Faulted() const { return fault != SQLITE_OK; }
};

// Results after which the connection or the file cannot take the chart's
// writes: going on would only print an error per row and lose rows silently.
bool IsDatabaseFault(int rc);

}  // namespace db
