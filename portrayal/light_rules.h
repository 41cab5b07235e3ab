// What a chart prints and draws of a light: its characteristic
// ("Fl(2)R.6s10m5M"), the colour of its flare or sector arc, and its sector
// as bearings from the light.
#pragma once

#include <string>
#include <vector>

namespace portrayal {

// A light's attributes as texts (empty when absent; the numbers already
// known to be numbers or empty).
struct LightTexts {
  std::string litchr, siggrp, colour, sigper, height, valnmr;
};

// The characteristic in the chart's abbreviated form: the character's
// abbreviation (LITCHR), the signal group unless it is a single flash,
// the colours' letters, then after a point the period ("6s"), the
// height ("10m") and the range ("5M") that are given: "Fl(2)R.6s10m5M",
// "Q.G", "Al.WR.5s", "Iso.W.6s8m". Empty when none of it is given.
std::string LightCharacteristic(const LightTexts& light);

// The colour a light is drawn in: the ECDIS palette token (LITRD, LITGN,
// LITYW or CHMGD) and that colour's plain name (red, green, yellow,
// magenta). Red and white-red are red, green and white-green green, white,
// yellow, amber, orange and white-yellow yellow, anything else (several
// colours, none, another) magenta.
struct LightColour {
  const char* token;
  const char* name;
};
LightColour LightDrawColour(const std::string& colour);

// A sector as drawn: SECTR1 and SECTR2 are bearings towards the light, from
// seaward; the sector runs clockwise from `start` to `end`, bearings from
// the light (each turned by 180 degrees, in [0, 360)), through `sweep`
// degrees (in (0, 360]; 360 when both limits are the same bearing).
struct LightSector {
  double start, end, sweep;
};
LightSector SectorFromLimits(double sectr1, double sectr2);

// Whether two sectors share more than a bearing.
bool SectorsOverlap(const LightSector& a, const LightSector& b);

// The leg length in nautical miles: the nominal range, 9 without one.
constexpr double kDefaultLegMiles = 9.0;

}  // namespace portrayal
