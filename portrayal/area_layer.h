// The walk shared by the three common area layers: live features of the
// layer's classes, groups in ascending OBJL, features in load order, one row
// each through LayerWriter.
#pragma once

#include <string>

#include "db/dbhandler.h"
#include "db/layer_writer.h"
#include "portrayal/area_rules.h"
#include "s57/live_features.h"

namespace portrayal {

using s57::AreaFeature;
using s57::Chart;
using s57::EdgeVector;
using s57::ForEachLiveFeature;
using db::LayerWriter;
using db::DBH_Base;
using geometry::GeomColl;
using geometry::NewGeomColl;

using AreaBuilder = bool (*)(const std::map<int, EdgeVector>&, const AreaFeature&, gaiaGeomCollPtr);

// Writes one row per live area feature of `classes` whose geometry `build`
// (an AreaBuilder, or a callable of its signature) yields;
// `bind(writer, feature, acronym)` binds the layer's own columns.
// An exception from `bind` leaves at once and the layer's rows are rolled
// back. REQUIRES: the handler's tables exist for the bound chart's level.
template <typename Build, typename Bind>
void WriteAreaLayer(DBH_Base& handler, const char* prefix, const ClassList& classes,
                    Build build, Bind bind) {
  if (!handler.chart) return;
  const Chart& chart = *handler.chart;
  LayerWriter writer(handler, prefix);
  if (writer.Ready()) {
    ForEachLiveFeature<AreaFeature>(
        chart, [&](int, const std::string& acronym) { return classes.Contains(acronym); },
        [&](const AreaFeature& feature, const std::string& acronym) {
          GeomColl geometry = NewGeomColl();
          if (!build(chart.edges, feature, geometry.get())) return;  // no ring, no row
          writer.StartRow(feature.RCID, feature);
          bind(writer, feature, acronym);
          writer.Insert(geometry.get());
        });
  }
  writer.Commit();
}

}  // namespace portrayal
