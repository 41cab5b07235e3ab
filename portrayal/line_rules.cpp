/*
 * Gives a line feature its label and its line-style number. LineCategory tries the SLCONS QUAPOS
 * check first, then the first matching row of the class's block in kLineRules, then the OBSTRN
 * sounding fallback, and 0 last. The static_asserts check at compile time that the longer blocks
 * are contiguous and end in one test-free row.
 */
#include "portrayal/line_rules.h"

#include "portrayal/point_rule_support.h"
#include "portrayal/rule_table.h"
#include "s57/attribute_number.h"
#include "s57/codes.h"

using namespace s57;

namespace portrayal {
namespace {

// clang-format off
constexpr Rule<int> kLineRules[] = {
    {"CAUSWY", {Is("WATLEV", "4")}, 1},
    {"CAUSWY", {}, 2},

    {"COALNE", {Is("CATCOA", "10|6|7|8")}, 1},
    {"COALNE", {}, 2},

    {"CONVYR", {Is("CATCON", "2")}, 2},
    {"CONVYR", {}, 1},

    {"DYKCON", {Is("CONRAD", "1")}, 1},
    {"DYKCON", {}, 2},

    {"FNCLNE", {Is("CONVIS", "1")}, 1},
    {"FNCLNE", {}, 2},

    {"FERYRT", {Is("CATFRY", "1")}, 1},
    {"FERYRT", {}, 2},

    {"FSHFAC", {Is("CATFIF", "1")}, 1},
    {"FSHFAC", {}, 2},

    {"LNDMRK", {Is("CONVIS", "1")}, 1},
    {"LNDMRK", {}, 2},

    {"MORFAC", {Is("CATMOR", "6")}, 1},
    {"MORFAC", {}, 2},

    // Text rows of OBSTRN; the VALSOU rule and "otherwise" follow in code.
    {"OBSTRN", {Is("CATOBS", "10")}, 1},
    {"OBSTRN", {Is("CATOBS", "8")}, 1},
    {"OBSTRN", {Is("CATOBS", "9")}, 2},
    {"OBSTRN", {Is("WATLEV", "7")}, 1},

    {"RECTRC", {Is("CATTRK", "1"), Is("TRAFIC", "1|2|3")}, 1},
    {"RECTRC", {Is("CATTRK", "1"), Is("TRAFIC", "4")}, 2},
    {"RECTRC", {Is("CATTRK", "2"), Is("TRAFIC", "1|2|3")}, 3},
    {"RECTRC", {Is("CATTRK", "2"), Is("TRAFIC", "4")}, 4},
    {"RECTRC", {Is("TRAFIC", "1|2|3")}, 3},
    {"RECTRC", {Is("TRAFIC", "4")}, 4},
    {"RECTRC", {}, 5},

    // Rows after the QUAPOS rule, which comes first in code.
    {"SLCONS", {Is("CONDTN", "1|2")}, 1},
    {"SLCONS", {Is("CATSLC", "6|15|16")}, 2},
    {"SLCONS", {Is("WATLEV", "2")}, 3},
    {"SLCONS", {Is("WATLEV", "3|4")}, 4},
    {"SLCONS", {}, 5},

    {"SLOTOP", {Is("CATSLO", "2"), Is("CONRAD", "1")}, 1},
    {"SLOTOP", {Is("CATSLO", "6"), Is("CONRAD", "1")}, 1},
    {"SLOTOP", {Is("CATSLO", "6"), Is("CONVIS", "1")}, 1},
    {"SLOTOP", {Is("CATSLO", "2|6")}, 2},
    {"SLOTOP", {}, 3},

    {"TUNNEL", {Is("BURDEP", "0")}, 1},
    {"TUNNEL", {}, 2},

    {"WATFAL", {Is("CONVIS", "1")}, 1},
    {"WATFAL", {}, 2},
};
// clang-format on

static_assert(IsWellFormedBlock(kLineRules, "RECTRC", 7), "RECTRC block");
static_assert(IsWellFormedBlock(kLineRules, "SLCONS", 5), "SLCONS block");
// OBSTRN is not checked because none of its rows is test-free, so the check would fail; its
// otherwise case lives in LineCategory.
static_assert(IsWellFormedBlock(kLineRules, "SLOTOP", 5), "SLOTOP block");

}  // namespace

std::string LineLabel(const Chart& chart, const Feature& feature, const std::string& acronym) {
  // Example: a PIPOHD with VERCLR "12" is labelled "clr 12".
  if (acronym == "NAVLNE") return AttfValue(chart, feature, "ORIENT");
  if (acronym == "PIPOHD") return "clr " + AttfValue(chart, feature, "VERCLR");
  return AttfValue(chart, feature, "OBJNAM");
}

int LineCategory(const Chart& chart, const Feature& feature, const std::string& acronym) {
  // Caches each attribute text, so a name tested by several rows is read once.
  FeatureAttributes attribute(&chart, feature);
  if (acronym == "SLCONS") {
    const int quapos = LeadingInteger(attribute("QUAPOS"));
    // A QUAPOS from 2 to 9 wins over the table; other values fall through to it.
    if (quapos >= 2 && quapos <= 9) return 1;
  }
  // kNoRow comes back for a class with no rows, and for an OBSTRN that no text row matches, since
  // its block has no otherwise row.
  const int category = FirstMatch(kLineRules, acronym, attribute, kNoRow);
  if (category != kNoRow) return category;
  if (acronym == "OBSTRN") {
    const std::string valsou = NumericAttribute(chart, feature, "VALSOU");
    // Example: VALSOU "25.5" gives 4; "20" or no VALSOU gives 3.
    return !valsou.empty() && LeadingNumber(valsou) > 20 ? 4 : 3;
  }
  return 0;
}

}  // namespace portrayal
