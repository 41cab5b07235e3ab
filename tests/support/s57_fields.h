// Fields of S-57 records for synthetic cells built with Iso8211Builder:
// one builder per field, with the values a test varies as parameters and
// the rest fixed (version 1, insert, AGEN 550).
//
//   b.S57Record(3, {Vrid(110, 1), Sg2d({{100, 200}})});
//   b.S57Record(8, {Frid(1, 1, 75), Foid(1000), Attf({{116, "Harbour"}}), Fspt({{110, 1}})});
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/iso8211_builder.h"

namespace marlune_test {

// VRID of a vector record (RCNM 110 isolated node, 120 connected node, 130 edge).
FieldSpec Vrid(unsigned rcnm, uint32_t rcid, unsigned ruin = 1, unsigned rver = 1);
// Coordinates in file units, y before x as the file has them.
FieldSpec Sg2d(const std::vector<std::pair<int, int>>& yx);
FieldSpec Sg3d(const std::vector<std::array<int, 3>>& yxz);
// An edge's connected nodes with their TOPI (1 beginning, 2 end), in the
// order given.
FieldSpec Vrpt(const std::vector<std::pair<uint32_t, unsigned>>& nodeTopi);
FieldSpec Frid(uint32_t rcid, unsigned prim, unsigned objl, unsigned ruin = 1, unsigned rver = 1);
FieldSpec Foid(uint32_t fidn, unsigned fids = 7);
// Attribute codes with their texts; `tag` "NATF" takes texts already encoded.
FieldSpec Attf(const std::vector<std::pair<unsigned, std::string>>& entries,
               const char* tag = "ATTF");
// One national attribute of UCS-2 text (see Ucs2), terminated as the file does.
FieldSpec Natf(unsigned code, const std::string& units);
// UCS-2 little-endian of ASCII text.
std::string Ucs2(const std::string& ascii);
FieldSpec Ffpt(const std::vector<uint32_t>& fidns);
// Spatial pointers (RCNM, RCID), all with orientation `ornt`, usage exterior.
FieldSpec Fspt(const std::vector<std::pair<unsigned, uint32_t>>& names, unsigned ornt = 1);
// An update's control field (FSPC, FFPC, VRPC, SGCC): instruction, index, count.
FieldSpec Control(const char* tag, unsigned instruction, unsigned index, unsigned count);

// The leading records of file `name` (DSNM): its DSID with DSSI, and for a
// base cell (EXPP 1) the DSPM (1:22,000, COMF 10,000,000), to be added
// first, one S57Record each.
std::vector<std::vector<FieldSpec>> CellHeader(const std::string& name, const std::string& edtn,
                                               const std::string& updn, const std::string& isdt,
                                               unsigned expp);

}  // namespace marlune_test
