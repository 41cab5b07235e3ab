// What both fuzz targets do around an input: GDAL kept quiet, and the bytes
// served as a file under /vsimem/, since the reader opens files through
// VSIFOpenL. The buffer is libFuzzer's and is not copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_vsi.h"

inline void QuietGdal() {
  CPLSetErrorHandler(CPLQuietErrorHandler);
  CPLSetConfigOption("CPL_DEBUG", "OFF");
}

class VsimemInput {
 public:
  VsimemInput(const char* path, const uint8_t* data, size_t size) : path_(path) {
    VSILFILE* mem = VSIFileFromMemBuffer(path, const_cast<GByte*>(data), static_cast<vsi_l_offset>(size), FALSE);
    ok_ = mem != nullptr;
    if (mem) VSIFCloseL(mem);
  }
  ~VsimemInput() {
    if (ok_) VSIUnlink(path_);
  }
  VsimemInput(const VsimemInput&) = delete;
  VsimemInput& operator=(const VsimemInput&) = delete;

  bool ok() const { return ok_; }
  const char* path() const { return path_; }

 private:
  const char* path_;
  bool ok_ = false;
};
