#pragma once

#include <string>

namespace varkolin::leqtest {

// x1 = 1 and x(k) - x(k-1) = 1: the solution is x(k) = k, and from a few
// hundred unknowns on the factorisation runs blocked, asking between its
// panels whether to stop.
inline std::string Chain(int n) {
  std::string text = "x1 = 1\n";
  for (int k = 2; k <= n; ++k) {
    text += "x" + std::to_string(k) + " - x" + std::to_string(k - 1) + " = 1\n";
  }
  return text;
}

}  // namespace varkolin::leqtest
