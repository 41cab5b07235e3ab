#include "portrayal/area_layer.h"

#include "geometry/area_geometry.h"

void DBHandler_Spatialite::ProcessAreaCommonL() {
  using namespace portrayal;
  WriteAreaLayer(*this, "AREA_COMMON_L_", {"OBJNAM", "NOBJNM", "LineType"}, AreaBoundaryClasses(),
                 BuildAreaBoundary,
                 [this](LayerWriter& w, const AreaFeature& feature, const std::string& acronym) {
                   w.Text(0, AttfValue(*chart, feature, "OBJNAM"));
                   w.Text(1, NatfValue(*chart, feature, "NOBJNM"));
                   w.Int(2, AreaLineType(FeatureAttributes(*chart, feature), acronym));
                 });
}
