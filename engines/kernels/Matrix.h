#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace varkolin {

// The dense matrix of every engine and kernel: a vector of rows, so m[i][j]
// is row i, column j. The 1-based kernels use row 0 and column 0 as padding
// that they never read; the 0-based ones start at [0][0].
//
// Rows stay separate vectors rather than one contiguous block: callers
// build, grow and compare matrices row by row, and some inputs arrive with
// rows of different lengths that the kernels must refuse, not reinterpret.
using Matrix = std::vector<std::vector<double>>;

// Elements 1..n of a 1-based vector, as the 0-based span the kernels take.
inline std::span<double> OneBased(std::vector<double>& v, int n) {
  return std::span<double>(v).subspan(1, static_cast<std::size_t>(n));
}
inline std::span<const double> OneBased(const std::vector<double>& v, int n) {
  return std::span<const double>(v).subspan(1, static_cast<std::size_t>(n));
}

}  // namespace varkolin
