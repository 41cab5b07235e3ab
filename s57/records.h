// Data set records (DSID, DSPM) and vector records (nodes and edges) of a
// cell, as loaded from their ISO 8211 records.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"

namespace s57 {

using iso8211::Iso8211Record;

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
  // Reads the record's leading DSID field as far as ISDT (RCNM ... DSNM,
  // EDTN, UPDN, UADT, ISDT): what an update file is checked by. Quiet;
  // false when the record does not lead with a DSID holding those.
  bool LoadVersion(const Iso8211Record& record);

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

}  // namespace s57
