// The update cells of a base cell: found beside it, checked against the
// base's DSID, and applied one whole file at a time in update-number order.
//
// A base "<cell>.000" is updated by "<cell>.001" ... "<cell>.999" in the
// same folder. The chain starts after the base's own update number (a
// re-issue already holds the earlier ones); each file must carry the base's
// edition and the next update number, equal to its extension. The first
// file that breaks this, a missing number, or a file that cannot be read
// whole stops the chain: everything before it stays applied, nothing from
// it on is. A file of edition 0 withdraws the cell.
//
// Call after Chart::S57Load and before SetupFeatures / ApplyScaleFactors.
// Files are listed and read through GDAL's virtual file system, so
// /vsimem/ paths work as well as real ones.
#pragma once

#include <string>
#include <vector>

#include "s57/chart.h"
#include "s57/update_log.h"

namespace s57 {

struct UpdateFile {
  int number = 0;    // the extension, 1..999
  std::string path;  // folder of the base + file name (raw bytes)
};

// What a chain did to a chart.
struct UpdateResult {
  int edition = -1;        // the base's EDTN (kept); -1 when not a number
  int updateNumber = -1;   // UPDN of the last applied file, the base's without one
  std::string issueDate;   // ISDT of the last applied file, the base's without one
  std::string updateDate;  // UADT of the base
  bool cancelled = false;  // a file of edition 0 withdrew the cell
  int filesApplied = 0;
  int recordsApplied = 0;
  int skippedRecords = 0;  // update records that could not be applied
  // One line per problem or event: "<file>: <what happened>".
  std::vector<std::string> lines;
  // What each applied file changed, in the order applied (ApplyUpdates only).
  std::vector<UpdateChanges> changes;
};

// How a cell's files are named: the number of the file name "<cell>.NNN",
// 0 for the base cell "<cell>.000", 1..999 for its update cells, -1 for
// any other name (not three digits after a dot, or no "<cell>" before
// them). `cell`, when given, takes "<cell>" of a cell file's name.
// REQUIRES: `fileName` has no folder (see ChartFileName).
int CellFileNumber(const std::string& fileName, std::string* cell = nullptr);

// A path whose file name is an update cell's ("<cell>.001" ... ".999").
bool IsUpdateCellName(const std::string& path);

// The update files beside `basePath` ("<cell>.000"), by number; empty when
// the base is not named so or has none.
std::vector<UpdateFile> FindUpdateFiles(const std::string& basePath);

// Finds the base's update files and applies the valid chain to `chart`,
// setting its DSID UPDN and ISDT to the last applied file's. Never throws
// on bad input; the base stays whole whatever the files hold.
UpdateResult ApplyUpdates(Chart& chart, const std::string& basePath);

// The same with the candidate files given (sorted by number or not).
UpdateResult ApplyUpdateFiles(Chart& chart, std::vector<UpdateFile> files);

// The version the chain of `basePath` reaches, from the DSIDs alone: every
// file is checked and read as ApplyUpdates does, nothing is loaded or
// applied. Edition, update number, dates, cancellation, files and the
// file-level lines are those ApplyUpdates gives (record counts stay 0), so
// a caller can tell an unchanged chart without loading it.
UpdateResult PeekUpdates(const std::string& basePath);

// The same with the update files given (as FindUpdateFiles lists them).
UpdateResult PeekUpdates(const std::string& basePath, std::vector<UpdateFile> files);

}  // namespace s57
