#include "portrayal/area_layer.h"

#include "portrayal/area_tables.h"
#include "geometry/area_geometry.h"

void DBHandler_Spatialite::ProcessAreaCommonL() {
  using namespace portrayal;
  WriteAreaLayer(*this, "AREA_COMMON_L_", AreaBoundaryClasses(),
                 BuildAreaBoundary,
                 [this](LayerWriter& w, const AreaFeature& feature, const std::string& acronym) {
                   BindNames(w, *chart, feature);
                   w.Int(2, AreaLineType(FeatureAttributeLookup(*chart, feature), acronym));
                 });
}
