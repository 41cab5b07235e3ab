#include "db/layer_schema.h"

#include <cstring>
#include <iterator>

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

// One stage writes the four dedicated area tables, one the two light tables.
constexpr const char* kCustomize = "area customize";
constexpr const char* kLights = "lights";

// A column added to a layer whose tables exist in databases written before.
constexpr LayerColumn Added(const char* name, const char* type) { return {name, type, true}; }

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
    // The two limits of a light's sector, each a geodesic as long as the
    // light's range; NULL for an all-round sector.
    {"LIGHT_SECTOR_", "LegGeometry", "MULTILINESTRING"},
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
      // The clearances of a bridge drawn as an area, for its label.
      {"AREA_COMMON_M_", "POINT", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"MarkerName1", kText}, {"MarkerName2", kText},
        {"ORIENT", kReal}, Added("VERCLR", kReal), Added("VERCCL", kReal),
        Added("VERCOP", kReal)},
       kChartCheck, "area common m", &H::ProcessAreaCommonM},
      // The values a label shows: a contour's depth, a bridge's or overhead
      // cable's clearances (metres, NULL when the feature has none).
      {"LINE_COMMON_ML_", "MULTILINESTRING", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"CATEGORY", kInt}, Added("VALDCO", kReal),
        Added("VERCLR", kReal), Added("VERCCL", kReal), Added("VERCOP", kReal)},
       kChartCheck, "line common ML", &H::ProcessLineCommonML},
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
      // One row per sector of a sectored light, at the light: bearings from
      // the light (clockwise from BEARING_START through SWEEP degrees), the
      // arc's colour and dash, the legs' length in nautical miles.
      {"LIGHT_SECTOR_", "POINT", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"SECTR1", kReal}, {"SECTR2", kReal},
        {"BEARING_START", kReal}, {"BEARING_END", kReal}, {"SWEEP", kReal}, {"COLOUR", kText},
        {"COLOUR_TOKEN", kText}, {"COLOUR_NAME", kText}, {"LITVIS", kText}, {"OBSCURED", kInt},
        {"FAINT", kInt}, {"VALNMR", kReal}, {"LEG_LENGTH", kReal}, {"LARGE_RADIUS", kInt},
        {"CHARACTERISTIC", kText}},
       kChartCheck, kLights, &H::ProcessLightSectors},
      // One row per light: its characteristic as the chart prints it, and
      // the parts a style needs.
      {"LIGHT_CHARACTER_", "POINT", 2, kLevel,
       {{"OBJNAM", kText}, {"NOBJNM", kText}, {"CHARACTERISTIC", kText}, {"LITCHR", kInt},
        {"SIGGRP", kText}, {"COLOUR", kText}, {"COLOUR_TOKEN", kText}, {"COLOUR_NAME", kText},
        {"SIGPER", kReal}, {"HEIGHT", kReal}, {"VALNMR", kReal}, {"CATLIT", kText},
        {"SECTORED", kInt}},
       kChartCheck, kLights, &H::ProcessLightCharacters},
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
      "line common ML", "point common icon", "point SOUNDG", kLights,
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

std::vector<LayerColumn> TableColumns(const LayerDef& layer) {
  std::vector<LayerColumn> out(std::begin(kLeadingColumns), std::end(kLeadingColumns));
  for (const LayerColumn& column : layer.columns)
    if (!column.added) out.push_back(column);
  for (const TrailingColumn& column : kTrailingColumns) out.push_back({column.name, column.type});
  for (const LayerColumn& column : layer.columns)
    if (column.added) out.push_back(column);
  return out;
}

std::string CreateTableSql(const LayerDef& layer, const std::string& table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (";
  const std::vector<LayerColumn> columns = TableColumns(layer);
  for (size_t i = 0; i < columns.size(); ++i) {
    const LayerColumn& column = columns[i];
    sql += std::string(i ? ", " : "") + column.name + " ";
    if (i == 0) {
      // The row key of SpatiaLite's spatial index.
      sql += std::string(column.type) + " NOT NULL PRIMARY KEY AUTOINCREMENT";
      continue;
    }
    const char* type = column.type;
    for (const TrailingColumn& trailing : kTrailingColumns)
      if (std::strcmp(trailing.name, column.name) == 0) type = trailing.definition;
    sql += type;
  }
  return sql + ")";
}

std::string CheckColumnsSql(const LayerDef& layer) {
  std::string sql;
  for (const char* column : layer.checkColumns) sql += std::string(sql.empty() ? "" : ", ") + column;
  return sql;
}

}  // namespace db
