// The layer tables, once: every table the converter creates, the writers
// fill and the Python tool reads is a row of LayerSchema().
//
//   <prefix><level> (PK_UID, CHARTID, RCID, OBJL, <own columns>, SCAMIN, COVERED,
//                    Geometry [, a second geometry column])
//
// A row is the whole layer as the converter knows it: its table, the stage
// that writes it and the handler's operation that does. Writers resolve
// their own columns by name against the row once per writer call
// (LayerWriter::Column) and bind them by that index.
#pragma once

#include <string>
#include <vector>

namespace db {

class DBH_Base;
// The handler's operation that writes one layer (a Process* of DBH_Base).
using LayerOperation = void (DBH_Base::*)();

struct LayerColumn {
  const char* name;
  const char* type;  // as declared in CREATE TABLE
  // Added to a layer after its first tables were made: declared after the
  // trailing columns, where a table from before gains it by ADD COLUMN, so
  // that fresh and old tables have their columns in the same order (but
  // the geometry, which SpatiaLite adds after a table is made).
  bool added = false;
};

struct LayerDef {
  const char* prefix;        // the table is the prefix followed by the chart level
  const char* geometryType;  // for AddGeometryColumn
  int dimension;             // 2 (XY) or 3 (XYZ)
  bool tiled;                // made only by CreateTiledTables, for the tiled writers
  std::vector<LayerColumn> columns;       // own columns, after the leading ones
  std::vector<const char*> checkColumns;  // the writers' duplicate check, indexed;
                                          // always CHARTID, RCID first
  const char* stage = nullptr;  // the stage of LayerStages() that writes it; null:
                                // no stage does (the tiled layers)
  LayerOperation write = nullptr;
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
// The stages that write the layers, in the order a chart runs them. Each
// prints "[DEBUG] Processing <stage>..." and runs the `write` of the layers
// whose `stage` it is, in LayerSchema() order.
const std::vector<const char*>& LayerStages();
// Whether `stage` of LayerStages() writes the layer.
bool WrittenIn(const LayerDef& layer, const char* stage);
// The layer of `prefix`; nullptr for a table that is not one.
const LayerDef* FindLayer(const std::string& prefix);
// Index of `name` among the layer's own columns; -1 when it has none such.
int OwnColumnIndex(const LayerDef& layer, const char* name);
// Index of `name` among the duplicate-check columns after CHARTID and RCID
// (as LayerRows::CheckInt takes it); -1 when it is not one.
int CheckColumnIndex(const LayerDef& layer, const char* name);
// "CREATE TABLE IF NOT EXISTS <table> (PK_UID ..., <own columns>, <trailing columns>,
// <added own columns>)".
std::string CreateTableSql(const LayerDef& layer, const std::string& table);
// The table's columns before its geometry, in table order: the leading
// ones, the own ones, the trailing ones, the added own ones. Types as
// declared (a trailing column's without its default).
std::vector<LayerColumn> TableColumns(const LayerDef& layer);
// The duplicate-check columns as an index column list: "CHARTID, RCID, ...".
std::string CheckColumnsSql(const LayerDef& layer);

}  // namespace db
