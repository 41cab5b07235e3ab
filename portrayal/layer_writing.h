// The skeleton every layer writer shares: open the layer's LayerWriter,
// resolve its own columns by name once, walk the bound chart's live
// features, write each one's rows, commit. A writer supplies only what is
// its own: the classes, the columns, the geometry and the values.
//
//   WriteFeatureRows<LineFeature>(handler, "LINE_COMMON_ML_", Walk::Always, AnyClass,
//       [](const LayerWriter& w) { return LineColumns{w}; },      // once per call
//       [](const Chart& c, LineFeature& f, GeomColl& g) { ...; return true; },
//       [](LayerWriter& w, const LineColumns& col, const Chart& c, LineFeature& f,
//          const std::string& acronym) { w.Int(col.category, ...); });
#pragma once

#include <string>
#include <unordered_set>

#include "db/dbhandler.h"
#include "db/layer_rows.h"
#include "geometry/gaia_geometry.h"
#include "s57/live_features.h"

namespace portrayal {

using db::DBH_Base;
using db::LayerWriter;
using geometry::GeomColl;
using s57::Chart;

// Whether a writer call evaluates its features when its rows go nowhere
// (the writer not Ready: no catalogued chart, a failed prepare, an earlier
// fault of the chart). The line, point and sounding layers do, so that their
// rules warn whatever the database did; the area layers do not.
enum class Walk { WhenReady, Always };

// One writer call into <prefix><level> of the bound chart (none without a
// bound chart): `resolve(writer)` gives the columns, once; then
// `rows(writer, columns, chart, feature, acronym)` for each live feature of
// type F whose class `take(objl, acronym)` accepts, in ForEachLiveFeature's
// order (of the handler's onlyFeatures, when set). An exception leaves at
// once and the call's rows are rolled back.
// REQUIRES: the handler's tables exist for the bound chart's level.
template <typename F, typename Take, typename Resolve, typename Rows>
void WriteLayer(DBH_Base& handler, const char* prefix, Walk walk, Take take, Resolve resolve,
                Rows rows) {
  if (!handler.chart) return;
  Chart& chart = *handler.chart;
  LayerWriter writer(handler, prefix);
  const auto columns = resolve(static_cast<const LayerWriter&>(writer));
  const std::unordered_set<int>* only = handler.onlyFeatures;
  if (walk == Walk::Always || writer.Ready())
    s57::ForEachLiveFeature<F>(chart, take, [&](F& feature, const std::string& acronym) {
      if (!only || only->count(feature.RCID))
        rows(writer, columns, static_cast<const Chart&>(chart), feature, acronym);
    });
  writer.Commit();
}

// WriteLayer with one row per feature: `build(chart, feature, geometry)`
// makes the row's geometry (left null: a NULL geometry) or returns false for
// no row; `bind(writer, columns, chart, feature, acronym)` binds the
// feature's own columns between StartRow (SCAMIN) and Insert (COVERED).
template <typename F, typename Take, typename Resolve, typename Build, typename Bind>
void WriteFeatureRows(DBH_Base& handler, const char* prefix, Walk walk, Take take,
                      Resolve resolve, Build build, Bind bind) {
  WriteLayer<F>(handler, prefix, walk, take, resolve,
                [&](LayerWriter& writer, const auto& columns, const Chart& chart, F& feature,
                    const std::string& acronym) {
                  GeomColl geometry;
                  if (!build(chart, feature, geometry)) return;
                  writer.StartRow(feature.RCID, feature);
                  bind(writer, columns, chart, feature, acronym);
                  writer.Insert(geometry.get());
                });
}

// The name columns most layers have.
struct NameColumns {
  int objnam, nobjnm;
  explicit NameColumns(const LayerWriter& writer)
      : objnam(writer.Column("OBJNAM")), nobjnm(writer.Column("NOBJNM")) {}
};

}  // namespace portrayal
