#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace varkolin::support {

// The data-table block of a program ("[", a row of names, one row of values
// per observation, "]"), each value written with all 17 significant digits
// so that the program reads back exactly the doubles it was made from.
inline std::string DataTableText(const std::vector<std::string>& names,
                                 const std::vector<std::vector<double>>& columns) {
  std::string text = "[\n";
  for (std::size_t j = 0; j < names.size(); ++j) text += (j ? " " : "") + names[j];
  text += "\n";
  for (std::size_t i = 0; i < columns[0].size(); ++i) {
    for (std::size_t j = 0; j < columns.size(); ++j) {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", columns[j][i]);
      text += (j ? " " : "") + std::string(buffer);
    }
    text += "\n";
  }
  return text + "]\n";
}

}  // namespace varkolin::support
