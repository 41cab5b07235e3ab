// Object-class and attribute catalogues: code -> six-letter acronym, read
// from "s57objectclasses.csv" and "s57attributes.csv" (layout and quoting
// in catalogue.cpp). The chart holds its two catalogues; the finishing
// pass writes the object classes' names from the same reader.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace s57 {

// One row of a catalogue file.
struct CatalogueEntry {
  int code = 0;
  std::string name;
  std::string acronym;
};

// Appends the rows of the catalogue file `path` to `rows`, in file order.
// False, adding nothing, when the file cannot be opened.
bool ReadCatalogue(const std::string& path, std::vector<CatalogueEntry>* rows);

// Adds every row of the catalogue file `path` to `out` (a later row
// replaces an earlier one of the same code). A file that cannot be opened
// is reported on standard error and adds nothing.
void LoadCatalogue(const std::string& path, std::map<int, std::string>* out);

// Acronym of `code` in `catalogue`; empty when it lacks the code.
const std::string& AcronymOf(const std::map<int, std::string>& catalogue, int code);

}  // namespace s57
