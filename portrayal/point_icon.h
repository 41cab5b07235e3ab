// The point icon layer POINT_COMMON_ICON_<level> and its per-feature
// values: label and the two icon parameters VAL1 / VAL2 (the position is
// geometry::BuildPointGeometry, geometry/point_geometry.h).
#pragma once

#include <optional>
#include <string>

#include "s57/chart.h"

namespace db {
class DBH_Base;
}  // namespace db

namespace portrayal {

using s57::Chart;
using s57::Feature;
using s57::PointFeature;
using db::DBH_Base;

// One row per live point feature except soundings. Starts the bound chart's
// aid lists afresh (see aid_index.h).
void WritePointCommonIcon(DBH_Base& handler);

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
