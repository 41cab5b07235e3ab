#include "portrayal/area_fill.h"

#include "portrayal/area_layer.h"

#include "portrayal/area_tables.h"
#include "geometry/area_geometry.h"

using s57::AreaFeature;
using geometry::BuildAreaPolygon;
using db::LayerWriter;
using db::DBH_Base;

void portrayal::WriteAreaCommonA(DBH_Base& handler) {
  using namespace portrayal;
  WriteAreaLayer(handler, "AREA_COMMON_A_", AreaFillClasses(),
                 BuildAreaPolygon,
                 [&handler](LayerWriter& w, const AreaFeature& feature, const std::string& acronym) {
                   BindNames(w, *handler.chart, feature);
                   w.Int(2, AreaFillType(FeatureAttributeLookup(*handler.chart, feature), acronym));
                 });
}
