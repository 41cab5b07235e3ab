#include "portrayal/area_marker.h"

#include "portrayal/area_layer.h"

#include "geometry/area_geometry.h"
#include "s57/attribute_number.h"

using s57::AreaFeature;
using s57::NatfValue;
using s57::NumericAttribute;
using geometry::BuildAreaCentroid;
using db::LayerWriter;
using db::DBH_Base;

void portrayal::WriteAreaCommonM(DBH_Base& handler) {
  using namespace portrayal;
  const ClassList oriented = OrientedAreaClasses();
  WriteAreaLayer(handler, "AREA_COMMON_M_", AreaMarkerClasses(),
                 BuildAreaCentroid,
                 [&handler, &oriented](LayerWriter& w, const AreaFeature& feature,
                                       const std::string& acronym) {
                   const AttributeLookup attribute = FeatureAttributeLookup(*handler.chart, feature);
                   w.Text(0, AreaMarkerLabel(attribute, acronym));
                   w.Text(1, NatfValue(*handler.chart, feature, "NOBJNM"));
                   w.Text(2, AreaMarkerName1(attribute, acronym));
                   w.Text(3, AreaMarkerName2(attribute, acronym));
                   // Other classes leave ORIENT unbound: NULL. A text that
                   // is not a number reads as absent, hence 0.
                   if (oriented.Contains(acronym)) {
                     const AttributeLookup numeric = [&handler, &feature](const char* name) {
                       return NumericAttribute(*handler.chart, feature, name);
                     };
                     w.Real(4, AreaMarkerOrientation(numeric));
                   }
                 });
}
