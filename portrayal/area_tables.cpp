/*
 * Writes the four dedicated area tables of the bound chart. Each one goes through a WriteAreaTable
 * call that walks the live features of a single class, builds each polygon from the chart's edges
 * and binds the table's own columns. Depth and dredged areas share DepthColumns and
 * BindDepthRange, and land areas take the name columns. Obstruction areas add FILLTYPE, chosen by
 * the first matching row of kObstructionFill.
 */
#include "portrayal/area_tables.h"

#include "geometry/area_geometry.h"
#include "portrayal/rule_table.h"
#include "s57/attribute_number.h"

using namespace s57;
using geometry::BuildAreaPolygon;
using geometry::GeomColl;
using geometry::NewGeomColl;
using db::LayerWriter;
using db::DBH_Base;

namespace portrayal {

namespace {

// Whole-text tests first; lists such as "6,7" fall through to WATLEV.
const Rule<int> kObstructionFill[] = {
    {"OBSTRN", {{"CATOBS", Op::In, "7"}, {"VALSOU", Op::NotEmpty, nullptr}}, 0},
    {"OBSTRN", {{"CATOBS", Op::In, "10"}}, 0},
    {"OBSTRN", {{"CATOBS", Op::In, "6"}}, 1},
    {"OBSTRN", {{"CATOBS", Op::In, "7|8|9"}}, 0},
    {"OBSTRN", {{"WATLEV", Op::In, "7"}}, 0},
    {"OBSTRN", {{"WATLEV", Op::Empty, nullptr}}, 2},
    {"OBSTRN", {{"WATLEV", Op::LeadingIntIn, "1|2"}}, 3},
    {"OBSTRN", {{"WATLEV", Op::LeadingIntIn, "4"}}, 4},
    {"OBSTRN", {}, 2},
};

// Rows of one dedicated table: every live area of the class whose outline
// yields a ring; `bind` binds the table's own columns, resolved as
// `Columns`.
template <typename Columns, typename Bind>
void WriteAreaTable(DBH_Base& handler, int objl, const char* prefix, Bind bind) {
  // WhenReady skips the walk when the writer is not Ready, and OnlyClass keeps only features of
  // objl. Columns is resolved once per call, not once per feature.
  WriteFeatureRows<AreaFeature>(
      handler, prefix, Walk::WhenReady, OnlyClass{objl},
      [](const LayerWriter& w) { return Columns(w); },
      [](const Chart& chart, const AreaFeature& feature, GeomColl& geometry) {
        // A fresh collection is made for each feature; when BuildAreaPolygon returns false, no row
        // is started for that feature.
        geometry = NewGeomColl();
        return BuildAreaPolygon(chart.edges, feature, geometry.get());
      },
      [&bind](LayerWriter& w, const Columns& columns, const Chart& chart,
              const AreaFeature& feature, const std::string&) { bind(w, columns, chart, feature); });
}

}  // namespace

void BindDepthRange(LayerWriter& w, const DepthColumns& columns, const Chart& chart,
                    const Feature& feature) {
  w.Real(columns.drval1, DepthAttribute(chart, feature, "DRVAL1"));
  w.Real(columns.drval2, DepthAttribute(chart, feature, "DRVAL2"));
}

void BindNames(LayerWriter& w, const NameColumns& columns, const Chart& chart,
               const Feature& feature) {
  w.Text(columns.objnam, AttfValue(chart, feature, "OBJNAM"));
  w.Text(columns.nobjnm, NatfValue(chart, feature, "NOBJNM"));
}

// An empty text from NumericAttribute becomes "-10" before parsing, so an absent DRVAL1 binds
// -10.0 while a text of "5.5" binds 5.5.
double DepthAttribute(const Chart& chart, const Feature& feature, const char* acronym) {
  const std::string text = NumericAttribute(chart, feature, acronym);
  return ParseDoubleStrict(text.empty() ? "-10" : text);
}

int ObstructionFillType(const std::string& catobs, const std::string& watlev,
                        const std::string& valsou) {
  // The lambda returns references, so the fallback for any other name is a static empty string
  // that outlives the call.
  const auto attribute = [&](const char* name) -> const std::string& {
    static const std::string kEmpty;
    const std::string name_(name);
    if (name_ == "CATOBS") return catobs;
    if (name_ == "WATLEV") return watlev;
    if (name_ == "VALSOU") return valsou;
    return kEmpty;
  };
  // Example: CATOBS "7" with VALSOU "3.2" gives 0, and CATOBS "6" gives 1. With no CATOBS, WATLEV
  // "4" gives 4, and with neither CATOBS nor WATLEV the result is 2. The default 2 is also
  // returned when no row matches.
  return FirstMatch(kObstructionFill, "OBSTRN", attribute, 2);
}

void WriteAreaDEPARE(DBH_Base& handler) {
  WriteAreaTable<DepthColumns>(handler, kDEPARE, "AREA_DEPARE_", BindDepthRange);
}

void WriteAreaLNDARE(DBH_Base& handler) {
  WriteAreaTable<NameColumns>(handler, kLNDARE, "AREA_LNDARE_", BindNames);
}

void WriteAreaDRGARE(DBH_Base& handler) {
  WriteAreaTable<DepthColumns>(handler, kDRGARE, "AREA_DRGARE_", BindDepthRange);
}

namespace {

// FILLTYPE is resolved next to the name columns, once per writer call.
struct ObstructionColumns {
  NameColumns names;
  int fillType;
  explicit ObstructionColumns(const LayerWriter& w) : names(w), fillType(w.Column("FILLTYPE")) {}
};

}  // namespace

void WriteAreaOBSTRN(DBH_Base& handler) {
  WriteAreaTable<ObstructionColumns>(
      handler, kOBSTRN, "AREA_OBSTRN_",
      [](LayerWriter& w, const ObstructionColumns& columns, const Chart& chart,
         const Feature& feature) {
        BindNames(w, columns.names, chart, feature);
        w.Int(columns.fillType, ObstructionFillType(AttfValue(chart, feature, "CATOBS"),
                                                    AttfValue(chart, feature, "WATLEV"),
                                                    AttfValue(chart, feature, "VALSOU")));
      });
}

}  // namespace portrayal
