/*
 * Lists the real chart cells that the GDAL comparisons read, using POSIX glob, and makes uniquely
 * named scratch folders for them with mkdtemp.
 */
#include "support/real_cells.h"

#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

namespace real_cells {

std::vector<std::string> NoaaAndValidationCells() {
  std::vector<std::string> cells = {MARLUNE_SHARED_DATA "/noaa/US4MD81M.000"};
  glob_t found;
  // A glob that fails or matches nothing leaves just the NOAA cell in the list.
  if (glob(MARLUNE_SHARED_DATA "/s58/*/*.000", 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) cells.push_back(found.gl_pathv[i]);
  globfree(&found);
  return cells;
}

std::string MakeScratchFolder(const std::string& prefix) {
  std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  pattern += "/" + prefix + "_XXXXXX";
  // mkdtemp replaces the X's in place, so on success `pattern` holds the folder it made.
  return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

}  // namespace real_cells
