// The line layer LINE_COMMON_ML_<level>: one row per live line feature with
// its label, line-style number and edges as a multi-line.
#include "portrayal/line_layer.h"

#include "geometry/line_geometry.h"
#include "portrayal/layer_writing.h"
#include "portrayal/line_rules.h"
#include "s57/attribute_number.h"

using s57::AnyClass;
using s57::Chart;
using s57::LineFeature;
using s57::LeadingNumber;
using s57::NatfValue;
using s57::NumericAttribute;
using geometry::BuildLineGeometry;
using geometry::GeomColl;
using db::LayerWriter;
using db::DBH_Base;

namespace {

// The values a line's label shows, stored as numbers: a depth contour's
// depth and the vertical clearances of bridges and overhead cables and pipes.
constexpr const char* kLabelValues[] = {"VALDCO", "VERCLR", "VERCCL", "VERCOP"};
constexpr size_t kLabelValueCount = sizeof(kLabelValues) / sizeof(kLabelValues[0]);

struct LineColumns {
  portrayal::NameColumns names;
  int category;
  int values[kLabelValueCount];
  explicit LineColumns(const LayerWriter& w) : names(w), category(w.Column("CATEGORY")) {
    for (size_t i = 0; i < kLabelValueCount; ++i) values[i] = w.Column(kLabelValues[i]);
  }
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
        for (size_t i = 0; i < kLabelValueCount; ++i) {
          const std::string value = NumericAttribute(chart, feature, kLabelValues[i]);
          if (!value.empty()) w.Real(columns.values[i], LeadingNumber(value));
        }
      });
}
