// Object-class and attribute catalogues: code -> name and acronym.
//
// File layout (both "s57objectclasses.csv" and "s57attributes.csv"), one
// row per line, the line end '\n' or "\r\n":
//
//   code , name , acronym , ...further columns ignored
//
// Fields are separated by commas. A field that starts with a double quote
// runs to the next lone one and may hold commas; a doubled quote inside it
// stands for one quote, and what follows the closing quote up to the next
// comma is kept as it is. A quote anywhere else is an ordinary character,
// and a quote left open runs to the line's end. A row is taken when it has
// three fields at least and its first, spaces and tabs around it dropped,
// is 1 to 9 decimal digits; any other line (the header) is passed over.
// The tool reads the files by the same rule (python/marlune/catalogue.py).
#include "s57/catalogue.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "iso8211/reporter.h"

namespace s57 {
namespace {

// The line's first `wanted` fields (fewer when the line has fewer). The
// files' later columns are long lists nobody reads: splitting them cost more
// than the rest of a chart's catalogue.
std::vector<std::string> CatalogueFields(const std::string& line, size_t wanted) {
  std::vector<std::string> fields(1);
  size_t i = 0;
  const size_t n = line.size();
  while (i <= n) {
    std::string& field = fields.back();
    if (i < n && line[i] == '"') {
      for (++i; i < n; ++i) {
        if (line[i] != '"') {
          field += line[i];
        } else if (i + 1 < n && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;  // past the closing quote
          break;
        }
      }
    }
    const size_t comma = std::min(line.find(',', i), n);
    field.append(line, i, comma - i);
    i = comma;
    if (i >= n || fields.size() == wanted) break;
    ++i;  // past the comma
    fields.emplace_back();
  }
  return fields;
}

// The code of a row: 1 to 9 decimal digits between spaces and tabs.
bool CatalogueCode(const std::string& field, int* code) {
  const size_t first = field.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const size_t last = field.find_last_not_of(" \t");
  if (last - first >= 9) return false;
  int value = 0;
  for (size_t i = first; i <= last; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + (field[i] - '0');
  }
  *code = value;
  return true;
}

}  // namespace

bool ReadCatalogue(const std::string& path, std::vector<CatalogueEntry>* rows) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;  // reused for every line
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields = CatalogueFields(line, 3);
    CatalogueEntry row;
    if (fields.size() < 3 || !CatalogueCode(fields[0], &row.code)) continue;
    row.name = std::move(fields[1]);
    row.acronym = std::move(fields[2]);
    rows->push_back(std::move(row));
  }
  return true;
}

void LoadCatalogue(const std::string& path, std::map<int, std::string>* out) {
  std::vector<CatalogueEntry> rows;
  if (!ReadCatalogue(path, &rows)) {
    iso8211::Reporter::Current().Err("Chart::LoadCodeNameSystem(): Cannot open catalogue file " + path +
                                ", its codes have no acronym",
                            false);
    return;
  }
  for (CatalogueEntry& row : rows) (*out)[row.code] = std::move(row.acronym);
}

const std::string& AcronymOf(const std::map<int, std::string>& catalogue, int code) {
  static const std::string kEmpty;
  auto it = catalogue.find(code);
  return it == catalogue.end() ? kEmpty : it->second;
}

}  // namespace s57
