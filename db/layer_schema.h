// The layer tables, once: every table the converter creates, the writers
// fill and the Python tool reads is a row of LayerSchema().
//
//   <prefix><level> (PK_UID, CHARTID, RCID, OBJL, <own columns>, SCAMIN, COVERED,
//                    Geometry [, a second geometry column])
//
// Writers bind their own columns by index into `columns`, so a row's order
// is the order of the table's columns and of every writer's bindings.
#pragma once

#include <string>
#include <vector>

namespace db {

struct LayerColumn {
  const char* name;
  const char* type;  // as declared in CREATE TABLE
};

struct LayerDef {
  const char* prefix;        // the table is the prefix followed by the chart level
  const char* geometryType;  // for AddGeometryColumn
  int dimension;             // 2 (XY) or 3 (XYZ)
  bool tiled;                // made only by CreateTiledTables, for the tiled writers
  std::vector<LayerColumn> columns;       // own columns, after the leading ones
  std::vector<const char*> checkColumns;  // the writers' duplicate check, indexed;
                                          // always CHARTID, RCID first
};

// The columns every layer table starts with, and its last one.
extern const LayerColumn kLeadingColumns[4];
extern const char* const kGeometryColumn;

// The columns every layer table has after its own ones; a table made before
// them gains them (ADD COLUMN) when next written to. SCAMIN is the feature's
// attribute (NULL when it has none); COVERED is 1 when a chart of larger
// compilation scale covers the row (see db/chart_coverage.h).
struct TrailingColumn {
  const char* name;
  const char* type;
  const char* definition;  // type and default, as declared
};
extern const TrailingColumn kTrailingColumns[2];
enum TrailingIndex { kScamin = 0, kCovered = 1 };

// A layer's second geometry column, filled by its writer when it has one.
struct SecondGeometryColumn {
  const char* prefix;
  const char* column;
  const char* geometryType;  // for AddGeometryColumn, XY
};
// The layer's second geometry column; nullptr for the layers without one.
const SecondGeometryColumn* FindSecondGeometry(const LayerDef& layer);

// Every layer in order of creation: the level tables, then the tiled ones.
const std::vector<LayerDef>& LayerSchema();
// The layer of `prefix`; nullptr for a table that is not one.
const LayerDef* FindLayer(const std::string& prefix);
// Index of `name` among the layer's own columns; -1 when it has none such.
int OwnColumnIndex(const LayerDef& layer, const char* name);
// "CREATE TABLE IF NOT EXISTS <table> (PK_UID ..., <own columns>, <trailing columns>)".
std::string CreateTableSql(const LayerDef& layer, const std::string& table);
// The duplicate-check columns as an index column list: "CHARTID, RCID, ...".
std::string CheckColumnsSql(const LayerDef& layer);

}  // namespace db
