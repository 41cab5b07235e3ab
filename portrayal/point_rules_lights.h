// Icon categories of lights, hazards and the other point classes, and the
// pieces of their rules that other layers reuse: the isolated-danger test
// (area markers too) and the light colour classes (the icon's VAL1 for
// unsectored lights).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "portrayal/code_list.h"
#include "portrayal/rule_table.h"
#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::Feature;
using s57::PointFeature;

// The depth a hazard is given when its sounding is unknown.
constexpr double kUnknownDepth = 1000000.0;

// "ISODGR51" when `depth` is exactly kUnknownDepth, the feature's EXPSOU does
// not read as 1 and its WATLEV is absent or reads as neither 1 nor 2; the
// empty text otherwise.
std::string IsolatedDanger(const Chart& chart, const Feature& feature, double depth);

// How a light's colour list reads for its symbol: one red, one green, one of
// the white-like codes, one magenta, white and red, white and green, or other.
enum class LightColour { Red, Green, WhiteLike, Magenta, Other };

// The single codes that read as white: sectored symbols count orange (11)
// as white, the others amber (9).
inline constexpr unsigned char kSectoredWhite[] = {1, 6, 11, 0};
inline constexpr unsigned char kUnsectoredWhite[] = {1, 6, 9, 0};

// `whiteLike` is kSectoredWhite or kUnsectoredWhite (0-terminated).
// Two codes classify by membership: 1 with 3 is Red, 1 with 4 is Green.
LightColour ClassifyLightColours(const unsigned char (&colours)[kCodeListCapacity],
                                 const unsigned char* whiteLike);

// COLOUR as a code list; an absent COLOUR is the single code 12 (magenta).
void LightColourList(const Chart& chart, const Feature& feature,
                     unsigned char (&colours)[kCodeListCapacity]);

// True when the light's CATLIT holds a strip light (9), floodlight (8) or
// spotlight (11): such lights carry no sector or size values.
bool IsAreaLight(const Chart& chart, const Feature& feature);

// LIGHTS, hazards (OBSTRN, UWTROC, WRECKS) and the other point classes. May
// throw std::invalid_argument / std::out_of_range on a bad sector limit.
std::optional<int> LightHazardOtherCategory(const Chart& chart, const PointFeature& feature,
                                            const std::string& acronym);

// The text rows of those blocks in first-match order (read-only, static
// storage); LIGHTS, UWTROC and WRECKS, and OBSTRN after its text rows,
// classify by numbers in code instead.
std::pair<const Rule<int>*, size_t> PointRuleRows();

}  // namespace portrayal
