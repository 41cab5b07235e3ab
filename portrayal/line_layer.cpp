// The line layer LINE_COMMON_ML_<level>: one row per live line feature with
// its label, line-style number and edges as a multi-line.
#include "portrayal/line_layer.h"

#include "db/layer_writer.h"
#include "portrayal/line_rules.h"
#include "s57/live_features.h"

using s57::AnyClass;
using s57::Chart;
using s57::ForEachLiveFeature;
using s57::LineFeature;
using s57::NatfValue;
using geometry::GeomColl;
using db::LayerWriter;
using db::DBH_Base;

void portrayal::WriteLineCommonML(DBH_Base& handler) {
  if (!handler.chart) return;
  LayerWriter writer(handler, "LINE_COMMON_ML_");
  const Chart& lines = *handler.chart;
  ForEachLiveFeature<LineFeature>(
      lines, AnyClass, [&](const LineFeature& feature, const std::string& acronym) {
        GeomColl geometry = portrayal::BuildLineGeometry(lines, feature);
        writer.StartRow(feature.RCID, feature);
        writer.Text(0, portrayal::LineLabel(lines, feature, acronym));
        writer.Text(1, NatfValue(lines, feature, "NOBJNM"));
        writer.Int(2, portrayal::LineCategory(lines, feature, acronym));
        writer.Insert(geometry.get());
      });
  writer.Commit();
}
