/*
 * Computes the true display scale of a zoom level and, for one scale, decides which bands, charts
 * and rows are drawn. The constructor records the bands present and the coarsest one. At turns a
 * scale into a band mask once, and the AtScale methods answer per chart and per row from that mask
 * and the rule's chart table. For that reason an AtScale must not outlive the rule that made it.
 */
#include "tiles/chart_rule.h"

#include <cmath>

namespace tiles {

namespace {
constexpr double kEquator = 40075016.686;  // metres
constexpr double kTilePixels = 512;
constexpr double kPixelMetres = 0.00028;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

double DisplayScale(int z, double latDeg) {
  // Ground metres per 0.28 mm pixel at z 0, where the equator spans 512 pixels and each zoom
  // doubles them; for example, z 12 at latitude 32.5 gives about 57,559.
  return kEquator * std::cos(latDeg * kPi / 180.0) / (kTilePixels * std::ldexp(1.0, z) * kPixelMetres);
}

ChartRule::ChartRule(std::unordered_map<int, RuleChart> charts, bool hasCoverage)
    : charts_(std::move(charts)), hasCoverage_(hasCoverage) {
  for (const auto& entry : charts_) {
    const int band = entry.second.band;
    // A band outside 1 to kMaxBand is neither present nor a candidate for the coarsest band.
    if (band < 1 || band > kMaxBand) continue;
    presentBands_ |= 1u << band;
    if (coarsestBand_ == 0 || band < coarsestBand_) coarsestBand_ = band;
  }
}

const RuleChart* ChartRule::Find(int uid) const {
  auto found = charts_.find(uid);
  return found == charts_.end() ? nullptr : &found->second;
}

ChartRule::AtScale ChartRule::At(double scale) const {
  AtScale at;
  at.scale = scale;
  at.rule = this;
  for (const BandRange& range : kBandRanges)
    if (scale <= range.maxScale || range.band == coarsestBand_) at.drawnBands |= 1u << range.band;
  at.drawnBands &= presentBands_;
  return at;
}

bool ChartRule::AtScale::ChartDrawn(int uid) const {
  if (!rule->hasCoverage_) return true;
  const RuleChart* chart = rule->Find(uid);
  if (!chart || chart->band < 1 || chart->band > kMaxBand) return false;
  // A chart of a band that is not drawn still draws when none of the bands containing it are
  // drawn.
  return (drawnBands & (1u << chart->band)) || !(chart->containedByBands & drawnBands);
}

bool ChartRule::AtScale::RowDrawn(int uid, int64_t scamin, bool covered) const {
  if (scamin >= 0 && scale > static_cast<double>(scamin)) return false;
  if (!covered || !rule->hasCoverage_) return true;
  const RuleChart* chart = rule->Find(uid);
  if (!chart) return false;
  // For band 4, (2 << 4) - 1 = 31 covers bits 0 to 4, so `finer` keeps bit 5 and up.
  const uint32_t finer = ~((2u << chart->band) - 1);  // bits above the chart's band
  return !(drawnBands & finer);
}

}  // namespace tiles
