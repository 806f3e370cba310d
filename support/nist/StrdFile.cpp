/*
 * Reports a broken reference file by throwing std::runtime_error that names the path. It reads a
 * cell as a double only when the cell, trimmed of blanks, tabs and CR, parses completely.
 */
#include "support/nist/StrdFile.h"

#include <stdexcept>

namespace varkolin::strd {

void Malformed(const std::string& path, const std::string& why) {
  throw std::runtime_error("NIST data file " + path + ": " + why);
}

double Number(const std::string& path, const std::string& cell) {
  const std::size_t first = cell.find_first_not_of(" \t\r");
  const std::size_t last = cell.find_last_not_of(" \t\r");
  const std::string text = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // "1.5x" consumes 3 of its 4 characters and is rejected; when stod itself throws, used is set to
  // 0 so the cell is rejected too.
  if (text.empty() || used != text.size()) Malformed(path, "'" + cell + "' is not a number");
  return value;
}

}  // namespace varkolin::strd
