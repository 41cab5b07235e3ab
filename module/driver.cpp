#include "module/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "db/dbhandler.h"
#include "db/recorded_rows.h"
#include "geometry/coverage.h"
#include "portrayal/database_handler.h"
#include "portrayal/rewritten_features.h"
#include "s57/chart.h"
#include "s57/update_chain.h"

using s57::Chart;
using s57::ChartFileName;
using s57::ChartFileProblem;
using s57::IsUpdateCellName;
using iso8211::Reporter;
using iso8211::ReporterScope;
using db::ChartReport;
using db::DBH_Base;

namespace module {

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Converted: return "converted";
    case Outcome::AlreadyPresent: return "already present";
    case Outcome::Replaced: return "replaced";
    case Outcome::Unchanged: return "unchanged";
    case Outcome::Cancelled: return "cancelled";
    case Outcome::Skipped: return "skipped";
    case Outcome::Failed: return "failed";
    case Outcome::NotAttempted: return "not attempted";
  }
  return "failed";
}

std::ostream& operator<<(std::ostream& out, Outcome outcome) { return out << OutcomeWord(outcome); }

bool SomeChartWritten(const std::vector<ChartResult>& results) {
  for (const ChartResult& r : results)
    if (r.outcome == Outcome::Converted || r.outcome == Outcome::AlreadyPresent) return true;
  return false;
}

namespace {

// What a run with updates does with a chart, from the version its files
// reach and the version the database holds.
enum class Plan { Write, Replace, Unchanged, Cancel };

Plan Decide(const DBH_Base::StoredChart& stored, const s57::UpdateResult& files) {
  if (files.cancelled) return Plan::Cancel;
  if (!stored.present) return Plan::Write;
  // A chart written without its version cannot be known current.
  if (!stored.hasVersion) return Plan::Replace;
  if (files.edition > stored.edition ||
      (files.edition == stored.edition && files.updateNumber > stored.updateNumber))
    return Plan::Replace;
  return Plan::Unchanged;
}

// A chart's update files, found once in a run (whether it has any decides
// how far the run reads ahead; its turn reads their versions and applies
// them), and the version they reach, read from their DSIDs once.
class UpdateChain {
 public:
  const std::vector<s57::UpdateFile>& Files(const std::string& base) {
    if (!files_) files_ = s57::FindUpdateFiles(base);
    return *files_;
  }
  const s57::UpdateResult& Peek(const std::string& base) {
    if (!peek_) peek_ = s57::PeekUpdates(base, Files(base));
    return *peek_;
  }

 private:
  std::optional<std::vector<s57::UpdateFile>> files_;
  std::optional<s57::UpdateResult> peek_;
};

// A chart's stages before the database: loaded, updated and set up. They
// write nothing, so they may run ahead on a thread of their own.
struct ChartRead {
  Chart& chart;
  ChartReport& report;
  const std::string& path;
  const std::string& resourceFolder;
  bool applyUpdates = false;
  UpdateChain& chain;
  s57::UpdateResult update{};  // what the chain did (applyUpdates only)
  // Why a stage ended the chart, as its error line says it.
  std::string failure{};
};

// Its stages at the database, inside the chart's transaction.
struct FileRun : ChartRead {
  DBH_Base& db;
  bool replaced = false;     // the chart's old rows were deleted in this transaction
  bool versionRecorded = false;  // without updates: the base's version was written
  // Decided inside the chart's transaction (another writer got there first):
  // unchanged or cancelled.
  std::optional<Outcome> settled{};
  // The layer rows recorded ahead, with the number of the first of their
  // lines in the recording's reporter; null: the writers write now.
  db::RowRecording* recorded = nullptr;
  size_t recordedFrom = 0;
  // The recording holds only these features' rows, made for replacing the
  // version `rewrittenFrom` (edition, update) the database held when the
  // chart was read ahead; null: it holds all the chart's rows.
  const portrayal::RewrittenFeatures* rewritten = nullptr;
  std::pair<int, int> rewrittenFrom{-1, -1};
  // The database holds another version now: the writers write the whole
  // chart (its features are kept for this) instead of replaying.
  bool writeWhole = false;
};

// Ends the chart's stages: prints the error line and keeps its text as the
// chart's reason.
bool Fail(ChartRead& r, const std::string& reason) {
  r.report.Line("[ERROR] %s", reason.c_str());
  r.failure = reason;
  return false;
}

// The layers' stages, from the table of layers. A recording handler marks
// each stage's end, where the replay checks for a fault.
bool WriteLayerStages(DBH_Base& db) {
  for (const char* stage : db::LayerStages()) {
    db.report.Progress(Reporter::Format("[DEBUG] Processing %s...", stage));
    for (const db::LayerDef& layer : db::LayerSchema())
      if (db::WrittenIn(layer, stage)) (db.*layer.write)();
    if (db.recording) db.recording->EndStage();
    if (db.report.Faulted()) return false;
  }
  return true;
}

// A chain's lines go out one each: its problems as warnings, a withdrawal
// as a note.
void PrintChainLines(ChartReport& report, const s57::UpdateResult& update) {
  for (size_t i = 0; i < update.lines.size(); ++i) {
    const bool last = i + 1 == update.lines.size();
    report.Line("%s %s", update.cancelled && last ? "[NOTE]" : "[WARNING]",
                update.lines[i].c_str());
  }
}

// Inside the chart's transaction: removes the withdrawn chart when the
// database holds it.
void RemoveCancelled(DBH_Base& db, const std::string& name) {
  DBH_Base::StoredChart stored;
  if (!db.ReadStoredChart(name, &stored)) return;
  if (stored.present) {
    db.RemoveChart(stored.uid);
    // The charts it covered are drawn again where it was.
    db.RefreshCoverage(stored.uid);
    if (!db.report.Faulted())
      db.report.Line("[NOTE] %s: withdrawn, removed from the database", name.c_str());
  } else {
    db.report.Line("[NOTE] %s: withdrawn, not in the database", name.c_str());
  }
}

// A stage returns false to end the file's steps (the reason is printed).
template <typename Run>
struct Stage {
  const char* log;  // printed before the stage; null when the stage prints itself
  bool (*run)(Run&);
};

// Runs `stages` in order until one ends the chart or the chart is faulted;
// true when all ran.
template <typename Run, size_t N>
bool RunStages(const Stage<Run> (&stages)[N], Run& run) {
  for (const Stage<Run>& stage : stages) {
    if (stage.log) run.report.Progress(stage.log);
    if (!stage.run(run) || run.report.Faulted()) return false;
  }
  return true;
}

bool HasUsableScale(const Chart& chart) { return chart.dspmLoaded && chart.dspm.COMF > 0; }

// The per-file pipeline, in two tables: the stages before the database,
// then those at it. Adding a stage is adding a row.
const Stage<ChartRead> kReadStages[] = {
    {"[DEBUG] LoadCodeNameSystem...",
     [](ChartRead& r) {
       r.chart.LoadCodeNameSystem(r.resourceFolder);
       return true;
     }},
    {"[DEBUG] S57Load...",
     [](ChartRead& r) {
       r.chart.S57Load(r.path);
       const std::string error = r.chart.LoadError(r.path);
       return error.empty() || Fail(r, error);
     }},
    {nullptr,
     [](ChartRead& r) {
       if (!r.applyUpdates) {
         // The base is loaded as asked; the note says that its own update
         // cells withdraw it, and the base version recorded lets the next
         // run with updates remove it.
         const s57::UpdateResult& peek = r.chain.Peek(r.path);
         if (peek.cancelled && !peek.lines.empty())
           r.report.Line(
               "[NOTE] %s: withdrawn by its update cells (%s); loaded from the base "
               "cell alone as updates are not applied",
               r.chart.fileName.c_str(), peek.lines.back().c_str());
         return true;
       }
       r.report.Progress("[DEBUG] ApplyUpdates...");
       r.update = s57::ApplyUpdateFiles(r.chart, r.chain.Files(r.path));
       PrintChainLines(r.report, r.update);
       r.chart.skippedRecords += r.update.skippedRecords;
       return true;
     }},
    {"[DEBUG] SetupFeatures...",
     [](ChartRead& r) {
       r.chart.SetupFeatures();
       // Without a coordinate factor every position would be infinite.
       if (!HasUsableScale(r.chart))
         return Fail(r, "Chart has no usable coordinate factor (COMF), not written: " + r.path);
       r.chart.ApplyScaleFactors();
       return true;
     }},
    {nullptr,
     [](ChartRead& r) {
       r.chart.chartLevel = 10;
       // Loaded and updated: the writers need one copy of each feature and vector.
       r.chart.ReleaseLoadCopies();
       r.report.Progress("[DEBUG] Chart level");
       return true;
     }},
};

const Stage<FileRun> kWriteStages[] = {
    {"[DEBUG] Binding chart loader to DB...",
     [](FileRun& r) {
       // The chart's transaction: from its catalogue row to its last layer
       // row, and the write lock taken (or waited for) before the first write.
       if (!r.db.BeginChart(r.chart.fileName)) return false;
       DBH_Base::StoredChart stored;
       Plan plan = Plan::Write;
       if (r.applyUpdates) {
         // Read again under the write lock: the version looked at before
         // loading may have changed since.
         if (!r.db.ReadStoredChart(r.chart.fileName, &stored)) return false;
         plan = Decide(stored, r.update);
         if (plan == Plan::Cancel) {
           RemoveCancelled(r.db, r.chart.fileName);
           r.settled = Outcome::Cancelled;
           return false;
         }
         if (plan == Plan::Unchanged) {
           r.db.report.Line("[NOTE] %s: edition %d update %d already in the database, left alone",
                            r.chart.fileName.c_str(), stored.edition, stored.updateNumber);
           r.settled = Outcome::Unchanged;
           return false;
         }
         r.writeWhole = r.rewritten && (plan != Plan::Replace ||
                                        std::make_pair(stored.edition, stored.updateNumber) !=
                                            r.rewrittenFrom);
       }
       r.db.BindChart(&r.chart);
       if (r.db.report.Faulted()) return false;
       if (r.db.chartUid < 0)
         return Fail(r, "Chart could not be recorded in CHART_FILE_NAME, not written: " + r.path);
       // Its catalogue row is this transaction's: no layer row can be its.
       r.db.chartRowsFresh = !r.db.chartWasPresent;
       if (r.applyUpdates) {
         if (plan == Plan::Replace) {
           // The writers keep the old rows they produce again and write the
           // rest; what is left of the old rows goes after the last writer,
           // all in the chart's transaction. Its rows are not fresh: the
           // writers' duplicate check must see the old ones.
           r.db.BeginReplacement();
           if (r.rewritten && !r.writeWhole) {
             const portrayal::RewrittenFeatures* rewritten = r.rewritten;
             r.db.replacesOnly = [rewritten](const std::string& table, long long rcid) {
               return rewritten->HasRow(table, rcid);
             };
             r.db.report.Progress(Reporter::Format(
                 "[DEBUG] Writing again the rows of the %zu features the updates touched",
                 rewritten->features.size()));
           }
           r.db.chartRowsFresh = false;
           r.db.UpdateChartScale();
           r.replaced = true;
           r.db.report.Progress(Reporter::Format(
               "[DEBUG] Replacing the chart's rows (CHART_UID %d)", r.db.chartUid));
         }
         r.db.WriteChartVersion(r.update.edition, r.update.updateNumber, r.update.issueDate,
                                r.update.updateDate);
         r.db.WriteUpdateLog(r.update.edition, r.update.changes,
                             static_cast<double>(static_cast<float>(r.chart.dspm.COMF)));
       } else if (!r.db.chartWasPresent) {
         // The base's own version, so that a later run with updates replaces
         // only the charts whose files are newer. A chart already present
         // keeps the version it was written with.
         r.update = s57::ApplyUpdateFiles(r.chart, {});
         r.db.WriteChartVersion(r.update.edition, r.update.updateNumber, r.update.issueDate,
                                r.update.updateDate);
         r.versionRecorded = true;
       }
       return !r.db.report.Faulted();
     }},
    {"[DEBUG] Preparing chart tables...",
     [](FileRun& r) {
       r.db.InitChartLevelTables();
       // Before the writers: they set COVERED against the finer charts' coverages.
       r.db.PrepareCoverage();
       return true;
     }},
    {nullptr,
     [](FileRun& r) {
       return r.recorded && !r.writeWhole ? r.recorded->Replay(r.db, r.recordedFrom)
                                          : WriteLayerStages(r.db);
     }},
    {nullptr,
     [](FileRun& r) {
       if (!r.replaced) return true;
       r.db.report.Progress("[DEBUG] Removing the replaced chart's rows not written again");
       r.db.FinishReplacement();
       return !r.db.report.Faulted();
     }},
    {"[DEBUG] Chart coverage...",
     [](FileRun& r) {
       // After the replaced chart's leftover rows are gone: a coverage that
       // moved re-flags only the rows that stay.
       r.db.RefreshCoverage(r.db.chartUid);
       return true;
     }},
    {"[DEBUG] Closing database...", [](FileRun&) { return true; }},
};

// A chart read, checked, updated and set up ahead of its turn on a thread of
// its own, and its layer rows recorded there too when the back end takes
// them so. Its lines are deferred in report() and replayed in their place
// when the chart's turn comes.
struct Prepared {
  std::string path;
  UpdateChain chain;
  // A handler of the run's back end, never opened, that the writers record
  // the rows through (a back end that takes them); null: the chart's lines
  // go to `lines`.
  std::unique_ptr<DBH_Base> recorder;
  ChartReport lines;
  ChartReport& report() { return recorder ? recorder->report : lines; }
  std::unique_ptr<Chart> chart;
  s57::UpdateResult update;
  bool ok = false;
  std::string failure;  // why a stage ended it (see FileRun::failure)
  std::exception_ptr error;
  std::unique_ptr<db::RowRecording> recording;
  size_t rowsLine = 0;  // the first of the recording's lines
  // With the rows: the chart's coverage area, and its features freed.
  std::optional<std::unique_ptr<OGRMultiPolygon>> coverage;
  // Rows of these features only (see FileRun::rewritten); the features are
  // kept, in case the database moved on before the chart's turn.
  std::unique_ptr<portrayal::RewrittenFeatures> rewritten;
  std::pair<int, int> rewrittenFrom{-1, -1};
};

// The writers run into a recording: on this thread, the chart's rows are
// made ready to bind, and the writer thread is left the database's part.
void RecordRows(Prepared& p) {
  DBH_Base& recorder = *p.recorder;
  p.recording = std::make_unique<db::RowRecording>(recorder.report);
  p.rowsLine = recorder.report.deferred.size();
  recorder.chart = p.chart.get();
  recorder.recording = p.recording.get();
  recorder.onlyFeatures = p.rewritten ? &p.rewritten->features : nullptr;
  try {
    WriteLayerStages(recorder);
  } catch (...) {
    p.recording->Thrown(std::current_exception());
  }
  recorder.onlyFeatures = nullptr;
  recorder.recording = nullptr;
  recorder.chart = nullptr;
  // Nothing after the rows reads the features but the coverage: the
  // chart's turn holds only its rows.
  p.coverage = geometry::BuildChartCoverage(*p.chart);
  if (!p.rewritten) p.chart->ReleaseFeatures();
}

// `recorder`: a handler to record the rows through, or null.
// `stored`: the version the database held when the chart was read ahead,
// when one it may replace (an earlier update of the same edition).
std::unique_ptr<Prepared> Prepare(std::string path, std::string resourceFolder, bool applyUpdates,
                                  UpdateChain chain, std::unique_ptr<DBH_Base> recorder,
                                  std::optional<std::pair<int, int>> stored) {
  auto p = std::make_unique<Prepared>();
  p->path = std::move(path);
  p->chain = std::move(chain);
  p->recorder = std::move(recorder);
  const bool recordRows = p->recorder != nullptr;
  ChartReport& report = p->report();
  report.SetDeferred();
  p->chart = std::make_unique<Chart>();
  p->chart->reporter = &report;
  ReporterScope scope(report);
  try {
    ChartRead read{*p->chart, report, p->path, resourceFolder, applyUpdates, p->chain};
    p->ok = RunStages(kReadStages, read);
    p->update = std::move(read.update);
    p->failure = std::move(read.failure);
    // A chart one update ahead of the database's: the rows of the features
    // the newer files touch are all that can differ.
    if (p->ok && recordRows && stored && !p->update.cancelled &&
        p->update.edition == stored->first && stored->second >= 0 &&
        p->update.updateNumber > stored->second) {
      p->rewritten = std::make_unique<portrayal::RewrittenFeatures>(
          portrayal::FeaturesToRewrite(*p->chart, p->update.changes, stored->second));
      p->rewrittenFrom = *stored;
    }
    if (p->ok && recordRows) RecordRows(*p);
  } catch (...) {
    p->ok = false;
    p->error = std::current_exception();
  }
  return p;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetVersion(ChartResult& result, int edition, int updateNumber, const std::string& issueDate,
                const std::string& updateDate) {
  result.edition = edition;
  result.updateNumber = updateNumber;
  result.issueDate = issueDate;
  result.updateDate = updateDate;
}

// Before loading: what the chain reaches against what the database holds,
// from the DSIDs alone. Returns the outcome when that settles the chart
// (unchanged, cancelled), none when it is to be loaded.
std::optional<Outcome> PlanBeforeLoading(DBH_Base& db, const std::string& path, ChartResult& result,
                                         UpdateChain& chain) {
  const std::string name = ChartFileName(path);
  const s57::UpdateResult& peek = chain.Peek(path);
  DBH_Base::StoredChart stored;
  if (!db.ReadStoredChart(name, &stored)) return std::nullopt;  // the fault is handled after
  const Plan plan = Decide(stored, peek);
  if (plan != Plan::Unchanged && plan != Plan::Cancel) return std::nullopt;
  result.chartName = name;
  PrintChainLines(db.report, peek);
  if (plan == Plan::Unchanged) {
    if (stored.edition == peek.edition && stored.updateNumber == peek.updateNumber)
      db.report.Line("[NOTE] %s: edition %d update %d already in the database, left alone",
                     name.c_str(), stored.edition, stored.updateNumber);
    else
      db.report.Line("[NOTE] %s: the database holds edition %d update %d, newer than the files' "
                     "edition %d update %d, left alone",
                     name.c_str(), stored.edition, stored.updateNumber, peek.edition,
                     peek.updateNumber);
    const bool same = stored.edition == peek.edition && stored.updateNumber == peek.updateNumber;
    SetVersion(result, stored.edition, stored.updateNumber, same ? peek.issueDate : std::string(),
               same ? peek.updateDate : std::string());
    return Outcome::Unchanged;
  }
  SetVersion(result, peek.edition, peek.updateNumber, peek.issueDate, peek.updateDate);
  if (db.BeginChart(name)) RemoveCancelled(db, name);
  return Outcome::Cancelled;
}

// Whether PlanBeforeLoading would settle the chart now: such a chart is not
// read ahead, as its turn most likely ends at the DSIDs. Its turn decides
// again, and loads it after all when the database changed in between. Says
// nothing and leaves the handler's report as it was. `replaces` gets the
// stored version (edition, update) when the chart would replace it.
bool LooksSettled(DBH_Base& db, const std::string& path, UpdateChain& chain,
                  std::optional<std::pair<int, int>>* replaces) {
  Reporter quiet;
  quiet.SetDeferred();
  ReporterScope scope(quiet);
  const db::FaultKind fault = db.report.fault;
  const std::string faultText = db.report.faultText;
  DBH_Base::StoredChart stored;
  const bool read = db.ReadStoredChart(ChartFileName(path), &stored);
  db.report.fault = fault;
  db.report.faultText = faultText;
  if (!read) return false;
  const Plan plan = Decide(stored, chain.Peek(path));
  if (plan == Plan::Replace && stored.hasVersion)
    *replaces = std::make_pair(stored.edition, stored.updateNumber);
  return plan == Plan::Unchanged || plan == Plan::Cancel;
}

// What a chart's turn came to, as DecideOutcome reads it.
struct ChartFacts {
  // A replacement not finished: rolled back, the old chart kept whole.
  bool oldKept = false;
  // A database fault; faultReason says it and whether the run stopped.
  bool faulted = false;
  std::string faultReason;
  std::optional<Outcome> settled;  // unchanged or cancelled, decided without writing
  bool completed = false;          // every stage ran
  bool replaced = false;           // its older version's rows were replaced
  bool wasPresent = false;         // its catalogue row was there before
  std::string exception;           // the line of the exception that ended it
  std::string failure;             // why a stage ended it
};

// The one place a loaded chart's outcome (and a failure's reason) is decided.
void DecideOutcome(const ChartFacts& f, ChartResult& result) {
  const auto fail = [&result](const std::string& reason) {
    result.outcome = Outcome::Failed;
    result.reason = reason;
  };
  if (f.oldKept) return fail(f.exception.empty() ? "not replaced, the chart in the database kept"
                                                 : f.exception);
  if (f.faulted) return fail(f.faultReason);
  if (f.settled) {
    result.outcome = *f.settled;
  } else if (!f.completed) {
    const std::string& why = f.exception.empty() ? f.failure : f.exception;
    fail(why.empty() ? "not converted" : why);
  } else {
    result.outcome = f.replaced     ? Outcome::Replaced
                     : f.wasPresent ? Outcome::AlreadyPresent
                                    : Outcome::Converted;
  }
}

// Runs the stages of one file and ends its transaction. Returns false when a
// database fault ends the run.
bool ProcessOneFile(DBH_Base& db, const std::string& path, const std::string& resourceFolder,
                    bool applyUpdates, ChartResult& result, UpdateChain& chain,
                    std::unique_ptr<Prepared> prepared) {
  auto chart = std::make_unique<Chart>();
  chart->reporter = &db.report;
  ChartFacts facts;
  try {
    if (applyUpdates) facts.settled = PlanBeforeLoading(db, path, result, chain);
    if (!facts.settled && !db.report.Faulted()) {
      if (prepared) {
        chart = std::move(prepared->chart);
        chart->reporter = &db.report;
        // The recorded rows' lines come out with the rows.
        ChartReport& ahead = prepared->report();
        ahead.Replay(db.report, 0,
                     prepared->recording ? prepared->rowsLine : ahead.deferred.size());
        if (prepared->error) std::rethrow_exception(prepared->error);
      }
      FileRun run{{*chart, db.report, path, resourceFolder, applyUpdates, chain}, db};
      if (prepared && prepared->recording) {
        run.recorded = prepared->recording.get();
        run.recordedFrom = prepared->rowsLine;
        run.rewritten = prepared->rewritten.get();
        run.rewrittenFrom = prepared->rewrittenFrom;
        db.coverageAhead = std::move(prepared->coverage);
      }
      if (prepared) {
        run.update = prepared->update;
        run.failure = prepared->failure;
        facts.completed = prepared->ok;
      } else {
        facts.completed = RunStages(kReadStages, static_cast<ChartRead&>(run));
      }
      facts.completed = facts.completed && RunStages(kWriteStages, run);
      facts.failure = run.failure;
      if (applyUpdates) {
        SetVersion(result, run.update.edition, run.update.updateNumber, run.update.issueDate,
                   run.update.updateDate);
        facts.settled = run.settled;
        facts.replaced = facts.completed && run.replaced;
      } else if (run.versionRecorded) {
        SetVersion(result, run.update.edition, run.update.updateNumber, run.update.issueDate,
                   run.update.updateDate);
      }
    }
  } catch (const std::exception& e) {
    facts.completed = false;
    facts.exception = db.report.Line("[EXCEPTION] std::exception caught: %s", e.what());
  } catch (...) {
    facts.completed = false;
    facts.exception = db.report.Line(
        "[EXCEPTION] Unknown exception caught while processing file: %s", path.c_str());
  }
  if (!chart->fileName.empty()) result.chartName = chart->fileName;
  result.skippedRecords = chart->skippedRecords;
  // The handler refers to the chart only while it is processed.
  db.chart = nullptr;
  db.coverageAhead.reset();
  // Begun and not finished: the writers did not all get to the end.
  const bool halfReplaced = db.replacing;
  db.EndReplacement();
  if (halfReplaced && !db.report.Faulted() && db.InChart()) {
    // Half a replacement would mix old rows and new: the old chart stays whole.
    db.RollbackChart();
    facts.oldKept = true;
    DecideOutcome(facts, result);
    return true;
  }

  // A writer that threw has taken back its own rows; the others' stay, as
  // when every writer had a transaction of its own.
  if (db.InChart() && !db.report.Faulted()) {
    if (facts.settled == Outcome::Unchanged)
      db.RollbackChart();  // nothing of it is wanted
    else  // rows deleted (a replaced or withdrawn chart): the run's sums no longer hold
      db.CommitChart(facts.settled == Outcome::Cancelled || facts.replaced);
  }
  bool goOn = true;
  if (db.report.Faulted()) {
    db.RollbackChart();
    db.report.rows.clear();
    goOn = !db.report.FaultEndsRun();
    facts.faulted = true;
    // A refused statement is no lock: saying so would send the user after
    // another writer that is not there.
    const char* format = !goOn ? "Database fault, chart not written and the run stopped: %s: %s"
                         : db.report.fault == db::FaultKind::Refused
                             ? "Database refused the chart, chart not written: %s: %s"
                             : "Database is locked, chart not written: %s: %s";
    facts.faultReason = Reporter::Format(format, path.c_str(), db.report.faultText.c_str());
    db.report.Out("[ERROR] " + facts.faultReason, true);
  }
  facts.wasPresent = db.chartWasPresent;
  DecideOutcome(facts, result);
  return goOn;
}

// An element's turn in the handler's chart report (whose scope the caller
// sets): an element that is no chart to load ends here, the others go
// through ProcessOneFile. Returns false when a database fault ends the run.
bool ConvertOne(DBH_Base& db, const ChartInput& input, size_t index, size_t total,
                const std::string& resourceFolder, bool applyUpdates, ChartResult& result,
                UpdateChain& chain, std::unique_ptr<Prepared> prepared) {
  const std::string& path = input.path;
  if (!input.unusable.empty()) {
    db.report.Line("[ERROR] Chart file path is not usable: %s", input.unusable.c_str());
    result.outcome = Outcome::Failed;
    result.reason = input.unusable;
  } else if (applyUpdates && IsUpdateCellName(path)) {
    db.report.Line("[NOTE] Update cell skipped, applied with its base cell: %s", path.c_str());
    result.chartName = ChartFileName(path);
    result.outcome = Outcome::Skipped;
    result.reason = "an update cell: applied with its base cell";
  } else if (const std::string problem = ChartFileProblem(path); !problem.empty()) {
    db.report.Line("[ERROR] Chart file %s: %s", problem.c_str(), path.c_str());
    result.outcome = Outcome::Failed;
    result.reason = "chart file " + problem;
  } else {
    db.report.Progress(Reporter::Format("[DEBUG] Loading chart file (%zu/%zu): %s", index + 1,
                                        total, path.c_str()));
    return ProcessOneFile(db, path, resourceFolder, applyUpdates, result, chain,
                          std::move(prepared));
  }
  return true;
}

void NotAttempted(ChartResult& result, const std::string& reason) {
  result.outcome = Outcome::NotAttempted;
  result.reason = reason;
}

std::string StoppedAfter(const std::string& path) {
  return "the run stopped after a database fault in " + path;
}

// The finishing step where the charts were written: only for a database
// that holds charts (one this call made for charts that all failed is
// removed by the caller).
void Finish(DBH_Base& db, const std::string& resourceFolder, const ConvertOptions& options,
            const std::vector<ChartResult>& results) {
  if (!options.databaseExisted && !SomeChartWritten(results)) return;
  std::set<std::string> written;
  for (const ChartResult& result : results)
    for (const auto& table : result.rows) written.insert(table.first);
  std::string error;
  const int classes = db.FinishRun(resourceFolder, written, &error);
  if (options.onFinish) options.onFinish(classes, error);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Several loaders at once (options.workers > 1, a back end that takes
// them): each worker has its own handler and connection and takes the next
// chart not yet taken; each chart is its own transaction. A chart's lines
// are deferred and come out, with its result, in the order given. A fault
// that ends the run lets the charts in flight end and starts no other.
void ConvertInParallel(const std::string& db_path, const std::vector<ChartInput>& inputs,
                       const std::string& resourceFolder, const ConvertOptions& options,
                       std::vector<ChartResult>& results,
                       const std::function<void(size_t)>& report, bool* stopped) {
  const size_t total = inputs.size();
  std::vector<ChartReport> reports(total);
  std::vector<char> ready(total, 0);
  std::string stopReason;
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&](DBH_Base* db) {
    for (;;) {
      const size_t i = next++;
      if (i >= total) return;
      ChartResult& result = results[i];
      bool goOn = true;
      if (stop || !db) {
        std::lock_guard<std::mutex> lock(mutex);
        NotAttempted(result, db ? StoppedAfter(stopReason)
                                : "the worker's database connection could not be made");
      } else {
        const auto start = std::chrono::steady_clock::now();
        const std::string& path = inputs[i].path;
        db->report = ChartReport();
        db->report.SetDeferred();
        {
          ReporterScope chartScope(db->report);
          UpdateChain chain;
          goOn = ConvertOne(*db, inputs[i], i, total, resourceFolder, options.applyUpdates, result,
                            chain, nullptr);
        }
        result.rows = std::move(db->report.rows);
        result.seconds = SecondsSince(start);
        std::lock_guard<std::mutex> lock(mutex);
        reports[i] = std::move(db->report);
        if (!goOn && !stop) {
          stopReason = path;
          stop = true;
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      ready[i] = 1;
      readyChanged.notify_all();
    }
  };
  std::vector<std::unique_ptr<DBH_Base>> handlers;
  std::vector<std::thread> threads;
  for (int w = 0; w < options.workers; ++w) {
    auto handler = portrayal::NewDatabaseHandler(db_path, options.schema);
    handler->OpenDatabase(db_path);
    // The first handler made the schema; a worker that cannot connect takes
    // no chart but marks the ones it draws.
    ChartReport quiet;
    quiet.SetDeferred();
    std::swap(quiet, handler->report);
    const bool usable = handler->Usable(handler->Shown(db_path));
    std::swap(quiet, handler->report);
    handlers.push_back(usable ? std::move(handler) : nullptr);
  }
  for (auto& handler : handlers) threads.emplace_back(work, handler.get());
  for (size_t i = 0; i < total; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      readyChanged.wait(lock, [&] { return ready[i] != 0; });
    }
    ChartReport out;
    reports[i].Replay(out);
    results[i].warnings = std::move(out.warnings);
    results[i].messages = std::move(out.messages);
    report(i + 1);
  }
  for (std::thread& t : threads) t.join();
  *stopped = stop;
}

}  // namespace

std::vector<ChartResult> convertCharts(const std::string& db_path,
                                       const std::vector<ChartInput>& chart_inputs,
                                       const std::string& resourceFolder,
                                       const ConvertOptions& options) {
  std::vector<ChartResult> results(chart_inputs.size());
  for (size_t i = 0; i < chart_inputs.size(); ++i) results[i].path = chart_inputs[i].path;
  std::exception_ptr callbackError;
  size_t done = 0;  // results handed to onChart
  const auto report = [&](size_t upTo) {
    for (; done < upTo && !callbackError; ++done) {
      if (!options.onChart) continue;
      std::fflush(stdout);  // the host sees the chart's lines before its result
      try {
        options.onChart(results[done]);
      } catch (...) {
        callbackError = std::current_exception();
      }
    }
  };
  // Results [0, decided) have their outcome; the rest fail at the end.
  size_t decided = 0;
  const auto failAll = [&](const std::string& reason) {
    for (size_t i = done; i < results.size(); ++i) {
      results[i].outcome = Outcome::Failed;
      results[i].reason = reason;
    }
    decided = results.size();
  };
  std::string runError;
  // A chart's seconds run from the previous chart's result (the first
  // chart's from the call's start): its reading ahead, its wait for it,
  // its updates, rows and commit, so that the charts' seconds add up to
  // the run's.
  auto lastResult = std::chrono::steady_clock::now();
  try {
    // Closes its connection on every way out.
    const std::unique_ptr<DBH_Base> handler =
        portrayal::NewDatabaseHandler(db_path, options.schema);
    DBH_Base& db = *handler;
    const double timeout = options.busyTimeoutSeconds;
    db.busyTimeoutMs = timeout <= 0     ? 0
                       : timeout >= 2e6 ? 2000000000
                                        : static_cast<int>(timeout * 1000);
    db.report.Progress("[DEBUG] Preparing spatial database: " + db.Shown(db_path));
    db.OpenDatabase(db_path);
    if (!db.Usable(db.Shown(db_path))) {
      failAll("spatial database is not usable: " + db.Shown(db_path));
    } else if (!IsDirectory(resourceFolder)) {
      db.report.Out("[ERROR] resourceFolder does not exist: " + resourceFolder, false);
      failAll("resource folder does not exist: " + resourceFolder);
    } else {
      const size_t total = chart_inputs.size();
      if (options.finish) db.BeginStatistics();
      bool stopped = false;
      if (options.workers > 1 && db.TakesParallelLoaders()) {
        db.finishConnections = options.workers;
        ConvertInParallel(db_path, chart_inputs, resourceFolder, options, results, report,
                          &stopped);
        decided = total;
      }
      // The charts read ahead, in the order given: the next that will be
      // loaded, and while the charts ahead have update cells to apply, more
      // of them, two read at once and at most kMostAhead held: reading is
      // then the slower side (a weekly run, whose updated charts are mostly
      // compared, not written), and the writer may wait long for one large
      // chart while smaller ones behind it could be read. Without updates
      // the writer is the slower side, and a second chart in memory would
      // only cost memory.
      constexpr size_t kMostAhead = 6;
      std::deque<std::pair<size_t, std::future<std::unique_ptr<Prepared>>>> ahead;
      size_t considered = 0;  // the charts before this were looked at for reading ahead
      // Each chart's update files, looked at once for the whole run.
      std::vector<UpdateChain> chains(total);
      const auto loadable = [&](size_t j, std::optional<std::pair<int, int>>* replaces) {
        const ChartInput& in = chart_inputs[j];
        return in.unusable.empty() && !(options.applyUpdates && IsUpdateCellName(in.path)) &&
               ChartFileProblem(in.path).empty() &&
               !(options.applyUpdates && LooksSettled(db, in.path, chains[j], replaces));
      };
      const auto readAhead = [&](size_t after) {
        for (size_t j = std::max(considered, after + 1); j < total; ++j) {
          considered = j + 1;
          std::optional<std::pair<int, int>> replaces;
          if (loadable(j, &replaces)) {
            // The rows are recorded through a handler of the same back end.
            std::unique_ptr<DBH_Base> recorder;
            if (db.TakesRecordedRows())
              recorder = portrayal::NewDatabaseHandler(db_path, options.schema);
            ahead.emplace_back(
                j, std::async(std::launch::async, Prepare, chart_inputs[j].path, resourceFolder,
                              options.applyUpdates, chains[j], std::move(recorder), replaces));
            return;
          }
        }
      };
      const auto hasUpdates = [&](size_t j) {
        return !chains[j].Files(chart_inputs[j].path).empty();
      };
      const auto fill = [&](size_t i) {
        if (!options.overlap) return;
        if (ahead.empty()) readAhead(i);
        while (options.applyUpdates && !ahead.empty() && ahead.size() < kMostAhead &&
               considered < total && hasUpdates(ahead.back().first)) {
          size_t reading = 0;
          for (auto& a : ahead)
            reading += a.second.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
          if (reading >= 2) return;
          readAhead(i);
        }
      };
      for (size_t i = done; i < total && !callbackError && !stopped; ++i) {
        std::unique_ptr<Prepared> prepared;
        if (!ahead.empty() && ahead.front().first == i) {
          std::future<std::unique_ptr<Prepared>>& next = ahead.front().second;
          // With updates, more charts may be started while this one is read.
          while (options.applyUpdates &&
                 next.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            fill(i);
          prepared = next.get();
          ahead.pop_front();
        }
        fill(i);
        ChartResult& result = results[i];
        db.report = ChartReport();
        bool goOn = true;
        {
          // The chart's messages, GDAL's among them, go to db.report until its result is made.
          ReporterScope chartScope(db.report);
          goOn = ConvertOne(db, chart_inputs[i], i, total, resourceFolder, options.applyUpdates,
                            result, chains[i], std::move(prepared));
          chains[i] = UpdateChain();
        }
        decided = i + 1;
        result.rows = std::move(db.report.rows);
        result.warnings = std::move(db.report.warnings);
        result.messages = std::move(db.report.messages);
        result.seconds = SecondsSince(lastResult);
        lastResult = std::chrono::steady_clock::now();
        report(i + 1);
        if (!goOn) {
          const std::string reason = StoppedAfter(chart_inputs[i].path);
          for (size_t j = i + 1; j < total; ++j) NotAttempted(results[j], reason);
          decided = total;
          stopped = true;
          break;
        }
      }
      if (options.finish && !callbackError && !stopped) {
        try {
          Finish(db, resourceFolder, options, results);
        } catch (...) {
          callbackError = std::current_exception();  // from onFinish
        }
      }
    }
  } catch (const std::exception& e) {
    Reporter::Current().Out(
        Reporter::Format("[EXCEPTION] std::exception caught in processCharts: %s", e.what()),
        false);
    runError = e.what();
  } catch (...) {
    Reporter::Current().Out("[EXCEPTION] Unknown exception caught in processCharts", false);
    runError = "unknown exception";
  }
  if (callbackError) std::rethrow_exception(callbackError);
  for (size_t i = std::max(done, decided); i < results.size(); ++i) {
    results[i].outcome = Outcome::Failed;
    results[i].reason = runError.empty() ? "not converted" : runError;
  }
  report(results.size());
  if (callbackError) std::rethrow_exception(callbackError);
  // Its handler is closed by now; another process may have opened it since.
  if (!options.databaseExisted && !results.empty() && !SomeChartWritten(results))
    portrayal::RemoveDatabaseWithoutCharts(db_path);
  return results;
}

std::vector<ChartResult> convertCharts(const std::string& db_path,
                                       const std::vector<std::string>& chart_files,
                                       const std::string& resourceFolder,
                                       const ConvertOptions& options) {
  std::vector<ChartInput> inputs;
  inputs.reserve(chart_files.size());
  for (const std::string& path : chart_files) inputs.push_back({path, std::string()});
  return convertCharts(db_path, inputs, resourceFolder, options);
}

void processCharts(const std::string& db_path, const std::vector<std::string>& chart_files,
                   const std::string& resourceFolder) {
  convertCharts(db_path, chart_files, resourceFolder, ConvertOptions());
}

}  // namespace module
