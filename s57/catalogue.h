// Object-class and attribute catalogues: code -> six-letter acronym, read
// from "s57objectclasses.csv" and "s57attributes.csv" (layout in
// catalogue.cpp). The chart holds its two catalogues.
#pragma once

#include <map>
#include <string>

namespace s57 {

// Adds every record of the catalogue file `path` to `out` (a later record
// replaces an earlier one of the same code). A file that cannot be opened
// is reported on standard error and adds nothing; throws std::out_of_range
// for a line whose closing quote ends it.
void LoadCatalogue(const std::string& path, std::map<int, std::string>* out);

// Acronym of `code` in `catalogue`; empty when it lacks the code.
const std::string& AcronymOf(const std::map<int, std::string>& catalogue, int code);

}  // namespace s57
