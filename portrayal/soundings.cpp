// The soundings layer POINT_SOUNDG_<level>: one 3-D point row per sounding
// of every live SOUNDG feature.
#include <cstdint>

#include "geometry/point_geometry.h"
#include "portrayal/layer_writing.h"
#include "portrayal/soundings.h"

using namespace s57;
using geometry::BuildSoundingPoint;
using geometry::FeatureSoundings;
using geometry::GeomColl;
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
  // Taken by code, not by acronym: the soundings are SOUNDG whatever the
  // catalogue says.
  WriteLayer<PointFeature>(
      handler, kSoundingPrefix, Walk::Always, OnlyClass{portrayal::kSoundingClass},
      [](const LayerWriter& w) { return NameColumns(w); },
      [](LayerWriter& writer, const NameColumns& columns, const Chart& chart,
         const PointFeature& feature, const std::string&) {
        const std::vector<SoundingPoint>* soundings = FeatureSoundings(chart, feature);
        if (!soundings) return;
        const std::string objnam = AttfValue(chart, feature, "OBJNAM");
        const std::string nobjnm = NatfValue(chart, feature, "NOBJNM");
        for (size_t j = 0; j < soundings->size(); ++j) {
          GeomColl geometry = BuildSoundingPoint((*soundings)[j]);
          writer.StartRow(portrayal::SoundingRcid(feature.RCID, static_cast<int>(j)), feature);
          writer.Text(columns.objnam, objnam);
          writer.Text(columns.nobjnm, nobjnm);
          writer.Insert(geometry.get());
        }
      });
}
