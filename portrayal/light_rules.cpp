#include "portrayal/light_rules.h"

#include <cmath>
#include <cstdio>

#include "portrayal/code_list.h"
#include "s57/attribute_number.h"

using s57::LeadingInteger;
using s57::LeadingNumber;

namespace portrayal {

namespace {

// LITCHR codes and their abbreviations on the chart.
const char* const kCharacters[] = {
    "",                                       // 0: none
    "F",      "Fl",     "LFl",    "Q",        // 1-4
    "VQ",     "UQ",     "Iso",    "Oc",       // 5-8
    "IQ",     "IVQ",    "IUQ",    "Mo",       // 9-12
    "FFl",    "Fl+LFl", "Oc+Fl",  "FLFl",     // 13-16
    "Al.Oc",  "Al.LFl", "Al.Fl",  "Al.Gr",    // 17-20
    "F",      "F",      "F",      "Q+LFl",    // 21-24 (two or three fixed lights, ...)
    "VQ+LFl", "UQ+LFl", "Al",     "Al.FFl",   // 25-28
};
constexpr int kCharacterCount = sizeof(kCharacters) / sizeof(kCharacters[0]);
static_assert(kCharacterCount == 29, "LITCHR runs from 1 to 28");

// COLOUR codes and their letters.
const char* const kColourLetters[] = {
    "",                                     // 0
    "W",  "Bl", "R",  "G",  "Bu", "Y",      // 1-6
    "Gy", "Br", "Am", "Vi", "Or", "Mag",    // 7-12
    "Pk",                                   // 13
};
constexpr int kColourCount = sizeof(kColourLetters) / sizeof(kColourLetters[0]);
static_assert(kColourCount == 14, "COLOUR runs from 1 to 13");

// The colour a light is drawn in, by its colour list, first match wins:
// the codes a row names are the whole list (in any order).
struct ColourRow {
  int first, second;  // 0: no second code
  LightColour colour;
};
constexpr LightColour kRed{"LITRD", "red"};
constexpr LightColour kGreen{"LITGN", "green"};
constexpr LightColour kYellow{"LITYW", "yellow"};
constexpr LightColour kMagenta{"CHMGD", "magenta"};
constexpr ColourRow kColourRows[] = {
    {3, 0, kRed},    {1, 3, kRed},    {4, 0, kGreen},  {1, 4, kGreen},
    {1, 0, kYellow}, {6, 0, kYellow}, {9, 0, kYellow}, {11, 0, kYellow}, {1, 6, kYellow},
};

// A number as the chart prints it: at most two decimals, no trailing zeros.
std::string Number(const std::string& text) {
  char buffer[64];
  const double value = LeadingNumber(text);
  if (!std::isfinite(value) || std::fabs(value) >= 1e12) return text;
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string out = buffer;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// An angle in [0, 360).
double Bearing(double degrees) {
  const double r = std::fmod(degrees, 360.0);
  return r < 0 ? r + 360.0 : r;
}

}  // namespace

std::string LightCharacteristic(const LightTexts& light) {
  std::string out;
  const int character = light.litchr.empty() ? 0 : LeadingInteger(light.litchr);
  if (character > 0 && character < kCharacterCount) out = kCharacters[character];
  // "(1)" is one flash, the character alone; "()" says nothing.
  const bool group = !light.siggrp.empty() && light.siggrp != "(1)" && light.siggrp != "()";
  if (group) out += light.siggrp;
  std::string colours;
  if (!light.colour.empty()) {
    unsigned char codes[kCodeListCapacity] = {};
    ParseCodeList(light.colour, codes);
    for (const unsigned char* c = codes; *c; ++c)
      if (*c < kColourCount) colours += kColourLetters[*c];
  }
  // "Fl(2)R", but "Fl.R": a point between two words.
  if (!colours.empty()) out += (out.empty() || group ? "" : ".") + colours;
  std::string values;
  if (!light.sigper.empty()) values += Number(light.sigper) + "s";
  if (!light.height.empty()) values += Number(light.height) + "m";
  if (!light.valnmr.empty()) values += Number(light.valnmr) + "M";
  if (!values.empty()) out += (out.empty() ? "" : ".") + values;
  return out;
}

LightColour LightDrawColour(const std::string& colour) {
  unsigned char codes[kCodeListCapacity] = {};
  const int count = ParseCodeList(colour, codes);
  if (count < 1 || count > 2) return kMagenta;
  for (const ColourRow& row : kColourRows) {
    if (count == 1 && row.second == 0 && codes[0] == row.first) return row.colour;
    if (count == 2 && row.second != 0 &&
        ((codes[0] == row.first && codes[1] == row.second) ||
         (codes[0] == row.second && codes[1] == row.first)))
      return row.colour;
  }
  return kMagenta;
}

LightSector SectorFromLimits(double sectr1, double sectr2) {
  double sweep = Bearing(sectr2 - sectr1);
  if (sweep == 0) sweep = 360.0;
  return {Bearing(sectr1 + 180.0), Bearing(sectr2 + 180.0), sweep};
}

bool SectorsOverlap(const LightSector& a, const LightSector& b) {
  // Tolerance for limits given to a tenth of a degree and turned by 180.
  constexpr double kTolerance = 1e-6;
  return Bearing(b.start - a.start) < a.sweep - kTolerance ||
         Bearing(a.start - b.start) < b.sweep - kTolerance;
}

}  // namespace portrayal
