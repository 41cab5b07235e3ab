// The whole conversion run behind process_charts: one database handler per
// call, one Chart per file, fixed stages, tagged lines on standard output.
// Never throws and never returns an error.
#pragma once

#include <string>
#include <vector>

void processCharts(const std::string& db_path, const std::vector<std::string>& chart_files,
                   const std::string& resourceFolder);
