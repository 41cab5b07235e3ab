// Rule blocks of the common area layers, as (class, attributes, expected)
// rows. Attributes not named in a row are absent.
#include "portrayal/area_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace portrayal;

namespace {

using namespace portrayal;
using Attributes = std::map<std::string, std::string>;

// Wraps a map as the attribute callback the rules take: a present name yields its text and an
// absent one an empty string. The closure holds a reference to the map, so the map must outlive
// every call made through the returned lookup.
AttributeLookup Lookup(const Attributes& attributes) {
  return [&attributes](const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
  };
}

// One table row: the class acronym passed to the rule, the attributes present on the feature, and
// the value the rule must return.
template <typename T>
struct Case {
  const char* acronym;
  Attributes attributes;
  T expected;
};

// Labels a failing row with the acronym followed by name=value pairs in the map's sorted order,
// e.g. "SBDARE NATSUR=11 WATLEV=4".
template <typename T>
std::string Describe(const Case<T>& c) {
  std::string text = c.acronym;
  for (const auto& a : c.attributes) text += " " + a.first + "=" + a.second;
  return text;
}

// Calls the rule as rule(lookup, acronym), so any callable of that shape fits. A failing row is
// labelled and the remaining rows still run.
template <typename T, typename Rule>
void ExpectAll(const std::vector<Case<T>>& cases, Rule rule) {
  for (const Case<T>& c : cases) {
    EXPECT_EQ(rule(Lookup(c.attributes), c.acronym), c.expected) << Describe(c);
  }
}

// Joins count copies of item with commas, e.g. Repeat("15", 3) is "15,15,15". A count of zero
// gives an empty string.
std::string Repeat(const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + item;
  return text;
}

// Pins each list's length and requires six-character names. It finds duplicates by comparing the
// list size with the size of a set built from the list.
TEST(AreaClassLists, HaveTheirSizesAndNoDuplicates) {
  const struct {
    const char* name;
    ClassList list;
    size_t size;
  } lists[] = {{"fill", AreaFillClasses(), 41},
               {"boundary", AreaBoundaryClasses(), 87},
               {"marker", AreaMarkerClasses(), 52},
               {"oriented", OrientedAreaClasses(), 6}};
  for (const auto& l : lists) {
    EXPECT_EQ(l.list.size, l.size) << l.name;
    // A repeated name collapses in the set, so unique.size() drops below list.size and the next
    // expectation fails.
    std::set<std::string> unique(l.list.names, l.list.names + l.list.size);
    EXPECT_EQ(unique.size(), l.list.size) << l.name;
    for (const std::string& name : unique) EXPECT_EQ(name.size(), 6u) << l.name << " " << name;
  }
  // Every oriented class must also appear among the marker classes.
  for (size_t i = 0; i < OrientedAreaClasses().size; ++i) {
    EXPECT_TRUE(AreaMarkerClasses().Contains(OrientedAreaClasses().names[i]));
  }
}

// Contains must match whole names exactly, so wrong case, a shorter name, a trailing space and the
// empty name all miss. Classes of other layers also miss.
TEST(AreaClassLists, MembershipIsExact) {
  const ClassList fill = AreaFillClasses();
  EXPECT_TRUE(fill.Contains("LAKARE"));
  EXPECT_TRUE(AreaBoundaryClasses().Contains("TS_FEB"));
  for (const char* other : {"DEPARE", "ADMARE", "lakare", "LAKAR", "LAKARE ", ""}) {
    EXPECT_FALSE(fill.Contains(other)) << other;
  }
  // A seven-byte name ending in a NUL byte must not match. A comparison that stopped at the
  // terminator would accept it.
  EXPECT_FALSE(fill.Contains(std::string("LAKARE\0", 7)));
  EXPECT_FALSE(AreaMarkerClasses().Contains("DEPARE"));
}

// Each row fixes one branch of the fill rule. A comma list such as WATLEV "4,5" matches no single
// code and takes the class's fallback, just as an absent attribute does. Classes without a rule,
// LAKARE or an empty acronym, give 0. For SBDARE, rows with WATLEV 2, with no WATLEV, or with
// WATLEV 3 and no NATSUR also give 0.
TEST(AreaRules, FillType) {
  ExpectAll<int>(
      {
          {"CAUSWY", {{"WATLEV", "4"}}, 1},
          {"CAUSWY", {{"WATLEV", "4,5"}}, 2},
          {"CAUSWY", {}, 2},
          {"LNDRGN", {{"CATLND", "12"}}, 1},
          {"LNDRGN", {{"CATLND", "2"}}, 1},
          {"LNDRGN", {{"CATLND", "2,12"}}, 2},
          {"LNDRGN", {}, 2},
          {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "11"}}, 1},
          {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "9"}}, 1},
          {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "4"}}, 2},
          {"SBDARE", {{"WATLEV", "4"}, {"NATSUR", "1,11"}}, 2},
          {"SBDARE", {{"WATLEV", "3"}, {"NATSUR", "14"}}, 2},
          {"SBDARE", {{"WATLEV", "3"}}, 0},
          {"SBDARE", {{"WATLEV", "2"}, {"NATSUR", "11"}}, 0},
          {"SBDARE", {{"NATSUR", "11"}}, 0},
          {"SLOGRD", {{"CATSLO", "6"}}, 1},
          {"SLOGRD", {{"CATSLO", "7"}, {"CONRAD", "1"}}, 1},
          {"SLOGRD", {{"CATSLO", "2"}, {"CONRAD", "2"}}, 0},
          {"SLOGRD", {{"CATSLO", "2"}}, 0},
          {"TUNNEL", {{"BURDEP", "0"}}, 1},
          {"TUNNEL", {{"BURDEP", "0.0"}}, 0},  // text compared, not the number
          {"TUNNEL", {}, 0},
          {"VEGATN", {}, 3},
          {"VEGATN", {{"CATVEG", "13"}}, 3},
          {"VEGATN", {{"CATVEG", "7"}}, 2},
          {"VEGATN", {{"CATVEG", "21"}}, 2},
          {"VEGATN", {{"CATVEG", "22"}}, 1},
          {"VEGATN", {{"CATVEG", "3"}}, 1},
          {"VEGATN", {{"CATVEG", "3,7"}}, 3},
          {"LAKARE", {{"WATLEV", "4"}}, 0},
          {"", {{"WATLEV", "4"}}, 0},
      },
      AreaFillType);
}

// OBSTRN first checks CATOBS codes 6 to 10 as whole texts. It then treats a WATLEV of "7" as 1,
// and otherwise reads WATLEV's leading integer: 1 or 2 give 5, 4 gives 6, anything else 7. So
// "1,2" reads as 1 and "x" as 0, while an absent WATLEV gives 4. RUNWAY gives 0 unless CONVIS is
// 1, and TS_FEB gives 0 whenever ORIENT is present.
TEST(AreaRules, LineType) {
  ExpectAll<int>(
      {
          {"AIRARE", {}, 2},
          {"AIRARE", {{"CONVIS", "1"}}, 1},
          {"RUNWAY", {}, 0},  // unlike its neighbours
          {"RUNWAY", {{"CONVIS", "2"}}, 0},
          {"RUNWAY", {{"CONVIS", "1"}}, 1},
          {"BUISGL", {{"CONVIS", "1"}}, 1},
          {"BUISGL", {{"CONVIS", "1,2"}}, 2},
          {"CRANES", {{"CONVIS", "1"}}, 1},
          {"CRANES", {}, 2},
          {"FORSTC", {{"CONVIS", "1"}}, 1},
          {"FORSTC", {}, 2},
          {"SILTNK", {{"CONVIS", "1"}}, 1},
          {"SILTNK", {}, 2},
          {"LNDMRK", {{"CONVIS", "1"}, {"CATLMK", "17"}}, 1},
          {"LNDMRK", {{"CATLMK", "17"}, {"FUNCTN", "33"}}, 2},
          {"CANALS", {{"CONDTN", "2"}}, 1},
          {"CANALS", {}, 2},
          {"DOCARE", {{"CONDTN", "1"}}, 1},
          {"DOCARE", {}, 2},
          {"CAUSWY", {{"WATLEV", "4"}}, 1},
          {"CAUSWY", {{"WATLEV", "3"}}, 2},
          {"DAMCON", {{"CATDAM", "3"}}, 1},
          {"DAMCON", {{"CATDAM", "1"}}, 2},
          {"DMPGRD", {{"CATDPG", "5"}}, 1},
          {"DMPGRD", {}, 2},
          {"FERYRT", {{"CATFRY", "2"}}, 1},
          {"FERYRT", {{"CATFRY", "1"}}, 2},
          {"OBSTRN", {{"CATOBS", "10"}}, 1},
          {"OBSTRN", {{"CATOBS", "6"}}, 4},
          {"OBSTRN", {{"CATOBS", "7"}}, 2},
          {"OBSTRN", {{"CATOBS", "8"}}, 3},
          {"OBSTRN", {{"CATOBS", "9"}, {"WATLEV", "7"}}, 2},  // CATOBS first
          {"OBSTRN", {{"WATLEV", "7"}}, 1},
          {"OBSTRN", {}, 4},
          {"OBSTRN", {{"CATOBS", "6,7"}}, 4},  // list: on to WATLEV, absent
          {"OBSTRN", {{"WATLEV", "1"}}, 5},
          {"OBSTRN", {{"WATLEV", "1,2"}}, 5},  // leading integer 1
          {"OBSTRN", {{"WATLEV", " 2"}}, 5},
          {"OBSTRN", {{"WATLEV", "4"}}, 6},
          {"OBSTRN", {{"WATLEV", "4,7"}}, 6},
          {"OBSTRN", {{"WATLEV", "3"}}, 7},
          {"OBSTRN", {{"WATLEV", "x"}}, 7},  // leading integer 0
          {"OBSTRN", {{"WATLEV", "12"}}, 7},
          {"PIPARE", {{"PRODCT", "1"}}, 1},
          {"PIPARE", {{"PRODCT", "2"}}, 1},
          {"PIPARE", {{"PRODCT", "1,2"}}, 2},
          {"PRDARE", {{"CATPRA", "5"}}, 2},
          {"PRDARE", {{"CATPRA", "9"}, {"CONVIS", "1"}}, 1},
          {"PRDARE", {{"CATPRA", "1"}, {"CONVIS", "1"}}, 2},
          {"SLOGRD", {{"CATSLO", "6"}}, 1},
          {"SLOGRD", {{"CATSLO", "1"}, {"CONRAD", "1"}}, 1},
          {"SLOGRD", {{"CATSLO", "1"}}, 0},
          {"TUNNEL", {{"BURDEP", "0"}}, 1},
          {"TUNNEL", {}, 2},
          {"TS_FEB", {}, 1},
          {"TS_FEB", {{"CAT_TS", "1"}}, 1},
          {"TS_FEB", {{"ORIENT", "45"}}, 0},
          {"TS_FEB", {{"ORIENT", "45"}, {"CAT_TS", "2"}}, 0},
          {"ADMARE", {{"CONVIS", "1"}}, 0},
      },
      AreaLineType);
}

// An empty result means no marker. For DWRTPT, FAIRWY, RECTRC, TWRTPT and TS_FEB, a missing ORIENT
// picks the default (FAIRWY: none) before TRAFIC, CATTRK or CAT_TS are read. Comma lists match no
// single code, so HRBFAC "1,4" falls to CHINFO07. OBSTRN rows without their own symbol fall back
// to the position-quality symbol, so QUAPOS 5 turns CATOBS 6 into QUAPOS02.
TEST(AreaRules, MarkerName1) {
  ExpectAll<std::string>(
      {
          {"ACHARE", {{"CATACH", "8"}}, "ACHARE02"},
          {"ACHARE", {{"CATACH", "8,1"}}, "ACHARE51"},
          {"ACHARE", {}, "ACHARE51"},
          {"BRIDGE", {{"CATBRG", "2"}}, "BRIDGE01"},
          {"BRIDGE", {{"CATBRG", "8"}}, "BRIDGE01"},
          {"BRIDGE", {{"CATBRG", "1"}}, ""},
          {"BRIDGE", {{"CATBRG", "2,3"}}, ""},
          {"CONVYR", {{"CONRAD", "3"}}, "RACNSP01"},
          {"CONVYR", {{"CONRAD", "2"}}, ""},
          {"DMPGRD", {{"CATDPG", "5"}}, ""},
          {"DMPGRD", {}, "INFARE51"},
          {"DWRTPT", {{"TRAFIC", "4"}}, "TWRTPT52"},  // ORIENT absent comes first
          {"DWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "2"}}, "TSSLPT51"},
          {"DWRTPT", {{"ORIENT", "10"}, {"TRAFIC", "4"}}, "DWRUTE51"},
          {"DWRTPT", {{"ORIENT", "10"}}, "TWRTPT52"},
          {"FAIRWY", {{"TRAFIC", "1"}}, ""},
          {"FAIRWY", {{"ORIENT", "45"}, {"TRAFIC", "1"}}, "FAIRWY51"},
          {"FAIRWY", {{"ORIENT", "45"}, {"TRAFIC", "4"}}, "FAIRWY52"},
          {"FAIRWY", {{"ORIENT", "45"}, {"TRAFIC", "1,4"}}, ""},
          {"FERYRT", {{"CATFRY", "2"}}, "FRYARE52"},
          {"FERYRT", {}, "FRYARE51"},
          {"FSHFAC", {{"CATFIF", "1"}}, "FSHFAC03"},
          {"FSHFAC", {}, "FSHFAC02"},
          {"GATCON", {{"CATGAT", "4"}}, "GATCON03"},
          {"GATCON", {}, "GATCON04"},
          {"HRBFAC", {{"CATHAF", "1"}}, "ROLROL01"},
          {"HRBFAC", {{"CATHAF", "4"}}, "HRBFAC09"},
          {"HRBFAC", {{"CATHAF", "5"}}, "SMCFAC02"},
          {"HRBFAC", {{"CATHAF", "1,4"}}, "CHINFO07"},
          {"OBSTRN", {{"CATOBS", "10"}}, "FLTHAZ02"},
          {"OBSTRN", {{"CATOBS", "6"}, {"QUAPOS", "5"}}, "QUAPOS02"},
          {"OBSTRN", {{"CATOBS", "6"}}, ""},
          {"OBSTRN", {{"CATOBS", "7"}}, "FOULGND1"},
          {"OBSTRN", {{"CATOBS", "8"}}, "FLTHAZ02"},
          {"OBSTRN", {{"CATOBS", "9"}, {"WATLEV", "7"}}, "ACHARE02"},
          {"OBSTRN", {{"WATLEV", "7"}, {"QUAPOS", "4"}}, "FLTHAZ02"},
          {"OBSTRN", {{"WATLEV", "3"}, {"QUAPOS", "4"}}, "QUAPOS01"},
          {"OBSTRN", {{"WATLEV", "3"}}, ""},
          {"PRDARE", {{"CATPRA", "5"}, {"CONVIS", "1"}}, "RFNERY11"},
          {"PRDARE", {{"CATPRA", "8"}, {"CONVIS", "1"}}, "TNKFRM11"},
          {"PRDARE", {{"CATPRA", "9"}, {"CONVIS", "1"}}, "WNDFRM61"},
          {"PRDARE", {{"CATPRA", "1"}, {"CONVIS", "1"}}, "QUARRY01"},
          {"PRDARE", {{"CATPRA", "5"}}, "RFNERY01"},
          {"PRDARE", {{"CATPRA", "6"}}, "TMBYRD01"},
          {"PRDARE", {{"CATPRA", "8"}}, "TNKFRM01"},
          {"PRDARE", {{"CATPRA", "9"}}, "WNDFRM51"},
          {"PRDARE", {{"CATPRA", "2"}}, ""},
          {"RECTRC", {{"CATTRK", "1"}, {"TRAFIC", "1"}}, "RECDEF51"},
          {"RECTRC", {{"ORIENT", "0"}, {"CATTRK", "1"}, {"TRAFIC", "3"}}, "RECTRC58"},
          {"RECTRC", {{"ORIENT", "0"}, {"CATTRK", "1"}, {"TRAFIC", "4"}}, "RECTRC56"},
          {"RECTRC", {{"ORIENT", "0"}, {"CATTRK", "2"}, {"TRAFIC", "2"}}, "RECTRC57"},
          {"RECTRC", {{"ORIENT", "0"}, {"TRAFIC", "4"}}, "RECTRC55"},
          {"RECTRC", {{"ORIENT", "0"}, {"CATTRK", "1"}}, "RECDEF51"},
          {"RCTLPT", {{"ORIENT", "90"}}, "RCTLPT52"},
          {"RCTLPT", {}, "RTLDEF51"},
          {"TWRTPT", {{"TRAFIC", "1"}}, "TWRDEF51"},
          {"TWRTPT", {{"ORIENT", "5"}, {"TRAFIC", "2"}}, "TWRTPT53"},
          {"TWRTPT", {{"ORIENT", "5"}, {"TRAFIC", "4"}}, "TWRTPT52"},
          {"TWRTPT", {{"ORIENT", "5"}}, "TWRDEF51"},
          {"TS_FEB", {{"CAT_TS", "2"}}, "CURDEF01"},
          {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "1"}}, "FLDSTR01"},
          {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "2"}}, "EBBSTR01"},
          {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "3"}}, "CURENT01"},
          {"TS_FEB", {{"ORIENT", "5"}, {"CAT_TS", "1,2"}}, "CURDEF01"},
          {"BERTHS", {{"CATACH", "8"}}, ""},
      },
      AreaMarkerName1);
}

// RESARE with CATREA 27 or 28 gets its own symbol. A list of both falls through to the restriction
// symbols, which give none without RESTRN. FAIRWY without RESTRN gives none, while OBSTRN and
// BERTHS give none even with RESTRN 7.
TEST(AreaRules, MarkerName2) {
  ExpectAll<std::string>(
      {
          {"ACHARE", {{"CATACH", "8"}, {"RESTRN", "1"}}, "ACHRES51"},  // restriction only
          {"ACHARE", {{"CATACH", "8"}, {"RESTRN", "1"}, {"CATREA", "1"}}, "ACHRES51"},
          {"ACHARE", {{"CATACH", "2"}, {"RESTRN", "1"}, {"CATREA", "1"}}, "ACHRES61"},
          {"ACHARE", {{"CATREA", "1"}}, ""},
          {"RESARE", {{"CATREA", "27"}}, "ESSARE01"},
          {"RESARE", {{"CATREA", "28"}, {"RESTRN", "7"}}, "PSSARE01"},
          {"RESARE", {{"CATREA", "27,28"}}, ""},
          {"RESARE", {{"CATREA", "27,28"}, {"RESTRN", "7"}}, "ENTRES51"},
          {"RESARE", {{"CATREA", "27,1"}, {"RESTRN", "7"}}, "ENTRES61"},
          {"CBLARE", {{"RESTRN", "7"}, {"CATREA", "1"}}, "ENTRES51"},  // CATREA not read
          {"TSSRON", {{"RESTRN", "12"}}, "INFARE51"},
          {"FAIRWY", {}, ""},
          {"OBSTRN", {{"RESTRN", "7"}}, ""},
          {"BERTHS", {{"RESTRN", "7"}}, ""},
      },
      AreaMarkerName2);
  // With RESTRN 7, each of these fifteen classes gives ENTRES51.
  const char* restrictionClasses[] = {"CBLARE", "DMPGRD", "FAIRWY", "ICNARE", "MARCUL",
                                      "MIPARE", "OSPARE", "PIPARE", "PRCARE", "SPLARE",
                                      "SUBTLN", "TESARE", "TSSCRS", "TSSLPT", "TSSRON"};
  const Attributes entry = {{"RESTRN", "7"}};
  for (const char* acronym : restrictionClasses) {
    EXPECT_EQ(AreaMarkerName2(Lookup(entry), acronym), "ENTRES51") << acronym;
  }
}

// One RESTRN/CATREA pair, where an empty text means the attribute is absent, with the expected
// result of each restriction function.
struct Restriction {
  const char* restrn;
  const char* catrea;
  const char* restriction;   // RestrictionSymbol
  const char* restricted;    // RestrictedAreaSymbol
};

// RestrictedAreaSymbol also reads CATREA, which can change the suffix: RESTRN 7 alone gives
// ENTRES51, but with CATREA 9 it gives ENTRES61 and with CATREA 10 ENTRES71. Code 0 ends a list,
// so "0,7" is treated as empty. Each code is kept as one byte, so 263 = 256 + 7 reads as 7.
TEST(AreaRules, RestrictionSymbols) {
  const Restriction cases[] = {
      {"", "", "", ""},
      {"", "1", "", ""},
      {"7,1", "", "ENTRES61", "ENTRES61"},
      {"7,10", "", "ENTRES71", "ENTRES71"},
      {"7", "", "ENTRES51", "ENTRES51"},
      {"7", "9", "ENTRES51", "ENTRES61"},
      {"7,10", "9", "ENTRES71", "ENTRES61"},  // set A comes before the information line
      {"7", "10", "ENTRES51", "ENTRES71"},
      {"7", "2", "ENTRES51", "ENTRES51"},
      {"2,4", "", "ACHRES61", "ACHRES61"},
      {"2,10", "", "ACHRES71", "ACHRES71"},
      {"1", "25", "ACHRES51", "ACHRES61"},
      {"1", "24", "ACHRES51", "ACHRES71"},
      {"1", "", "ACHRES51", "ACHRES51"},
      {"4", "", "FSHRES51", "FSHRES51"},
      {"4,10", "", "FSHRES71", "FSHRES71"},
      {"4,10", "1", "FSHRES71", "FSHRES51"},  // set A line first in the fishing branch
      {"4", "5", "FSHRES51", "FSHRES71"},
      {"12", "1", "INFARE51", "INFARE51"},
      {"15", "1", "RSRDEF51", "RSRDEF51"},
      {"0,7", "", "RSRDEF51", "RSRDEF51"},  // code 0 ends the list
      {"x", "", "RSRDEF51", "RSRDEF51"},
      {"263", "", "ENTRES51", "ENTRES51"},  // stored as the byte 7
      {"7", "0,1", "ENTRES51", "ENTRES51"},
  };
  for (const Restriction& c : cases) {
    Attributes attributes;
    // Empty texts leave the attribute out of the map, and the lookup then answers with an empty
    // string.
    if (*c.restrn) attributes["RESTRN"] = c.restrn;
    if (*c.catrea) attributes["CATREA"] = c.catrea;
    const AttributeLookup lookup = Lookup(attributes);
    EXPECT_EQ(RestrictionSymbol(lookup), c.restriction) << c.restrn << " / " << c.catrea;
    EXPECT_EQ(RestrictedAreaSymbol(lookup), c.restricted) << c.restrn << " / " << c.catrea;
  }
}

// The first text holds 1023 copies of 15 plus 7, which is 1024 codes. Only 1023 are kept, so the 7
// is lost, RSRDEF51 results, and one overflow line is printed. The second text holds exactly 1023
// codes and keeps its 7 without printing anything.
TEST(AreaRules, OverflowingListIsReportedOnceAndCutAt1023Codes) {
  // The 1024th code would make it an entry restriction.
  const Attributes attributes = {{"RESTRN", Repeat("15", 1023) + ",7"}};
  // Capture redirects stdout. The fflush below moves buffered printf output into the capture
  // before it is read.
  testing::internal::CaptureStdout();
  const std::string symbol = RestrictionSymbol(Lookup(attributes));
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(symbol, "RSRDEF51");
  EXPECT_EQ(out, "OVERFLOW --value in list lost!!\n");

  const Attributes fits = {{"RESTRN", Repeat("15", 1022) + ",7"}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RestrictionSymbol(Lookup(fits)), "ENTRES51");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// QUAPOS 4 and 5 give QUAPOS01 and QUAPOS02, 7 and 8 give QUAPOS03, and 2, 3, 6 and 9 give
// LOWACC03. The value is read by its leading integer, so "4,5" counts as 4 and " 8" as 8. The
// other values tested give none.
TEST(AreaRules, PositionQualitySymbol) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"4", "QUAPOS01"}, {"5", "QUAPOS02"}, {"7", "QUAPOS03"},
      {"8", "QUAPOS03"}, {"2", "LOWACC03"}, {"3", "LOWACC03"}, {"6", "LOWACC03"},
      {"9", "LOWACC03"}, {"1", ""},         {"10", ""},        {"0", ""},
      {"-4", ""},        {"x", ""},         {"4,5", "QUAPOS01"}, {" 8", "QUAPOS03"},
  };
  for (const auto& c : cases) {
    Attributes attributes;
    if (*c.first) attributes["QUAPOS"] = c.first;
    EXPECT_EQ(PositionQualitySymbol(Lookup(attributes)), c.second) << c.first;
  }
}

// For BRIDGE, CATBRG 2 or 3 prefer VERCCL and CATBRG 7 prefers VERCOP, each ahead of OBJNAM.
// CATBRG 2 with neither name nor clearance gives an empty label. Otherwise OBJNAM comes before
// VERCLR, written as "clr " plus its text, so a bare BRIDGE gives "clr ". The list "2,3" matches
// neither code. Other classes use OBJNAM alone.
TEST(AreaRules, MarkerLabel) {
  ExpectAll<std::string>(
      {
          {"BRIDGE", {{"CATBRG", "2"}, {"OBJNAM", "Key"}, {"VERCCL", "12"}}, "clr cl 12"},
          {"BRIDGE", {{"CATBRG", "3"}, {"VERCCL", "12"}, {"VERCOP", "40"}}, "clr cl 12"},
          {"BRIDGE", {{"CATBRG", "7"}, {"OBJNAM", "Key"}, {"VERCOP", "40"}}, "clr op 40"},
          {"BRIDGE", {{"CATBRG", "2"}, {"OBJNAM", "Key"}, {"VERCLR", "30"}}, "Key"},
          {"BRIDGE", {{"CATBRG", "2"}}, ""},
          {"BRIDGE", {{"CATBRG", "1"}, {"OBJNAM", "Key"}, {"VERCCL", "12"}}, "Key"},
          {"BRIDGE", {{"CATBRG", "1"}, {"VERCLR", "30"}}, "clr 30"},
          {"BRIDGE", {{"CATBRG", "2,3"}, {"VERCCL", "12"}, {"VERCLR", "30"}}, "clr 30"},
          {"BRIDGE", {}, "clr "},
          {"ACHARE", {{"OBJNAM", "Road"}, {"VERCLR", "30"}}, "Road"},
          {"ACHARE", {{"CATBRG", "2"}, {"VERCCL", "12"}}, ""},
      },
      AreaMarkerLabel);
}

// ORIENT is converted with std::stod, which skips leading spaces and ignores trailing text, so
// "45deg" gives 45. An absent attribute gives 0 without any conversion. A lone space, text without
// a leading number, and values beyond double range throw, and the exception's own message is
// checked.
TEST(AreaRules, MarkerOrientation) {
  const std::pair<const char*, double> numbers[] = {
      {"", 0.0}, {"45", 45.0}, {"45deg", 45.0}, {"  12.5", 12.5}, {"-90", -90.0}, {"0", 0.0}};
  for (const auto& c : numbers) {
    Attributes attributes;
    if (*c.first) attributes["ORIENT"] = c.first;
    EXPECT_DOUBLE_EQ(AreaMarkerOrientation(Lookup(attributes)), c.second) << c.first;
  }
  const struct {
    const char* text;
    const char* message;
  } errors[] = {{"N45", "invalid stod argument"}, {" ", "invalid stod argument"},
                {"1e999", "stod argument out of range"}};
  for (const auto& c : errors) {
    const Attributes attributes = {{"ORIENT", c.text}};
    try {
      AreaMarkerOrientation(Lookup(attributes));
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << c.text << " converted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

}  // namespace
