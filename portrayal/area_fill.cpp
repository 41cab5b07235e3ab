/*
 * Writes the fill layer by handing WriteAreaLayer the fill class list, BuildAreaPolygon as the
 * geometry builder and a binder for the row's columns. FillColumns resolves the name and FillType
 * column indexes once per layer, and the binder writes each row's names and fill type from the
 * feature's attributes.
 */
#include "portrayal/area_fill.h"

#include "portrayal/area_layer.h"

#include "portrayal/area_tables.h"
#include "geometry/area_geometry.h"

using s57::AreaFeature;
using geometry::BuildAreaPolygon;
using db::LayerWriter;
using db::DBH_Base;

namespace {

struct FillColumns {
  portrayal::NameColumns names;
  int fillType;
  explicit FillColumns(const LayerWriter& w) : names(w), fillType(w.Column("FillType")) {}
};

}  // namespace

void portrayal::WriteAreaCommonA(DBH_Base& handler) {
  using namespace portrayal;
  WriteAreaLayer<FillColumns>(
      handler, "AREA_COMMON_A_", AreaFillClasses(), BuildAreaPolygon,
      [&handler](LayerWriter& w, const FillColumns& columns, const AreaFeature& feature,
                 const std::string& acronym) {
        BindNames(w, columns.names, *handler.chart, feature);
        // A class with no matching kFillType row gets 0.
        w.Int(columns.fillType,
              AreaFillType(FeatureAttributeLookup(*handler.chart, feature), acronym));
      });
}
