// Features of a cell with their attributes and pointers, and the text
// values of their attributes.
#pragma once

#include <string>
#include <vector>

#include "iso8211/iso8211.h"
#include "s57/records.h"

namespace s57 {

using iso8211::Iso8211Record;

class Chart;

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

// Value of the first ATTF entry named `acronym`, bytes >= 0x80 dropped, up to
// the first NUL, at most 1023 bytes; empty when absent.
std::string AttfValue(const Chart& chart, const Feature& feature, const std::string& acronym);

// Value of the first non-empty NATF entry named `acronym` as UTF-8; empty
// when absent. The text is UCS-2 LE, or ISO 8859-1 when the loaded DSID
// declares national lexical level 0 or 1 (NALL).
std::string NatfValue(const Chart& chart, const Feature& feature, const std::string& acronym);

}  // namespace s57
