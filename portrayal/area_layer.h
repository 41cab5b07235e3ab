// The three common area layers through WriteFeatureRows: live features of
// the layer's classes, one row each whose geometry an area builder makes.
#pragma once

#include <string>

#include "geometry/gaia_geometry.h"
#include "portrayal/area_rules.h"
#include "portrayal/layer_writing.h"

namespace portrayal {

using s57::AreaFeature;
using s57::EdgeVector;
using geometry::NewGeomColl;

using AreaBuilder = bool (*)(const std::map<int, EdgeVector>&, const AreaFeature&, gaiaGeomCollPtr);

// Writes one row per live area feature of `classes` whose geometry `build`
// (an AreaBuilder, or a callable of its signature) yields; the layer's own
// columns, resolved as `Columns` once, are bound by
// `bind(writer, columns, feature, acronym)`.
template <typename Columns, typename Build, typename Bind>
void WriteAreaLayer(DBH_Base& handler, const char* prefix, const ClassList& classes, Build build,
                    Bind bind) {
  WriteFeatureRows<AreaFeature>(
      handler, prefix, Walk::WhenReady,
      [&classes](int, const std::string& acronym) { return classes.Contains(acronym); },
      [](const LayerWriter& w) { return Columns(w); },
      [&build](const Chart& chart, const AreaFeature& feature, GeomColl& geometry) {
        geometry = NewGeomColl();
        return build(chart.edges, feature, geometry.get());  // no ring, no row
      },
      [&bind](LayerWriter& w, const Columns& columns, const Chart&, const AreaFeature& feature,
              const std::string& acronym) { bind(w, columns, feature, acronym); });
}

}  // namespace portrayal
