// The soundings layer POINT_SOUNDG_<level>: one 3-D point row per sounding
// of every live SOUNDG feature.
#include <cstdint>

#include "db/layer_writer.h"
#include "portrayal/soundings.h"
#include "s57/live_features.h"

using namespace s57;
using geometry::GeomColl;
using geometry::NewGeomColl;
using db::LayerWriter;
using db::DBH_Base;

namespace portrayal {

int SoundingRcid(int featureRcid, int index) {
  // Two's complement wrap, as 32-bit arithmetic gives it, without the
  // undefined behaviour of signed overflow.
  const uint32_t id = static_cast<uint32_t>(featureRcid) * 10000u + static_cast<uint32_t>(index);
  return static_cast<int32_t>(id);
}

}  // namespace portrayal

void portrayal::WritePointSOUNDG(DBH_Base& handler) {
  if (!handler.chart) return;
  LayerWriter writer(handler, "POINT_SOUNDG_");
  // Taken by code, not by acronym: the soundings are SOUNDG whatever the
  // catalogue says.
  const Chart& points = *handler.chart;
  ForEachLiveFeature<PointFeature>(
      points, OnlyClass{portrayal::kSoundingClass},
      [&](const PointFeature& feature, const std::string&) {
        if (feature.spatialRcids.empty()) return;
        auto node = points.isolatedNodes.find(feature.spatialRcids.front());
        if (node == points.isolatedNodes.end()) return;
        const std::string objnam = AttfValue(points, feature, "OBJNAM");
        const std::string nobjnm = NatfValue(points, feature, "NOBJNM");
        const std::vector<SoundingPoint>& soundings = node->second.soundings;
        for (size_t j = 0; j < soundings.size(); ++j) {
          GeomColl geometry = NewGeomColl(true);
          gaiaAddPointToGeomCollXYZ(geometry.get(), soundings[j].x, soundings[j].y,
                                    soundings[j].depth);
          writer.StartRow(portrayal::SoundingRcid(feature.RCID, static_cast<int>(j)), feature);
          writer.Text(0, objnam);
          writer.Text(1, nobjnm);
          writer.Insert(geometry.get());
        }
      });
  writer.Commit();
}
