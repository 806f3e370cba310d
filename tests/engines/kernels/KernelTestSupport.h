#pragma once

// What the kernel tests share: the 1-based layout of the older kernels,
// which leave row 0 and column 0 unused.

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin::kerneltest {

// A 0-based square matrix in the 1-based layout.
inline Matrix Padded(const Matrix& a) {
  const std::size_t n = a.size();
  Matrix m(n + 1, std::vector<double>(n + 1, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < a[i].size() && j < n; ++j) m[i + 1][j + 1] = a[i][j];
  }
  return m;
}

inline Matrix Padded(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix a;
  for (const auto& row : rows) a.emplace_back(row);
  return Padded(a);
}

// A 0-based vector in the 1-based layout.
inline std::vector<double> Padded(const std::vector<double>& b) {
  std::vector<double> v{0.0};
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

}  // namespace varkolin::kerneltest
