// Icon categories of daymarks and topmarks.
//
// DAYMAR follows from topmark shape, colour pattern and colours alone.
// TOPMAR tries its shape-and-colour rows first (first match wins, the whole
// attribute text is compared); rows marked kByShape, and the "otherwise"
// row, defer to the shape table, whose value depends on whether a buoy,
// light float or light vessel lies at exactly the topmark's position.
#include "portrayal/point_rules_daymarks.h"

#include <cstddef>
#include <optional>
#include <string>

#include "portrayal/aid_index.h"
#include "portrayal/point_rule_support.h"
#include "s57/attribute_number.h"

using s57::LeadingInteger;
using s57::PointFeature;
using db::DBH_Base;

namespace portrayal {

namespace {

// Not a category: the TOPMAR row defers to kTopmarkByShape.
constexpr int kByShape = kTopmarkByShapeTable;

// Same layout and first-match reading as the buoy table. In DAYMAR, the three-test rows come
// before the TOPSHP-and-COLOUR rows, and those before the TOPSHP-only rows. A TOPSHP "19" daymark
// with COLPAT "6" and COLOUR "3,4,3" gets 33; with COLOUR "5" it falls through to 113; and a
// TOPSHP such as "40", which no row names, takes the otherwise value 1. In TOPMAR, the colour-only
// rows near the end decide before the later shape rows, so TOPSHP "16" with COLOUR "3" gives 39,
// not 38.
constexpr Rule<int> kDaymarkTopmarkRules[] = {
    // DAYMAR: TOPSHP, COLPAT, COLOUR
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6,4"), Is("COLOUR", "1,1,2,1")}, 66},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6,4"), Is("COLOUR", "1,1,3,1")}, 65},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6,4"), Is("COLOUR", "1,1,6,1")}, 67},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "5,2"), Is("COLOUR", "3,1,3,6")}, 84},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "4"), Is("COLOUR", "3,1,1,3")}, 64},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6,4"), Is("COLOUR", "1,2,1")}, 63},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6,4"), Is("COLOUR", "1,3,1")}, 62},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6,4"), Is("COLOUR", "1,4,1")}, 56},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "1,1,3,1")}, 65},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6,1"), Is("COLOUR", "4,3,4|4,4,3")}, 46},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "5,2"), Is("COLOUR", "3,1,3")}, 78},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "2"), Is("COLOUR", "11,2,11")}, 23},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6,1"), Is("COLOUR", "3,3,4")}, 16},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6,1"), Is("COLOUR", "3,3,6")}, 15},
    {"DAYMAR", {Is("TOPSHP", "33"), Is("COLPAT", "6,5"), Is("COLOUR", "1,1,3")}, 9},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "2"), Is("COLOUR", "1,11,1")}, 38},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6,4"), Is("COLOUR", "11,1")}, 42},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "1,3,1")}, 55},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "1"), Is("COLOUR", "11,11")}, 44},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "3,4,3")}, 33},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "4,3,4")}, 37},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "4,4,6")}, 34},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "2"), Is("COLOUR", "3,1,3")}, 77},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "1,2,1")}, 93},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "1,3,1")}, 82},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "2,1,2")}, 89},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "3,1,3")}, 78},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "3,2,3")}, 88},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "3,4,3")}, 91},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "4,3,4")}, 95},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "6,2,6")}, 85},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6"), Is("COLOUR", "3,3,6")}, 21},
    {"DAYMAR", {Is("TOPSHP", "33"), Is("COLPAT", "6"), Is("COLOUR", "1,1,3")}, 9},
    {"DAYMAR", {Is("TOPSHP", "33"), Is("COLPAT", "6"), Is("COLOUR", "1,3,1")}, 103},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "2"), Is("COLOUR", "1,11")}, 54},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "2"), Is("COLOUR", "11,1")}, 53},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "1,11")}, 61},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "11,1")}, 58},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "1,11")}, 31},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "11,1")}, 35},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "1"), Is("COLOUR", "11,1")}, 73},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "2"), Is("COLOUR", "11,2")}, 70},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "6"), Is("COLOUR", "11,1")}, 68},
    {"DAYMAR", {Is("TOPSHP", "22"), Is("COLPAT", "2"), Is("COLOUR", "1,11")}, 12},
    {"DAYMAR", {Is("TOPSHP", "23"), Is("COLPAT", "2"), Is("COLOUR", "1,11")}, 10},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "2"), Is("COLOUR", "11,2")}, 20},
    {"DAYMAR", {Is("TOPSHP", "25"), Is("COLPAT", "2"), Is("COLOUR", "11,2")}, 14},
    {"DAYMAR", {Is("TOPSHP", "6"), Is("COLPAT", "2"), Is("COLOUR", "1,2,1")}, 104},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "1"), Is("COLOUR", "3,1")}, 52},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "2"), Is("COLOUR", "1,3")}, 57},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "4"), Is("COLOUR", "3,1")}, 64},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "1,3")}, 59},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "6,6")}, 60},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "1"), Is("COLOUR", "3,1")}, 45},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "2"), Is("COLOUR", "3,1")}, 36},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "1,2")}, 43},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "1,3")}, 4},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "2,2")}, 41},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "4,4")}, 49},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLPAT", "6"), Is("COLOUR", "6,6")}, 47},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "1"), Is("COLOUR", "3,1")}, 74},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "2"), Is("COLOUR", "1,3")}, 75},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "2"), Is("COLOUR", "3,1")}, 76},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "6"), Is("COLOUR", "3,1")}, 69},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "1"), Is("COLOUR", "1,3")}, 97},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "1"), Is("COLOUR", "3,1")}, 98},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "1,2")}, 87},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "1,3")}, 80},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "1,4")}, 81},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "3,1")}, 79},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "3,2")}, 86},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "3,4")}, 90},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "2"), Is("COLOUR", "4,2")}, 96},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLPAT", "6"), Is("COLOUR", "3,1")}, 92},
    {"DAYMAR", {Is("TOPSHP", "22"), Is("COLPAT", "2"), Is("COLOUR", "3,2")}, 13},
    {"DAYMAR", {Is("TOPSHP", "23"), Is("COLPAT", "2"), Is("COLOUR", "3,2")}, 11},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6"), Is("COLOUR", "3,1")}, 22},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6"), Is("COLOUR", "3,3")}, 26},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6"), Is("COLOUR", "3,6")}, 25},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6"), Is("COLOUR", "4,4")}, 105},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLPAT", "6"), Is("COLOUR", "6,6")}, 24},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "11")}, 51},
    {"DAYMAR", {Is("TOPSHP", "3"), Is("COLPAT", "6"), Is("COLOUR", "4,4")}, 100},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "1,4")}, 5},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLPAT", "4"), Is("COLOUR", "1,2")}, 72},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "4,1,2")}, 32},
    {"DAYMAR", {Is("TOPSHP", "10"), Is("COLOUR", "3,4")}, 8},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "3,3")}, 48},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "4,4")}, 49},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLOUR", "3,3")}, 26},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLOUR", "11")}, 51},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "11")}, 40},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLOUR", "11")}, 18},
    {"DAYMAR", {Is("TOPSHP", "26"), Is("COLOUR", "11")}, 99},
    {"DAYMAR", {Is("TOPSHP", "12"), Is("COLOUR", "1")}, 50},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "1")}, 27},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "2")}, 29},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "3")}, 28},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "4")}, 30},
    {"DAYMAR", {Is("TOPSHP", "19"), Is("COLOUR", "6")}, 39},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLOUR", "1")}, 72},
    {"DAYMAR", {Is("TOPSHP", "20"), Is("COLOUR", "2")}, 71},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLOUR", "1")}, 83},
    {"DAYMAR", {Is("TOPSHP", "21"), Is("COLOUR", "3")}, 94},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLOUR", "3")}, 19},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLOUR", "4")}, 3},
    {"DAYMAR", {Is("TOPSHP", "24"), Is("COLOUR", "6")}, 17},
    {"DAYMAR", {Is("TOPSHP", "25"), Is("COLOUR", "3")}, 2},
    {"DAYMAR", {Is("TOPSHP", "1"), Is("COLOUR", "3")}, 8},
    {"DAYMAR", {Is("TOPSHP", "3"), Is("COLOUR", "3")}, 101},
    {"DAYMAR", {Is("TOPSHP", "7"), Is("COLOUR", "6")}, 7},
    {"DAYMAR", {Is("TOPSHP", "8"), Is("COLOUR", "6")}, 6},
    {"DAYMAR", {Is("TOPSHP", "2"), Is("COLOUR", "3")}, 2},
    {"DAYMAR", {Is("TOPSHP", "1"), Is("COLOUR", "4")}, 3},
    {"DAYMAR", {Is("TOPSHP", "7"), Is("COLOUR", "2")}, 102},
    {"DAYMAR", {Is("TOPSHP", "10|11|12|13|14")}, 8},
    {"DAYMAR", {Is("TOPSHP", "15")}, 109},
    {"DAYMAR", {Is("TOPSHP", "16")}, 110},
    {"DAYMAR", {Is("TOPSHP", "17")}, 111},
    {"DAYMAR", {Is("TOPSHP", "18")}, 112},
    {"DAYMAR", {Is("TOPSHP", "19")}, 113},
    {"DAYMAR", {Is("TOPSHP", "20")}, 114},
    {"DAYMAR", {Is("TOPSHP", "21")}, 115},
    {"DAYMAR", {Is("TOPSHP", "22")}, 116},
    {"DAYMAR", {Is("TOPSHP", "23")}, 117},
    {"DAYMAR", {Is("TOPSHP", "24")}, 118},
    {"DAYMAR", {Is("TOPSHP", "25")}, 119},
    {"DAYMAR", {Is("TOPSHP", "26")}, 120},
    {"DAYMAR", {Is("TOPSHP", "27")}, 121},
    {"DAYMAR", {Is("TOPSHP", "28")}, 122},
    {"DAYMAR", {Is("TOPSHP", "29")}, 123},
    {"DAYMAR", {Is("TOPSHP", "30")}, 124},
    {"DAYMAR", {Is("TOPSHP", "31")}, 125},
    {"DAYMAR", {Is("TOPSHP", "32")}, 126},
    {"DAYMAR", {Is("TOPSHP", "33|1|2|3|4|5")}, 8},
    {"DAYMAR", {Is("TOPSHP", "6")}, 106},
    {"DAYMAR", {Is("TOPSHP", "7")}, 107},
    {"DAYMAR", {Is("TOPSHP", "8")}, 108},
    {"DAYMAR", {Is("TOPSHP", "9")}, 8},
    {"DAYMAR", {}, 1},  // otherwise
    // TOPMAR: TOPSHP, COLPAT, COLOUR
    {"TOPMAR", {Is("TOPSHP", "12"), Is("COLPAT", "6"), Is("COLOUR", "1,11")}, 42},
    {"TOPMAR", {Is("TOPSHP", "24"), Is("COLPAT", "3"), Is("COLOUR", "1,3")}, 67},
    {"TOPMAR", {Is("TOPSHP", "3"), Is("COLPAT", "1"), Is("COLOUR", "3,4|3,6")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLPAT", "2"), Is("COLOUR", "3,1")}, 61},
    {"TOPMAR", {Is("TOPSHP", "7"), Is("COLPAT", "3"), Is("COLOUR", "1,3")}, 55},
    {"TOPMAR", {Is("TOPSHP", "6|5"), Is("COLPAT", "1"), Is("COLOUR", "3,1,3")}, 5},
    {"TOPMAR", {Is("TOPSHP", "26"), Is("COLPAT", "1"), Is("COLOUR", "3,4")}, 6},
    {"TOPMAR", {Is("TOPSHP", "12"), Is("COLOUR", "1,11")}, 43},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLOUR", "11,2")}, 65},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLOUR", "2,11")}, 66},
    {"TOPMAR", {Is("TOPSHP", "23"), Is("COLOUR", "11")}, 44},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLOUR", "1,2")}, 64},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLOUR", "2,1")}, 63},
    {"TOPMAR", {Is("TOPSHP", "10|11"), Is("COLOUR", "2")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "12"), Is("COLOUR", "1")}, 49},
    {"TOPMAR", {Is("TOPSHP", "12"), Is("COLOUR", "2")}, 50},
    {"TOPMAR", {Is("TOPSHP", "12"), Is("COLOUR", "3")}, 52},
    {"TOPMAR", {Is("TOPSHP", "12"), Is("COLOUR", "6")}, 51},
    {"TOPMAR", {Is("TOPSHP", "13|14"), Is("COLOUR", "2")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "17"), Is("COLOUR", "1")}, 57},
    {"TOPMAR", {Is("TOPSHP", "17"), Is("COLOUR", "6")}, 56},
    {"TOPMAR", {Is("TOPSHP", "19"), Is("COLOUR", "2")}, 47},
    {"TOPMAR", {Is("TOPSHP", "22"), Is("COLOUR", "2")}, 59},
    {"TOPMAR", {Is("TOPSHP", "24"), Is("COLOUR", "6")}, 45},
    {"TOPMAR", {Is("TOPSHP", "1"), Is("COLOUR", "3")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "1"), Is("COLOUR", "4")}, 4},
    {"TOPMAR", {Is("TOPSHP", "2|3"), Is("COLOUR", "3")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "3"), Is("COLOUR", "6")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "4"), Is("COLOUR", "2")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "5"), Is("COLOUR", "3")}, 3},
    {"TOPMAR", {Is("TOPSHP", "5"), Is("COLOUR", "4")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLOUR", "2")}, 62},
    {"TOPMAR", {Is("TOPSHP", "6"), Is("COLOUR", "3")}, 60},
    {"TOPMAR", {Is("TOPSHP", "7"), Is("COLOUR", "2")}, 54},
    {"TOPMAR", {Is("TOPSHP", "7"), Is("COLOUR", "6")}, 53},
    {"TOPMAR", {Is("TOPSHP", "8"), Is("COLOUR", "6")}, 58},
    {"TOPMAR", {Is("TOPSHP", "5"), Is("COLOUR", "6")}, 51},
    {"TOPMAR", {Is("TOPSHP", "10|11|12|13|14")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "17")}, 71},
    {"TOPMAR", {Is("TOPSHP", "19")}, 72},
    {"TOPMAR", {Is("TOPSHP", "20")}, 73},
    {"TOPMAR", {Is("TOPSHP", "21")}, 74},
    {"TOPMAR", {Is("TOPSHP", "22")}, 75},
    {"TOPMAR", {Is("TOPSHP", "23")}, 76},
    {"TOPMAR", {Is("TOPSHP", "24")}, 77},
    {"TOPMAR", {Is("TOPSHP", "25")}, 78},
    {"TOPMAR", {Is("TOPSHP", "26")}, 79},
    {"TOPMAR", {Is("TOPSHP", "27")}, 80},
    {"TOPMAR", {Is("TOPSHP", "28")}, 81},
    {"TOPMAR", {Is("TOPSHP", "29")}, 82},
    {"TOPMAR", {Is("TOPSHP", "30")}, 83},
    {"TOPMAR", {Is("TOPSHP", "31")}, 84},
    {"TOPMAR", {Is("TOPSHP", "32")}, 85},
    {"TOPMAR", {Is("TOPSHP", "33")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "98|99")}, 86},
    {"TOPMAR", {Is("COLOUR", "3")}, 39},
    {"TOPMAR", {Is("COLOUR", "4")}, 40},
    {"TOPMAR", {Is("TOPSHP", "1|2|3|4|5")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "6")}, 68},
    {"TOPMAR", {Is("TOPSHP", "7")}, 69},
    {"TOPMAR", {Is("TOPSHP", "8")}, 70},
    {"TOPMAR", {Is("TOPSHP", "9")}, kByShape},
    {"TOPMAR", {Is("TOPSHP", "16")}, 38},
    {"TOPMAR", {Is("TOPSHP", "15")}, 41},
    {"TOPMAR", {}, kByShape},  // otherwise
};

// DAYMAR has 140 rows, 139 with tests plus the otherwise row. None of them gives kByShape, so
// every DAYMAR result is returned exactly as written.
static_assert(portrayal::IsWellFormedBlock(kDaymarkTopmarkRules, "DAYMAR", 140), "DAYMAR");
// TOPMAR has 65 rows. Thirteen of them, the otherwise row among them, end in kByShape, so a TOPMAR
// feature always receives either a literal category or one from kTopmarkByShape, never nullopt.
static_assert(portrayal::IsWellFormedBlock(kDaymarkTopmarkRules, "TOPMAR", 65), "TOPMAR");
// 205 = 140 + 65. A row added or removed anywhere in the table changes this size and stops the
// build until the two block counts and this total agree again.
static_assert(sizeof(kDaymarkTopmarkRules) / sizeof(kDaymarkTopmarkRules[0]) == 205,
              "a row outside the DAYMAR and TOPMAR blocks");

// Holds the two icon numbers one TOPSHP value can map to once a TOPMAR row defers. Which one
// applies is settled per feature by OnFloatingAid, after the entry has been picked by shape.
struct ShapeIcons {
  // Used when OnFloatingAid reports true for the topmark; for example, TOPSHP "1" gives 8.
  int onFloatingAid;
  // Used when OnFloatingAid reports false; TOPSHP "1" gives 21. Entries 12 and 31 hold the same
  // number in both fields, so for those shapes the position test does not change the icon.
  int elsewhere;
};

// Indexed by the leading integer of TOPSHP; 0 stands for every value
// outside 1..33, an absent or non-numeric TOPSHP included.
constexpr ShapeIcons kTopmarkByShape[] = {
    {2, 1},    // 0
    {8, 21},   // 1
    {9, 22},   // 2
    {14, 27},  // 3
    {15, 28},  // 4
    {16, 29},  // 5
    {17, 30},  // 6
    {32, 33},  // 7
    {19, 34},  // 8
    {18, 31},  // 9
    {13, 26},  // 10
    {12, 25},  // 11
    {17, 17},  // 12
    {10, 23},  // 13
    {11, 24},  // 14
    {2, 36},   // 15
    {2, 35},   // 16
    {2, 1},    // 17
    {14, 27},  // 18
    {16, 29},  // 19
    {17, 30},  // 20
    {16, 29},  // 21
    {17, 30},  // 22
    {17, 30},  // 23
    {8, 21},   // 24
    {9, 22},   // 25
    {14, 27},  // 26
    {19, 34},  // 27
    {20, 37},  // 28
    {8, 21},   // 29
    {19, 34},  // 30
    {17, 17},  // 31
    {14, 27},  // 32
    {2, 1},    // 33
};
// Pins the table at 34 entries, indices 0 to 33, which is exactly the range the clamp in
// DaymarkTopmarkCategory produces. Supporting a shape above 33 needs both this table and that
// clamp changed; otherwise the new value keeps landing on entry 0.
static_assert(sizeof(kTopmarkByShape) / sizeof(kTopmarkByShape[0]) == 34, "TOPSHP 0..33");

}  // namespace

// Same contract as BuoyBeaconRuleRows: the 205 rows in the order FirstMatch tries them, from
// static storage. A listing built from them shows kByShape as its raw number rather than the icon
// a feature finally gets, since that needs the shape table and a position lookup.
std::pair<const Rule<int>*, size_t> DaymarkTopmarkRuleRows() {
  return {kDaymarkTopmarkRules, sizeof(kDaymarkTopmarkRules) / sizeof(kDaymarkTopmarkRules[0])};
}

// Takes the database handler rather than a chart because a deferring TOPMAR row needs
// OnFloatingAid, which works from the handler. The chart for attribute lookups is read from
// handler.chart. Returns nullopt only when the table has no block for acronym.
std::optional<int> DaymarkTopmarkCategory(DBH_Base& handler,
                                          const PointFeature& feature, const std::string& acronym) {
  // Built from handler.chart, whereas the buoy family receives the chart directly. The view lives
  // only for this call and is read again for TOPSHP below.
  portrayal::FeatureAttributes attributes(handler.chart, feature);
  // kNoBlock marks the no-block case, as in the buoy family. Both it and kByShape must differ from
  // every literal category in the table, since each is tested below by plain equality and a clash
  // would misroute a real match.
  const int category =
      FirstMatch(kDaymarkTopmarkRules, acronym, attributes, portrayal::kNoBlock);
  // An acronym other than DAYMAR or TOPMAR ends here, before any TOPSHP parsing or position
  // lookup.
  if (category == portrayal::kNoBlock) return std::nullopt;
  // Literal categories, every DAYMAR result included, return here, so OnFloatingAid is reached
  // only for TOPMAR rows that defer. For example, TOPSHP "1" with COLOUR "4" returns 4 at once,
  // while COLOUR "3" goes on to the shape table.
  if (category != kByShape) return category;
  // Only the leading integer of TOPSHP picks the entry. TOPSHP "13" with COLOUR "2" defers through
  // its row, and 13 selects the pair {10, 23}.
  const int shape = LeadingInteger(attributes("TOPSHP"));
  // Values outside 1..33, zero and negatives included, use entry 0. So TOPSHP "40", which arrives
  // here through the otherwise row, yields 2 or 1, and no value can index past the 34 entries.
  const size_t index = shape >= 1 && shape <= 33 ? static_cast<size_t>(shape) : 0;
  // The position test picks one field of the chosen pair. A topmark with TOPSHP "1" and COLOUR "3"
  // gets 8 on a floating aid and 21 elsewhere; one with TOPSHP "33" gets 2 or 1.
  return OnFloatingAid(handler, feature) ? kTopmarkByShape[index].onFloatingAid
                                         : kTopmarkByShape[index].elsewhere;
}

}  // namespace portrayal
