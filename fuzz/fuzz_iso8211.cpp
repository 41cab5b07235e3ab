// libFuzzer target for the ISO 8211 reader: the input is opened as a file
// and walked record by record, subfield by subfield.
#include <cstddef>
#include <cstdint>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_vsi.h"
#include "fuzz/iso8211_walk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CPLSetErrorHandler(CPLQuietErrorHandler);
  CPLSetConfigOption("CPL_DEBUG", "OFF");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = "/vsimem/fuzz_iso8211.000";
  VSILFILE* mem = VSIFileFromMemBuffer(path, const_cast<GByte*>(data),
                                       static_cast<vsi_l_offset>(size), FALSE);
  if (mem == nullptr) return 0;
  VSIFCloseL(mem);
  iso8211_walk::WalkFile(path);
  VSIUnlink(path);
  return 0;
}
