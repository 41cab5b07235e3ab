// In-memory model of one S-57 cell: data set records, vector topology,
// features with their attributes, and the code -> acronym catalogues.
//
// The loaders write one line per problem to standard error and return
// status integers; only the catalogue parser may throw (std::out_of_range).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "iso8211/reporter.h"

using iso8211::Iso8211Module;
using iso8211::Iso8211Record;
using iso8211::Reporter;

struct AttributeEntry {
  int code = 0;
  std::string value;  // raw bytes (ATVL)
};

// x = longitude, y = latitude once scaled; raw file integers before.
struct SpatialPoint {
  double x = 0.0;
  double y = 0.0;
  bool set = true;
  bool spare = false;
  int spareIndex = -1;
};

struct SoundingPoint {
  double x = 0.0;
  double y = 0.0;
  double depth = 0.0;
  bool set = true;
};

class DSID {
 public:
  // 0 on success, -1 on failure (messages on standard error).
  int LoadDSIDRecord(const Iso8211Record& record);

  int RCNM = 0, RCID = 0, EXPP = 0, INTU = 0;
  std::string DSNM, EDTN, UPDN, UADT, ISDT;
  double STED = 0.0;
  int PRSP = 0;
  std::string PSDN, PRED;
  int PROF = 0, AGEN = 0;
  std::string COMT;
  int DSTR = 0, AALL = 0, NALL = 0, NOMR = 0, NOCR = 0, NOGR = 0, NOLR = 0, NOIN = 0,
      NOCN = 0, NOED = 0, NOFA = 0;
};

class DSPM {
 public:
  int LoadDSPMRecord(const Iso8211Record& record);

  int RCNM = 0, RCID = 0, HDAT = 0, VDAT = 0, SDAT = 0, CSCL = 0, DUNI = 0, HUNI = 0, PUNI = 0,
      COUN = 0, COMF = 0, SOMF = 0;
  std::string COMT;
};

struct VectorPointer {
  int RCNM = 0, RCID = 0, ORNT = 0, USAG = 0, TOPI = 0, MASK = 0;
};

class VectorRecord {
 public:
  int RCNM = 0, RCID = 0, RVER = 0, RUIN = 0;
  std::vector<AttributeEntry> attributes;
};

class IsolatedNodeVector : public VectorRecord {
 public:
  // RCID on success, -1 on failure.
  int Load(const Iso8211Record& record);

  bool is2D = true;
  SpatialPoint position;
  std::vector<SoundingPoint> soundings;
};

class ConnectedNodeVector : public VectorRecord {
 public:
  int Load(const Iso8211Record& record);

  SpatialPoint position;
};

class EdgeVector : public VectorRecord {
 public:
  int Load(const Iso8211Record& record);
  // Adds the begin and end node positions around the interior points.
  // 0 when both nodes were found, -1 otherwise (points unchanged).
  int CompleteEdge(const std::map<int, ConnectedNodeVector>& nodes);

  int beginNode = -1;
  int endNode = -1;
  std::vector<VectorPointer> pointers;
  std::vector<SpatialPoint> points;
  bool complete = false;
};

struct SpatialPointer {
  int RCNM = 0, RCID = 0, ORNT = 0, USAG = 0, MASK = 0;
};

struct ObjectPointer {
  int AGEN = 0, FIDN = 0, FIDS = 0, RIND = 0;
  std::string COMT;
};

class Feature {
 public:
  virtual ~Feature() = 0;
  // OBJL on success, -1 on failure.
  int Load(const Iso8211Record& record);

  std::string objectName;
  std::vector<int> spatialRcids;
  int RCNM = 0, RCID = 0, PRIM = 0, GRUP = 0, OBJL = 0, RVER = 0, RUIN = 0;
  int AGEN = 0, FIDN = 0, FIDS = 0;
  std::vector<AttributeEntry> attributes;
  std::vector<AttributeEntry> nationalAttributes;
  std::vector<ObjectPointer> objectPointers;
  std::vector<SpatialPointer> spatialPointers;
  int FSUI = 0, FSIX = 0, NSPT = 0;
  int FFUI = 0, FFIX = 0, NFPT = 0;
};

class PointFeature : public Feature {
 public:
  ~PointFeature() override;
  double x = 0.0;
  double y = 0.0;
  double depth = 0.0;
  bool hasDepth = false;
};

class LineFeature : public Feature {
 public:
  ~LineFeature() override;
};

class AreaFeature : public Feature {
 public:
  ~AreaFeature() override;
};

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

namespace s57 {
// Why the record being loaded was refused: the record loaders note it and
// S57Load prints it once, in the line that names the skipped record.
void NoteRecordProblem(const std::string& text);
}  // namespace s57

// Why `path` cannot be read as a cell, found without blocking (a FIFO or a
// device is never opened for reading): "does not exist", "is a folder",
// "is not a regular file", "cannot be opened (...)"; empty when it can.
std::string ChartFileProblem(const std::string& path);

// Text after the last '/' or '\' of a path (the whole path when it has none).
std::string ChartFileName(const std::string& path);

// Value of the first ATTF entry named `acronym`, bytes >= 0x80 dropped, up to
// the first NUL, at most 1023 bytes; empty when absent.
std::string AttfValue(const Chart& chart, const Feature& feature, const std::string& acronym);

// Value of the first non-empty NATF entry named `acronym` as UTF-8; empty
// when absent. The text is UCS-2 LE, or ISO 8859-1 when the loaded DSID
// declares national lexical level 0 or 1 (NALL).
std::string NatfValue(const Chart& chart, const Feature& feature, const std::string& acronym);
