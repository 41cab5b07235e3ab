// The real cells the GDAL comparisons walk, and scratch folders for them.
#pragma once

#include <string>
#include <vector>

namespace real_cells {

// The NOAA cell, then every S-58 base cell, from the shared data folder.
std::vector<std::string> NoaaAndValidationCells();

// A new folder under /dev/shm (or /tmp) named after `prefix`; empty on
// failure. The caller removes it.
std::string MakeScratchFolder(const std::string& prefix);

}  // namespace real_cells
