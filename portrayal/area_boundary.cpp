#include "portrayal/area_boundary.h"

#include "portrayal/area_layer.h"

#include "portrayal/area_tables.h"
#include "geometry/area_geometry.h"

using s57::AreaFeature;
using geometry::BuildAreaBoundary;
using geometry::BuildVisibleBoundary;
using db::LayerWriter;
using db::SpatialiteDatabase;

void portrayal::WriteAreaCommonL(SpatialiteDatabase& handler) {
  using namespace portrayal;
  WriteAreaLayer(handler, "AREA_COMMON_L_", AreaBoundaryClasses(),
                 BuildAreaBoundary,
                 [&handler](LayerWriter& w, const AreaFeature& feature, const std::string& acronym) {
                   BindNames(w, *handler.chart, feature);
                   w.Int(2, AreaLineType(FeatureAttributeLookup(*handler.chart, feature), acronym));
                   // What a renderer draws: the outline without data-limit
                   // and masked edges (NULL when none is left).
                   GeomColl visible = NewGeomColl();
                   visible->DeclaredType = GAIA_MULTILINESTRING;
                   if (BuildVisibleBoundary(handler.chart->edges, feature, visible.get()))
                     w.SecondGeometry(visible.get());
                 });
}
