// libFuzzer target for a whole chart: the input is loaded as a cell, its
// edges completed and its coordinates scaled, as the driver does before any
// database work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/vsimem_input.h"
#include "s57/chart.h"

namespace {

// The catalogue is read once; every input gets a copy.
const Chart& Catalogue() {
  static Chart* chart = [] {
    auto* c = new Chart();
    const char* folder = std::getenv("MARLUNE_RESOURCES");
    c->LoadCodeNameSystem(folder ? folder : "/usr/share/gdal/");
    return c;
  }();
  return *chart;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietGdal();
  // The loaders report on standard error: run with -close_fd_mask=3 to keep
  // the fuzzer's own output readable.
  Catalogue();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VsimemInput input("/vsimem/fuzz_chart.000", data, size);
  if (!input.ok()) return 0;
  Chart chart;  // destroyed before the input file goes
  chart.objectClassAcronyms = Catalogue().objectClassAcronyms;
  chart.attributeAcronyms = Catalogue().attributeAcronyms;
  chart.S57Load(input.path());
  chart.SetupFeatures();
  if (chart.dspmLoaded && chart.dspm.COMF > 0) chart.ApplyScaleFactors();
  return 0;
}
