// What both whole-chart fuzz targets share: the object-class and attribute
// catalogue, read once per process, and a fresh Chart that has it.
#pragma once

#include <cstdlib>

#include "s57/chart.h"

using s57::Chart;

// REQUIRES: called first from LLVMFuzzerInitialize, so that reading the
// catalogue is not timed as part of an input.
inline const Chart& FuzzCatalogue() {
  static Chart* chart = [] {
    auto* c = new Chart();
    const char* folder = std::getenv("MARLUNE_RESOURCES");
    c->LoadCodeNameSystem(folder ? folder : "/usr/share/gdal/");
    return c;
  }();
  return *chart;
}

// Gives `chart` a copy of the catalogue instead of reading it per input.
inline void UseFuzzCatalogue(Chart& chart) {
  chart.objectClassAcronyms = FuzzCatalogue().objectClassAcronyms;
  chart.attributeAcronyms = FuzzCatalogue().attributeAcronyms;
}
