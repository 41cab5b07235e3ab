// The line layer LINE_COMMON_ML_<level>: one row per live line feature with
// its label, line-style number and edges as a multi-line.
#include "portrayal/line_layer.h"

#include "geometry/line_geometry.h"
#include "portrayal/layer_writing.h"
#include "portrayal/line_rules.h"

using s57::AnyClass;
using s57::Chart;
using s57::LineFeature;
using s57::NatfValue;
using geometry::BuildLineGeometry;
using geometry::GeomColl;
using db::LayerWriter;
using db::DBH_Base;

namespace {

struct LineColumns {
  portrayal::NameColumns names;
  int category;
  explicit LineColumns(const LayerWriter& w) : names(w), category(w.Column("CATEGORY")) {}
};

}  // namespace

void portrayal::WriteLineCommonML(DBH_Base& handler) {
  WriteFeatureRows<LineFeature>(
      handler, "LINE_COMMON_ML_", Walk::Always, AnyClass,
      [](const LayerWriter& w) { return LineColumns(w); },
      [](const Chart& chart, const LineFeature& feature, GeomColl& geometry) {
        geometry = BuildLineGeometry(chart, feature);
        return true;  // a NULL geometry without edges
      },
      [](LayerWriter& w, const LineColumns& columns, const Chart& chart, const LineFeature& feature,
         const std::string& acronym) {
        w.Text(columns.names.objnam, LineLabel(chart, feature, acronym));
        w.Text(columns.names.nobjnm, NatfValue(chart, feature, "NOBJNM"));
        w.Int(columns.category, LineCategory(chart, feature, acronym));
      });
}
