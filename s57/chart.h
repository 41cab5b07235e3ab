// In-memory model of one S-57 cell: data set records, vector topology,
// features with their attributes, and the code -> acronym catalogues.
//
// The loaders write one line per problem to standard error and return
// status integers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "iso8211/reporter.h"
#include "s57/catalogue.h"
#include "s57/feature.h"
#include "s57/records.h"

namespace s57 {

using iso8211::Iso8211Module;
using iso8211::Iso8211Record;
using iso8211::Reporter;

class Chart {
 public:
  Chart();
  ~Chart();
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // Fills both catalogues from "<resourceFolder>s57objectclasses.csv" and
  // "<resourceFolder>s57attributes.csv" (no separator is added).
  void LoadCodeNameSystem(std::string resourceFolder);

  // 0 on success, -1 on failure; whatever was read before a failure stays.
  // A file that cannot be opened, is not ISO 8211 or is damaged before its
  // end is a failure (LoadError says which); a single record that cannot
  // be loaded is skipped with a warning and counted in skippedRecords.
  int S57Load(const std::string& path);
  // Empty when the loaded chart may be written; otherwise the text of the
  // one [ERROR] line the chart gets, naming `path` (and the byte offset of
  // the damage).
  std::string LoadError(const std::string& path) const;

  // Prints `line` on standard error and lists it in Report().warnings.
  void Warn(const std::string& line) const;
  // Where the chart's messages go: the conversion's reporter when one is
  // set, else the chart's own. Writers hold the chart as const, hence the
  // mutable one.
  Reporter& Report() const { return reporter ? *reporter : ownReport; }
  int S57ReadFeatureRecord(const Iso8211Record& record);
  int S57LoadPointFeature(const Iso8211Record& record);
  int S57LoadLineFeature(const Iso8211Record& record);
  int S57LoadAreaFeature(const Iso8211Record& record);
  int S57ReadVectorRecord(const Iso8211Record& record);
  int S57LoadIsolatedNodeVectorRecord(const Iso8211Record& record);
  int S57LoadConnectedNodeVectorRecord(const Iso8211Record& record);
  int S57LoadEdgeVectorRecord(const Iso8211Record& record);

  // Completes every edge of `edges` then of `edgeList` with its end nodes.
  void SetupFeatures();
  // Divides coordinates by COMF and sounding depths by SOMF. REQUIRES: run
  // once, after SetupFeatures.
  void ApplyScaleFactors();

  // Frees what only loading and updating use: the features in load order
  // (loadedFeatures) and the vectors in file order (the *List members).
  // The writers read the class lists and the vector maps alone, so a chart
  // set up and waiting for its turn holds one copy of each, not two.
  // REQUIRES: no update is applied after.
  void ReleaseLoadCopies();
  // Frees the features and vectors: for a chart whose rows were made
  // already, of which only the catalogue's part (DSID, DSPM, names) is
  // still read.
  void ReleaseFeatures();

  // Acronym of an object class code; empty when the catalogue lacks it.
  const std::string& ObjectClassAcronym(int objl) const;
  const std::string& AttributeAcronym(int code) const;

  Iso8211Module reader;
  std::map<int, std::vector<LineFeature>> lineFeaturesByClass;
  std::map<int, std::vector<PointFeature>> pointFeaturesByClass;
  std::map<int, std::vector<AreaFeature>> areaFeaturesByClass;
  std::map<int, IsolatedNodeVector> isolatedNodes;
  std::map<int, ConnectedNodeVector> connectedNodes;
  std::map<int, EdgeVector> edges;
  std::vector<IsolatedNodeVector> isolatedNodeList;
  std::vector<ConnectedNodeVector> connectedNodeList;
  std::vector<EdgeVector> edgeList;
  std::vector<std::unique_ptr<Feature>> loadedFeatures;
  DSID dsid;
  DSPM dspm;
  bool dsidLoaded = false;
  bool dspmLoaded = false;
  std::string fileName;
  int chartLevel = 10;
  int skippedRecords = 0;                     // records skipped by S57Load
  Reporter* reporter = nullptr;  // not owned; outlives the chart's use
  mutable Reporter ownReport;
  std::map<int, std::string> objectClassAcronyms;
  std::map<int, std::string> attributeAcronyms;
};

// Why the record being loaded was refused: the record loaders note it and
// S57Load prints it once, in the line that names the skipped record.
void NoteRecordProblem(const std::string& text);

// Why `path` cannot be read as a cell, found without blocking (a FIFO or a
// device is never opened for reading): "does not exist", "is a folder",
// "is not a regular file", "cannot be opened (...)"; empty when it can.
std::string ChartFileProblem(const std::string& path);

// Text after the last '/' or '\' of a path (the whole path when it has none).
std::string ChartFileName(const std::string& path);

}  // namespace s57
