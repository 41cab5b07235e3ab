// libFuzzer target for a base cell with one update cell: the input is a
// 4-byte little-endian length of the base, the base's bytes, then the
// update's. Both are served side by side under /vsimem/ so that the chain
// is found, checked and applied as for real files, then the edges are
// completed and the coordinates scaled, as the driver does. The version
// is also worked out from the files alone, as a caller does before loading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/chart_catalogue.h"
#include "fuzz/vsimem_input.h"
#include "s57/chart.h"
#include "s57/update_chain.h"

using s57::Chart;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietGdal();
  FuzzCatalogue();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t baseSize = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
                    static_cast<size_t>(data[2]) << 16 | static_cast<size_t>(data[3]) << 24;
  data += 4;
  size -= 4;
  baseSize = std::min(baseSize, size);
  const VsimemInput base("/vsimem/fuzz_update/FUZZ0001.000", data, baseSize);
  const VsimemInput update("/vsimem/fuzz_update/FUZZ0001.001", data + baseSize, size - baseSize);
  if (!base.ok() || !update.ok()) return 0;
  Chart chart;
  UseFuzzCatalogue(chart);
  s57::PeekUpdates(base.path());
  chart.S57Load(base.path());
  s57::ApplyUpdates(chart, base.path());
  chart.SetupFeatures();
  if (chart.dspmLoaded && chart.dspm.COMF > 0) chart.ApplyScaleFactors();
  return 0;
}
