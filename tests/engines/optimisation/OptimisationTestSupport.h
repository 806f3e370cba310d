#pragma once

// What the optimisation tests share: the Rosenbrock function, a data table
// built from named columns and the compiler's syntax message for a text.

#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/program/TesEnv.h"

namespace varkolin::opttest {

using Vector = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rosenbrock's valley: minimum 0 at (1, 1), reached from (-1.2, 1) only
// along a long curved floor.
inline double Rosenbrock(const Vector& x) {
  const double a = x[1] - x[0] * x[0];
  const double b = 1 - x[0];
  return 100 * a * a + b * b;
}

// A data table of the given columns; each column's first row is the
// placeholder the program loader puts there.
inline DataTableColumns Table(
    const std::vector<std::pair<std::string, std::vector<double>>>& columns) {
  DataTableColumns table;
  for (const auto& [name, values] : columns) {
    std::vector<double> withPlaceholder{0.0};
    withPlaceholder.insert(withPlaceholder.end(), values.begin(), values.end());
    table.Set(name, withPlaceholder);
  }
  return table;
}

// The message the compiler's syntax check gives for `text`.
inline std::string CompilerMessage(const std::string& text) {
  int count = 0;
  std::vector<std::string> names;
  bool ok = true;
  std::string message;
  MathCompiler::CheckSyntax2(text, static_cast<const std::unordered_set<std::string>*>(nullptr),
                             count, names, ok, message);
  return message;
}

}  // namespace varkolin::opttest
