// libFuzzer target for the ISO 8211 reader: the input is opened as a file
// and walked record by record, subfield by subfield.
#include <cstddef>
#include <cstdint>

#include "fuzz/iso8211_walk.h"
#include "fuzz/vsimem_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietGdal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VsimemInput input("/vsimem/fuzz_iso8211.000", data, size);
  if (input.ok()) iso8211_walk::WalkFile(input.path());
  return 0;
}
