#include "portrayal/area_boundary.h"

#include "portrayal/area_layer.h"

#include "portrayal/area_tables.h"
#include "geometry/area_geometry.h"

using s57::AreaFeature;
using s57::EdgeVector;
using geometry::BuildBoundaryAndVisible;
using db::LayerWriter;
using db::DBH_Base;

namespace {

struct BoundaryColumns {
  portrayal::NameColumns names;
  int lineType;
  explicit BoundaryColumns(const LayerWriter& w) : names(w), lineType(w.Column("LineType")) {}
};

}  // namespace

void portrayal::WriteAreaCommonL(DBH_Base& handler) {
  using namespace portrayal;
  // What a renderer draws besides the outline: the outline without its
  // data-limit and masked edges (NULL when none is left), made from the
  // same chained edges as the outline.
  GeomColl visible;
  bool anyVisible = false;
  const auto build = [&](const std::map<int, EdgeVector>& edges, const AreaFeature& feature,
                         gaiaGeomCollPtr outline) {
    visible = NewGeomColl();
    visible->DeclaredType = GAIA_MULTILINESTRING;
    return BuildBoundaryAndVisible(edges, feature, outline, visible.get(), &anyVisible);
  };
  WriteAreaLayer<BoundaryColumns>(
      handler, "AREA_COMMON_L_", AreaBoundaryClasses(), build,
      [&](LayerWriter& w, const BoundaryColumns& columns, const AreaFeature& feature,
          const std::string& acronym) {
        BindNames(w, columns.names, *handler.chart, feature);
        w.Int(columns.lineType,
              AreaLineType(FeatureAttributeLookup(*handler.chart, feature), acronym));
        if (anyVisible) w.SecondGeometry(visible.get());
      });
}
