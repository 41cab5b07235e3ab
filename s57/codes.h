// S-57 code values that the reader, the update applier and the layers
// branch on, named once. Object classes and attributes are the catalogue's
// (catalogue.h); these are the codes of the record structure itself.
#pragma once

namespace s57 {

// Record name (RCNM) of a record's identifier or of a pointer's name.
constexpr int kRcnmDataSetIdentification = 10;
constexpr int kRcnmDataSetParameters = 20;
constexpr int kRcnmFeature = 100;
constexpr int kRcnmIsolatedNode = 110;
constexpr int kRcnmConnectedNode = 120;
constexpr int kRcnmEdge = 130;
constexpr int kRcnmFace = 140;

// Object geometric primitive (PRIM).
constexpr int kPrimPoint = 1;
constexpr int kPrimLine = 2;
constexpr int kPrimArea = 3;
constexpr int kPrimNone = 255;

// Update instructions: a record's (RUIN) and a control field's (FSUI,
// FFUI, VPUI, CCUI) share the values.
constexpr int kInsert = 1;
constexpr int kDelete = 2;
constexpr int kModify = 3;

// Topology indicator (TOPI) of an edge's node pointer.
constexpr int kTopiBeginningNode = 1;
constexpr int kTopiEndNode = 2;

// Orientation (ORNT) of a spatial pointer.
constexpr int kOrntForward = 1;
constexpr int kOrntReverse = 2;

// Usage indicator (USAG) of an area's edge.
constexpr int kUsagExterior = 1;
constexpr int kUsagInterior = 2;
constexpr int kUsagExteriorTruncated = 3;  // the data limit, not a real boundary

// Masking indicator (MASK) of an area's edge.
constexpr int kMaskMasked = 1;
constexpr int kMaskShown = 2;

}  // namespace s57
