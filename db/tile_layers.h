// The layer tables that become vector tile layers, one row each: the MVT
// layer is the table prefix without its trailing underscore, its features
// the rows of every `<prefix><level>` table, drawn from `geometry`.
// A new layer table is one row here.
#pragma once

namespace db {

struct TileLayer {
  const char* prefix;    // table prefix, level digits follow
  const char* geometry;  // the geometry column to draw (rows without one are left out)
  bool depth;            // adds DEPTH, the point's Z
};

inline constexpr TileLayer kTileLayers[] = {
    {"AREA_DEPARE_", "Geometry", false},       {"AREA_DRGARE_", "Geometry", false},
    {"AREA_LNDARE_", "Geometry", false},       {"AREA_OBSTRN_", "Geometry", false},
    {"AREA_COMMON_A_", "Geometry", false},     {"AREA_COMMON_L_", "VisibleGeometry", false},
    {"AREA_COMMON_M_", "Geometry", false},     {"LINE_COMMON_ML_", "Geometry", false},
    {"POINT_COMMON_ICON_", "Geometry", false}, {"POINT_SOUNDG_", "Geometry", true},
    {"LIGHT_SECTOR_", "Geometry", false},      {"LIGHT_CHARACTER_", "Geometry", false},
};

// Columns never carried as attributes.
inline constexpr const char* kHiddenColumns[] = {"PK_UID", "Geometry", "VisibleGeometry",
                                                 "LegGeometry", "COVERED"};

// The largest display scale (denominator) at which each usage band is
// drawn; the coarsest band in a database is drawn at every scale.
struct BandRange {
  int band;
  double maxScale;
};
inline constexpr BandRange kBandRanges[] = {
    {1, 1e18}, {2, 10000000}, {3, 1500000}, {4, 350000}, {5, 90000}, {6, 22000},
};
inline constexpr int kMaxBand = 6;

// The layer of update log points, one per CHART_UPDATE_LOG row.
inline constexpr const char* kUpdatesLayer = "UPDATES";

}  // namespace db
