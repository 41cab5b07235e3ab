// Icon categories of buoys and beacons, from their shape, colours, colour
// pattern and category attributes.
//
// Each block is a first-match list (FirstMatch): the first row whose
// tests all hold gives the category, the test-free last row is the block's
// "otherwise". A test compares the whole attribute text, so a list value
// such as "2,6,2" matches only that literal, in that order. Several specific
// rows repeat the result of a later, general row; they are kept so that the
// tables read row for row like the portrayal catalogue they come from.
#include "portrayal/point_rules_buoys.h"

#include "portrayal/point_rule_support.h"

using s57::Chart;
using s57::PointFeature;

namespace portrayal {

namespace {

// Each block is read top to bottom and the first row whose tests all hold wins, so row order is
// part of the rule. A BCNCAR with BCNSHP "1" and COLOUR "2,6,2" gets 5 from the colour-only row,
// which sits above the BCNSHP "1" row that would give 8. A BCNCAR with BCNSHP "3" and COLOUR
// "2,6,2,6" matches no colour row and falls to the BCNSHP "3" row, giving 9. A new row has to go
// above any more general row it should override, and never below its block's test-free last row,
// where it could not be reached.
constexpr Rule<int> kBuoyBeaconRules[] = {
    // BCNCAR: BCNSHP, COLOUR
    {"BCNCAR", {Is("BCNSHP", "3"), Is("COLOUR", "2,6,2")}, 12},
    {"BCNCAR", {Is("BCNSHP", "3"), Is("COLOUR", "6,2,6")}, 13},
    {"BCNCAR", {Is("BCNSHP", "3"), Is("COLOUR", "2,6")}, 10},
    {"BCNCAR", {Is("BCNSHP", "3"), Is("COLOUR", "6,2")}, 11},
    {"BCNCAR", {Is("COLOUR", "2,6,2")}, 5},
    {"BCNCAR", {Is("COLOUR", "6,2,6")}, 6},
    {"BCNCAR", {Is("COLOUR", "2,6")}, 3},
    {"BCNCAR", {Is("COLOUR", "6,2")}, 4},
    {"BCNCAR", {Is("BCNSHP", "1")}, 8},
    {"BCNCAR", {Is("BCNSHP", "3")}, 9},
    {"BCNCAR", {Is("BCNSHP", "4")}, 7},
    {"BCNCAR", {Is("BCNSHP", "5|7")}, 1},
    {"BCNCAR", {}, 2},  // otherwise
    // BCNISD: BCNSHP, COLOUR
    {"BCNISD", {Is("BCNSHP", "3"), Is("COLOUR", "2,3,2")}, 6},
    {"BCNISD", {Is("COLOUR", "2,3,2")}, 3},
    {"BCNISD", {Is("BCNSHP", "1")}, 5},
    {"BCNISD", {Is("BCNSHP", "3")}, 7},
    {"BCNISD", {Is("BCNSHP", "4")}, 4},
    {"BCNISD", {Is("BCNSHP", "5|7")}, 1},
    {"BCNISD", {}, 2},  // otherwise
    // BCNLAT: BCNSHP, CATLAM, COLPAT, COLOUR, CONVIS
    {"BCNLAT", {Is("BCNSHP", "3"), Is("CATLAM", "4"), Is("COLPAT", "1"), Is("COLOUR", "3,4,3")}, 29},
    {"BCNLAT", {Is("BCNSHP", "3"), Is("CATLAM", "1"), Is("COLPAT", "1"), Is("COLOUR", "1,4")}, 28},
    {"BCNLAT", {Is("BCNSHP", "3"), Is("CATLAM", "1"), Is("COLPAT", "1"), Is("COLOUR", "4,1")}, 27},
    {"BCNLAT", {Is("BCNSHP", "3"), Is("CATLAM", "2"), Is("COLPAT", "1"), Is("COLOUR", "1,3")}, 25},
    {"BCNLAT", {Is("BCNSHP", "3"), Is("CATLAM", "2"), Is("COLPAT", "1"), Is("COLOUR", "3,1")}, 26},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("CATLAM", "1"), Is("COLOUR", "4")}, 15},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("CATLAM", "2"), Is("COLOUR", "3")}, 14},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "1,4,1")}, 16},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "1,3")}, 17},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "1,4")}, 16},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "3")}, 14},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "4")}, 15},
    {"BCNLAT", {Is("BCNSHP", "2"), Is("CATLAM", "1")}, 33},
    {"BCNLAT", {Is("BCNSHP", "2"), Is("CATLAM", "2")}, 34},
    {"BCNLAT", {Is("BCNSHP", "3"), Is("COLOUR", "3")}, 23},
    {"BCNLAT", {Is("BCNSHP", "3"), Is("COLOUR", "4")}, 24},
    {"BCNLAT", {Is("BCNSHP", "4"), Is("COLOUR", "3")}, 23},
    {"BCNLAT", {Is("BCNSHP", "4"), Is("COLOUR", "4")}, 24},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("CATLAM", "1|2")}, 10},
    {"BCNLAT", {Is("BCNSHP", "6"), Is("CONVIS", "1")}, 32},
    {"BCNLAT", {Is("BCNSHP", "7"), Is("COLOUR", "1")}, 22},
    {"BCNLAT", {Is("BCNSHP", "7"), Is("COLOUR", "3")}, 14},
    {"BCNLAT", {Is("BCNSHP", "7"), Is("COLOUR", "4")}, 15},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("COLOUR", "1,3")}, 17},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("COLOUR", "1,4")}, 18},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("COLOUR", "3")}, 11},
    {"BCNLAT", {Is("BCNSHP", "5"), Is("COLOUR", "4")}, 12},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "3,4")}, 31},
    {"BCNLAT", {Is("BCNSHP", "1"), Is("COLOUR", "4,3")}, 30},
    {"BCNLAT", {Is("COLOUR", "3,1")}, 17},
    {"BCNLAT", {Is("COLOUR", "4,1")}, 16},
    {"BCNLAT", {Is("COLPAT", "1"), Is("COLOUR", "3,4")}, 19},
    {"BCNLAT", {Is("COLPAT", "1"), Is("COLOUR", "4,3")}, 20},
    {"BCNLAT", {Is("BCNSHP", "1")}, 8},
    {"BCNLAT", {Is("BCNSHP", "3")}, 21},
    {"BCNLAT", {Is("BCNSHP", "4")}, 13},
    {"BCNLAT", {Is("BCNSHP", "5")}, 10},
    {"BCNLAT", {Is("BCNSHP", "6")}, 9},
    {"BCNLAT", {Is("BCNSHP", "7")}, 10},
    {"BCNLAT", {Is("COLOUR", "3")}, 11},
    {"BCNLAT", {Is("COLOUR", "4")}, 12},
    {"BCNLAT", {}, 10},  // otherwise
    // BCNSAW: BCNSHP, COLOUR
    {"BCNSAW", {Is("BCNSHP", "7"), Is("COLOUR", "3,1")}, 5},
    {"BCNSAW", {Is("COLOUR", "3,1")}, 5},
    {"BCNSAW", {Is("BCNSHP", "1")}, 4},
    {"BCNSAW", {Is("BCNSHP", "3")}, 6},
    {"BCNSAW", {Is("BCNSHP", "4")}, 3},
    {"BCNSAW", {Is("BCNSHP", "5|7")}, 1},
    {"BCNSAW", {}, 2},  // otherwise
    // BCNSPP: BCNSHP, COLPAT, COLOUR, CATSPM, CONVIS
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLPAT", "1"), Is("COLOUR", "2,1,2")}, 27},
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLPAT", "2"), Is("COLOUR", "4,1")}, 25},
    {"BCNSPP", {Is("BCNSHP", "5"), Is("COLOUR", "4"), Is("CATSPM", "1")}, 13},
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLOUR", "4,1")}, 24},
    {"BCNSPP", {Is("BCNSHP", "4"), Is("COLOUR", "1,2")}, 26},
    {"BCNSPP", {Is("BCNSHP", "4"), Is("COLOUR", "2,1")}, 28},
    {"BCNSPP", {Is("COLOUR", "6"), Is("CATSPM", "18")}, 35},
    {"BCNSPP", {Is("BCNSHP", "1"), Is("COLOUR", "1")}, 10},
    {"BCNSPP", {Is("BCNSHP", "1"), Is("COLOUR", "3")}, 12},
    {"BCNSPP", {Is("BCNSHP", "1"), Is("COLOUR", "4")}, 13},
    {"BCNSPP", {Is("BCNSHP", "1"), Is("COLOUR", "6")}, 11},
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLOUR", "1")}, 20},
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLOUR", "2")}, 29},
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLOUR", "4")}, 22},
    {"BCNSPP", {Is("BCNSHP", "3"), Is("COLOUR", "6")}, 23},
    {"BCNSPP", {Is("BCNSHP", "4"), Is("COLOUR", "1")}, 31},
    {"BCNSPP", {Is("BCNSHP", "4"), Is("COLOUR", "2")}, 29},
    {"BCNSPP", {Is("BCNSHP", "4"), Is("COLOUR", "3")}, 21},
    {"BCNSPP", {Is("BCNSHP", "4"), Is("COLOUR", "8")}, 30},
    {"BCNSPP", {Is("BCNSHP", "5"), Is("COLOUR", "1")}, 10},
    {"BCNSPP", {Is("BCNSHP", "5"), Is("COLOUR", "6")}, 11},
    {"BCNSPP", {Is("BCNSHP", "6"), Is("CONVIS", "1")}, 33},
    {"BCNSPP", {Is("BCNSHP", "7"), Is("COLOUR", "6")}, 14},
    {"BCNSPP", {Is("COLOUR", "3,4,3")}, 16},
    {"BCNSPP", {Is("COLOUR", "4,3,4")}, 17},
    {"BCNSPP", {Is("COLOUR", "3,1")}, 15},
    {"BCNSPP", {Is("COLOUR", "4,1")}, 18},
    {"BCNSPP", {Is("CATSPM", "18")}, 34},
    {"BCNSPP", {Is("CATSPM", "44")}, 1},
    {"BCNSPP", {Is("CATSPM", "11")}, 5},
    {"BCNSPP", {Is("BCNSHP", "1")}, 9},
    {"BCNSPP", {Is("BCNSHP", "3")}, 19},
    {"BCNSPP", {Is("BCNSHP", "4")}, 7},
    {"BCNSPP", {Is("BCNSHP", "5")}, 1},
    {"BCNSPP", {Is("BCNSHP", "6")}, 32},
    {"BCNSPP", {Is("BCNSHP", "7")}, 1},
    {"BCNSPP", {Is("COLOUR", "1")}, 2},
    {"BCNSPP", {Is("COLOUR", "2")}, 6},
    {"BCNSPP", {Is("COLOUR", "3")}, 3},
    {"BCNSPP", {Is("COLOUR", "4")}, 4},
    {"BCNSPP", {Is("COLOUR", "6")}, 8},
    {"BCNSPP", {}, 1},  // otherwise
    // BOYCAR: BOYSHP, COLOUR, CATCAM
    {"BOYCAR", {Is("BOYSHP", "1"), Is("COLOUR", "2,6,2")}, 10},
    {"BOYCAR", {Is("BOYSHP", "1"), Is("COLOUR", "6,2,6")}, 11},
    {"BOYCAR", {Is("BOYSHP", "2"), Is("COLOUR", "2,6,2")}, 5},
    {"BOYCAR", {Is("BOYSHP", "2"), Is("COLOUR", "6,2,6")}, 6},
    {"BOYCAR", {Is("BOYSHP", "3"), Is("COLOUR", "2,6,2")}, 21},
    {"BOYCAR", {Is("BOYSHP", "3"), Is("COLOUR", "6,2,6")}, 22},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("COLOUR", "2,6,2")}, 16},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("COLOUR", "6,2,6")}, 17},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("COLOUR", "2,6,2")}, 26},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("COLOUR", "6,2,6")}, 27},
    {"BOYCAR", {Is("BOYSHP", "1"), Is("COLOUR", "2,6")}, 8},
    {"BOYCAR", {Is("BOYSHP", "1"), Is("COLOUR", "6,2")}, 9},
    {"BOYCAR", {Is("BOYSHP", "2"), Is("COLOUR", "2,6")}, 3},
    {"BOYCAR", {Is("BOYSHP", "2"), Is("COLOUR", "6,2")}, 4},
    {"BOYCAR", {Is("BOYSHP", "3"), Is("COLOUR", "2,6")}, 19},
    {"BOYCAR", {Is("BOYSHP", "3"), Is("COLOUR", "6,2")}, 20},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("COLOUR", "2,6")}, 14},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("COLOUR", "6,2")}, 15},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("COLOUR", "2,6")}, 24},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("COLOUR", "6,2")}, 25},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("CATCAM", "1")}, 14},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("CATCAM", "2")}, 16},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("CATCAM", "3")}, 15},
    {"BOYCAR", {Is("BOYSHP", "4"), Is("CATCAM", "4")}, 17},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("CATCAM", "1")}, 24},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("CATCAM", "2")}, 26},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("CATCAM", "3")}, 25},
    {"BOYCAR", {Is("BOYSHP", "5"), Is("CATCAM", "4")}, 27},
    {"BOYCAR", {Is("BOYSHP", "1")}, 7},
    {"BOYCAR", {Is("BOYSHP", "2")}, 2},
    {"BOYCAR", {Is("BOYSHP", "3")}, 18},
    {"BOYCAR", {Is("BOYSHP", "4")}, 13},
    {"BOYCAR", {Is("BOYSHP", "5")}, 23},
    {"BOYCAR", {Is("BOYSHP", "6")}, 1},
    {"BOYCAR", {Is("BOYSHP", "7")}, 28},
    {"BOYCAR", {Is("BOYSHP", "8")}, 23},
    {"BOYCAR", {}, 12},  // otherwise
    // BOYINB: BOYSHP, COLOUR
    {"BOYINB", {Is("BOYSHP", "6"), Is("COLOUR", "6")}, 1},
    {"BOYINB", {Is("BOYSHP", "7"), Is("COLOUR", "6")}, 3},
    {"BOYINB", {}, 2},  // otherwise
    // BOYISD: BOYSHP, COLPAT, COLOUR
    {"BOYISD", {Is("BOYSHP", "1"), Is("COLPAT", "1"), Is("COLOUR", "1,11")}, 6},
    {"BOYISD", {Is("BOYSHP", "1"), Is("COLOUR", "2,3,2")}, 5},
    {"BOYISD", {Is("BOYSHP", "2"), Is("COLOUR", "2,3,2")}, 3},
    {"BOYISD", {Is("BOYSHP", "4"), Is("COLOUR", "2,3,2")}, 9},
    {"BOYISD", {Is("BOYSHP", "5"), Is("COLOUR", "2,3,2")}, 12},
    {"BOYISD", {Is("BOYSHP", "4"), Is("COLOUR", "2,3")}, 9},
    {"BOYISD", {Is("BOYSHP", "1")}, 4},
    {"BOYISD", {Is("BOYSHP", "2")}, 2},
    {"BOYISD", {Is("BOYSHP", "3")}, 10},
    {"BOYISD", {Is("BOYSHP", "4")}, 8},
    {"BOYISD", {Is("BOYSHP", "5")}, 11},
    {"BOYISD", {Is("BOYSHP", "6")}, 1},
    {"BOYISD", {Is("BOYSHP", "7")}, 13},
    {"BOYISD", {Is("BOYSHP", "8")}, 11},
    {"BOYISD", {}, 7},  // otherwise
    // BOYLAT: BOYSHP, CATLAM, COLOUR, COLPAT
    {"BOYLAT", {Is("BOYSHP", "2"), Is("CATLAM", "7"), Is("COLOUR", "3,1,3,1,3")}, 10},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("CATLAM", "7"), Is("COLOUR", "3,1,3,1")}, 11},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "3,4,3"), Is("COLPAT", "1")}, 18},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "4,3,4"), Is("COLPAT", "1")}, 7},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "3,4,3"), Is("COLPAT", "1")}, 26},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "4,3,4"), Is("COLPAT", "1")}, 27},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "3,4"), Is("COLPAT", "1")}, 33},
    {"BOYLAT", {Is("BOYSHP", "3"), Is("COLOUR", "3,4"), Is("COLPAT", "1")}, 31},
    {"BOYLAT", {Is("BOYSHP", "3"), Is("COLOUR", "4,3"), Is("COLPAT", "1")}, 32},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "4,3"), Is("COLPAT", "1")}, 28},
    {"BOYLAT", {Is("BOYSHP", "3"), Is("CATLAM", "23"), Is("COLOUR", "6")}, 30},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "4,1,4,1,4")}, 17},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "3,1,3,1,3")}, 8},
    {"BOYLAT", {Is("BOYSHP", "3"), Is("COLOUR", "3,4,3,4,3")}, 31},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "4,3,4")}, 19},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "3,4,3")}, 6},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "3,4,3")}, 26},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "4,3,4")}, 27},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "4,1")}, 21},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "4,3")}, 20},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "3,1")}, 8},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "3,4")}, 9},
    {"BOYLAT", {Is("BOYSHP", "3"), Is("COLOUR", "3,4")}, 31},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "2")}, 16},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "3")}, 13},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "4")}, 14},
    {"BOYLAT", {Is("BOYSHP", "1"), Is("COLOUR", "6")}, 15},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "3")}, 3},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "4")}, 4},
    {"BOYLAT", {Is("BOYSHP", "2"), Is("COLOUR", "6")}, 5},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "3")}, 24},
    {"BOYLAT", {Is("BOYSHP", "4"), Is("COLOUR", "4")}, 25},
    {"BOYLAT", {Is("BOYSHP", "5"), Is("COLOUR", "1")}, 35},
    {"BOYLAT", {Is("BOYSHP", "5"), Is("COLOUR", "3")}, 36},
    {"BOYLAT", {Is("BOYSHP", "5"), Is("COLOUR", "4")}, 37},
    {"BOYLAT", {Is("CATLAM", "2"), Is("COLOUR", "3")}, 24},
    {"BOYLAT", {Is("CATLAM", "1"), Is("COLOUR", "4")}, 25},
    {"BOYLAT", {Is("BOYSHP", "1")}, 12},
    {"BOYLAT", {Is("BOYSHP", "2")}, 2},
    {"BOYLAT", {Is("BOYSHP", "3")}, 29},
    {"BOYLAT", {Is("BOYSHP", "4")}, 23},
    {"BOYLAT", {Is("BOYSHP", "5")}, 34},
    {"BOYLAT", {Is("BOYSHP", "6")}, 1},
    {"BOYLAT", {Is("BOYSHP", "7")}, 38},
    {"BOYLAT", {Is("BOYSHP", "8")}, 34},
    {"BOYLAT", {}, 22},  // otherwise
    // BOYSAW: BOYSHP, COLOUR, COLPAT
    {"BOYSAW", {Is("BOYSHP", "3"), Is("COLOUR", "3,1"), Is("COLPAT", "2")}, 6},
    {"BOYSAW", {Is("BOYSHP", "4"), Is("COLOUR", "3,1"), Is("COLPAT", "2")}, 4},
    {"BOYSAW", {Is("BOYSHP", "1"), Is("COLOUR", "3,1")}, 2},
    {"BOYSAW", {Is("BOYSHP", "3"), Is("COLOUR", "3,1")}, 6},
    {"BOYSAW", {Is("BOYSHP", "4"), Is("COLOUR", "3,1|3")}, 4},
    {"BOYSAW", {Is("BOYSHP", "3")}, 5},
    {"BOYSAW", {Is("BOYSHP", "4")}, 3},
    {"BOYSAW", {Is("BOYSHP", "5")}, 9},
    {"BOYSAW", {Is("BOYSHP", "6")}, 7},
    {"BOYSAW", {Is("BOYSHP", "7")}, 10},
    {"BOYSAW", {Is("BOYSHP", "8")}, 8},
    {"BOYSAW", {}, 1},  // otherwise
    // BOYSPP: BOYSHP, COLOUR, COLPAT, CATSPM, INFORM
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "4,1,4,1,4"), Is("COLPAT", "1")}, 20},
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "5,3,1,5"), Is("COLPAT", "1,2")}, 24},
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "1,11,1"), Is("COLPAT", "1")}, 23},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "1,11,1"), Is("COLPAT", "1")}, 13},
    {"BOYSPP", {Is("BOYSHP", "3"), Is("COLOUR", "3,4,3"), Is("COLPAT", "1")}, 41},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "1,11"), Is("COLPAT", "1")}, 12},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "11,1"), Is("COLPAT", "1")}, 16},
    {"BOYSPP", {Is("BOYSHP", "3"), Is("COLOUR", "1,11"), Is("COLPAT", "1")}, 42},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "1,11"), Is("COLPAT", "1")}, 36},
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "4,1"), Is("COLPAT", "1")}, 21},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "3,1"), Is("COLPAT", "1")}, 15},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "3,4"), Is("COLPAT", "1")}, 11},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "3,1"), Is("COLPAT", "2")}, 33},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "3,1"), Is("COLPAT", "4")}, 35},
    {"BOYSPP", {Is("BOYSHP", "7"), Is("COLOUR", "3,1"), Is("COLPAT", "1")}, 49},
    {"BOYSPP", {Is("BOYSHP", "7"), Is("COLOUR", "3,1"), Is("COLPAT", "2")}, 48},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "1"), Is("CATSPM", "14")}, 27},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "3"), Is("CATSPM", "8")}, 5},
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "1,11")}, 22},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "1,11")}, 12},
    {"BOYSPP", {Is("BOYSHP", "3"), Is("COLOUR", "1,11")}, 42},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "1,11")}, 36},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "4,3")}, 34},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "11")}, 14},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "11")}, 29},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("CATSPM", "14")}, 26},
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "3")}, 18},
    {"BOYSPP", {Is("BOYSHP", "1"), Is("COLOUR", "6")}, 19},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "1")}, 10},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "2")}, 9},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "3")}, 5},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "4")}, 6},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("COLOUR", "6")}, 8},
    {"BOYSPP", {Is("BOYSHP", "2"), Is("INFORM", "white/orange")}, 12},
    {"BOYSPP", {Is("BOYSHP", "3"), Is("COLOUR", "1")}, 38},
    {"BOYSPP", {Is("BOYSHP", "3"), Is("COLOUR", "3")}, 39},
    {"BOYSPP", {Is("BOYSHP", "3"), Is("COLOUR", "6")}, 40},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "3")}, 30},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "4")}, 31},
    {"BOYSPP", {Is("BOYSHP", "4"), Is("COLOUR", "6")}, 32},
    {"BOYSPP", {Is("BOYSHP", "5"), Is("COLOUR", "6")}, 44},
    {"BOYSPP", {Is("BOYSHP", "6"), Is("COLOUR", "3")}, 2},
    {"BOYSPP", {Is("BOYSHP", "6"), Is("COLOUR", "4")}, 3},
    {"BOYSPP", {Is("BOYSHP", "6"), Is("COLOUR", "6")}, 4},
    {"BOYSPP", {Is("BOYSHP", "7"), Is("COLOUR", "6")}, 47},
    {"BOYSPP", {Is("CATSPM", "15")}, 46},
    {"BOYSPP", {Is("BOYSHP", "1")}, 17},
    {"BOYSPP", {Is("BOYSHP", "2")}, 7},
    {"BOYSPP", {Is("BOYSHP", "3")}, 37},
    {"BOYSPP", {Is("BOYSHP", "4")}, 28},
    {"BOYSPP", {Is("BOYSHP", "5")}, 43},
    {"BOYSPP", {Is("BOYSHP", "6")}, 1},
    {"BOYSPP", {Is("BOYSHP", "7")}, 45},
    {"BOYSPP", {Is("BOYSHP", "8")}, 43},
    {"BOYSPP", {Is("BOYSHP", "9")}, 45},
    {"BOYSPP", {Is("COLOUR", "6")}, 40},
    {"BOYSPP", {}, 25},  // otherwise
};

// The number passed with each block is the count of rows written for it. BCNCAR has thirteen:
// twelve with tests and the test-free last one. Adding or removing a BCNCAR row means changing
// this 13 together with the total below, because any change in row count makes the size assert at
// the end stop the build.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BCNCAR", 13), "BCNCAR");
// BCNISD has seven rows. Its COLOUR "2,3,2" rows decide before any shape-only row, so BCNSHP "1"
// with that colour gives 3, not 5.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BCNISD", 7), "BCNISD");
// BCNLAT has forty-two rows. A BCNSHP "7" beacon with COLOUR "3" stops at the shape-and-colour row
// giving 14, before the colour-only row further down that would give 11.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BCNLAT", 42), "BCNLAT");
// BCNSAW has seven rows. A beacon with BCNSHP "4" and COLOUR "3,1" gets 5 from the colour row,
// which precedes the shape row that would give 3.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BCNSAW", 7), "BCNSAW");
// BCNSPP has forty-two rows. The CATSPM rows stand between the colour rows and the shape-only
// rows, so a BCNSHP "1" beacon with COLOUR "5" and CATSPM "11" gets 5 rather than 9.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BCNSPP", 42), "BCNSPP");
// BOYCAR has thirty-seven rows. The colour rows for BOYSHP "4" and "5" come before the CATCAM
// rows, so BOYSHP "4" with COLOUR "2,6" gives 14 even when CATCAM is "2", whose row would give 16.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BOYCAR", 37), "BOYCAR");
// BOYINB has three rows. Anything other than BOYSHP "6" or "7" with COLOUR "6", such as BOYSHP "6"
// with COLOUR "3", takes the otherwise value 2.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BOYINB", 3), "BOYINB");
// BOYISD has fifteen rows. BOYSHP "4" gives 9 for COLOUR "2,3,2" and for "2,3" alike, and 8 for
// any other colour text.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BOYISD", 15), "BOYISD");
// BOYLAT has forty-six rows. A buoy whose BOYSHP matches no row, such as "9", with CATLAM "2" and
// COLOUR "3" still gets 24 from the CATLAM rows. With another colour it reaches the otherwise
// value 22.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BOYLAT", 46), "BOYLAT");
// BOYSAW has twelve rows. BOYSHP "1" with COLOUR "3,1" gives 2. With any other colour it finds no
// shape-only row, since those start at "3", and takes the otherwise value 1.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BOYSAW", 12), "BOYSAW");
// BOYSPP has fifty-seven rows, the longest block. INFORM is compared as whole text too, so only
// the exact text "white/orange" with BOYSHP "2" gives 12 there. CATSPM "15" decides only after
// every shape-and-colour row has failed.
static_assert(IsWellFormedBlock(kBuoyBeaconRules, "BOYSPP", 57), "BOYSPP");
// 281 is 13 + 7 + 42 + 7 + 42 + 37 + 3 + 15 + 46 + 12 + 57, the sum of the block counts above.
// Adding or removing a row anywhere in the table changes this size and stops the build until the
// matching block count and this total are updated together.
static_assert(sizeof(kBuoyBeaconRules) / sizeof(kBuoyBeaconRules[0]) == 281,
              "a row outside the eleven buoy and beacon blocks");

}  // namespace

// Hands out the same array FirstMatch reads, with its length 281, so a listing shows the rows in
// the order they are tried. The pointer stays valid for the whole run because the array has static
// storage duration. Callers walking it must stop at the returned count, as no end marker follows
// the last row.
std::pair<const Rule<int>*, size_t> BuoyBeaconRuleRows() {
  return {kBuoyBeaconRules, sizeof(kBuoyBeaconRules) / sizeof(kBuoyBeaconRules[0])};
}

// Returns nullopt only when the table has no block for acronym, which lets the caller move on to
// the next family. For each of the eleven acronyms, the block's test-free last row makes sure a
// number comes back; a BOYCAR with none of the tested attributes still gets 12. No position lookup
// is made: the result depends only on the feature's own attribute texts.
std::optional<int> BuoyBeaconCategory(const Chart& chart, const PointFeature& feature,
                                      const std::string& acronym) {
  // The attribute view is built per call from the chart's address and the feature, and lives only
  // until the category is returned. The rows look attributes up through it by acronym, such as
  // BOYSHP or COLOUR.
  portrayal::FeatureAttributes attributes(&chart, feature);
  // kNoBlock is passed as the value for the no-block case and compared on the next line. It must
  // differ from every category written in the table, or a real match would be read as no block at
  // all.
  const int category =
      FirstMatch(kBuoyBeaconRules, acronym, attributes, portrayal::kNoBlock);
  // Turning the sentinel into nullopt keeps it out of the result, so callers see either a category
  // from the table or no answer.
  if (category == portrayal::kNoBlock) return std::nullopt;
  return category;
}

}  // namespace portrayal
