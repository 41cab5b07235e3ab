// The one-chart drawing rule of a chart set, at the display scale of a web
// map tile: which bands, charts and rows a tile draws.
//
// At display scale S (the denominator, true scale at the tile centre's
// latitude) a band is drawn when S is at most its maximum below, or when it
// is the coarsest band in the database. A chart is drawn when its band is,
// or when no chart of a drawn coarser band contains its coverage. A row of
// a drawn chart is drawn when SCAMIN is NULL or S <= SCAMIN, and when
// COVERED is 0 or no band finer than its chart's is drawn. Rows go coarser
// charts first (band ascending, CHART_SCALE descending), then PK_UID.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "db/tile_layers.h"

namespace tiles {

using db::BandRange;
using db::kBandRanges;
using db::kMaxBand;

// True display scale of zoom `z` (MapLibre's 512-pixel tiles, 0.28 mm
// pixels) at latitude `latDeg`.
double DisplayScale(int z, double latDeg);

// One chart as the rule sees it.
struct RuleChart {
  int band = 0;
  int scale = 0;
  // Bit b set: a chart of band b (< band) contains this chart's coverage.
  uint32_t containedByBands = 0;
};

// The rule over the charts of one database. Without coverage (a database
// from before it was stored) every chart is drawn and COVERED is ignored.
class ChartRule {
 public:
  ChartRule() = default;
  ChartRule(std::unordered_map<int, RuleChart> charts, bool hasCoverage);

  // The drawing decisions at one display scale.
  struct AtScale {
    double scale = 0;
    uint32_t drawnBands = 0;  // bit per band
    const ChartRule* rule = nullptr;

    // Whether chart `uid` is drawn; a chart without coverage is not
    // (unless the database has no coverage at all).
    bool ChartDrawn(int uid) const;
    // Whether a row of chart `uid` with this SCAMIN (<0: none) and COVERED
    // is drawn. REQUIRES: ChartDrawn(uid).
    bool RowDrawn(int uid, int64_t scamin, bool covered) const;
  };
  AtScale At(double scale) const;

  const RuleChart* Find(int uid) const;
  uint32_t presentBands() const { return presentBands_; }
  bool hasCoverage() const { return hasCoverage_; }

 private:
  std::unordered_map<int, RuleChart> charts_;
  uint32_t presentBands_ = 0;
  int coarsestBand_ = 0;
  bool hasCoverage_ = false;
};

}  // namespace tiles
