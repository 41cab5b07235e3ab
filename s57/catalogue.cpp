// Object-class and attribute catalogues: code -> six-letter acronym.
//
// File layout (both "s57objectclasses.csv" and "s57attributes.csv"), one
// record per line, first line a header that is ignored:
//
//   code , name , acronym , ...further columns ignored
//
// Only the name column may be quoted, and then may hold commas.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "iso8211/reporter.h"
#include "s57/catalogue.h"

namespace s57 {
namespace {

// Leading decimal integer of the text before the first comma: blanks
// skipped, optional sign, digits up to the first non-digit; 0 without any.
int CatalogueCode(const std::string& line) {
  long v = std::strtol(line.c_str(), nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

// REQUIRES: line holds the line end as read. A quote without a closing
// one is read as plain text. Throws std::out_of_range when
// a closing quote ends the line, since the acronym would start past it.
std::string CatalogueAcronym(const std::string& line) {
  std::string acronym;
  const size_t open = line.find('"');
  const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close != std::string::npos) {
    const size_t start = close + 2;  // behind the quote and its comma
    const size_t comma = line.find(',', start);
    acronym = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
  } else {
    // Without a second comma the acronym runs from the line's start, so a
    // line without commas gives its whole text.
    const size_t first = line.find(',');
    const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    const size_t start = second == std::string::npos ? 0 : second + 1;
    const size_t third = line.find(',', start);
    acronym = line.substr(start, third == std::string::npos ? std::string::npos : third - start);
  }
  // A file with three columns would otherwise leave the line end in the
  // last acronym, and it would never match any class.
  while (!acronym.empty() && (acronym.back() == '\n' || acronym.back() == '\r')) acronym.pop_back();
  // Some catalogues quote the acronym column too ("bridge" in gdal-data's
  // inland classes); the quotes are no part of the acronym.
  if (acronym.size() >= 2 && acronym.front() == '"' && acronym.back() == '"') {
    acronym = acronym.substr(1, acronym.size() - 2);
  }
  return acronym;
}

}  // namespace

void LoadCatalogue(const std::string& path, std::map<int, std::string>* out) {
  std::ifstream in(path);
  if (!in) {
    iso8211::Reporter::Current().Err("Chart::LoadCodeNameSystem(): Cannot open catalogue file " + path +
                                ", its codes have no acronym",
                            false);
    return;
  }
  std::string line;  // reused for every line
  if (!std::getline(in, line)) return;  // header
  while (std::getline(in, line)) {
    // getline drops the '\n'; put it back so that a closing quote before it
    // is not the line's last character.
    if (!in.eof()) line.push_back('\n');
    (*out)[CatalogueCode(line)] = CatalogueAcronym(line);
  }
}

const std::string& AcronymOf(const std::map<int, std::string>& catalogue, int code) {
  static const std::string kEmpty;
  auto it = catalogue.find(code);
  return it == catalogue.end() ? kEmpty : it->second;
}

}  // namespace s57
