/*
 * Writes the marker layer. WriteAreaLayer selects live areas of the marker classes and
 * BuildAreaCentroid gives each one a point. The binder fills the label, national name, two symbol
 * names, an optional orientation and up to three clearances. MarkerColumns looks the column
 * indexes up once per layer, in kClearances order, so index i pairs a clearance name with its
 * column.
 */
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

namespace {

// A bridge's vertical clearances, as numbers a label can show.
constexpr const char* kClearances[] = {"VERCLR", "VERCCL", "VERCOP"};
// The count follows the array, so adding a clearance name grows MarkerColumns::clearances and both
// loops with it.
constexpr size_t kClearanceCount = sizeof(kClearances) / sizeof(kClearances[0]);

struct MarkerColumns {
  portrayal::NameColumns names;
  int name1, name2, orient;
  int clearances[kClearanceCount];
  explicit MarkerColumns(const LayerWriter& w)
      : names(w),
        name1(w.Column("MarkerName1")),
        name2(w.Column("MarkerName2")),
        orient(w.Column("ORIENT")) {
    for (size_t i = 0; i < kClearanceCount; ++i) clearances[i] = w.Column(kClearances[i]);
  }
};

}  // namespace

void portrayal::WriteAreaCommonM(DBH_Base& handler) {
  using namespace portrayal;
  // Built once per call and captured by reference, so each row only runs Contains.
  const ClassList oriented = OrientedAreaClasses();
  WriteAreaLayer<MarkerColumns>(
      handler, "AREA_COMMON_M_", AreaMarkerClasses(), BuildAreaCentroid,
      [&handler, &oriented](LayerWriter& w, const MarkerColumns& columns,
                            const AreaFeature& feature, const std::string& acronym) {
        const AttributeLookup attribute = FeatureAttributeLookup(*handler.chart, feature);
        // The OBJNAM column takes AreaMarkerLabel, which for a bridge may be a clearance text
        // instead of the name.
        w.Text(columns.names.objnam, AreaMarkerLabel(attribute, acronym));
        w.Text(columns.names.nobjnm, NatfValue(*handler.chart, feature, "NOBJNM"));
        w.Text(columns.name1, AreaMarkerName1(attribute, acronym));
        w.Text(columns.name2, AreaMarkerName2(attribute, acronym));
        // Other classes leave ORIENT unbound: NULL. A text that
        // is not a number reads as absent, hence 0.
        if (oriented.Contains(acronym)) {
          // Orientation reads through NumericAttribute, not through the attribute lookup the
          // symbol rules use.
          const AttributeLookup numeric = [&handler, &feature](const char* name) {
            return NumericAttribute(*handler.chart, feature, name);
          };
          w.Real(columns.orient, AreaMarkerOrientation(numeric));
        }
        for (size_t i = 0; i < kClearanceCount; ++i) {
          const std::string value = NumericAttribute(*handler.chart, feature, kClearances[i]);
          // An absent clearance leaves its column unbound, so it stays NULL rather than 0.
          if (!value.empty()) w.Real(columns.clearances[i], s57::LeadingNumber(value));
        }
      });
}
