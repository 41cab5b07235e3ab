// What one chart's conversion did, collected where it happens: the rows each
// writer got into its table, the error and warning lines printed (it is the
// chart's Reporter, which every folder writes to), and the
// first database fault (a full disk, an I/O error, a lock that could not be
// had), after which nothing more of the chart may be written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "iso8211/reporter.h"

namespace db {

using iso8211::Reporter;

// A database fault as the run cares about it, whichever back end had it;
// each back end maps its own errors onto these in one function
// (SqliteFaultKind below, PostgisFaultKind in db/postgis_database).
enum class FaultKind {
  None,
  Full,     // no room: a full disk or a quota; ends the run
  Busy,     // a lock not had in time, a serialization failure: the chart alone fails
  Io,       // the file or connection cannot go on (I/O, corruption, a lost server); ends the run
  Refused,  // the server refused one of the chart's statements: the chart alone fails
};

struct ChartReport : Reporter {
  // Table -> rows, in the order the tables were first written.
  std::vector<std::pair<std::string, long long>> rows;
  // The first fault, None when none.
  FaultKind fault = FaultKind::None;
  std::string faultText;

  void AddRows(const std::string& table, long long count);
  // Prints the line (printf format, without the newline) on standard output,
  // lists it in `warnings` and returns it.
  std::string Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records `kind` with `text` as the chart's fault unless it has one already.
  void NoteFault(FaultKind kind, const std::string& text);
  // Records SQLite result `rc` as the chart's fault when it is one (text
  // null: SQLite's own for `rc`); true when it is.
  bool NoteFault(int rc, const char* text);
  // For a step that must not fail: `rc`'s fault, or an I/O fault when `rc`
  // is none.
  void NoteFaultOrIo(int rc, const char* text);
  bool Faulted() const { return fault != FaultKind::None; }
  // The fault stops the run rather than the chart alone.
  bool FaultEndsRun() const { return fault == FaultKind::Full || fault == FaultKind::Io; }
};

// SQLite's results as faults: None for a result after which the connection
// and the file can still take the chart's writes (a constraint, a missing
// table), whose failure the caller handles.
FaultKind SqliteFaultKind(int rc);
// Results after which the connection or the file cannot take the chart's
// writes: going on would only print an error per row and lose rows silently.
inline bool IsDatabaseFault(int rc) { return SqliteFaultKind(rc) != FaultKind::None; }

}  // namespace db
