// GDAL's own S-57 reader as the tests' independent oracle: a cell opened
// with its primitives and linkages, and small readers of its features.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "gdal.h"
#include "ogr_api.h"

struct DatasetCloser {
  void operator()(GDALDatasetH ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, DatasetCloser>;
struct FeatureDestroyer {
  void operator()(OGRFeatureH f) const { OGR_F_Destroy(f); }
};
using OgrFeature = std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, FeatureDestroyer>;

// `updates` is the driver's UPDATES option ("APPLY" or "IGNORE");
// `splitSoundings` gives one feature per sounding with its depth as Z.
inline Dataset OpenWithGdal(const std::string& path, const char* updates, bool splitSoundings) {
  GDALAllRegister();
  static const char* const kDrivers[] = {"S57", nullptr};
  const std::string updatesOption = std::string("UPDATES=") + updates;
  std::vector<const char*> options = {updatesOption.c_str(), "RETURN_PRIMITIVES=ON",
                                      "RETURN_LINKAGES=ON", "RECODE_BY_DSSI=YES"};
  if (splitSoundings) {
    options.push_back("SPLIT_MULTIPOINT=ON");
    options.push_back("ADD_SOUNDG_DEPTH=ON");
  }
  options.push_back(nullptr);
  return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, kDrivers,
                            options.data(), nullptr));
}

// Calls visit(feature) for every feature of the layer (none for no layer).
template <typename Visit>
void ForEachFeature(OGRLayerH layer, Visit visit) {
  if (!layer) return;
  OGR_L_ResetReading(layer);
  for (OgrFeature f(OGR_L_GetNextFeature(layer)); f; f.reset(OGR_L_GetNextFeature(layer))) {
    visit(f.get());
  }
}

// -1 when the layer has no such field.
inline int IntField(OGRFeatureH f, const char* name) {
  const int i = OGR_F_GetFieldIndex(f, name);
  return i < 0 ? -1 : OGR_F_GetFieldAsInteger(f, i);
}

struct XYZ {
  double x, y, z;
};

// Every vertex of the geometry, parts in order.
inline std::vector<XYZ> Points(OGRGeometryH g) {
  std::vector<XYZ> out;
  if (!g) return out;
  const int parts = OGR_G_GetGeometryCount(g);
  if (parts > 0) {
    for (int i = 0; i < parts; ++i) {
      for (const XYZ& p : Points(OGR_G_GetGeometryRef(g, i))) out.push_back(p);
    }
    return out;
  }
  for (int i = 0; i < OGR_G_GetPointCount(g); ++i) {
    out.push_back({OGR_G_GetX(g, i), OGR_G_GetY(g, i), OGR_G_GetZ(g, i)});
  }
  return out;
}
