// The line layer's per-feature values: label and line-style number. The
// writer is WriteLineCommonML (line_layer.h), the geometry
// geometry::BuildLineGeometry (geometry/line_geometry.h).
#pragma once

#include <string>

#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::Feature;

// OBJNAM column of the layer for a feature of class `acronym`.
std::string LineLabel(const Chart& chart, const Feature& feature, const std::string& acronym);

// Line-style number of a feature of class `acronym`; 0 for classes without
// rules.
int LineCategory(const Chart& chart, const Feature& feature, const std::string& acronym);

}  // namespace portrayal
