/*
 * Writes two layers from the chart's live LIGHTS point features. LIGHT_SECTOR_ gets a row for each
 * light with both sector limits, its position and a second geometry of sector legs, plus bearings,
 * colour, dash flags and a large-radius flag. LIGHT_CHARACTER_ gets a row for each light with a
 * position, holding its characteristic and raw attributes. Both read attributes through ReadLight
 * and take the draw colour from LightDrawColour. WriteLightSectors runs OverlappedSectors over the
 * whole chart before writing any row, so each row can look up its flag by RCID.
 */
#include "portrayal/light_layers.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "geometry/geodesic.h"
#include "geometry/point_geometry.h"
#include "portrayal/code_list.h"
#include "portrayal/layer_writing.h"
#include "portrayal/light_rules.h"
#include "s57/attribute_number.h"

using db::DBH_Base;
using db::LayerWriter;
using geometry::BuildPointGeometry;
using geometry::GeodesicLegs;
using geometry::GeomColl;
using geometry::kMetresPerNauticalMile;
using geometry::LonLat;
using geometry::ResolvePointPosition;
using s57::AttfValue;
using s57::Chart;
using s57::LeadingNumber;
using s57::NatfValue;
using s57::NumericAttribute;
using s57::ParseDoubleStrict;
using s57::PointFeature;

namespace portrayal {

namespace {

// The feature filter for both walks; the int argument is ignored and only the class acronym
// decides.
bool IsLight(int, const std::string& acronym) { return acronym == "LIGHTS"; }

// The numeric members come through NumericAttribute, so each is either a number text or empty,
// which LightCharacteristic and BindNumber rely on.
LightTexts ReadLight(const Chart& chart, const PointFeature& light) {
  return {AttfValue(chart, light, "LITCHR"),
          AttfValue(chart, light, "SIGGRP"),
          AttfValue(chart, light, "COLOUR"),
          NumericAttribute(chart, light, "SIGPER"),
          NumericAttribute(chart, light, "HEIGHT"),
          NumericAttribute(chart, light, "VALNMR")};
}

// The light's sector, when both limits are numbers.
bool ReadSector(const Chart& chart, const PointFeature& light, LightSector* sector) {
  // A light missing either limit counts as unsectored: false is returned and *sector is left as it
  // was.
  const std::string sectr1 = NumericAttribute(chart, light, "SECTR1");
  const std::string sectr2 = NumericAttribute(chart, light, "SECTR2");
  if (sectr1.empty() || sectr2.empty()) return false;
  *sector = SectorFromLimits(ParseDoubleStrict(sectr1), ParseDoubleStrict(sectr2));
  return true;
}

// A non-negative finite number or the empty text; the real value or NULL.
void BindNumber(LayerWriter& w, int column, const std::string& text) {
  // LeadingNumber takes the value from the start of the text, so no column is bound for an empty
  // text.
  if (!text.empty()) w.Real(column, LeadingNumber(text));
}

// The sectored lights whose arc another sector of a light at the same
// position overlaps (by RCID): those take the larger radius.
std::unordered_map<int, bool> OverlappedSectors(Chart& chart) {
  // A copy of each sectored, placed light, so the pairwise pass below does not walk the chart
  // again.
  struct Placed {
    int rcid;
    double x, y;
    LightSector sector;
  };
  std::vector<Placed> placed;
  s57::ForEachLiveFeature<PointFeature>(chart, IsLight, [&](PointFeature& light, const std::string&) {
    LightSector sector;
    if (!ReadSector(chart, light, &sector)) return;
    // Lights whose position does not resolve (non-zero result) are left out, so they get no map
    // entry and never overlap another; x and y are read only after resolving.
    if (ResolvePointPosition(light, chart.isolatedNodes, chart.connectedNodes) != 0) return;
    placed.push_back({light.RCID, light.x, light.y, sector});
  });
  // Lights of one structure are one node, or nodes a hair apart.
  constexpr double kSamePosition = 1e-7;  // degrees, about a centimetre
  std::unordered_map<int, bool> overlapped;
  // Each light is compared with every other; the address check keeps a sector from overlapping
  // itself. Example: sectors starting at 0 sweeping 90 and at 80 sweeping 120 at one node overlap,
  // since Bearing(80 - 0) = 80 < 90. A duplicate RCID keeps the last result.
  for (const Placed& a : placed) {
    bool found = false;
    for (const Placed& b : placed)
      found = found || (&a != &b && std::fabs(a.x - b.x) < kSamePosition &&
                        std::fabs(a.y - b.y) < kSamePosition && SectorsOverlap(a.sector, b.sector));
    overlapped[a.rcid] = found;
  }
  return overlapped;
}

// Column indexes looked up by name once per layer and reused for every row.
struct SectorColumns {
  NameColumns names;
  int sectr1, sectr2, start, end, sweep, colour, token, colourName, litvis, obscured, faint,
      valnmr, legLength, largeRadius, characteristic;
  explicit SectorColumns(const LayerWriter& w)
      : names(w),
        sectr1(w.Column("SECTR1")),
        sectr2(w.Column("SECTR2")),
        start(w.Column("BEARING_START")),
        end(w.Column("BEARING_END")),
        sweep(w.Column("SWEEP")),
        colour(w.Column("COLOUR")),
        token(w.Column("COLOUR_TOKEN")),
        colourName(w.Column("COLOUR_NAME")),
        litvis(w.Column("LITVIS")),
        obscured(w.Column("OBSCURED")),
        faint(w.Column("FAINT")),
        valnmr(w.Column("VALNMR")),
        legLength(w.Column("LEG_LENGTH")),
        largeRadius(w.Column("LARGE_RADIUS")),
        characteristic(w.Column("CHARACTERISTIC")) {}
};

// Column indexes for the character layer, resolved once per layer like SectorColumns.
struct CharacterColumns {
  NameColumns names;
  int characteristic, litchr, siggrp, colour, token, colourName, sigper, height, valnmr, catlit,
      sectored;
  explicit CharacterColumns(const LayerWriter& w)
      : names(w),
        characteristic(w.Column("CHARACTERISTIC")),
        litchr(w.Column("LITCHR")),
        siggrp(w.Column("SIGGRP")),
        colour(w.Column("COLOUR")),
        token(w.Column("COLOUR_TOKEN")),
        colourName(w.Column("COLOUR_NAME")),
        sigper(w.Column("SIGPER")),
        height(w.Column("HEIGHT")),
        valnmr(w.Column("VALNMR")),
        catlit(w.Column("CATLIT")),
        sectored(w.Column("SECTORED")) {}
};

}  // namespace

// With no chart bound nothing is written. The overlap map is built in full first because a row's
// flag depends on lights written later.
void WriteLightSectors(DBH_Base& handler) {
  if (!handler.chart) return;
  const std::unordered_map<int, bool> overlapped = OverlappedSectors(*handler.chart);
  WriteLayer<PointFeature>(
      handler, "LIGHT_SECTOR_", Walk::Always, IsLight,
      [](const LayerWriter& w) { return SectorColumns(w); },
      [&](LayerWriter& w, const SectorColumns& columns, const Chart& chart, PointFeature& light,
          const std::string&) {
        LightSector sector;
        // An unsectored light gets no row in this layer.
        if (!ReadSector(chart, light, &sector)) return;
        GeomColl point = BuildPointGeometry(chart, light);
        if (!point) return;  // a light with no position has no sector to draw
        const LightTexts texts = ReadLight(chart, light);
        // Example: VALNMR "5" gives legs of 5 nautical miles; with no VALNMR they are
        // kDefaultLegMiles long.
        const double miles = texts.valnmr.empty() ? kDefaultLegMiles : LeadingNumber(texts.valnmr);
        std::vector<double> limits;
        // A full circle (sweep 360, e.g. SECTR1 = SECTR2 = 45) passes no limits, so GeodesicLegs
        // gets an empty list; otherwise it gets the start and end bearings.
        if (sector.sweep < 360.0) limits = {sector.start, sector.end};
        GeomColl legs = GeodesicLegs({light.x, light.y}, limits, miles * kMetresPerNauticalMile);

        // Zeroed before parsing so the codes the parse leaves are followed by zeros.
        unsigned char visibility[kCodeListCapacity] = {};
        const std::string litvis = AttfValue(chart, light, "LITVIS");
        ParseCodeList(litvis, visibility);
        const LightColour colour = LightDrawColour(texts.colour);
        // A light with no map entry, such as one whose position did not resolve, writes 0 for
        // LARGE_RADIUS.
        const auto flag = overlapped.find(light.RCID);

        w.StartRow(light.RCID, light);
        w.Text(columns.names.objnam, AttfValue(chart, light, "OBJNAM"));
        w.Text(columns.names.nobjnm, NatfValue(chart, light, "NOBJNM"));
        // The raw limits as given, beside START and END, which are turned by 180 degrees: SECTR1
        // 90 gives a start of 270.
        w.Real(columns.sectr1, LeadingNumber(NumericAttribute(chart, light, "SECTR1")));
        w.Real(columns.sectr2, LeadingNumber(NumericAttribute(chart, light, "SECTR2")));
        w.Real(columns.start, sector.start);
        w.Real(columns.end, sector.end);
        w.Real(columns.sweep, sector.sweep);
        w.Text(columns.colour, texts.colour);
        w.Text(columns.token, colour.token);
        w.Text(columns.colourName, colour.name);
        w.Text(columns.litvis, litvis);
        // Obscured and partially obscured sectors are drawn dashed, as faint ones.
        w.Int(columns.obscured, ListContains(visibility, 7) || ListContains(visibility, 8));
        // FAINT is 1 when the LITVIS list holds code 3.
        w.Int(columns.faint, ListContains(visibility, 3));
        BindNumber(w, columns.valnmr, texts.valnmr);
        // LEG_LENGTH is always written, holding the default when VALNMR stays NULL.
        w.Real(columns.legLength, miles);
        w.Int(columns.largeRadius, flag != overlapped.end() && flag->second);
        w.Text(columns.characteristic, LightCharacteristic(texts));
        // The legs are attached only when GeodesicLegs returned a geometry; Insert comes last,
        // after every column is bound.
        if (legs) w.SecondGeometry(legs.get());
        w.Insert(point.get());
      });
}

void WriteLightCharacters(DBH_Base& handler) {
  WriteFeatureRows<PointFeature>(
      handler, "LIGHT_CHARACTER_", Walk::Always, IsLight,
      [](const LayerWriter& w) { return CharacterColumns(w); },
      [](const Chart& chart, PointFeature& light, GeomColl& geometry) {
        // Returning false skips a light with no position, so every row has a point.
        geometry = BuildPointGeometry(chart, light);
        return geometry != nullptr;
      },
      [](LayerWriter& w, const CharacterColumns& columns, const Chart& chart,
         const PointFeature& light, const std::string&) {
        const LightTexts texts = ReadLight(chart, light);
        const LightColour colour = LightDrawColour(texts.colour);
        // Only a target for ReadSector in SECTORED; its value is not written.
        LightSector sector;
        w.Text(columns.names.objnam, AttfValue(chart, light, "OBJNAM"));
        w.Text(columns.names.nobjnm, NatfValue(chart, light, "NOBJNM"));
        w.Text(columns.characteristic, LightCharacteristic(texts));
        // LITCHR is stored as its leading integer, and left NULL when absent.
        if (!texts.litchr.empty()) w.Int(columns.litchr, s57::LeadingInteger(texts.litchr));
        w.Text(columns.siggrp, texts.siggrp);
        w.Text(columns.colour, texts.colour);
        w.Text(columns.token, colour.token);
        w.Text(columns.colourName, colour.name);
        BindNumber(w, columns.sigper, texts.sigper);
        BindNumber(w, columns.height, texts.height);
        BindNumber(w, columns.valnmr, texts.valnmr);
        w.Text(columns.catlit, AttfValue(chart, light, "CATLIT"));
        w.Int(columns.sectored, ReadSector(chart, light, &sector));
      });
}

}  // namespace portrayal
