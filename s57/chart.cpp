// Loading a cell into a Chart: record dispatch by the leading field's tag,
// update instructions (RUIN), topology completion and scaling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "s57/chart.h"
#include "s57/codes.h"
#include "s57/field_cursor.h"

namespace s57 {
namespace {

// Applies a delete or modify to the first feature of `list` with the same
// RCID: only its version and instruction change.
template <typename F>
void UpdateFirst(std::vector<F>& list, const Feature& update) {
  for (F& f : list) {
    if (f.RCID == update.RCID) {
      f.RVER = update.RVER;
      f.RUIN = update.RUIN;
      return;
    }
  }
}

// Loads one vector of class V and stores it under its RCID with a
// load-order copy; a delete leaves an earlier record in place.
template <typename V>
int LoadVector(const Iso8211Record& record, std::map<int, V>& byRcid,
               std::vector<V>& list) {
  V v;
  if (v.Load(record) == -1) return -1;
  if (v.RUIN == kDelete) return 0;
  list.push_back(v);
  const int rcid = v.RCID;
  byRcid[rcid] = std::move(v);
  return 0;
}

}  // namespace

Chart::Chart() = default;

Chart::~Chart() { reader.CloseFile(); }

std::string ChartFileName(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

namespace {
thread_local std::string recordProblem;
}  // namespace
void NoteRecordProblem(const std::string& text) {
  if (recordProblem.empty()) recordProblem = text;
}

std::string ChartFileProblem(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer answers at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
    return std::string("cannot be opened (") + std::strerror(errno) + ")";
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return "cannot be opened";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return std::string();
}

void Chart::Warn(const std::string& line) const {
  Report().Err(line, true);
}

std::string Chart::LoadError(const std::string& path) const {
  switch (reader.status) {
    case Iso8211Module::Status::Ok:
      return std::string();
    case Iso8211Module::Status::CannotOpen:
      return "Chart file " + (reader.problem.empty() ? std::string("cannot be opened") : reader.problem) +
             ", not written: " + path;
    case Iso8211Module::Status::NotIso8211:
      return "Chart file is not an ISO 8211 file, not written: " + path;
    case Iso8211Module::Status::Damaged:
      return "Chart file is damaged at byte " + std::to_string(reader.damageOffset) + " (" +
             reader.problem + "), not written: " + path;
  }
  return std::string();
}

int Chart::S57Load(const std::string& path) {
  if (!reader.OpenFile(path)) {
    Report().Err("Chart::S57Load(): Failed loading file " + path, false);
    reader.CloseFile();
    return -1;
  }
  fileName = ChartFileName(path);

  // Every failure inside the loop ends the same way.
  auto fail = [this](const char* what) {
    Report().Err(std::string("Chart::S57Load():") + what, false);
    reader.CloseFile();
    return -1;
  };
  // One bad record costs that record only.
  auto skip = [this](const Iso8211Record& record, const char* kind) {
    int rcnm = 0, rcid = 0;
    if (record.FieldCount() >= 2) {
      FieldCursor lead(*record.Field(1));
      if (lead.Usable()) {
        lead.Integer(0, &rcnm);  // each reads nothing when the field lacks it
        lead.Integer(1, &rcid);
      }
    }
    std::string why = s57::recordProblem;
    if (why.empty()) why = std::string(kind) + " could not be read";
    ++skippedRecords;
    Warn("[WARNING] " + fileName + ": record RCNM " + std::to_string(rcnm) + " RCID " +
         std::to_string(rcid) + " skipped: " + why);
  };

  long long featureAndVectorRecords = 0;
  while (const Iso8211Record* record = reader.NextRecord()) {
    s57::recordProblem.clear();
    if (record->FieldCount() < 2) {
      skip(*record, "record without a leading field");
      continue;
    }
    const Iso8211Field& lead = *record->Field(1);
    if (TagIs(lead, "DSID")) {
      if (dsidLoaded) {
        Report().Err("Chart::S57ReadDSIDRecord(): DSID already loaded", false);
        return fail(" error loading dsid record");
      }
      if (dsid.LoadDSIDRecord(*record) == -1) {
        Report().Err("Chart::S57ReadDSIDRecord(): Error loading dsid record", false);
        return fail(" error loading dsid record");
      }
      dsidLoaded = true;
    } else if (TagIs(lead, "DSPM")) {
      if (dspmLoaded) {
        Report().Err("Chart::S57ReadDSPMRecord(): DSPM already loaded", false);
        return fail(" error loading dspm record");
      }
      if (dspm.LoadDSPMRecord(*record) == -1) {
        Report().Err("Chart::S57ReadDSPMRecord(): Error loading dspm record", false);
        return fail(" error loading dspm record");
      }
      dspmLoaded = true;
    } else if (TagIs(lead, "CATD") || TagIs(lead, "DDDF") || TagIs(lead, "DDSI")) {
      continue;
    } else if (TagIs(lead, "FRID")) {
      ++featureAndVectorRecords;
      if (S57ReadFeatureRecord(*record) == -1) skip(*record, "feature record");
    } else if (TagIs(lead, "VRID")) {
      ++featureAndVectorRecords;
      if (S57ReadVectorRecord(*record) == -1) skip(*record, "vector record");
    } else {
      s57::NoteRecordProblem("unknown leading field " + FieldTag(lead));
      skip(*record, "record");
    }
  }
  // A file cut exactly between two records reads like a whole one; the
  // record counts of the DSSI tell them apart. Producers' counts are not
  // always right (one IHO test cell counts a record it lacks), so this is
  // said, not refused.
  const long long stated = static_cast<long long>(dsid.NOMR) + dsid.NOCR + dsid.NOGR + dsid.NOLR +
                           dsid.NOIN + dsid.NOCN + dsid.NOED + dsid.NOFA;
  if (reader.status == Iso8211Module::Status::Ok && dsidLoaded && featureAndVectorRecords < stated) {
    Warn("[WARNING] " + fileName + ": the file ends after " +
         std::to_string(featureAndVectorRecords) + " of the " + std::to_string(stated) +
         " feature and vector records its DSSI counts (cut between two records?)");
  }
  if (reader.status != Iso8211Module::Status::Ok) {
    Report().Err("Chart::S57Load(): " + LoadError(path), false);
    reader.CloseFile();
    return -1;
  }

  if (!dsidLoaded) {
    Report().Err("Chart::S57Load(): DSID not loaded", false);
    return -1;
  }
  if (!dspmLoaded) {
    Report().Err("Chart::S57Load(): DSPM not loaded", false);
    return -1;
  }
  return 0;
}

int Chart::S57ReadFeatureRecord(const Iso8211Record& record) {
  if (record.FieldCount() < 2) return -1;
  FieldCursor frid(*record.Field(1));
  if (!frid.Usable() || frid.SubfieldCount() < 3) return -1;
  int rcnm = 0, rcid = 0, prim = 0;
  frid.Integer(0, &rcnm);
  frid.Integer(1, &rcid);
  frid.Integer(2, &prim);

  int result = 0;
  const char* what = nullptr;
  switch (prim) {
    case kPrimPoint:
      result = S57LoadPointFeature(record);
      what = "point feature could not be read";
      break;
    case kPrimLine:
      result = S57LoadLineFeature(record);
      what = "line feature could not be read";
      break;
    case kPrimArea:
      result = S57LoadAreaFeature(record);
      what = "area feature could not be read";
      break;
    default:
      return 0;  // no geometry (PRIM 255) or unknown: not portrayed
  }
  if (result == -1) {
    s57::NoteRecordProblem(what);
    return -1;
  }
  return 0;
}

namespace {

// Loads one feature of class F and applies its update instruction to the
// chart's map for that primitive. Point updates find their target among the
// kept objects first and then follow it into the map; line and area updates
// touch only the map copy, creating the class's list when it is new.
template <typename F>
int LoadFeature(Chart& chart, const Iso8211Record& record,
                std::map<int, std::vector<F>>& byClass, bool updatesSearchLoaded) {
  auto feature = std::make_unique<F>();
  if (feature->Load(record) == -1) return -1;
  switch (feature->RUIN) {
    case kInsert:
      byClass[feature->OBJL].push_back(*feature);
      chart.loadedFeatures.push_back(std::move(feature));
      break;
    case kDelete:
    case kModify:
      if (updatesSearchLoaded) {
        // The map copy is updated only when the kept object was found.
        for (const auto& kept : chart.loadedFeatures) {
          if (kept->RCID == feature->RCID && kept->OBJL == feature->OBJL) {
            kept->RVER = feature->RVER;
            kept->RUIN = feature->RUIN;
            auto it = byClass.find(feature->OBJL);
            if (it != byClass.end()) UpdateFirst(it->second, *feature);
            break;
          }
        }
      } else {
        UpdateFirst(byClass[feature->OBJL], *feature);
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

int Chart::S57LoadPointFeature(const Iso8211Record& record) {
  return LoadFeature(*this, record, pointFeaturesByClass, true);
}

int Chart::S57LoadLineFeature(const Iso8211Record& record) {
  return LoadFeature(*this, record, lineFeaturesByClass, false);
}

int Chart::S57LoadAreaFeature(const Iso8211Record& record) {
  return LoadFeature(*this, record, areaFeaturesByClass, false);
}

int Chart::S57ReadVectorRecord(const Iso8211Record& record) {
  if (record.FieldCount() < 2) return -1;
  FieldCursor vrid(*record.Field(1));
  if (!vrid.Usable() || vrid.SubfieldCount() < 1) return -1;
  int rcnm = 0;
  vrid.Integer(0, &rcnm);

  int result = 0;
  const char* what = nullptr;
  switch (rcnm) {
    case kRcnmIsolatedNode:
      result = S57LoadIsolatedNodeVectorRecord(record);
      what = "isolated node could not be read";
      break;
    case kRcnmConnectedNode:
      result = S57LoadConnectedNodeVectorRecord(record);
      what = "connected node could not be read";
      break;
    case kRcnmEdge:
      result = S57LoadEdgeVectorRecord(record);
      what = "edge could not be read";
      break;
    case kRcnmFace:
      return 0;  // faces: areas are built from their edges
    default:
      s57::NoteRecordProblem("unknown vector record kind RCNM " + std::to_string(rcnm));
      return -1;
  }
  if (result == -1) {
    s57::NoteRecordProblem(what);
    return -1;
  }
  return 0;
}

int Chart::S57LoadIsolatedNodeVectorRecord(const Iso8211Record& record) {
  return LoadVector(record, isolatedNodes, isolatedNodeList);
}

int Chart::S57LoadConnectedNodeVectorRecord(const Iso8211Record& record) {
  return LoadVector(record, connectedNodes, connectedNodeList);
}

int Chart::S57LoadEdgeVectorRecord(const Iso8211Record& record) {
  return LoadVector(record, edges, edgeList);
}

void Chart::SetupFeatures() {
  for (auto& entry : edges) entry.second.CompleteEdge(connectedNodes);
  for (EdgeVector& edge : edgeList) edge.CompleteEdge(connectedNodes);
}

void Chart::ReleaseLoadCopies() {
  // Swapped out, not cleared: clear() keeps the capacity.
  std::vector<std::unique_ptr<Feature>>().swap(loadedFeatures);
  std::vector<IsolatedNodeVector>().swap(isolatedNodeList);
  std::vector<ConnectedNodeVector>().swap(connectedNodeList);
  std::vector<EdgeVector>().swap(edgeList);
}

void Chart::ReleaseFeatures() {
  ReleaseLoadCopies();
  lineFeaturesByClass.clear();
  pointFeaturesByClass.clear();
  areaFeaturesByClass.clear();
  isolatedNodes.clear();
  connectedNodes.clear();
  edges.clear();
}

void Chart::ApplyScaleFactors() {
  // Single precision first, as the factors have always been taken; exact
  // for the usual 10000000 and 10.
  const double factor = static_cast<double>(static_cast<float>(dspm.COMF));
  double depthFactor = static_cast<double>(static_cast<float>(dspm.SOMF));
  if (factor <= 0) {
    std::ostringstream line;
    line << "Chart::ApplyScaleFactors(): COMF " << dspm.COMF
         << " is not positive, coordinates left unscaled";
    Report().Err(line.str(), false);
    return;
  }
  if (depthFactor <= 0) {
    std::ostringstream line;
    line << "Chart::ApplyScaleFactors(): SOMF " << dspm.SOMF
         << " is not positive, depths left unscaled";
    Report().Err(line.str(), false);
    depthFactor = 1.0;
  }
  for (auto& entry : edges) {
    for (SpatialPoint& p : entry.second.points) {
      p.x /= factor;
      p.y /= factor;
    }
  }
  for (auto& entry : isolatedNodes) {
    IsolatedNodeVector& node = entry.second;
    node.position.x /= factor;
    node.position.y /= factor;
    for (SoundingPoint& s : node.soundings) {
      s.x /= factor;
      s.y /= factor;
      s.depth /= depthFactor;
    }
  }
  for (auto& entry : connectedNodes) {
    entry.second.position.x /= factor;
    entry.second.position.y /= factor;
  }
}

void Chart::LoadCodeNameSystem(std::string resourceFolder) {
  LoadCatalogue(resourceFolder + "s57objectclasses.csv", &objectClassAcronyms);
  LoadCatalogue(resourceFolder + "s57attributes.csv", &attributeAcronyms);
}

const std::string& Chart::ObjectClassAcronym(int objl) const {
  return AcronymOf(objectClassAcronyms, objl);
}

const std::string& Chart::AttributeAcronym(int code) const {
  return AcronymOf(attributeAcronyms, code);
}

}  // namespace s57
