// libFuzzer target for a whole chart: the input is loaded as a cell, its
// edges completed and its coordinates scaled, as the driver does before any
// database work.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/chart_catalogue.h"
#include "fuzz/vsimem_input.h"
#include "s57/chart.h"

using s57::Chart;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietGdal();
  // The loaders report on standard error: run with -close_fd_mask=3 to keep
  // the fuzzer's own output readable.
  FuzzCatalogue();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VsimemInput input("/vsimem/fuzz_chart.000", data, size);
  if (!input.ok()) return 0;
  Chart chart;  // destroyed before the input file goes
  UseFuzzCatalogue(chart);
  chart.S57Load(input.path());
  chart.SetupFeatures();
  if (chart.dspmLoaded && chart.dspm.COMF > 0) chart.ApplyScaleFactors();
  return 0;
}
