// Line features have no coordinates of their own either: their geometry is
// the chart's edges they reference, as a multi-line.
#pragma once

#include "geometry/gaia_geometry.h"
#include "s57/chart.h"

namespace geometry {

// A MULTILINESTRING (SRID 4326) with one part per referenced edge, in
// reference order and in each edge's stored direction (ORNT 2: the other
// way). References to edges the chart lacks, edges missing an end node (not
// complete) and edges of fewer than two points add no part. Null when no
// part is left: the row then gets a NULL geometry.
GeomColl BuildLineGeometry(const s57::Chart& chart, const s57::Feature& feature);

}  // namespace geometry
