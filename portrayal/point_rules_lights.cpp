// Icon categories of lights, hazards and the remaining point classes.
//
// Blocks that only compare attribute texts are rows of kPointRules; the
// numeric blocks (LIGHTS, OBSTRN, UWTROC, WRECKS) are functions below, with
// their text-only leading rules still kept as rows.
#include "portrayal/point_rules_lights.h"

#include <optional>
#include <string>

#include "portrayal/code_list.h"
#include "portrayal/point_rule_support.h"
#include "portrayal/rule_table.h"
#include "s57/attribute_number.h"

using namespace s57;

namespace portrayal {
namespace {

// clang-format off
constexpr Rule<int> kPointRules[] = {
    {"LITFLT", {Is("COLOUR", "3,1")}, 2},
    {"LITFLT", {Is("COLOUR", "4")}, 3},
    {"LITFLT", {}, 1},

    {"LITVES", {Is("COLOUR", "3")}, 2},
    {"LITVES", {Is("COLOUR", "4")}, 3},
    {"LITVES", {}, 1},

    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "1,2,1")}, 30},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "1,3,1")}, 40},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "2,1,2")}, 46},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "2,1,7")}, 47},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "2,3,2")}, 41},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "1,2")}, 42},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "1,4")}, 27},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("FUNCTN", "33"), Is("COLOUR", "2,1")}, 43},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "3"), Is("FUNCTN", "33"), Is("COLOUR", "2,1")}, 48},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "4"), Is("FUNCTN", "33"), Is("COLOUR", "3,1")}, 51},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "3,1,3,1")}, 44},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "1,6,1")}, 39},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "1,7,1")}, 38},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "1,2")}, 45},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "1,3")}, 31},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "2,1")}, 43},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "1"), Is("COLOUR", "3,1")}, 32},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "2"), Is("COLOUR", "1,2")}, 49},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "2"), Is("COLOUR", "1,3")}, 29},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "2"), Is("COLOUR", "2,1")}, 28},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLPAT", "3"), Is("COLOUR", "1,2")}, 50},
    {"LNDMRK", {Is("CATLMK", "15"), Is("FUNCTN", "20|21"), Is("CONVIS", "1")}, 2},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "17"), Is("COLOUR", "7")}, 37},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "20|21"), Is("CONVIS", "1")}, 2},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("COLOUR", "1")}, 25},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("COLOUR", "3")}, 34},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("COLOUR", "4")}, 35},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("COLOUR", "6")}, 36},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("COLOUR", "7")}, 37},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("COLOUR", "8")}, 33},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33"), Is("CONVIS", "1")}, 24},
    {"LNDMRK", {Is("CATLMK", "20"), Is("FUNCTN", "20|21"), Is("CONVIS", "1")}, 2},
    {"LNDMRK", {Is("CATLMK", "20"), Is("FUNCTN", "26|27"), Is("CONVIS", "1")}, 3},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "31,33")}, 26},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "20")}, 2},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "31")}, 26},
    {"LNDMRK", {Is("CATLMK", "17"), Is("FUNCTN", "33")}, 23},
    {"LNDMRK", {Is("CATLMK", "20"), Is("FUNCTN", "20")}, 1},
    {"LNDMRK", {Is("CATLMK", "10|12|13"), Is("CONVIS", "1")}, 16},
    {"LNDMRK", {Is("CATLMK", "15"), Is("CONVIS", "1")}, 9},
    {"LNDMRK", {Is("CATLMK", "16"), Is("CONVIS", "1")}, 22},
    {"LNDMRK", {Is("CATLMK", "17"), Is("COLOUR", "1")}, 25},
    {"LNDMRK", {Is("CATLMK", "17"), Is("CONVIS", "1")}, 24},
    {"LNDMRK", {Is("CATLMK", "18"), Is("CONVIS", "1")}, 55},
    {"LNDMRK", {Is("CATLMK", "19"), Is("CONVIS", "1")}, 53},
    {"LNDMRK", {Is("CATLMK", "20"), Is("CONVIS", "1")}, 20},
    {"LNDMRK", {Is("CATLMK", "1"), Is("CONVIS", "1")}, 5},
    {"LNDMRK", {Is("CATLMK", "3"), Is("CONVIS", "1")}, 7},
    {"LNDMRK", {Is("CATLMK", "4"), Is("CONVIS", "1")}, 11},
    {"LNDMRK", {Is("CATLMK", "5"), Is("CONVIS", "1")}, 14},
    {"LNDMRK", {Is("CATLMK", "6"), Is("CONVIS", "1")}, 13},
    {"LNDMRK", {Is("CATLMK", "7"), Is("CONVIS", "1")}, 18},
    {"LNDMRK", {Is("CATLMK", "8"), Is("CONVIS", "1")}, 20},
    {"LNDMRK", {Is("CATLMK", "9"), Is("CONVIS", "1")}, 16},
    {"LNDMRK", {Is("CATLMK", "10|12|13")}, 15},
    {"LNDMRK", {Is("CATLMK", "15")}, 8},
    {"LNDMRK", {Is("CATLMK", "16")}, 21},
    {"LNDMRK", {Is("CATLMK", "17")}, 23},
    {"LNDMRK", {Is("CATLMK", "18")}, 54},
    {"LNDMRK", {Is("CATLMK", "19")}, 52},
    {"LNDMRK", {Is("CATLMK", "20")}, 19},
    {"LNDMRK", {Is("CATLMK", "1")}, 4},
    {"LNDMRK", {Is("CATLMK", "3")}, 6},
    {"LNDMRK", {Is("CATLMK", "4")}, 10},
    {"LNDMRK", {Is("CATLMK", "5")}, 14},
    {"LNDMRK", {Is("CATLMK", "6")}, 12},
    {"LNDMRK", {Is("CATLMK", "7")}, 17},
    {"LNDMRK", {Is("CATLMK", "8")}, 20},
    {"LNDMRK", {Is("CATLMK", "9")}, 15},
    {"LNDMRK", {Is("CONVIS", "1")}, 20},
    {"LNDMRK", {}, 19},

    {"BUISGL", {Is("FUNCTN", "20|21"), Is("CONVIS", "1")}, 4},
    {"BUISGL", {Is("FUNCTN", "22|23|24|25"), Is("CONVIS", "1")}, 5},
    {"BUISGL", {Is("FUNCTN", "26|27"), Is("CONVIS", "1")}, 6},
    {"BUISGL", {Is("FUNCTN", "33")}, 9},
    {"BUISGL", {Is("FUNCTN", "35"), Is("CONVIS", "1")}, 11},
    {"BUISGL", {Is("FUNCTN", "20|21")}, 1},
    {"BUISGL", {Is("FUNCTN", "22|23|24|25")}, 2},
    {"BUISGL", {Is("FUNCTN", "26|27")}, 3},
    {"BUISGL", {Is("FUNCTN", "35")}, 10},
    {"BUISGL", {Is("CONVIS", "1")}, 8},
    {"BUISGL", {}, 0},

    {"CHKPNT", {Is("CATCHP", "1")}, 2},
    {"CHKPNT", {Is("CATCHP", "2")}, 1},
    {"CHKPNT", {}, 3},

    {"CURENT", {Present("ORIENT")}, 1},
    {"CURENT", {}, 0},

    // No "otherwise": any other dam keeps the default -1.
    {"DAMCON", {Is("CATDAM", "3")}, 3},

    {"DISMAR", {Is("CATDIS", "3"), Is("HUNITS", "3")}, 2},
    {"DISMAR", {Is("CATDIS", "3"), Is("HUNITS", "4")}, 1},
    {"DISMAR", {Is("CATDIS", "5")}, 2},
    {"DISMAR", {Is("CATDIS", "6")}, 1},
    {"DISMAR", {}, 0},

    {"FSHFAC", {Is("CATFIF", "1")}, 2},
    {"FSHFAC", {Is("CATFIF", "2|3|4")}, 1},
    {"FSHFAC", {}, 3},

    {"HRBFAC", {Is("CATHAF", "1")}, 3},
    {"HRBFAC", {Is("CATHAF", "4")}, 2},
    {"HRBFAC", {Is("CATHAF", "5")}, 4},
    {"HRBFAC", {}, 1},

    {"MORFAC", {Is("CATMOR", "7"), Is("BOYSHP", "3")}, 1},
    {"MORFAC", {Is("CATMOR", "7"), Is("BOYSHP", "6")}, 2},
    {"MORFAC", {Is("CATMOR", "1")}, 4},
    {"MORFAC", {Is("CATMOR", "2")}, 5},
    {"MORFAC", {Is("CATMOR", "3|5")}, 6},
    {"MORFAC", {Is("CATMOR", "7")}, 3},
    {"MORFAC", {}, 4},

    {"NEWOBJ", {Present("SYMINS")}, 1},
    {"NEWOBJ", {}, 2},

    // Text rows of the numeric OBSTRN block; the depth rules follow in code.
    {"OBSTRN", {Is("CATOBS", "10")}, 2},
    {"OBSTRN", {Is("CATOBS", "7")}, 4},
    {"OBSTRN", {Is("CATOBS", "8")}, 2},
    {"OBSTRN", {Is("CATOBS", "9")}, 1},
    {"OBSTRN", {Is("WATLEV", "7")}, 2},

    {"PRDARE", {Is("CATPRA", "5"), Is("CONVIS", "1")}, 1},
    {"PRDARE", {Is("CATPRA", "8"), Is("CONVIS", "1")}, 2},
    {"PRDARE", {Is("CATPRA", "9"), Is("CONVIS", "1")}, 3},
    {"PRDARE", {}, 0},

    {"RADSTA", {Is("CATRAS", "2")}, 2},
    {"RADSTA", {}, 1},

    {"RDOCAL", {Is("TRAFIC", "1|2|3"), Present("ORIENT")}, 2},
    {"RDOCAL", {Is("TRAFIC", "4"), Present("ORIENT")}, 3},
    {"RDOCAL", {}, 1},

    {"RCTLPT", {Present("ORIENT")}, 1},
    {"RCTLPT", {}, 2},

    {"SLCONS", {Is("CATSLC", "4")}, 4},
    {"SLCONS", {}, 1},

    {"SILTNK", {Is("CATSIL", "1"), Is("CONVIS", "1")}, 2},
    {"SILTNK", {Is("CATSIL", "2"), Is("CONVIS", "1")}, 4},
    {"SILTNK", {Is("CATSIL", "3"), Is("CONVIS", "1")}, 7},
    {"SILTNK", {Is("CATSIL", "4"), Is("CONVIS", "1")}, 8},
    {"SILTNK", {Is("CATSIL", "1")}, 1},
    {"SILTNK", {Is("CATSIL", "2")}, 3},
    {"SILTNK", {Is("CATSIL", "3")}, 5},
    {"SILTNK", {Is("CATSIL", "4")}, 6},
    {"SILTNK", {Is("CONVIS", "1")}, 4},
    {"SILTNK", {}, 3},

    {"VEGATN", {Is("CATVEG", "13|14|15|16|17|18|19|20")}, 1},
    {"VEGATN", {Is("CATVEG", "21")}, 2},
    {"VEGATN", {Is("CATVEG", "22|3|4|5|6")}, 1},
    {"VEGATN", {Is("CATVEG", "7")}, 2},
    {"VEGATN", {}, 0},

    {"TS_FEB", {Is("CAT_TS", "1"), Present("ORIENT")}, 4},
    {"TS_FEB", {Is("CAT_TS", "2"), Present("ORIENT")}, 3},
    {"TS_FEB", {Is("CAT_TS", "3"), Present("ORIENT")}, 2},
    {"TS_FEB", {}, 1},
};
// clang-format on

static_assert(portrayal::IsWellFormedBlock(kPointRules, "LITFLT", 3), "LITFLT block");
// The counts match each block's present number of rows, e.g. 3 for LITVES and 11 for BUISGL;
// CURENT, DAMCON, NEWOBJ, OBSTRN, RDOCAL, RCTLPT and TS_FEB have no assert in this list.
static_assert(portrayal::IsWellFormedBlock(kPointRules, "LITVES", 3), "LITVES block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "LNDMRK", 71), "LNDMRK block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "BUISGL", 11), "BUISGL block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "CHKPNT", 3), "CHKPNT block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "DISMAR", 5), "DISMAR block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "FSHFAC", 3), "FSHFAC block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "HRBFAC", 4), "HRBFAC block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "MORFAC", 7), "MORFAC block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "PRDARE", 4), "PRDARE block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "RADSTA", 2), "RADSTA block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "SLCONS", 2), "SLCONS block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "SILTNK", 10), "SILTNK block");
static_assert(portrayal::IsWellFormedBlock(kPointRules, "VEGATN", 5), "VEGATN block");

// Scans every row of kPointRules, comparing class names as text, so any class with at least one
// row counts, even one without an "otherwise" row such as DAMCON. LightHazardOtherCategory uses
// this to tell a class with no rules (nullopt) from a block whose rows all failed (-1).
bool HasBlock(const std::string& acronym) {
  for (const Rule<int>& row : kPointRules) {
    if (acronym == row.objectClass) return true;
  }
  return false;
}

// Leading integer of an attribute, `absent` when the attribute is empty.
int IntOr(const std::string& text, int absent) {
  // The sentinel tells an absent attribute from one that reads as a number. Text without leading
  // digits gives 0, not `absent`: WATLEV "3" gives 3, and an empty WATLEV with `absent` -9 gives
  // -9.
  return text.empty() ? absent : LeadingInteger(text);
}

// Area lights are settled from CATLIT before colour is read. Otherwise the two sector limits
// choose between the 200 range (sectored) and the unsectored codes, where VALNMR moves major
// lights into the 100 range.
int LightCategory(const Chart& chart, const PointFeature& feature) {
  portrayal::FeatureAttributes attribute(&chart, feature);
  const std::string catlit = attribute("CATLIT");
  if (!catlit.empty()) {
    unsigned char kinds[portrayal::kCodeListCapacity] = {};
    portrayal::ParseCodeList(catlit, kinds);
    // Strip light (9) is tested first, so CATLIT "8,9" gives 5, not 6. These are the three codes
    // IsAreaLight checks, and 5 and 6 come from nowhere else in this function.
    if (portrayal::ListContains(kinds, 9)) return 5;
    if (portrayal::ListContains(kinds, 8) || portrayal::ListContains(kinds, 11)) return 6;
  }
  unsigned char colours[portrayal::kCodeListCapacity] = {};
  // An absent COLOUR arrives as the single magenta code 12. Magenta has no case of its own in
  // either switch below, so such a light ends as 204 when sectored and 104 or 1 otherwise.
  portrayal::LightColourList(chart, feature, colours);

  // A limit that is not a number counts as absent: not sectored.
  const std::string sectr1 = NumericAttribute(chart, feature, "SECTR1");
  const std::string sectr2 = NumericAttribute(chart, feature, "SECTR2");
  // Both limits are needed: a light with only SECTR1 is classified as unsectored. Sectored lights
  // use kSectoredWhite, so a lone orange (11) gives 203.
  if (!sectr1.empty() && !sectr2.empty()) {
    switch (portrayal::ClassifyLightColours(colours, portrayal::kSectoredWhite)) {
      case portrayal::LightColour::Red:
        return 201;
      case portrayal::LightColour::Green:
        return 202;
      case portrayal::LightColour::WhiteLike:
        return 203;
      default:
        return 204;
    }
  }
  // The threshold is inclusive: VALNMR "10" makes a red light 101, while VALNMR "8" makes it 2.
  const bool major = LeadingNumber(NumericAttribute(chart, feature, "VALNMR")) >= 10;
  // Unsectored lights use kUnsectoredWhite, so a lone amber (9) gives 4 or 103, while a lone
  // orange falls to the default.
  switch (portrayal::ClassifyLightColours(colours, portrayal::kUnsectoredWhite)) {
    case portrayal::LightColour::Red:
      return major ? 101 : 2;
    case portrayal::LightColour::Green:
      return major ? 102 : 3;
    case portrayal::LightColour::WhiteLike:
      return major ? 103 : 4;
    default:
      return major ? 104 : 1;
  }
}

int ObstructionCategory(const Chart& chart, const PointFeature& feature) {
  portrayal::FeatureAttributes attribute(&chart, feature);
  // OBSTRN's text rows have no "otherwise", so kNoRow shows that none matched and the depth rules
  // must decide. A match wins outright: CATOBS "7" gives 4 and WATLEV "7" gives 2, whatever the
  // sounding.
  const int byText = FirstMatch(kPointRules, "OBSTRN", attribute, kNoRow);
  if (byText != kNoRow) return byText;
  const std::string valsou = NumericAttribute(chart, feature, "VALSOU");
  // An absent WATLEV becomes -9 so that it reaches its own case (9) when a sounding exists; text
  // without digits reads 0 and takes the default.
  const int w = IntOr(attribute("WATLEV"), -9);
  if (!valsou.empty()) {
    // Any sounding deeper than 20 gives 11 before WATLEV is looked at. VALSOU "25" with WATLEV "1"
    // gives 11, while VALSOU "5" with WATLEV "1" gives 13.
    if (LeadingNumber(valsou) > 20) return 11;
    switch (w) {
      case -9:
        return 9;
      case 1:
      case 2:
        return 13;
      case 3:
        return 11;
      case 4:
      case 5:
        return 12;
      default:
        return 10;
    }
  }
  // Without a sounding, an absent WATLEV (-9) joins WATLEV 3 and all other values in 6.
  switch (w) {
    case 1:
    case 2:
      return 8;
    case 4:
    case 5:
      return 7;
    default:
      return 6;
  }
}

// Derives a depth only to ask IsolatedDanger for the danger symbol. The icon then comes from the
// sounding or, without one, from WATLEV alone.
int RockCategory(const Chart& chart, const PointFeature& feature) {
  portrayal::FeatureAttributes attribute(&chart, feature);
  const std::string valsou = NumericAttribute(chart, feature, "VALSOU");
  const int c = IntOr(attribute("CATOBS"), 0);
  const int w = IntOr(attribute("WATLEV"), 0);
  const int x = IntOr(attribute("EXPSOU"), 0);
  // Every branch assigns depth. The order matters: a present VALSOU overrides EXPSOU, and CATOBS 6
  // or WATLEV 3 (0.01) is tested before WATLEV 5 (0).
  double depth;
  if (!valsou.empty())
    depth = LeadingNumber(valsou);
  else if (x == 1)
    depth = portrayal::kUnknownDepth;
  else if (c == 6 || w == 3)
    depth = 0.01;
  else if (w == 5)
    depth = 0;
  else
    depth = -15;

  // Returns 4 when IsolatedDanger names a symbol for the derived depth; this outranks every
  // sounding and water-level case below.
  if (!portrayal::IsolatedDanger(chart, feature, depth).empty()) return 4;
  // With a sounding, a depth over 20 gives 2. Otherwise WATLEV 4 or 5 gives 6 and anything else
  // gives 1, e.g. VALSOU "12" with WATLEV "5" gives 6.
  if (!valsou.empty()) {
    if (depth > 20) return 2;
    return (w == 4 || w == 5) ? 6 : 1;
  }
  // Without a sounding, only WATLEV 2 (3) and WATLEV 3 (5) have icons of their own. An absent
  // WATLEV reads 0 here and gives 6.
  if (w == 2) return 3;
  if (w == 3) return 5;
  return 6;
}

// Depth of a wreck without VALSOU, from its category and water level.
double WreckDepthWithoutSounding(int k, int w, bool watlevEmpty) {
  switch (k) {
    case 1:
      return 20;
    case 2:
      return 0;
    case 4:
    case 5:
      return -15;
    // CATWRK and WATLEV both absent give -15. CATWRK absent with WATLEV 7 gives kUnknownDepth, the
    // one depth IsolatedDanger reacts to.
    case -9:
      if (watlevEmpty) return -15;
      switch (w) {
        case 3:
          return 0.01;
        case 5:
          return 0;
        case 1:
        case 2:
        case 4:
        case 6:
          return -15;
        default:
          return portrayal::kUnknownDepth;
      }
    // Any other category, including 0 from text without digits, gets the unknown depth.
    default:
      return portrayal::kUnknownDepth;
  }
}

// A CATWRK of exactly "3" is settled first. Then a depth (the sounding, or one from
// WreckDepthWithoutSounding) feeds the isolated-danger test, and the icon falls back first to
// sounding and quality, then to category and water level.
int WreckCategory(const Chart& chart, const PointFeature& feature) {
  portrayal::FeatureAttributes attribute(&chart, feature);
  const std::string catwrk = attribute("CATWRK");
  // This compares the whole text: "3" returns 1, but a list such as "3,1" goes on to the rules
  // below.
  if (catwrk == "3") return 1;
  const std::string valsou = NumericAttribute(chart, feature, "VALSOU");
  const std::string watlev = attribute("WATLEV");
  const int w = IntOr(watlev, -9);
  const int k = IntOr(catwrk, -9);

  // With a sounding, both hold its value. Without one, reference is kUnknownDepth and depth comes
  // from category and water level.
  double depth, reference;
  if (!valsou.empty()) {
    depth = reference = LeadingNumber(valsou);
  } else {
    reference = portrayal::kUnknownDepth;
    depth = WreckDepthWithoutSounding(k, w, watlev.empty());
  }

  unsigned char quality[portrayal::kCodeListCapacity] = {};
  portrayal::ParseCodeList(attribute("QUASOU"), quality);
  // QUASOU 7 (depth unknown) suppresses the isolated-danger symbol.
  const bool depthUnknown = portrayal::ListContains(quality, 7);
  // Example: no VALSOU, CATWRK "6", WATLEV absent and no QUASOU give depth kUnknownDepth;
  // IsolatedDanger then names a symbol and the result is 2.
  if (!depthUnknown && !portrayal::IsolatedDanger(chart, feature, depth).empty()) return 2;

  if (!valsou.empty()) {
    // A sounding of unknown quality gives 8. Otherwise the split is at 30: VALSOU "29.9" gives 3
    // and "30" gives 4.
    if (depthUnknown) return 8;
    return reference < 30 ? 3 : 4;
  }
  // Without a sounding, both CATWRK and WATLEV must be present; if either is missing the result is
  // 0, even though a depth was derived above.
  if (catwrk.empty() || watlev.empty()) return 0;
  // Order matters. With WATLEV 3, CATWRK 1 gives 6 and CATWRK 2 gives 7. CATWRK 4 or 5 gives 5 at
  // any level. Other categories follow WATLEV: 3 gives 7, 1 to 5 give 5, and the rest give 7.
  if (k == 1 && w == 3) return 6;
  if (k == 2 && w == 3) return 7;
  if (k == 4 || k == 5) return 5;
  if (w == 3) return 7;
  if (w >= 1 && w <= 5) return 5;
  return 7;
}

}  // namespace

// The count is the array's number of elements, so the pair covers every block, OBSTRN's text rows
// included.
std::pair<const Rule<int>*, size_t> PointRuleRows() {
  return {kPointRules, sizeof(kPointRules) / sizeof(kPointRules[0])};
}

// The comparison is exact, so only a depth equal to kUnknownDepth can yield the symbol. An absent
// EXPSOU reads as 0 and does not suppress it.
std::string IsolatedDanger(const Chart& chart, const Feature& feature, double depth) {
  if (depth != kUnknownDepth) return std::string();
  if (LeadingInteger(AttfValue(chart, feature, "EXPSOU")) == 1) return std::string();
  const std::string watlev = AttfValue(chart, feature, "WATLEV");
  if (!watlev.empty()) {
    const int w = LeadingInteger(watlev);
    if (w == 1 || w == 2) return std::string();
  }
  return "ISODGR51";
}

LightColour ClassifyLightColours(const unsigned char (&colours)[kCodeListCapacity],
                                 const unsigned char* whiteLike) {
  // colours[1] == 0 means the list holds at most one code. Red is tested before green and before
  // the white-like codes, and an empty list matches none of them and gives Other.
  if (colours[1] == 0) {
    if (ListContains(colours, 3)) return LightColour::Red;
    if (ListContains(colours, 4)) return LightColour::Green;
    // Walks `whiteLike` up to its 0 terminator, so a lone orange light (11) is WhiteLike with
    // kSectoredWhite and Other with kUnsectoredWhite.
    for (const unsigned char* c = whiteLike; *c; ++c) {
      if (ListContains(colours, *c)) return LightColour::WhiteLike;
    }
    if (ListContains(colours, 12)) return LightColour::Magenta;
    return LightColour::Other;
  }
  // This needs exactly two codes, one of them white. "1,3" and "3,1" are both Red, while "3,4" (no
  // white) and "1,3,4" (three codes) are Other.
  if (colours[2] == 0 && ListContains(colours, 1)) {
    if (ListContains(colours, 3)) return LightColour::Red;
    if (ListContains(colours, 4)) return LightColour::Green;
  }
  return LightColour::Other;
}

void LightColourList(const Chart& chart, const Feature& feature,
                     unsigned char (&colours)[kCodeListCapacity]) {
  const std::string colour = AttfValue(chart, feature, "COLOUR");
  if (colour.empty()) {
    // Writing the terminator at colours[1] makes ClassifyLightColours read the list as a single
    // code, so an absent COLOUR classifies as Magenta.
    colours[0] = 12;
    colours[1] = 0;
    return;
  }
  ParseCodeList(colour, colours);
}

bool IsAreaLight(const Chart& chart, const Feature& feature) {
  // Mirrors the CATLIT check at the start of LightCategory, where these codes give categories 5
  // and 6.
  const std::string catlit = AttfValue(chart, feature, "CATLIT");
  if (catlit.empty()) return false;
  unsigned char kinds[kCodeListCapacity] = {};
  ParseCodeList(catlit, kinds);
  return ListContains(kinds, 9) || ListContains(kinds, 8) || ListContains(kinds, 11);
}

std::optional<int> LightHazardOtherCategory(const Chart& chart, const PointFeature& feature,
                                            const std::string& acronym) {
  // The four numeric classes go to code before the table, so OBSTRN's text rows are read only
  // inside ObstructionCategory, never by the FirstMatch below.
  if (acronym == "LIGHTS") return LightCategory(chart, feature);
  if (acronym == "OBSTRN") return ObstructionCategory(chart, feature);
  if (acronym == "UWTROC") return RockCategory(chart, feature);
  if (acronym == "WRECKS") return WreckCategory(chart, feature);
  // A class with no rows gives nullopt. A class with rows always gets a value, -1 when no row
  // matched.
  if (!HasBlock(acronym)) return std::nullopt;
  portrayal::FeatureAttributes attribute(&chart, feature);
  return FirstMatch(kPointRules, acronym, attribute, -1);
}

}  // namespace portrayal
