// Classification of area features for the three common area layers: which
// classes each layer takes, and the style numbers and symbol names of a
// feature, all decided by first-match rule tables (portrayal/rule_table.h).
//
// Every rule reads attributes through an AttributeLookup, so the rules can be
// run on a chart's feature (FeatureAttributeLookup) or on a hand-made table.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::Feature;

// Text of the attribute named `acronym`; empty when absent.
using AttributeLookup = std::function<std::string(const char* acronym)>;

// AttfValue of `feature`. REQUIRES: chart and feature outlive the lookup.
AttributeLookup FeatureAttributeLookup(const Chart& chart, const Feature& feature);

struct ClassList {
  const char* const* names;
  size_t size;
  // Exact, case-sensitive comparison with the six-character acronyms.
  bool Contains(const std::string& acronym) const;
};

ClassList AreaFillClasses();      // AREA_COMMON_A
ClassList AreaBoundaryClasses();  // AREA_COMMON_L
ClassList AreaMarkerClasses();    // AREA_COMMON_M
// Marker classes whose rows carry ORIENT.
ClassList OrientedAreaClasses();

// Fill style number of AREA_COMMON_A; 0 for classes without a rule block.
int AreaFillType(const AttributeLookup& attribute, const std::string& acronym);
// Line style number of AREA_COMMON_L; 0 for classes without a rule block.
int AreaLineType(const AttributeLookup& attribute, const std::string& acronym);

// Symbol names of AREA_COMMON_M; empty when the feature gets no symbol.
std::string AreaMarkerName1(const AttributeLookup& attribute, const std::string& acronym);
std::string AreaMarkerName2(const AttributeLookup& attribute, const std::string& acronym);

// Restriction symbols from the list attributes RESTRN (and CATREA); empty
// when RESTRN is absent. An overflowing list prints its line once per call.
std::string RestrictionSymbol(const AttributeLookup& attribute);
std::string RestrictedAreaSymbol(const AttributeLookup& attribute);
// Position quality symbol from QUAPOS; empty when absent or not rated.
std::string PositionQualitySymbol(const AttributeLookup& attribute);

// The OBJNAM column of AREA_COMMON_M: OBJNAM, or for bridges a clearance.
std::string AreaMarkerLabel(const AttributeLookup& attribute, const std::string& acronym);

// ORIENT of an oriented class as degrees; an absent ORIENT is 0. Throws
// std::invalid_argument("invalid stod argument") when the text does not
// start with a number and std::out_of_range("stod argument out of range").
double AreaMarkerOrientation(const AttributeLookup& attribute);

}  // namespace portrayal
