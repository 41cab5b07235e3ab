// The tiled area tables: each depth and land area cut into the tiles of
// the chart's level, one row per piece.
#include "portrayal/tiled_tables.h"

#include "db/layer_writer.h"
#include "geometry/tiles.h"
#include "portrayal/area_tables.h"
#include "s57/live_features.h"

using s57::AreaFeature;
using s57::Chart;
using s57::ForEachLiveFeature;
using s57::OnlyClass;
using geometry::ClipAreaToTiles;
using geometry::TilePiece;
using db::FindLayer;
using db::LayerWriter;
using db::OwnColumnIndex;
using db::DBH_Base;

namespace portrayal {

namespace {

// Tiled rows of one class: one row per piece, the duplicate check keyed by
// the tile as well, so a feature has at most one row per tile and chart.
template <typename BindOwn>
void WriteTiledTable(DBH_Base& handler, int objl, const char* prefix,
                     BindOwn bindOwn) {
  LayerWriter writer(handler, prefix);
  const int tileColumn = OwnColumnIndex(*FindLayer(prefix), "TILE_LEVEL");
  if (writer.Ready()) {
    const Chart& chart = *handler.chart;
    ForEachLiveFeature<AreaFeature>(
        chart, OnlyClass{objl}, [&](const AreaFeature& feature, const std::string&) {
          for (TilePiece& piece : ClipAreaToTiles(chart.edges, feature, chart.chartLevel)) {
            writer.StartRow(feature.RCID, feature);
            bindOwn(writer, chart, feature);
            const int tile[] = {piece.level, piece.x, piece.y};
            for (int i = 0; i < 3; ++i) {
              writer.Int(tileColumn + i, tile[i]);
              writer.CheckInt(i, tile[i]);
            }
            writer.Insert(piece.geometry.get());
            piece.geometry.reset();
          }
        });
  }
  writer.Commit();
}

}  // namespace

void WriteAreaDEPARETiled(DBH_Base& handler) {
  WriteTiledTable(handler, kDEPARE, "AREA_DEPARE_TILED_", BindDepthRange);
}

void WriteAreaLNDARETiled(DBH_Base& handler) {
  WriteTiledTable(handler, kLNDARE, "AREA_LNDARE_TILED_", BindNames);
}

}  // namespace portrayal
