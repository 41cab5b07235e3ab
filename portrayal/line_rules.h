// The line layer's per-feature values: label, line-style number and the
// multi-line geometry. The writer is WriteLineCommonML (line_layer.h).
#pragma once

#include <string>

#include "geometry/gaia_geometry.h"
#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::Feature;
using geometry::GeomColl;

// OBJNAM column of the layer for a feature of class `acronym`.
std::string LineLabel(const Chart& chart, const Feature& feature, const std::string& acronym);

// Line-style number of a feature of class `acronym`; 0 for classes without
// rules.
int LineCategory(const Chart& chart, const Feature& feature, const std::string& acronym);

// A MULTILINESTRING (SRID 4326) with one part per referenced edge, in
// reference order and in each edge's stored direction. References to edges
// the chart lacks, edges missing an end node (not complete) and edges of
// fewer than two points add no part. Null when no part is left: the row then
// gets a NULL geometry.
GeomColl BuildLineGeometry(const Chart& chart, const Feature& feature);

}  // namespace portrayal
