// Data set records (DSID with DSSI, DSPM) and vector records (VRID with
// ATTV, VRPT, SG2D, SG3D).
//
// Record layouts, subfields in the order of their field definitions:
//
//   DSID  RCNM RCID EXPP INTU DSNM EDTN UPDN UADT ISDT STED PRSP PSDN PRED
//         PROF AGEN COMT
//   DSSI  DSTR AALL NALL NOMR NOCR NOGR NOLR NOIN NOCN NOED NOFA
//   DSPM  RCNM RCID HDAT VDAT SDAT CSCL DUNI HUNI PUNI COUN COMF SOMF COMT
//   VRID  RCNM RCID RVER RUIN
//   ATTV  *ATTL ATVL                 (repeating)
//   VRPT  *NAME ORNT USAG TOPI MASK  (NAME: B(40) = RCNM byte, RCID LE 32)
//   SG2D  *YCOO XCOO                 (latitude first)
//   SG3D  *YCOO XCOO VE3D
//
// Field 0 is the record identifier field, field 1 the leading field.
#include "s57/records.h"

#include <initializer_list>
#include <string>

#include "iso8211/reporter.h"
#include "s57/chart.h"
#include "s57/codes.h"
#include "s57/field_cursor.h"

namespace s57 {
namespace {

bool ReadInts(FieldCursor& c, int first, std::initializer_list<int*> members) {
  int index = first;
  for (int* m : members) {
    if (!c.Integer(index++, m)) return false;
  }
  return true;
}

// DSID subfields up to ISDT: the cell's name and version. False when the
// field's definition lacks one of them.
bool ReadDsidVersion(FieldCursor& c, DSID& d) {
  return ReadInts(c, 0, {&d.RCNM, &d.RCID, &d.EXPP, &d.INTU}) && c.Text(4, &d.DSNM) &&
         c.Text(5, &d.EDTN) && c.Text(6, &d.UPDN) && c.Text(7, &d.UADT) && c.Text(8, &d.ISDT);
}

bool ReadDsidField(FieldCursor& c, DSID& d) {
  return ReadDsidVersion(c, d) && c.Real(9, &d.STED) && c.Integer(10, &d.PRSP) &&
         c.Text(11, &d.PSDN) && c.Text(12, &d.PRED) && c.Integer(13, &d.PROF) &&
         c.Integer(14, &d.AGEN) && c.Text(15, &d.COMT);
}

// Fields 2.. of a vector record; `handle` takes the fields its class knows
// and returns 1 when done, 0 for an unknown tag, -1 on failure. `kind`
// names the record in the problem noted for an unexpected field.
template <typename Handle>
int VisitVectorFields(const Iso8211Record& record, VectorRecord& v, const char* kind,
                      Handle handle) {
  if (record.FieldCount() < 2) return -1;
  FieldCursor vrid(*record.Field(1));
  if (!vrid.Usable() || vrid.SubfieldCount() < 4) return -1;
  ReadInts(vrid, 0, {&v.RCNM, &v.RCID, &v.RVER, &v.RUIN});
  for (int i = 2; i < record.FieldCount(); ++i) {
    const Iso8211Field& field = *record.Field(i);
    if (!field.def || !field.data) return -1;
    if (TagIs(field, "ATTV")) {
      if (!s57::ReadAttributeEntries(field, false, &v.attributes)) return -1;
      continue;
    }
    const int handled = handle(field);
    if (handled < 0) return -1;
    if (handled == 0) {
      s57::NoteRecordProblem(std::string("unexpected field ") + field.def->tag + " for " + kind);
      return -1;
    }
  }
  return v.RCID;
}

// The single SG2D pair of a node.
bool ReadNodePosition(const Iso8211Field& field, SpatialPoint* position) {
  FieldCursor c(field);
  int y = 0, x = 0;
  if (!c.Integer(0, &y) || !c.Integer(1, &x)) return false;
  position->x = x;
  position->y = y;
  return true;
}

}  // namespace

int DSID::LoadDSIDRecord(const Iso8211Record& record) {
  if (record.FieldCount() != 3) {
    iso8211::Reporter::Current().Err("DSID::LoadDSIDRecord(): bad field_count", false);
    return -1;
  }
  FieldCursor dsid(*record.Field(1));
  if (!dsid.Usable() || !ReadDsidField(dsid, *this)) return -1;
  const Iso8211Field& dssiField = *record.Field(2);
  if (!dssiField.def || dssiField.def->tag != "DSSI") {
    iso8211::Reporter::Current().Err("DSID::LoadDSIDRecord(): Invalid DSSI field name", false);
    return -1;
  }
  FieldCursor dssi(dssiField);
  if (!dssi.Usable()) return -1;
  return ReadInts(dssi, 0,
                  {&DSTR, &AALL, &NALL, &NOMR, &NOCR, &NOGR, &NOLR, &NOIN, &NOCN, &NOED, &NOFA})
             ? 0
             : -1;
}

bool DSID::LoadVersion(const Iso8211Record& record) {
  if (record.FieldCount() < 2 || !TagIs(*record.Field(1), "DSID")) return false;
  FieldCursor dsid(*record.Field(1));
  return dsid.Usable() && ReadDsidVersion(dsid, *this);
}

int DSPM::LoadDSPMRecord(const Iso8211Record& record) {
  if (record.FieldCount() < 2) return -1;
  FieldCursor c(*record.Field(1));
  if (!c.Usable() || !c.Integer(0, &RCNM)) return -1;
  if (RCNM != kRcnmDataSetParameters) {
    iso8211::Reporter::Current().Err("DSPM::LoadDSPMRecord(): bad rcnm", false);
    return -1;
  }
  return ReadInts(c, 1, {&RCID, &HDAT, &VDAT, &SDAT, &CSCL, &DUNI, &HUNI, &PUNI, &COUN, &COMF,
                         &SOMF}) &&
                 c.Text(12, &COMT)
             ? 0
             : -1;
}

int ConnectedNodeVector::Load(const Iso8211Record& record) {
  return VisitVectorFields(record, *this, "a connected node",
                           [this](const Iso8211Field& field) {
                             if (!TagIs(field, "SG2D")) return 0;
                             if (field.CountRepeats() > 1) {
                               s57::NoteRecordProblem("connected node with more than one SG2D position");
                               return -1;
                             }
                             return ReadNodePosition(field, &position) ? 1 : -1;
                           });
}

int IsolatedNodeVector::Load(const Iso8211Record& record) {
  return VisitVectorFields(
      record, *this, "an isolated node",
      [this](const Iso8211Field& field) {
        if (TagIs(field, "SG2D")) {
          is2D = true;
          if (field.CountRepeats() > 1) {
            s57::NoteRecordProblem("isolated node with more than one SG2D position");
            return -1;
          }
          return ReadNodePosition(field, &position) ? 1 : -1;
        }
        if (TagIs(field, "SG3D")) {
          is2D = false;
          FieldCursor c(field);
          if (c.SubfieldCount() < 3) return -1;
          const int repeats = field.CountRepeats();
          soundings.reserve(soundings.size() + static_cast<size_t>(repeats));
          for (int r = 0; r < repeats; ++r) {
            int y = 0, x = 0, depth = 0;
            c.Integer(0, &y);
            c.Integer(1, &x);
            c.Integer(2, &depth);
            SoundingPoint s;
            s.x = x;
            s.y = y;
            s.depth = depth;
            soundings.push_back(s);
          }
          return 1;
        }
        return 0;
      });
}

int EdgeVector::Load(const Iso8211Record& record) {
  bool pointersRead = false;
  return VisitVectorFields(
      record, *this, "an edge",
      [this, &pointersRead](const Iso8211Field& field) {
        if (TagIs(field, "VRPT")) {
          if (pointersRead) return 1;  // only the first VRPT field counts
          pointersRead = true;
          FieldCursor c(field);
          if (c.SubfieldCount() < 5) return -1;
          const int repeats = field.CountRepeats();
          for (int r = 0; r < repeats; ++r) {
            VectorPointer p;
            s57::ReadName(c, 0, &p.RCNM, &p.RCID);
            c.Integer(1, &p.ORNT);
            c.Integer(2, &p.USAG);
            c.Integer(3, &p.TOPI);
            if (p.TOPI == kTopiBeginningNode) {
              beginNode = p.RCID;
            } else if (p.TOPI == kTopiEndNode) {
              endNode = p.RCID;
            } else {
              s57::NoteRecordProblem("edge pointer with TOPI " + std::to_string(p.TOPI) +
                                     " (1 begin or 2 end node expected)");
              return -1;
            }
            c.Integer(4, &p.MASK);
            pointers.push_back(p);
          }
          return 1;
        }
        if (TagIs(field, "SG2D")) {
          FieldCursor c(field);
          if (c.SubfieldCount() < 2) return -1;
          const int repeats = field.CountRepeats();
          points.reserve(points.size() + static_cast<size_t>(repeats));
          for (int r = 0; r < repeats; ++r) {
            int y = 0, x = 0;
            c.Integer(0, &y);
            c.Integer(1, &x);
            SpatialPoint p;
            p.x = x;
            p.y = y;
            points.push_back(p);
          }
          return 1;
        }
        return 0;
      });
}

int EdgeVector::CompleteEdge(const std::map<int, ConnectedNodeVector>& nodes) {
  const auto begin = nodes.find(beginNode);
  const auto end = nodes.find(endNode);
  if (begin == nodes.end() || end == nodes.end()) {
    complete = false;
    return -1;
  }
  points.reserve(points.size() + 2);  // one allocation for both ends
  points.insert(points.begin(), begin->second.position);
  points.push_back(end->second.position);
  complete = true;
  return 0;
}

}  // namespace s57
