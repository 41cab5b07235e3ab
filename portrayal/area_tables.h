// The dedicated area tables (depth, land, dredged, obstruction) and their
// values, which the tiled writers share.
#pragma once

#include <string>
#include <vector>

#include "portrayal/layer_writing.h"
#include "s57/chart.h"

namespace portrayal {

using s57::Chart;
using s57::Feature;
using db::LayerWriter;
using db::DBH_Base;

// Object class codes of the dedicated tables.
constexpr int kDEPARE = 42;
constexpr int kDRGARE = 46;
constexpr int kLNDARE = 71;
constexpr int kOBSTRN = 86;

// AREA_DEPARE_, AREA_LNDARE_, AREA_DRGARE_ and AREA_OBSTRN_ followed by the
// chart level: one polygon row per live area of the class.
void WriteAreaDEPARE(DBH_Base& handler);
void WriteAreaLNDARE(DBH_Base& handler);
void WriteAreaDRGARE(DBH_Base& handler);
void WriteAreaOBSTRN(DBH_Base& handler);

// The depth range columns of the depth and dredged tables.
struct DepthColumns {
  int drval1, drval2;
  explicit DepthColumns(const LayerWriter& writer)
      : drval1(writer.Column("DRVAL1")), drval2(writer.Column("DRVAL2")) {}
};

// Bind DRVAL1 and DRVAL2 (DepthAttribute), or OBJNAM and NOBJNM (UTF-8 of
// the national name).
void BindDepthRange(LayerWriter& writer, const DepthColumns& columns, const Chart& chart,
                    const Feature& feature);
void BindNames(LayerWriter& writer, const NameColumns& columns, const Chart& chart,
               const Feature& feature);

// The attribute as a depth: -10 stands in for an absent or empty value,
// and for a text that is not a number (warned by NumericAttribute).
double DepthAttribute(const Chart& chart, const Feature& feature, const char* acronym);

// FILLTYPE of an obstruction area (0 to 4) from its CATOBS, WATLEV and
// VALSOU texts (empty when absent).
int ObstructionFillType(const std::string& catobs, const std::string& watlev,
                        const std::string& valsou);

}  // namespace portrayal
