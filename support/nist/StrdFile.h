#pragma once

// Reading the NIST StRD reference files: any damage throws an error that
// names the file, so the test that needed it fails saying which.

#include <string>

namespace varkolin::strd {

[[noreturn]] void Malformed(const std::string& path, const std::string& why);

// A whole cell as a number; blanks (and a CR) around it are allowed.
double Number(const std::string& path, const std::string& cell);

}  // namespace varkolin::strd
