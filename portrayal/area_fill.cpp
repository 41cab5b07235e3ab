#include "portrayal/area_layer.h"

#include "portrayal/area_tables.h"
#include "geometry/area_geometry.h"

void DBHandler_Spatialite::ProcessAreaCommonA() {
  using namespace portrayal;
  WriteAreaLayer(*this, "AREA_COMMON_A_", AreaFillClasses(),
                 BuildAreaPolygon,
                 [this](LayerWriter& w, const AreaFeature& feature, const std::string& acronym) {
                   BindNames(w, *chart, feature);
                   w.Int(2, AreaFillType(FeatureAttributeLookup(*chart, feature), acronym));
                 });
}
