// The point icon layer POINT_COMMON_ICON_<level>: one row per live point
// feature except soundings, with its label, icon number and icon values.
#include "portrayal/point_icon.h"

#include "db/layer_writer.h"
#include "portrayal/point_rules.h"
#include "portrayal/point_rules_lights.h"
#include "s57/attribute_number.h"
#include "s57/codes.h"
#include "s57/live_features.h"

using namespace s57;
using geometry::GeomColl;
using geometry::NewGeomColl;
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

int ResolvePointPosition(PointFeature& feature, const std::map<int, IsolatedNodeVector>& isolated,
                         const std::map<int, ConnectedNodeVector>& connected) {
  if (feature.spatialRcids.empty()) return -1;
  const int rcid = feature.spatialRcids.front();
  const int rcnm = feature.spatialPointers.empty() ? 0 : feature.spatialPointers.front().RCNM;

  // A record is named by RCNM and RCID together: an isolated and a connected
  // node may share an RCID, so the pointer's RCNM decides when it has one.
  const IsolatedNodeVector* isolatedNode = nullptr;
  const ConnectedNodeVector* connectedNode = nullptr;
  if (rcnm != s57::kRcnmConnectedNode) {
    auto it = isolated.find(rcid);
    if (it != isolated.end()) isolatedNode = &it->second;
  }
  if (rcnm != s57::kRcnmIsolatedNode && !isolatedNode) {
    auto it = connected.find(rcid);
    if (it != connected.end()) connectedNode = &it->second;
  }
  if (!isolatedNode && !connectedNode) return -1;

  const SpatialPoint& position = isolatedNode ? isolatedNode->position : connectedNode->position;
  if (position.x == 0.0 && position.y == 0.0) {
    // A node read from SG3D has no 2-D position: its first sounding stands
    // for it. Without one the chart holds no position for the feature.
    if (!isolatedNode || isolatedNode->soundings.empty()) return -1;
    const SoundingPoint& first = isolatedNode->soundings.front();
    feature.x = first.x;
    feature.y = first.y;
    feature.depth = first.depth;
    feature.hasDepth = true;
    return 0;
  }
  feature.x = position.x;
  feature.y = position.y;
  return 0;
}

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

void portrayal::WritePointCommonIcon(DBH_Base& handler) {
  // The aid lists describe one chart; the topmark rules rebuild them for
  // this one on first need.
  handler.floatingAids.clear();
  handler.fixedAids.clear();
  handler.aidListsBuilt = false;
  if (!handler.chart) return;

  LayerWriter writer(handler, "POINT_COMMON_ICON_");
  // Not const: resolving a position stores it in the feature.
  Chart& points = *handler.chart;
  const auto notSoundings = [](int, const std::string& acronym) { return acronym != "SOUNDG"; };
  ForEachLiveFeature<PointFeature>(
      points, notSoundings, [&](PointFeature& feature, const std::string& acronym) {
        // A feature without a position the chart holds is written with a NULL
        // geometry rather than at a made-up place.
        GeomColl geometry;
        if (portrayal::ResolvePointPosition(feature, points.isolatedNodes, points.connectedNodes) ==
            0) {
          geometry = NewGeomColl();
          gaiaAddPointToGeomColl(geometry.get(), feature.x, feature.y);
        }
        writer.StartRow(feature.RCID, feature);
        writer.Text(0, portrayal::PointLabel(points, feature, acronym));
        writer.Text(1, NatfValue(points, feature, "NOBJNM"));
        writer.Int(2, PointCategory(handler, feature, acronym));
        const portrayal::PointValues values = portrayal::PointIconValues(points, feature, acronym);
        // CATEGORY_S (3) is left NULL.
        if (values.val1) writer.Real(4, *values.val1);
        if (values.val2) writer.Real(5, *values.val2);
        writer.Insert(geometry.get());
      });
  writer.Commit();
}
