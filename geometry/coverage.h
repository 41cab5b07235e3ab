// A chart's coverage: where its data are meant to be used, the union of its
// M_COVR areas with CATCOV 1 (coverage available).
#pragma once

#include <memory>

#include <ogr_geometry.h>

#include "s57/chart.h"

namespace geometry {

// The union of the chart's live M_COVR areas whose CATCOV is 1, as a
// multipolygon in the chart's (scaled) coordinates; nullptr when the chart
// has none. REQUIRES: the chart's edges are complete and scaled.
std::unique_ptr<OGRMultiPolygon> BuildChartCoverage(const s57::Chart& chart);

}  // namespace geometry
