/*
 * Holds the class lists and rule tables behind the area layers' fill type, line type, marker
 * symbols and bridge labels. FirstMatch reads each table with the feature's class and an attribute
 * lookup. The first row that holds wins, so a class's specific rows come before its unconditional
 * row, and a class with no matching row gets the default passed in. Symbol rows may defer to the
 * position-quality, restriction or restricted-area blocks, which Resolve evaluates with the same
 * lookup. The restriction blocks first normalise RESTRN and CATREA through ParsedCodes.
 */
#include "portrayal/area_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "portrayal/code_list.h"
#include "portrayal/rule_table.h"
#include "s57/attribute_number.h"

using s57::AttfValue;
using s57::Chart;
using s57::Feature;
using s57::ParseDoubleStrict;

namespace portrayal {

namespace {

// N is deduced from the array, so each list's size tracks its initialiser with no separate count.
template <size_t N>
ClassList MakeList(const char* const (&names)[N]) {
  return {names, N};
}

// ---------------------------------------------------------------- class lists

const char* const kFillClasses[] = {
    "AIRARE", "ACHBRT", "BUAARE", "BUISGL", "CAUSWY", "CRANES", "DAMCON", "DOCARE", "DRYDOC",
    "FLODOC", "FORSTC", "GATCON", "HULKES", "ICEARE", "LAKARE", "LNDRGN", "LNDMRK", "LOKBSN",
    "MARCUL", "MORFAC", "OFSPLF", "PONTON", "PRCARE", "PYLONS", "RAPIDS", "RIVERS", "RUNWAY",
    "SNDWAV", "SEAARE", "SBDARE", "SLCONS", "SILTNK", "SLOGRD", "SMCFAC", "TSSLPT", "TSEZNE",
    "TSSCRS", "TSSRON", "TUNNEL", "VEGATN", "UNSARE",
};

// The lists overlap: AIRARE, for example, is in both the fill and boundary lists, so one feature
// can yield a row in each layer.
const char* const kBoundaryClasses[] = {
    "ADMARE", "AIRARE", "ACHBRT", "ACHARE", "BERTHS", "BRIDGE", "BUAARE", "BUISGL", "CAUSWY",
    "CANALS", "CBLARE", "CTNARE", "CTSARE", "CONZNE", "COSARE", "CONVYR", "CRANES", "CUSZNE",
    "DAMCON", "DOCARE", "DRGARE", "DRYDOC", "DYKCON", "DMPGRD", "DWRTPT", "EXEZNE", "FAIRWY",
    "FERYRT", "FLODOC", "FSHZNE", "FSHFAC", "FSHGRD", "FORSTC", "FRPARE", "GATCON", "GRIDRN",
    "HRBARE", "HULKES", "ICEARE", "ICNARE", "ISTZNE", "LAKARE", "LNDMRK", "LOKBSN", "LOGPON",
    "LOCMAG", "MARCUL", "MIPARE", "MORFAC", "OBSTRN", "OFSPLF", "OSPARE", "PILBOP", "PIPARE",
    "PONTON", "PRCARE", "PRDARE", "PYLONS", "RADRNG", "RECTRC", "RESARE", "RIVERS", "RUNWAY",
    "SNDWAV", "SBDARE", "SPLARE", "SLCONS", "SILTNK", "SLOGRD", "SMCFAC", "SUBTLN", "SWPARE",
    "TESARE", "TS_PRH", "TS_PNH", "TS_PAD", "TS_TIS", "T_HMON", "T_NHMN", "T_TIMS", "TUNNEL",
    "TWRTPT", "UNSARE", "VEGATN", "WATTUR", "WEDKLP", "TS_FEB",
};

// A marker class with no row in kMarkerName1 or kMarkerName2 gets an empty name there. CBLARE, for
// example, has only a kMarkerName2 row, so its first name is empty and its second comes from the
// restriction block.
const char* const kMarkerClasses[] = {
    "ACHARE", "BRIDGE", "BERTHS", "CBLARE", "CTNARE", "CRANES", "CTSARE", "CHKPNT", "CONVYR",
    "DMPGRD", "DWRTPT", "FAIRWY", "FERYRT", "FSHFAC", "FSHGRD", "GATCON", "HRBFAC", "ICNARE",
    "ISTZNE", "LOCMAG", "MAGVAR", "MARCUL", "MIPARE", "OBSTRN", "OSPARE", "PILBOP", "PIPARE",
    "PRCARE", "PRDARE", "RECTRC", "RCTLPT", "RESARE", "SPLARE", "SMCFAC", "SUBTLN", "SWPARE",
    "TESARE", "TS_PRH", "TS_PNH", "TS_PAD", "TS_TIS", "T_HMON", "T_NHMN", "T_TIMS", "TIDEWY",
    "TSSCRS", "TSSLPT", "TSSRON", "TWRTPT", "WATTUR", "WEDKLP", "TS_FEB",
};

// Every class here is also a marker class; only rows of these classes get an ORIENT value in the
// marker layer.
const char* const kOrientedClasses[] = {"FAIRWY", "TSSLPT", "DWRTPT", "RECTRC", "TWRTPT", "TS_FEB"};

// ------------------------------------------------------------------ fill type

const Rule<int> kFillType[] = {
    {"CAUSWY", {Is("WATLEV", "4")}, 1},
    {"CAUSWY", {}, 2},
    {"LNDRGN", {Is("CATLND", "2|12")}, 1},
    {"LNDRGN", {}, 2},
    {"SBDARE", {Is("WATLEV", "4"), Is("NATSUR", "11|14|9")}, 1},
    {"SBDARE", {Is("WATLEV", "3|4"), Present("NATSUR")}, 2},
    {"SLOGRD", {Is("CATSLO", "1|2|3|4|5|7"), Is("CONRAD", "1")}, 1},
    {"SLOGRD", {Is("CATSLO", "6")}, 1},
    {"TUNNEL", {Is("BURDEP", "0")}, 1},
    {"VEGATN", {Is("CATVEG", "3|4|5|6|14|15|16|17|18|19|20|22")}, 1},
    {"VEGATN", {Is("CATVEG", "21")}, 2},
    {"VEGATN", {Is("CATVEG", "7")}, 2},
    {"VEGATN", {}, 3},
};

// ------------------------------------------------------------------ line type

const Rule<int> kLineType[] = {
    {"AIRARE", {Is("CONVIS", "1")}, 1},
    {"AIRARE", {}, 2},
    {"BUISGL", {Is("CONVIS", "1")}, 1},
    {"BUISGL", {}, 2},
    {"CANALS", {Present("CONDTN")}, 1},
    {"CANALS", {}, 2},
    {"CAUSWY", {Is("WATLEV", "4")}, 1},
    {"CAUSWY", {}, 2},
    {"CRANES", {Is("CONVIS", "1")}, 1},
    {"CRANES", {}, 2},
    {"DAMCON", {Is("CATDAM", "3")}, 1},
    {"DAMCON", {}, 2},
    {"DMPGRD", {Is("CATDPG", "5")}, 1},
    {"DMPGRD", {}, 2},
    {"DOCARE", {Present("CONDTN")}, 1},
    {"DOCARE", {}, 2},
    {"FERYRT", {Is("CATFRY", "2")}, 1},
    {"FERYRT", {}, 2},
    {"FORSTC", {Is("CONVIS", "1")}, 1},
    {"FORSTC", {}, 2},
    {"LNDMRK", {Is("CONVIS", "1")}, 1},
    {"LNDMRK", {}, 2},
    {"OBSTRN", {Is("CATOBS", "10")}, 1},
    {"OBSTRN", {Is("CATOBS", "6")}, 4},
    {"OBSTRN", {Is("CATOBS", "7")}, 2},
    {"OBSTRN", {Is("CATOBS", "8")}, 3},
    {"OBSTRN", {Is("CATOBS", "9")}, 2},
    {"OBSTRN", {Is("WATLEV", "7")}, 1},
    {"OBSTRN", {Absent("WATLEV")}, 4},
    {"OBSTRN", {LeadingIntIs("WATLEV", "1|2")}, 5},
    {"OBSTRN", {LeadingIntIs("WATLEV", "4")}, 6},
    {"OBSTRN", {}, 7},
    {"PIPARE", {Is("PRODCT", "1|2")}, 1},
    {"PIPARE", {}, 2},
    {"PRDARE", {Is("CATPRA", "5|8|9"), Is("CONVIS", "1")}, 1},
    {"PRDARE", {}, 2},
    {"RUNWAY", {Is("CONVIS", "1")}, 1},
    {"SILTNK", {Is("CONVIS", "1")}, 1},
    {"SILTNK", {}, 2},
    {"SLOGRD", {Is("CATSLO", "1|2|3|4|5|7"), Is("CONRAD", "1")}, 1},
    {"SLOGRD", {Is("CATSLO", "6")}, 1},
    {"TUNNEL", {Is("BURDEP", "0")}, 1},
    {"TUNNEL", {}, 2},
    // An oriented flood/ebb area is portrayed by its direction symbol in the
    // marker layer (chosen there by CAT_TS); its outline stays plain whatever
    // CAT_TS says, so CAT_TS does not select a line type.
    {"TS_FEB", {Absent("ORIENT")}, 1},
};

// --------------------------------------------------------------- marker names

// Most symbols are literal names; a few are worked out by a rule of their own.
enum class Via { Name, PositionQuality, Restriction, RestrictedArea };

// `name` is used only when `via` is Via::Name; the other kinds carry "" and are worked out by
// their rule block.
struct Symbol {
  Via via;
  const char* name;
};

constexpr Symbol Sym(const char* name) { return {Via::Name, name}; }
// Also the default for both marker tables, so a class without a matching row resolves to "".
constexpr Symbol kNone{Via::Name, ""};
constexpr Symbol kPositionQuality{Via::PositionQuality, ""};
constexpr Symbol kRestriction{Via::Restriction, ""};
constexpr Symbol kRestrictedArea{Via::RestrictedArea, ""};

constexpr const char* kTraffic = "1|2|3";  // inbound, outbound, one-way
constexpr const char* kTwoWay = "4";
// The same string serves kMarkerName1 and kLabel, so both agree on which bridges open.
constexpr const char* kOpening = "2|3|4|5|7|8";  // CATBRG of opening bridges

// For oriented classes the Absent("ORIENT") row comes first, so an unoriented feature never
// reaches the TRAFIC rows. A FAIRWY with ORIENT but a TRAFIC in neither set matches no row and
// gets kNone. An OBSTRN matching none of its CATOBS or WATLEV rows falls to kPositionQuality,
// whose symbol comes from QUAPOS.
const Rule<Symbol> kMarkerName1[] = {
    {"ACHARE", {Is("CATACH", "8")}, Sym("ACHARE02")},
    {"ACHARE", {}, Sym("ACHARE51")},
    {"BRIDGE", {Is("CATBRG", kOpening)}, Sym("BRIDGE01")},
    {"CONVYR", {Is("CONRAD", "1|3")}, Sym("RACNSP01")},
    {"DMPGRD", {Is("CATDPG", "5")}, kNone},
    {"DMPGRD", {}, Sym("INFARE51")},
    {"DWRTPT", {Absent("ORIENT")}, Sym("TWRTPT52")},
    {"DWRTPT", {Is("TRAFIC", kTraffic)}, Sym("TSSLPT51")},
    {"DWRTPT", {Is("TRAFIC", kTwoWay)}, Sym("DWRUTE51")},
    {"DWRTPT", {}, Sym("TWRTPT52")},
    {"FAIRWY", {Absent("ORIENT")}, kNone},
    {"FAIRWY", {Is("TRAFIC", kTraffic)}, Sym("FAIRWY51")},
    {"FAIRWY", {Is("TRAFIC", kTwoWay)}, Sym("FAIRWY52")},
    {"FERYRT", {Is("CATFRY", "2")}, Sym("FRYARE52")},
    {"FERYRT", {}, Sym("FRYARE51")},
    {"FSHFAC", {Is("CATFIF", "1")}, Sym("FSHFAC03")},
    {"FSHFAC", {}, Sym("FSHFAC02")},
    {"GATCON", {Is("CATGAT", "4")}, Sym("GATCON03")},
    {"GATCON", {}, Sym("GATCON04")},
    {"HRBFAC", {Is("CATHAF", "1")}, Sym("ROLROL01")},
    {"HRBFAC", {Is("CATHAF", "4")}, Sym("HRBFAC09")},
    {"HRBFAC", {Is("CATHAF", "5")}, Sym("SMCFAC02")},
    {"HRBFAC", {}, Sym("CHINFO07")},
    {"OBSTRN", {Is("CATOBS", "10")}, Sym("FLTHAZ02")},
    {"OBSTRN", {Is("CATOBS", "6")}, kPositionQuality},
    {"OBSTRN", {Is("CATOBS", "7")}, Sym("FOULGND1")},
    {"OBSTRN", {Is("CATOBS", "8")}, Sym("FLTHAZ02")},
    {"OBSTRN", {Is("CATOBS", "9")}, Sym("ACHARE02")},
    {"OBSTRN", {Is("WATLEV", "7")}, Sym("FLTHAZ02")},
    {"OBSTRN", {}, kPositionQuality},
    {"PRDARE", {Is("CATPRA", "5"), Is("CONVIS", "1")}, Sym("RFNERY11")},
    {"PRDARE", {Is("CATPRA", "8"), Is("CONVIS", "1")}, Sym("TNKFRM11")},
    {"PRDARE", {Is("CATPRA", "9"), Is("CONVIS", "1")}, Sym("WNDFRM61")},
    {"PRDARE", {Is("CATPRA", "1")}, Sym("QUARRY01")},
    {"PRDARE", {Is("CATPRA", "5")}, Sym("RFNERY01")},
    {"PRDARE", {Is("CATPRA", "6")}, Sym("TMBYRD01")},
    {"PRDARE", {Is("CATPRA", "8")}, Sym("TNKFRM01")},
    {"PRDARE", {Is("CATPRA", "9")}, Sym("WNDFRM51")},
    {"RECTRC", {Absent("ORIENT")}, Sym("RECDEF51")},
    {"RECTRC", {Is("CATTRK", "1"), Is("TRAFIC", kTraffic)}, Sym("RECTRC58")},
    {"RECTRC", {Is("CATTRK", "1"), Is("TRAFIC", kTwoWay)}, Sym("RECTRC56")},
    {"RECTRC", {Is("TRAFIC", kTraffic)}, Sym("RECTRC57")},
    {"RECTRC", {Is("TRAFIC", kTwoWay)}, Sym("RECTRC55")},
    {"RECTRC", {}, Sym("RECDEF51")},
    {"RCTLPT", {Present("ORIENT")}, Sym("RCTLPT52")},
    {"RCTLPT", {}, Sym("RTLDEF51")},
    {"TWRTPT", {Absent("ORIENT")}, Sym("TWRDEF51")},
    {"TWRTPT", {Is("TRAFIC", kTraffic)}, Sym("TWRTPT53")},
    {"TWRTPT", {Is("TRAFIC", kTwoWay)}, Sym("TWRTPT52")},
    {"TWRTPT", {}, Sym("TWRDEF51")},
    {"TS_FEB", {Absent("ORIENT")}, Sym("CURDEF01")},
    {"TS_FEB", {Is("CAT_TS", "1")}, Sym("FLDSTR01")},
    {"TS_FEB", {Is("CAT_TS", "2")}, Sym("EBBSTR01")},
    {"TS_FEB", {Is("CAT_TS", "3")}, Sym("CURENT01")},
    {"TS_FEB", {}, Sym("CURDEF01")},
};

// An ACHARE with CATACH "8" uses kRestrictionRules. Any other ACHARE, and a RESARE outside its two
// CATREA rows, use kRestrictedAreaRules, which also weighs CATREA.
const Rule<Symbol> kMarkerName2[] = {
    {"ACHARE", {Is("CATACH", "8")}, kRestriction},
    {"ACHARE", {}, kRestrictedArea},
    {"RESARE", {Is("CATREA", "27")}, Sym("ESSARE01")},
    {"RESARE", {Is("CATREA", "28")}, Sym("PSSARE01")},
    {"RESARE", {}, kRestrictedArea},
    {"CBLARE", {}, kRestriction},
    {"DMPGRD", {}, kRestriction},
    {"FAIRWY", {}, kRestriction},
    {"ICNARE", {}, kRestriction},
    {"MARCUL", {}, kRestriction},
    {"MIPARE", {}, kRestriction},
    {"OSPARE", {}, kRestriction},
    {"PIPARE", {}, kRestriction},
    {"PRCARE", {}, kRestriction},
    {"SPLARE", {}, kRestriction},
    {"SUBTLN", {}, kRestriction},
    {"TESARE", {}, kRestriction},
    {"TSSCRS", {}, kRestriction},
    {"TSSLPT", {}, kRestriction},
    {"TSSRON", {}, kRestriction},
};

// --------------------------------------------------------- restriction blocks

// Blocks that hold for any class are keyed by this empty class name.
constexpr const char* kAnyClass = "";

// RESTRN codes
constexpr const char* kEntry = "7|8|14";
constexpr const char* kAnchoring = "1|2";
constexpr const char* kFishing = "3|4|5|6";
// This set is kAnchoring and kFishing together, so an entry code paired with either of them hits
// the ENTRES61 row.
constexpr const char* kOtherRestriction = "1|2|3|4|5|6";
constexpr const char* kInformation = "9|10|11|12|13";
// CATREA codes
constexpr const char* kCatreaA = "1|8|9|12|14|19|21|25";
// The two CATREA sets share no code; in kRestrictedAreaRules the A rows sit beside the RESTRN rows
// giving the 61 symbols and the B rows beside those giving the 71 symbols.
constexpr const char* kCatreaB = "4|5|6|7|10|18|20|22|23|24";

// Branches in order; a branch's rows end with its unconditional line, so the
// first row that holds is the first line of the first branch that holds.
const Rule<const char*> kRestrictionRules[] = {
    {kAnyClass, {Absent("RESTRN")}, ""},
    {kAnyClass, {Lists("RESTRN", kEntry), Lists("RESTRN", kOtherRestriction)}, "ENTRES61"},
    {kAnyClass, {Lists("RESTRN", kEntry), Lists("RESTRN", kInformation)}, "ENTRES71"},
    {kAnyClass, {Lists("RESTRN", kEntry)}, "ENTRES51"},
    {kAnyClass, {Lists("RESTRN", kAnchoring), Lists("RESTRN", kFishing)}, "ACHRES61"},
    {kAnyClass, {Lists("RESTRN", kAnchoring), Lists("RESTRN", kInformation)}, "ACHRES71"},
    {kAnyClass, {Lists("RESTRN", kAnchoring)}, "ACHRES51"},
    {kAnyClass, {Lists("RESTRN", kFishing), Lists("RESTRN", kInformation)}, "FSHRES71"},
    {kAnyClass, {Lists("RESTRN", kFishing)}, "FSHRES51"},
    {kAnyClass, {Lists("RESTRN", kInformation)}, "INFARE51"},
    {kAnyClass, {}, "RSRDEF51"},
};

// An absent CATREA is an empty list, so its tests fail as they should.
const Rule<const char*> kRestrictedAreaRules[] = {
    {kAnyClass, {Absent("RESTRN")}, ""},
    {kAnyClass, {Lists("RESTRN", kEntry), Lists("RESTRN", kOtherRestriction)}, "ENTRES61"},
    {kAnyClass, {Lists("RESTRN", kEntry), Lists("CATREA", kCatreaA)}, "ENTRES61"},
    {kAnyClass, {Lists("RESTRN", kEntry), Lists("RESTRN", kInformation)}, "ENTRES71"},
    {kAnyClass, {Lists("RESTRN", kEntry), Lists("CATREA", kCatreaB)}, "ENTRES71"},
    {kAnyClass, {Lists("RESTRN", kEntry)}, "ENTRES51"},
    {kAnyClass, {Lists("RESTRN", kAnchoring), Lists("RESTRN", kFishing)}, "ACHRES61"},
    {kAnyClass, {Lists("RESTRN", kAnchoring), Lists("CATREA", kCatreaA)}, "ACHRES61"},
    {kAnyClass, {Lists("RESTRN", kAnchoring), Lists("RESTRN", kInformation)}, "ACHRES71"},
    {kAnyClass, {Lists("RESTRN", kAnchoring), Lists("CATREA", kCatreaB)}, "ACHRES71"},
    {kAnyClass, {Lists("RESTRN", kAnchoring)}, "ACHRES51"},
    {kAnyClass, {Lists("RESTRN", kFishing), Lists("CATREA", kCatreaA)}, "FSHRES51"},
    {kAnyClass, {Lists("RESTRN", kFishing), Lists("RESTRN", kInformation)}, "FSHRES71"},
    {kAnyClass, {Lists("RESTRN", kFishing), Lists("CATREA", kCatreaB)}, "FSHRES71"},
    {kAnyClass, {Lists("RESTRN", kFishing)}, "FSHRES51"},
    {kAnyClass, {Lists("RESTRN", kInformation)}, "INFARE51"},
    {kAnyClass, {}, "RSRDEF51"},
};

// There is no unconditional row: a QUAPOS that fits none of these rows falls to the "" default,
// just as an absent one does through the first row.
const Rule<const char*> kPositionQualityRules[] = {
    {kAnyClass, {Absent("QUAPOS")}, ""},
    {kAnyClass, {LeadingIntIs("QUAPOS", "4")}, "QUAPOS01"},
    {kAnyClass, {LeadingIntIs("QUAPOS", "5")}, "QUAPOS02"},
    {kAnyClass, {LeadingIntIs("QUAPOS", "7|8")}, "QUAPOS03"},
    {kAnyClass, {LeadingIntIs("QUAPOS", "2|3|6|9")}, "LOWACC03"},
};

// -------------------------------------------------------------- bridge label

enum class Label { Name, ClearanceClosed, ClearanceOpen, Clearance };

// Row order makes VERCCL win over VERCOP on an opening bridge. An opening bridge with neither
// shows its name. A fixed bridge shows its OBJNAM if present, otherwise its VERCLR clearance.
const Rule<Label> kLabel[] = {
    {"BRIDGE", {Is("CATBRG", kOpening), Present("VERCCL")}, Label::ClearanceClosed},
    {"BRIDGE", {Is("CATBRG", kOpening), Present("VERCOP")}, Label::ClearanceOpen},
    {"BRIDGE", {Is("CATBRG", kOpening)}, Label::Name},
    {"BRIDGE", {Present("OBJNAM")}, Label::Name},
    {"BRIDGE", {}, Label::Clearance},
};

// The list codes as plain text ("7,1"), parsed once so that an overflowing
// list is reported once; "0" keeps a present list that holds no code present.
std::string ParsedCodes(const std::string& text) {
  // An absent list stays empty, so Absent tests on it still hold.
  if (text.empty()) return text;
  // The loop below relies on ParseCodeList ending the codes with a 0 inside this buffer, and it
  // ignores anything after that 0.
  unsigned char codes[kCodeListCapacity];
  ParseCodeList(text, codes);
  std::string parsed;
  // Example: codes 7, 1, then 0 give "7,1".
  for (int i = 0; codes[i] != 0; ++i) {
    if (!parsed.empty()) parsed += ',';
    parsed += std::to_string(codes[i]);
  }
  return parsed.empty() ? "0" : parsed;
}

template <size_t N>
std::string RestrictionBlock(const Rule<const char*> (&table)[N], const AttributeLookup& attribute) {
  // Each list is parsed once per call, not on every row that tests it.
  const std::string restrn = ParsedCodes(attribute("RESTRN"));
  const std::string catrea = ParsedCodes(attribute("CATREA"));
  // Names other than RESTRN and CATREA pass through to the feature's lookup unchanged.
  auto lists = [&](const char* name) -> std::string {
    if (std::strcmp(name, "RESTRN") == 0) return restrn;
    if (std::strcmp(name, "CATREA") == 0) return catrea;
    return attribute(name);
  };
  // The cast gives the default the same const char* type the table holds.
  return FirstMatch(table, kAnyClass, lists, static_cast<const char*>(""));
}

std::string Resolve(const Symbol& symbol, const AttributeLookup& attribute) {
  switch (symbol.via) {
    case Via::Name: return symbol.name;
    case Via::PositionQuality: return PositionQualitySymbol(attribute);
    case Via::Restriction: return RestrictionSymbol(attribute);
    case Via::RestrictedArea: return RestrictedAreaSymbol(attribute);
  }
  // Reached only for a `via` value outside the enum.
  return "";
}

}  // namespace

// The lambda keeps references to `chart` and `feature`, so the lookup must not outlive either.
AttributeLookup FeatureAttributeLookup(const Chart& chart, const Feature& feature) {
  return [&chart, &feature](const char* acronym) { return AttfValue(chart, feature, acronym); };
}

bool ClassList::Contains(const std::string& acronym) const {
  // Every listed name has six characters, so other lengths are rejected without a scan; otherwise
  // the names are compared one by one.
  if (acronym.size() != 6) return false;
  return std::any_of(names, names + size, [&](const char* name) { return acronym == name; });
}

// Each list points at a static array, so the returned ClassList values stay valid for the
// program's life.
ClassList AreaFillClasses() { return MakeList(kFillClasses); }
ClassList AreaBoundaryClasses() { return MakeList(kBoundaryClasses); }
ClassList AreaMarkerClasses() { return MakeList(kMarkerClasses); }
ClassList OrientedAreaClasses() { return MakeList(kOrientedClasses); }

// Returns 0 when no row holds. For example, a TUNNEL whose BURDEP is not "0" gets 0 here, though
// its line type falls to 2.
int AreaFillType(const AttributeLookup& attribute, const std::string& acronym) {
  return FirstMatch(kFillType, acronym, attribute, 0);
}

// Also 0 when no row holds: a RUNWAY failing its CONVIS row, or a TS_FEB with ORIENT, gets 0.
// OBSTRN tests its CATOBS rows before the WATLEV ones and ends on 7.
int AreaLineType(const AttributeLookup& attribute, const std::string& acronym) {
  return FirstMatch(kLineType, acronym, attribute, 0);
}

std::string AreaMarkerName1(const AttributeLookup& attribute, const std::string& acronym) {
  // FirstMatch picks a Symbol, then Resolve turns it into a name, reading the attributes again for
  // rule-backed symbols.
  return Resolve(FirstMatch(kMarkerName1, acronym, attribute, kNone), attribute);
}

std::string AreaMarkerName2(const AttributeLookup& attribute, const std::string& acronym) {
  return Resolve(FirstMatch(kMarkerName2, acronym, attribute, kNone), attribute);
}

std::string RestrictionSymbol(const AttributeLookup& attribute) {
  return RestrictionBlock(kRestrictionRules, attribute);
}

std::string RestrictedAreaSymbol(const AttributeLookup& attribute) {
  return RestrictionBlock(kRestrictedAreaRules, attribute);
}

std::string PositionQualitySymbol(const AttributeLookup& attribute) {
  return FirstMatch(kPositionQualityRules, kAnyClass, attribute, static_cast<const char*>(""));
}

std::string AreaMarkerLabel(const AttributeLookup& attribute, const std::string& acronym) {
  // Non-bridge classes match no row and take the Label::Name default, so they show OBJNAM.
  // Example: an opening bridge with VERCCL "12" gives "clr cl 12".
  switch (FirstMatch(kLabel, acronym, attribute, Label::Name)) {
    case Label::Name: return attribute("OBJNAM");
    case Label::ClearanceClosed: return "clr cl " + attribute("VERCCL");
    case Label::ClearanceOpen: return "clr op " + attribute("VERCOP");
    case Label::Clearance: return "clr " + attribute("VERCLR");
  }
  // Reached only for a Label outside the enum.
  return attribute("OBJNAM");
}

double AreaMarkerOrientation(const AttributeLookup& attribute) {
  const std::string text = attribute("ORIENT");
  // An absent ORIENT is parsed as "0", so the result is 0.
  return ParseDoubleStrict(text.empty() ? "0" : text);
}

}  // namespace portrayal
