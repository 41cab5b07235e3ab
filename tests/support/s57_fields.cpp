/*
 * Builds the fields of synthetic S-57 records as FieldSpec values, each a tag with a Subfields
 * chain whose calls append subfields in the field's own order. The numbered calls such as b11, b14
 * and b24 take the value of each subfield; their widths are set by Subfields. Builders that take a
 * vector repeat one group of subfields per entry, in the given order. CellHeader returns whole
 * records, each a list of fields, for the caller to add before any others.
 */
#include "support/s57_fields.h"

namespace marlune_test {

FieldSpec Vrid(unsigned rcnm, uint32_t rcid, unsigned ruin, unsigned rver) {
  // The field order is RCNM, RCID, RVER, RUIN, so the parameters' order (ruin before rver) is not
  // the order written.
  return {"VRID", Subfields().b11(rcnm).b14(rcid).b12(rver).b11(ruin)};
}

FieldSpec Sg2d(const std::vector<std::pair<int, int>>& yx) {
  Subfields s;
  for (const auto& [y, x] : yx) s.b24(y).b24(x);
  return {"SG2D", s};
}

FieldSpec Sg3d(const std::vector<std::array<int, 3>>& yxz) {
  Subfields s;
  for (const auto& p : yxz) s.b24(p[0]).b24(p[1]).b24(p[2]);
  return {"SG3D", s};
}

FieldSpec Vrpt(const std::vector<std::pair<uint32_t, unsigned>>& nodeTopi) {
  Subfields s;
  // Every pointer names a connected node (RCNM 120), and the constant subfields around the given
  // TOPI are 1 and 255 before it and 255 after it for every entry.
  for (const auto& [node, topi] : nodeTopi) s.Name(120, node).b11(1).b11(255).b11(topi).b11(255);
  return {"VRPT", s};
}

FieldSpec Frid(uint32_t rcid, unsigned prim, unsigned objl, unsigned ruin, unsigned rver) {
  // RCNM is fixed at 100 and the subfield after PRIM at 2; the trailing RVER and RUIN take the
  // defaults 1 and 1 unless given.
  return {"FRID", Subfields().b11(100).b14(rcid).b11(prim).b11(2).b12(objl).b12(rver).b11(ruin)};
}

FieldSpec Foid(uint32_t fidn, unsigned fids) {
  // The agency is fixed at 550, the same AGEN that Ffpt and the DSID use.
  return {"FOID", Subfields().b12(550).b14(fidn).b12(fids)};
}

FieldSpec Attf(const std::vector<std::pair<unsigned, std::string>>& entries, const char* tag) {
  Subfields s;
  for (const auto& [code, value] : entries) s.b12(code).A(value);
  return {tag, s};
}

FieldSpec Natf(unsigned code, const std::string& units) {
  // The explicit length 4 keeps the embedded NUL bytes, which a plain C string literal would cut
  // off after the first byte.
  return {"NATF", Subfields().b12(code).Raw(units + std::string("\x1F\x00\x1E\x00", 4)), false};
}

// Each char gets a zero high byte after it, so "AB" becomes 'A', 0, 'B', 0; bytes outside ASCII
// are copied unconverted.
std::string Ucs2(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

FieldSpec Ffpt(const std::vector<uint32_t>& fidns) {
  Subfields s;
  // Each pointer is an LNAM of AGEN 550, the given FIDN and FIDS 7, then a fixed 2 and an empty
  // text.
  for (uint32_t fidn : fidns) s.Lnam(550, fidn, 7).b11(2).A("");
  return {"FFPT", s};
}

FieldSpec Fspt(const std::vector<std::pair<unsigned, uint32_t>>& names, unsigned ornt) {
  Subfields s;
  // Every pointer shares `ornt`; the two subfields after it are fixed at 1 and 2.
  for (const auto& [rcnm, rcid] : names) s.Name(rcnm, rcid).b11(ornt).b11(1).b11(2);
  return {"FSPT", s};
}

FieldSpec Control(const char* tag, unsigned instruction, unsigned index, unsigned count) {
  return {tag, Subfields().b11(instruction).b12(index).b12(count)};
}

std::vector<std::vector<FieldSpec>> CellHeader(const std::string& name, const std::string& edtn,
                                               const std::string& updn, const std::string& isdt,
                                               unsigned expp) {
  std::vector<std::vector<FieldSpec>> records;
  // A base cell (EXPP 1) gets a fixed date in the 8-byte slot after UPDN, and an update gets eight
  // blanks; ISDT is written as exactly 8 bytes either way.
  records.push_back(
      {{"DSID", Subfields().b11(10).b14(1).b11(expp).b11(4).A(name).A(edtn).A(updn)
                    .Fixed(expp == 1 ? "20200101" : "        ", 8).Fixed(isdt, 8)
                    .Fixed("03.1", 4).b11(1).A("").A("").b11(1).b12(550).A("")},
       {"DSSI", Subfields().b11(2).b11(1).b11(2).b14(0).b14(0).b14(0).b14(0).b14(3).b14(2)
                    .b14(1).b14(0)}});
  // Only a base cell gets the DSPM record, so the result holds two records for EXPP 1 and one
  // record otherwise.
  if (expp == 1)
    records.push_back({{"DSPM", Subfields().b11(20).b14(1).b11(2).b11(17).b11(23).b14(22000)
                                    .b11(1).b11(1).b11(4).b11(1).b14(10000000).b14(10).A("")}});
  return records;
}

}  // namespace marlune_test
