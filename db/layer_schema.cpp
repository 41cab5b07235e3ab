#include "db/layer_schema.h"

#include <cstring>

#include "db/dbhandler.h"

namespace db {

namespace {

constexpr const char* kText = "TEXT";
constexpr const char* kInt = "INTEGER";
constexpr const char* kReal = "DOUBLE";
constexpr bool kLevel = false;
constexpr bool kTiled = true;

// The probe of "WHERE NOT EXISTS" must be answered by an index, or each
// chart would be slower than the last: hence the index on these columns.
const std::vector<const char*> kChartCheck = {"CHARTID", "RCID"};
const std::vector<const char*> kTileCheck = {"CHARTID", "RCID", "TILE_LEVEL", "TILE_X", "TILE_Y"};

// One stage writes the four dedicated area tables.
constexpr const char* kCustomize = "area customize";

}  // namespace

const LayerColumn kLeadingColumns[4] = {
    {"PK_UID", kInt}, {"CHARTID", kInt}, {"RCID", kInt}, {"OBJL", kInt}};
const char* const kGeometryColumn = "Geometry";
// COVERED defaults to 0 so that rows of a table that gains the column, and
// rows of writers that do not know it, read as not covered.
const TrailingColumn kTrailingColumns[2] = {{"SCAMIN", kInt, "INTEGER"},
                                            {"COVERED", kInt, "INTEGER DEFAULT 0"}};

namespace {

// The area boundary without the edges a renderer must not draw (data
// limits, masked edges): Geometry stays the whole outline.
const SecondGeometryColumn kSecondGeometries[] = {
    {"AREA_COMMON_L_", "VisibleGeometry", "MULTILINESTRING"},
};

}  // namespace

const SecondGeometryColumn* FindSecondGeometry(const LayerDef& layer) {
  for (const SecondGeometryColumn& second : kSecondGeometries)
    if (std::strcmp(second.prefix, layer.prefix) == 0) return &second;
  return nullptr;
}

const std::vector<LayerDef>& LayerSchema() {
  using H = DBH_Base;
  static const std::vector<LayerDef> schema = {
      // prefix, geometry, dimension, tiled, own columns, duplicate check, stage, operation
      {"AREA_COMMON_A_", "POLYGON", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"FillType", kInt}}, kChartCheck,
       "area common a", &H::ProcessAreaCommonA},
      {"AREA_COMMON_L_", "LINESTRING", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"LineType", kInt}}, kChartCheck,
       "area common l", &H::ProcessAreaCommonL},
      {"AREA_COMMON_M_", "POINT", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"MarkerName1", kText}, {"MarkerName2", kText},
        {"ORIENT", kReal}},
       kChartCheck, "area common m", &H::ProcessAreaCommonM},
      {"LINE_COMMON_ML_", "MULTILINESTRING", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"CATEGORY", kInt}}, kChartCheck,
       "line common ML", &H::ProcessLineCommonML},
      {"POINT_COMMON_ICON_", "POINT", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"CATEGORY", kInt}, {"CATEGORY_S", kInt},
        {"VAL1", kReal}, {"VAL2", kReal}},
       kChartCheck, "point common icon", &H::ProcessPointCommonIcon},
      {"POINT_SOUNDG_", "POINTZ", 3, kLevel, {{"OBJNAM", kText}, {"NOBJNM", kText}}, kChartCheck,
       "point SOUNDG", &H::ProcessPointSOUNDG},
      {"AREA_DEPARE_", "POLYGON", 2, kLevel, {{"DRVAL1", kReal}, {"DRVAL2", kReal}}, kChartCheck,
       kCustomize, &H::ProcessAreaDEPARE},
      {"AREA_LNDARE_", "POLYGON", 2, kLevel, {{"OBJNAM", kText}, {"NOBJNM", kText}}, kChartCheck,
       kCustomize, &H::ProcessAreaLNDARE},
      {"AREA_DRGARE_", "POLYGON", 2, kLevel, {{"DRVAL1", kReal}, {"DRVAL2", kReal}}, kChartCheck,
       kCustomize, &H::ProcessAreaDRGARE},
      {"AREA_OBSTRN_", "POLYGON", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"FILLTYPE", kInt}}, kChartCheck, kCustomize,
       &H::ProcessAreaOBSTRN},
      {"AREA_DEPARE_TILED_", "POLYGON", 2, kTiled,
       {{"DRVAL1", kReal}, {"DRVAL2", kReal}, {"TILE_LEVEL", kInt}, {"TILE_X", kInt},
        {"TILE_Y", kInt}},
       kTileCheck, nullptr, &H::ProcessAreaDEPARETiled},
      {"AREA_LNDARE_TILED_", "POLYGON", 2, kTiled,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"TILE_LEVEL", kInt}, {"TILE_X", kInt},
        {"TILE_Y", kInt}},
       kTileCheck, nullptr, &H::ProcessAreaLNDARETiled},
  };
  return schema;
}

const std::vector<const char*>& LayerStages() {
  static const std::vector<const char*> stages = {
      "area common a",  "area common l",     "area common m", kCustomize,
      "line common ML", "point common icon", "point SOUNDG",
  };
  return stages;
}

bool WrittenIn(const LayerDef& layer, const char* stage) {
  return layer.stage && std::strcmp(layer.stage, stage) == 0;
}

const LayerDef* FindLayer(const std::string& prefix) {
  for (const LayerDef& layer : LayerSchema())
    if (prefix == layer.prefix) return &layer;
  return nullptr;
}

int OwnColumnIndex(const LayerDef& layer, const char* name) {
  for (size_t i = 0; i < layer.columns.size(); ++i)
    if (std::strcmp(layer.columns[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

int CheckColumnIndex(const LayerDef& layer, const char* name) {
  for (size_t i = 2; i < layer.checkColumns.size(); ++i)
    if (std::strcmp(layer.checkColumns[i], name) == 0) return static_cast<int>(i - 2);
  return -1;
}

std::string CreateTableSql(const LayerDef& layer, const std::string& table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (";
  for (const LayerColumn& column : kLeadingColumns) {
    sql += std::string(column.name) + " " + column.type;
    // The row key of SpatiaLite's spatial index.
    if (&column == &kLeadingColumns[0]) sql += " NOT NULL PRIMARY KEY AUTOINCREMENT";
    sql += ", ";
  }
  for (const LayerColumn& column : layer.columns)
    sql += std::string(column.name) + " " + column.type + ", ";
  for (const TrailingColumn& column : kTrailingColumns)
    sql += std::string(column.name) + " " + column.definition +
           (&column == &kTrailingColumns[1] ? "" : ", ");
  return sql + ")";
}

std::string CheckColumnsSql(const LayerDef& layer) {
  std::string sql;
  for (const char* column : layer.checkColumns) sql += std::string(sql.empty() ? "" : ", ") + column;
  return sql;
}

}  // namespace db
