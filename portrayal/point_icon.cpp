// The point icon layer POINT_COMMON_ICON_<level>: one row per live point
// feature except soundings, with its label, icon number and icon values.
#include "portrayal/point_icon.h"

#include "geometry/point_geometry.h"
#include "portrayal/layer_writing.h"
#include "portrayal/point_rules.h"
#include "portrayal/point_rules_lights.h"
#include "s57/attribute_number.h"
#include "s57/codes.h"

using namespace s57;
using geometry::BuildPointGeometry;
using geometry::GeomColl;
using db::LayerWriter;
using db::DBH_Base;

namespace portrayal {
namespace {

// Where a class takes its label from: a fixed text, or an attribute's value
// followed by a suffix. Classes not listed use OBJNAM.
struct LabelRule {
  const char* objectClass;
  const char* attribute;  // null: `text` is the label
  const char* text;       // suffix after the attribute's value, or the fixed label
};

const LabelRule kLabelRules[] = {
    {"ANNOTA", "ANTXT1", ""},  {"OBSTRN", "VALSOU", ""}, {"CURENT", "CURVEL", ""},
    {"LNDELV", "ELEVAT", ""},  {"MAGVAR", "VALMAG", ""}, {"SBDARE", "NATSUR", ""},
    {"WRECKS", nullptr, "Wk"}, {"UWTROC", "VALSOU", ""}, {"TS_FEB", "CURVEL", " kn"},
};

// Seabed words for a NATSUR that is exactly one code.
const char* const kSeabedWords[][2] = {
    {"1", "mud"},    {"2", "clay"},    {"3", "silt"},     {"4", "sand"}, {"5", "stone"},
    {"6", "gravel"}, {"7", "pebbles"}, {"8", "cobbles"},  {"9", "rock"}, {"11", "lava"},
    {"14", "coral"}, {"17", "shells"}, {"18", "boulder"},
};

PointValues LightValues(const Chart& chart, const Feature& feature) {
  if (IsAreaLight(chart, feature)) return {};
  const std::string sectr1 = NumericAttribute(chart, feature, "SECTR1");
  const std::string sectr2 = NumericAttribute(chart, feature, "SECTR2");
  if (!sectr1.empty() && !sectr2.empty()) {
    return {ParseDoubleStrict(sectr1), ParseDoubleStrict(sectr2)};
  }
  const double range = LeadingNumber(NumericAttribute(chart, feature, "VALNMR"));
  if (!(range >= 10)) return {};
  const double base = range < 15 ? 10 : range < 30 ? 15 : 20;
  unsigned char colours[kCodeListCapacity] = {};
  LightColourList(chart, feature, colours);
  double offset = 5;
  switch (ClassifyLightColours(colours, kUnsectoredWhite)) {
    case LightColour::Red:
      offset = 1;
      break;
    case LightColour::Green:
      offset = 0;
      break;
    case LightColour::WhiteLike:
      offset = 2;
      break;
    case LightColour::Magenta:
      offset = 3;
      break;
    case LightColour::Other:
      break;
  }
  return {base + offset, std::nullopt};
}

}  // namespace

std::string PointLabel(const Chart& chart, const Feature& feature, const std::string& acronym) {
  for (const LabelRule& rule : kLabelRules) {
    if (acronym != rule.objectClass) continue;
    if (!rule.attribute) return rule.text;
    std::string value = AttfValue(chart, feature, rule.attribute);
    if (acronym == "SBDARE") {
      for (const auto& word : kSeabedWords) {
        if (value == word[0]) return word[1];
      }
    }
    return value + rule.text;
  }
  return AttfValue(chart, feature, "OBJNAM");
}

PointValues PointIconValues(const Chart& chart, const Feature& feature,
                            const std::string& acronym) {
  if (acronym == "LIGHTS") return LightValues(chart, feature);
  if (acronym == "RDOCAL" || acronym == "RCTLPT" || acronym == "TS_FEB") {
    return {LeadingNumber(NumericAttribute(chart, feature, "ORIENT")), std::nullopt};
  }
  if (acronym == "WRECKS") {
    const std::string valsou = NumericAttribute(chart, feature, "VALSOU");
    if (!valsou.empty()) return {LeadingNumber(valsou), std::nullopt};
  }
  return {};
}

}  // namespace portrayal

namespace {

struct IconColumns {
  portrayal::NameColumns names;
  int category, val1, val2;  // CATEGORY_S is left NULL
  explicit IconColumns(const LayerWriter& w)
      : names(w), category(w.Column("CATEGORY")), val1(w.Column("VAL1")), val2(w.Column("VAL2")) {}
};

}  // namespace

void portrayal::WritePointCommonIcon(DBH_Base& handler) {
  // The aid lists describe one chart; the topmark rules rebuild them for
  // this one on first need.
  handler.floatingAids.clear();
  handler.fixedAids.clear();
  handler.aidListsBuilt = false;
  const auto notSoundings = [](int, const std::string& acronym) { return acronym != "SOUNDG"; };
  WriteFeatureRows<PointFeature>(
      handler, "POINT_COMMON_ICON_", Walk::Always, notSoundings,
      [](const LayerWriter& w) { return IconColumns(w); },
      // Resolving a position stores it in the feature. A feature without a
      // position the chart holds is written with a NULL geometry rather than
      // at a made-up place.
      [](const Chart& chart, PointFeature& feature, GeomColl& geometry) {
        geometry = BuildPointGeometry(chart, feature);
        return true;
      },
      [&handler](LayerWriter& w, const IconColumns& columns, const Chart& chart,
                 const PointFeature& feature, const std::string& acronym) {
        w.Text(columns.names.objnam, portrayal::PointLabel(chart, feature, acronym));
        w.Text(columns.names.nobjnm, NatfValue(chart, feature, "NOBJNM"));
        w.Int(columns.category, PointCategory(handler, feature, acronym));
        const portrayal::PointValues values = portrayal::PointIconValues(chart, feature, acronym);
        if (values.val1) w.Real(columns.val1, *values.val1);
        if (values.val2) w.Real(columns.val2, *values.val2);
      });
}
