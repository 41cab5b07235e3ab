// The layer tables, catalogue and versions in a PostgreSQL schema, made
// from the same LayerSchema() rows as the SpatiaLite ones:
//
//   chart_file_name (chart_uid identity, chart_name UNIQUE NOT NULL, chart_scale, chart_level)
//   chart_version   (chart_uid PRIMARY KEY, edition, update_number, issue_date, update_date)
//   <prefix><level> (pk_uid identity, chartid, rcid, objl, <own columns>,
//                    geometry geometry(<type>, 4326))  + GiST index + check index
//   chart_containment (chart_uid PRIMARY KEY, bands): the usage bands of the
//                    coarser charts whose coverage contains the chart's, kept
//                    by a trigger on chart_coverage, read by chart_tile
//
// Names are SpatiaLite's folded to lower case, which is what PostgreSQL
// makes of them unquoted: SQL written for the SpatiaLite database
// (`SELECT CHART_NAME FROM CHART_FILE_NAME`) reads the PostgreSQL one as it
// stands, and the tables look the way `ogr2ogr -f PostgreSQL` names them.
// SQLite's INTEGER (64 bits) is bigint, DOUBLE is double precision.
#pragma once

#include <string>

#include "db/layer_schema.h"
#include "db/postgis_connection.h"

namespace db {

// `name` folded to lower case.
std::string PgName(const std::string& name);
// The PostgreSQL type of a LayerSchema() column type.
std::string PgColumnType(const std::string& spatialiteType);
// "geometry(POLYGON, 4326)"; a three-dimensional layer's type ends in Z.
std::string PgGeometryType(const LayerDef& layer);

// Creates what is missing of the schema `schema` (CREATE SCHEMA, the
// catalogue, the version table and the layer tables of `level`, the tiled
// ones too when `tiled`), with new LayerSchema() columns added to existing
// tables; PostGIS is added to the database when the role may. `schema` is
// taken as given (quoted), so "public" and "Charts" are different schemas.
//
// What exists is read from the catalogue first and left alone, so a second
// call issues no DDL and takes no table lock: loaders already writing
// charts are not held up, and cannot deadlock with it. Concurrent callers
// are serialized by an advisory lock on the schema's name. One
// transaction: on failure nothing of it stays.
PgStatus CreatePgSchema(PgConnection& conn, const std::string& schema, int level = 10,
                        bool tiled = false);

// CREATE OR REPLACE FUNCTION <schema>.chart_tile(z, x, y) RETURNS bytea: the
// vector tile z/x/y (uncompressed MVT, empty when nothing is drawn) of the
// layer tables of `level`, the same layers, attributes and one-chart rule
// as the tiles made from a SpatiaLite file (tiles/), on ST_AsMVT. Installed
// by CreatePgSchema, for function-source tile servers.
std::string ChartTileFunctionSql(const PgConnection& conn, const std::string& schema, int level);

// Selects the names of the relations of schema $1 that hold a column named
// $2, in name order.
extern const std::string kPgTablesWithColumn;

// "<schema>.<table>", both quoted.
std::string PgTableName(const PgConnection& conn, const std::string& schema, const std::string& table);

}  // namespace db
