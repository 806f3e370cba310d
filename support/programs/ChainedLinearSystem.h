#pragma once

#include <string>

namespace varkolin::support {

// A linear system of n unknowns, each tied to the next (x(i) + 0.5 x(i+1) =
// i, x(n) = 1): its matrix takes n * n doubles and dense elimination about
// n^3 / 3 multiply-adds, so n sets both the memory and the time a solve of
// it takes; a few thousand unknowns are seconds even in an optimised build.
inline std::string ChainedLinearSystem(int n) {
  std::string program;
  for (int i = 1; i < n; ++i) {
    program += "x" + std::to_string(i) + " + 0.5*x" + std::to_string(i + 1) + " = " +
               std::to_string(i) + "\n";
  }
  return program + "x" + std::to_string(n) + " = 1\n";
}

}  // namespace varkolin::support
