// A chart's vector primitives and soundings against GDAL's reading of the
// same cell (see s57_gdal_reader.h): the comparisons both the base cells and
// the cells with updates applied go through.
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "s57/chart.h"
#include "s57_gdal_reader.h"

namespace marlune_test {

// Every isolated node (its position, or its soundings), connected node and
// edge of `chart` equals GDAL's primitive of the same RCID (`gdal` opened
// with RETURN_PRIMITIVES), and there are as many of each. An edge starts at
// the node GDAL's TOPI 1 names and ends at TOPI 2's, and is complete exactly
// when GDAL has both nodes; `everyEdgeComplete` also requires that of all.
void ExpectPrimitivesEqualGdal(const s57::Chart& chart, GDALDatasetH gdal, bool everyEdgeComplete);

// The chart's live features (not deleted) by OBJL, PRIM and RCID, the key
// GDAL's features are matched by.
using FeatureKey = std::tuple<int, int, int>;
std::map<FeatureKey, const s57::Feature*> LiveFeatures(const s57::Chart& chart);

// Soundings by feature RCID, in order: GDAL's (opened with split soundings
// and their depth), and the chart's live SOUNDG features (a 2-D node under
// one reads as a sounding of depth 0, as GDAL gives it).
std::map<int, std::vector<XYZ>> GdalSoundings(GDALDatasetH split);
std::map<int, std::vector<XYZ>> ChartSoundings(const s57::Chart& chart);
void ExpectSoundingsEqual(const std::map<int, std::vector<XYZ>>& ours,
                          const std::map<int, std::vector<XYZ>>& gdal);

}  // namespace marlune_test
