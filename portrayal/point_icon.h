// The point icon layer POINT_COMMON_ICON_<level> and its per-feature
// values: position, label and the two icon parameters VAL1 / VAL2.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "s57/chart.h"

namespace db {
class DBH_Base;
}  // namespace db

namespace portrayal {

using s57::Chart;
using s57::ConnectedNodeVector;
using s57::Feature;
using s57::IsolatedNodeVector;
using s57::PointFeature;
using db::DBH_Base;

// One row per live point feature except soundings. Starts the bound chart's
// aid lists afresh (see aid_index.h).
void WritePointCommonIcon(DBH_Base& handler);

// Resolves the node named by the feature's first spatial reference and writes
// its position into the feature's x / y (and depth / hasDepth when the
// position comes from the node's first 3-D sounding). The pointer's RCNM
// picks the map (110 isolated, 120 connected); any other RCNM tries the
// isolated then the connected nodes.
//
// Returns 0 when the chart holds a position for the feature, -1 otherwise
// (no reference, no such node, or a node at exactly (0, 0) without
// soundings); the feature is then left unchanged and gets no position.
int ResolvePointPosition(PointFeature& feature, const std::map<int, IsolatedNodeVector>& isolated,
                         const std::map<int, ConnectedNodeVector>& connected);

// OBJNAM column of the layer for a feature of class `acronym`.
std::string PointLabel(const Chart& chart, const Feature& feature, const std::string& acronym);

struct PointValues {
  std::optional<double> val1;  // nullopt: NULL in the table
  std::optional<double> val2;
};

// VAL1 / VAL2 of a feature of class `acronym`. Throws std::invalid_argument
// or std::out_of_range when a sectored light's limit is not a number.
PointValues PointIconValues(const Chart& chart, const Feature& feature, const std::string& acronym);

}  // namespace portrayal
