// The whole conversion run behind process_charts and convert_charts: one
// database handler per call, one Chart per file, fixed stages, tagged lines
// on standard output, and a result per chart.
//
// Each chart is written in one transaction (BEGIN IMMEDIATE before its
// catalogue row, COMMIT after its last writer), so a chart is in the database
// whole or not at all; the writers' savepoints inside it keep a failed
// writer's loss to its own rows. A database fault (full disk, I/O error)
// rolls the chart back and ends the run; a lock not had within the busy
// timeout fails that chart only.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "iso8211/reporter.h"

namespace module {

using iso8211::Reporter;

// What became of one chart file: a loaded chart's decided by DecideOutcome
// (driver.cpp) from what its turn did, a path that is no chart to load
// settled before (ConvertOne).
enum class Outcome {
  Converted,       // written
  AlreadyPresent,  // its catalogue row was there before: the rows there kept
  Replaced,        // with updates: its newer version written over the one there
  Unchanged,       // with updates: the database holds the version its files reach
  Cancelled,       // with updates: withdrawn by its update cells, removed when there
  Skipped,         // with updates: an update cell, applied with its base cell
  Failed,          // not written (an older version there stays); `reason` says why
  NotAttempted,    // after a fault that ended the run
};
constexpr int kOutcomeCount = static_cast<int>(Outcome::NotAttempted) + 1;  // NotAttempted last
// The word an outcome goes by in the Python result ("outcome").
const char* OutcomeWord(Outcome outcome);
std::ostream& operator<<(std::ostream& out, Outcome outcome);

struct ChartResult {
  std::string path;       // as given (raw bytes)
  std::string chartName;  // CHART_NAME used (file name), empty when never loaded
  Outcome outcome = Outcome::Failed;
  std::string reason;  // empty unless failed / not attempted / skipped
  // Table -> rows this chart wrote, counted by the writers (a replacement
  // that wrote only some features' rows: the chart's rows after it); tables
  // with rows > 0.
  std::vector<std::pair<std::string, long long>> rows;
  std::vector<std::string> warnings;  // the chart's error and warning lines, as printed
  // Every error and warning line the chart printed, in order, from every
  // folder (the ISO 8211 reader's GDAL messages and the chart model's
  // unlisted errors too).
  std::vector<Reporter::Message> messages;
  int skippedRecords = 0;
  // From the previous chart's result (the first: from the call's start) to this
  // one's: the serial run's charts add up to its time. Each loader's own when
  // several load at once.
  double seconds = 0;
  int edition = -1, updateNumber = -1;
  std::string issueDate, updateDate;
};

struct ConvertOptions {
  double busyTimeoutSeconds = 300;  // wait for other writers/readers
  bool applyUpdates = false;
  // A PostgreSQL database: the schema the charts go to.
  std::string schema = "public";
  // Loaders at once, each with its own connection, for a back end that
  // takes several (PostgreSQL); SpatiaLite converts one chart at a time.
  int workers = 1;
  // Called after each chart. An exception thrown here ends the run after
  // that chart (whose work is committed) and leaves convertCharts.
  std::function<void(const ChartResult&)> onChart;
  // After the charts, on the same connection and in one transaction: table
  // OBJECT_CLASS and the layer statistics (see finishOpenDatabase), when
  // the database existed before the call or a chart is in it now.
  // A database the call made (databaseExisted false) for charts of which
  // none was written is removed at the end (a file that is no chart at all
  // must not leave an empty database behind). The
  // statistics are the writers' sums where they hold. onFinish gets the
  // number of object classes written, or -1 and why not.
  // The next chart is read, checked, updated and set up on a thread of its
  // own while the current one is written; its lines still come out in order.
  bool overlap = false;
  bool finish = false;
  bool databaseExisted = true;
  std::function<void(int classes, const std::string& error)> onFinish;
};

// One input element: its path bytes, or why it is no usable path at all
// (`unusable` non-empty; the element then fails on its own).
struct ChartInput {
  std::string path;
  std::string unusable;
};

std::vector<ChartResult> convertCharts(const std::string& db_path,
                                       const std::vector<std::string>& chart_files,
                                       const std::string& resourceFolder,
                                       const ConvertOptions& options);
std::vector<ChartResult> convertCharts(const std::string& db_path,
                                       const std::vector<ChartInput>& chart_inputs,
                                       const std::string& resourceFolder,
                                       const ConvertOptions& options);

// Whether a chart of `results` was converted or found already present.
bool SomeChartWritten(const std::vector<ChartResult>& results);

// convertCharts with default options, the result dropped.
void processCharts(const std::string& db_path, const std::vector<std::string>& chart_files,
                   const std::string& resourceFolder);

}  // namespace module
