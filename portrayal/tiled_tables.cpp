// The tiled area tables: each depth and land area cut into the tiles of
// the chart's level, one row per piece.
#include "portrayal/tiled_tables.h"

#include "geometry/tiles.h"
#include "portrayal/area_tables.h"

using s57::AreaFeature;
using s57::OnlyClass;
using geometry::ClipAreaToTiles;
using geometry::TilePiece;
using db::LayerWriter;
using db::DBH_Base;

namespace portrayal {

namespace {

// The tile columns of a tiled table, as own columns and as check columns.
struct TileColumns {
  int own[3], check[3];  // level, x, y
  explicit TileColumns(const LayerWriter& w)
      : own{w.Column("TILE_LEVEL"), w.Column("TILE_X"), w.Column("TILE_Y")},
        check{w.Check("TILE_LEVEL"), w.Check("TILE_X"), w.Check("TILE_Y")} {}
};

template <typename Own>
struct TiledColumns {
  Own own;
  TileColumns tile;
  explicit TiledColumns(const LayerWriter& w) : own(w), tile(w) {}
};

// Tiled rows of one class: one row per piece, the duplicate check keyed by
// the tile as well, so a feature has at most one row per tile and chart.
// `bindOwn` binds the columns the table shares with its untiled one.
template <typename Own, typename BindOwn>
void WriteTiledTable(DBH_Base& handler, int objl, const char* prefix, BindOwn bindOwn) {
  WriteLayer<AreaFeature>(
      handler, prefix, Walk::WhenReady, OnlyClass{objl},
      [](const LayerWriter& w) { return TiledColumns<Own>(w); },
      [&bindOwn](LayerWriter& writer, const TiledColumns<Own>& columns, const Chart& chart,
                 const AreaFeature& feature, const std::string&) {
        for (TilePiece& piece : ClipAreaToTiles(chart.edges, feature, chart.chartLevel)) {
          writer.StartRow(feature.RCID, feature);
          bindOwn(writer, columns.own, chart, feature);
          const int tile[] = {piece.level, piece.x, piece.y};
          for (int i = 0; i < 3; ++i) {
            writer.Int(columns.tile.own[i], tile[i]);
            writer.CheckInt(columns.tile.check[i], tile[i]);
          }
          writer.Insert(piece.geometry.get());
          piece.geometry.reset();
        }
      });
}

}  // namespace

void WriteAreaDEPARETiled(DBH_Base& handler) {
  WriteTiledTable<DepthColumns>(handler, kDEPARE, "AREA_DEPARE_TILED_", BindDepthRange);
}

void WriteAreaLNDARETiled(DBH_Base& handler) {
  WriteTiledTable<NameColumns>(handler, kLNDARE, "AREA_LNDARE_TILED_", BindNames);
}

}  // namespace portrayal
