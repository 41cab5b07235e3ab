#include "portrayal/area_tables.h"

#include "db/layer_writer.h"
#include "geometry/area_geometry.h"
#include "portrayal/rule_table.h"
#include "s57/attribute_number.h"
#include "s57/live_features.h"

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
// yields a ring; `bindOwn` binds the table's own columns.
template <typename BindOwn>
void WriteAreaTable(DBH_Base& handler, int objl, const char* prefix,
                    BindOwn bindOwn) {
  LayerWriter writer(handler, prefix);
  if (writer.Ready()) {
    const Chart& chart = *handler.chart;
    ForEachLiveFeature<AreaFeature>(chart, OnlyClass{objl},
                                    [&](const AreaFeature& feature, const std::string&) {
                                      GeomColl geometry = NewGeomColl();
                                      if (!BuildAreaPolygon(chart.edges, feature, geometry.get()))
                                        return;
                                      writer.StartRow(feature.RCID, feature);
                                      bindOwn(writer, chart, feature);
                                      writer.Insert(geometry.get());
                                    });
  }
  writer.Commit();
}

}  // namespace

void BindDepthRange(LayerWriter& w, const Chart& chart, const Feature& feature) {
  w.Real(0, DepthAttribute(chart, feature, "DRVAL1"));
  w.Real(1, DepthAttribute(chart, feature, "DRVAL2"));
}

void BindNames(LayerWriter& w, const Chart& chart, const Feature& feature) {
  w.Text(0, AttfValue(chart, feature, "OBJNAM"));
  w.Text(1, NatfValue(chart, feature, "NOBJNM"));
}

double DepthAttribute(const Chart& chart, const Feature& feature, const char* acronym) {
  const std::string text = NumericAttribute(chart, feature, acronym);
  return ParseDoubleStrict(text.empty() ? "-10" : text);
}

int ObstructionFillType(const std::string& catobs, const std::string& watlev,
                        const std::string& valsou) {
  const auto attribute = [&](const char* name) -> const std::string& {
    static const std::string kEmpty;
    const std::string name_(name);
    if (name_ == "CATOBS") return catobs;
    if (name_ == "WATLEV") return watlev;
    if (name_ == "VALSOU") return valsou;
    return kEmpty;
  };
  return FirstMatch(kObstructionFill, "OBSTRN", attribute, 2);
}

void WriteAreaDEPARE(DBH_Base& handler) {
  WriteAreaTable(handler, kDEPARE, "AREA_DEPARE_", BindDepthRange);
}

void WriteAreaLNDARE(DBH_Base& handler) {
  WriteAreaTable(handler, kLNDARE, "AREA_LNDARE_", BindNames);
}

void WriteAreaDRGARE(DBH_Base& handler) {
  WriteAreaTable(handler, kDRGARE, "AREA_DRGARE_", BindDepthRange);
}

void WriteAreaOBSTRN(DBH_Base& handler) {
  WriteAreaTable(handler, kOBSTRN, "AREA_OBSTRN_",
                 [](LayerWriter& w, const Chart& chart, const Feature& feature) {
                   BindNames(w, chart, feature);
                   w.Int(2, ObstructionFillType(AttfValue(chart, feature, "CATOBS"),
                                                AttfValue(chart, feature, "WATLEV"),
                                                AttfValue(chart, feature, "VALSOU")));
                 });
}

}  // namespace portrayal
