// Finding, checking and applying the chain of update cells of a base cell.
//
// Every file is read whole (its DSID checked, each record decoded) before
// any of it is applied, so a file that breaks off half way changes nothing.
#include "s57/update_chain.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <variant>

#include "cpl_error.h"
#include "cpl_string.h"
#include "cpl_vsi.h"
#include "s57/codes.h"
#include "s57/field_cursor.h"
#include "s57/update_apply.h"

namespace s57 {
namespace {

// Keeps the first failure the ISO 8211 reader reports while alive; nothing
// reaches the process-wide handler meanwhile.
class FailureCapture {
 public:
  // The handler is pushed with this object as its user data and popped on destruction, so the
  // capture works only while it stays in scope at one address; copying is deleted for that reason.
  FailureCapture() { CPLPushErrorHandlerEx(&FailureCapture::Handle, this); }
  ~FailureCapture() { CPLPopErrorHandler(); }
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;

  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  static void CPL_STDCALL Handle(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<FailureCapture*>(CPLGetErrorHandlerUserData());
    // Warnings and lesser messages are dropped, and only the first failure is kept: a later error
    // never replaces the message of the one that began the damage.
    if (!self || level < CE_Failure || self->failed_) return;
    self->failed_ = true;
    self->message_ = message ? message : "read error";
  }

  bool failed_ = false;
  std::string message_;
};

// Decimal text of EDTN / UPDN, blanks around it allowed.
bool ParseNumber(const std::string& text, int* out) {
  // Leading and trailing spaces are trimmed, but a space inside the digits fails the isdigit test,
  // so " 12 " gives 12 while "1 2" fails.
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  // Empty or all-blank text fails, and at most nine digits are taken, so v cannot leave the int
  // range (999999999 is the largest).
  if (b == e || e - b > 9) return false;
  int v = 0;
  for (size_t i = b; i < e; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

// Appended to every line that ends the walk, so each such line says the rest of the chain was not
// applied.
const char kStops[] = ": this and later updates not applied";

}  // namespace

int CellFileNumber(const std::string& fileName, std::string* cell) {
  const size_t n = fileName.size();
  // The name needs at least one character before the dot and exactly three after it, so "A.001"
  // (five characters) is the shortest cell file name.
  if (n < 5 || fileName[n - 4] != '.') return -1;
  int number = 0;
  // Only ASCII digits count: "GB1.005" gives 5 with cell "GB1", while "GB1.0a5" gives -1 and
  // leaves `cell` untouched.
  for (size_t i = n - 3; i < n; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return -1;
    number = number * 10 + (fileName[i] - '0');
  }
  if (cell) cell->assign(fileName, 0, n - 4);
  return number;
}

bool IsUpdateCellName(const std::string& path) { return CellFileNumber(ChartFileName(path)) > 0; }

std::vector<UpdateFile> FindUpdateFiles(const std::string& basePath) {
  std::vector<UpdateFile> out;
  const std::string name = ChartFileName(basePath);
  std::string stem;
  // Only a base named "<cell>.000" has update files; for any other name the list stays empty.
  if (CellFileNumber(name, &stem) != 0) return out;
  // The prefix keeps the base path's own folder text, separator included, so each update path is
  // built the same way the base path was.
  const std::string prefix = basePath.substr(0, basePath.size() - name.size());
  std::string folder = prefix.empty() ? "." : prefix;
  // A trailing separator is dropped before listing, except in a one-character folder such as "/",
  // which would otherwise become empty.
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();

  char** entries = VSIReadDir(folder.c_str());
  for (int i = 0; entries && entries[i]; ++i) {
    const std::string entry = entries[i];
    std::string cell;
    const int number = CellFileNumber(entry, &cell);
    // The stem must match byte for byte, so a cell name that differs only in case is not taken.
    if (number > 0 && cell == stem) out.push_back(UpdateFile{number, prefix + entry});
  }
  CSLDestroy(entries);
  // The directory listing comes in no set order; sorting by number lets the chain be walked from
  // the lowest update up.
  std::sort(out.begin(), out.end(),
            [](const UpdateFile& a, const UpdateFile& b) { return a.number < b.number; });
  return out;
}

UpdateResult ApplyUpdates(Chart& chart, const std::string& basePath) {
  return ApplyUpdateFiles(chart, FindUpdateFiles(basePath));
}

namespace {

struct BaseVersion {
  bool numbered = false;
  int edition = -1, update = -1;
  std::string name, isdt, uadt;
};

BaseVersion VersionOf(const std::string& name, const std::string& edtn, const std::string& updn,
                      const std::string& isdt, const std::string& uadt) {
  BaseVersion v;
  v.name = name;
  v.isdt = isdt;
  v.uadt = uadt;
  v.numbered = ParseNumber(edtn, &v.edition) && ParseNumber(updn, &v.update);
  // ParseNumber may already have written the edition when only UPDN fails, so both are reset to -1
  // together.
  if (!v.numbered) v.edition = v.update = -1;
  return v;
}

using ApplyFile = std::function<void(const std::string& name, const std::vector<UpdateRecord>&,
                                     const DSID&)>;

// Checks the files in number order against the base and hands each one
// that passed, read whole, to `apply` (none: only the version is worked
// out). The first file that fails stops the walk with one line.
UpdateResult WalkChain(const BaseVersion& base, std::vector<UpdateFile> files,
                       const ApplyFile& apply) {
  UpdateResult result;
  // The result starts at the base's version, so a walk that applies nothing reports the base
  // unchanged.
  result.edition = base.edition;
  result.updateNumber = base.update;
  result.issueDate = base.isdt;
  result.updateDate = base.uadt;
  // With no files there is nothing to check, so an unnumbered base gives no line either.
  if (files.empty()) return result;
  if (!base.numbered) {
    result.lines.push_back(base.name +
                           ": no DSID edition and update number to check updates against, "
                           "updates not applied");
    return result;
  }
  // A stable sort keeps duplicates of one number in the order given; once the first is applied,
  // the rest fall below `expected` and are skipped.
  std::stable_sort(files.begin(), files.end(),
                   [](const UpdateFile& a, const UpdateFile& b) { return a.number < b.number; });

  // For a base with UPDN 3, expected starts at 4: files 2 and 3 are skipped, 4 is read, and a
  // following 6 stops the walk with "update 5 is missing".
  int expected = base.update + 1;
  for (const UpdateFile& file : files) {
    if (file.number < expected) continue;  // held by the base (a re-issue) or already applied
    const std::string name = ChartFileName(file.path);
    if (file.number > expected) {
      result.lines.push_back(name + ": update " + std::to_string(expected) + " is missing" +
                             kStops);
      break;
    }
    Iso8211Module module;
    // Made anew for each file, so it covers this file's open and every record read from it, and a
    // failure in one file never carries into the next.
    FailureCapture capture;
    if (!module.OpenFile(file.path)) {
      result.lines.push_back(name + ": cannot be read" +
                             (capture.failed() ? " (" + capture.message() + ")" : "") + kStops);
      break;
    }
    DSID version;
    const Iso8211Record* first = module.NextRecord();
    if (!first || !version.LoadVersion(*first)) {
      result.lines.push_back(name + ": first record is not a readable DSID" + kStops);
      break;
    }
    int fileEdition = -1, fileUpdate = -1;
    if (!ParseNumber(version.EDTN, &fileEdition) || !ParseNumber(version.UPDN, &fileUpdate)) {
      result.lines.push_back(name + ": DSID edition '" + version.EDTN + "' or update number '" +
                             version.UPDN + "' is not a number" + kStops);
      break;
    }
    // A cancellation is taken from the next file whatever its update number.
    if (fileEdition == 0) {
      // The number checks above still apply, so a cancelling file must be the next one in
      // sequence; it is not counted in filesApplied.
      result.cancelled = true;
      result.lines.push_back(name + ": edition 0 cancels the cell: the chart is withdrawn");
      break;
    }
    if (fileEdition != base.edition) {
      result.lines.push_back(name + ": edition " + std::to_string(fileEdition) +
                             ", the base is edition " + std::to_string(base.edition) +
                             " (an update of another edition)" + kStops);
      break;
    }
    if (fileUpdate != expected) {
      result.lines.push_back(name + ": DSID update number " + std::to_string(fileUpdate) +
                             ", expected " + std::to_string(expected) + kStops);
      break;
    }
    // A look at the version only reads the file through, for damage.
    std::vector<UpdateRecord> records;
    // Every record is read even when `apply` is null, so damage anywhere in the file is found;
    // records are decoded and kept only when they will be applied.
    while (const Iso8211Record* record = module.NextRecord()) {
      if (apply) records.push_back(ReadUpdateRecord(*record));
    }
    // A failure raised by any record stops the walk before `apply`, so none of this file's records
    // reach the chart.
    if (capture.failed()) {
      result.lines.push_back(name + ": damaged (" + capture.message() + ")" + kStops);
      break;
    }
    if (apply) apply(name, records, version);
    ++result.filesApplied;
    result.updateNumber = fileUpdate;
    // updateDate stays the base's UADT; only the update number and issue date follow the applied
    // files.
    result.issueDate = version.ISDT;
    ++expected;
  }
  return result;
}

}  // namespace

UpdateResult ApplyUpdateFiles(Chart& chart, std::vector<UpdateFile> files) {
  const DSID& d = chart.dsid;
  BaseVersion base = VersionOf(chart.fileName, d.EDTN, d.UPDN, d.ISDT, d.UADT);
  // Without a loaded DSID the base counts as unnumbered, so any update file yields the single
  // no-DSID line and nothing is applied.
  if (!chart.dsidLoaded) base = VersionOf(chart.fileName, "", "", "", "");
  if (files.empty()) return WalkChain(base, {}, nullptr);
  UpdateApplier applier(chart);
  // The chart as the previous file left it, to tell what each file changed.
  std::unique_ptr<ChartState> state;
  std::vector<UpdateChanges> changes;
  UpdateResult result =
      WalkChain(base, std::move(files),
                [&](const std::string& name, const std::vector<UpdateRecord>& records,
                    const DSID& version) {
                  // The shapes of the features this file deletes are
                  // logged as they were before it.
                  std::unordered_set<int> deletes;
                  TouchedRecords touched;
                  for (const UpdateRecord& r : records) {
                    // Deleted features are gathered by RCID so their shapes can be kept before the
                    // file removes them.
                    if (std::holds_alternative<FeatureDelete>(r.kind)) deletes.insert(r.target.rcid);
                    // Only feature, isolated node, connected node and edge records go into
                    // `touched`; other kinds fall through and add nothing to it.
                    switch (r.target.rcnm) {
                      case kRcnmFeature: touched.features.insert(r.target.rcid); break;
                      case kRcnmIsolatedNode: touched.isolatedNodes.insert(r.target.rcid); break;
                      case kRcnmConnectedNode: touched.connectedNodes.insert(r.target.rcid); break;
                      case kRcnmEdge: touched.edges.insert(r.target.rcid); break;
                      default: break;
                    }
                  }
                  // The state is taken lazily, just before the first file that passed is applied,
                  // so it holds the chart as the base left it.
                  if (!state) state = std::make_unique<ChartState>(chart);
                  // Shapes must be kept before Apply changes the chart, as KeepShapes requires the
                  // chart as this state last saw it.
                  state->KeepShapes(chart, deletes);
                  applier.Apply(records, name);
                  // The chart's DSID follows each file, so a chain stopped later still leaves the
                  // UPDN and ISDT of the last file applied.
                  chart.dsid.UPDN = version.UPDN;
                  chart.dsid.ISDT = version.ISDT;
                  UpdateChanges file;
                  // WalkChain already parsed this UPDN before calling, so the parse succeeds and
                  // gives the same number.
                  ParseNumber(version.UPDN, &file.number);
                  file.issueDate = version.ISDT;
                  // Advance runs after Apply and before `touched.features` is moved away, since it
                  // reads the named features to find those deleted.
                  file.changes = state->Advance(chart, touched);
                  file.namedFeatures = std::move(touched.features);
                  changes.push_back(std::move(file));
                });
  result.changes = std::move(changes);
  applier.Finish();
  // Record lines come first: the line that stopped the chain is the last event.
  result.lines.insert(result.lines.begin(), applier.lines.begin(), applier.lines.end());
  result.recordsApplied = applier.appliedRecords;
  result.skippedRecords = applier.skippedRecords;
  return result;
}

UpdateResult PeekUpdates(const std::string& basePath) {
  return PeekUpdates(basePath, FindUpdateFiles(basePath));
}

UpdateResult PeekUpdates(const std::string& basePath, std::vector<UpdateFile> files) {
  const std::string name = ChartFileName(basePath);
  BaseVersion base = VersionOf(name, "", "", "", "");
  {
    Iso8211Module module;
    FailureCapture capture;
    DSID v;
    const Iso8211Record* first = module.OpenFile(basePath) ? module.NextRecord() : nullptr;
    if (first && v.LoadVersion(*first)) base = VersionOf(name, v.EDTN, v.UPDN, v.ISDT, v.UADT);
  }
  // With a null `apply` each file is still read through, so the lines and stopping point match
  // those of ApplyUpdates.
  return WalkChain(base, std::move(files), nullptr);
}

}  // namespace s57
