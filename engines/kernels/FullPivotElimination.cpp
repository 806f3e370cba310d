/*
 * Solves the leading n x n block of M x = b by Gaussian elimination with complete pivoting. Each
 * pivot row is divided through so that its diagonal becomes 1. Row swaps move b along with M, and
 * column swaps are recorded in column so the unknowns can be put back in order at the end. Each
 * swap flips the determinant's sign, and each pivot is multiplied into it.
 */
#include "engines/kernels/FullPivotElimination.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace varkolin {

FullPivotElimination::Solution FullPivotElimination::Solve(int n, Matrix M, std::vector<double> b) {
  Solution out;
  // A negative n becomes 0, so the size checks below never compare against a wrapped huge value.
  const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (M.size() < size || b.size() < size) {
    out.status = KernelStatus::kInvalidInput;
    out.determinant = 0;
    return out;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (M[i].size() < size) {
      out.status = KernelStatus::kInvalidInput;
      out.determinant = 0;
      return out;
    }
  }
  // n <= 0 returns success with an empty x and the default determinant of 1.
  if (n <= 0) return out;
  if (n == 1) {
    if (M[0][0] != 0) {
      out.x = {b[0] / M[0][0]};
      out.determinant = M[0][0];
    } else {
      out.status = KernelStatus::kSingular;
      out.determinant = 0;
    }
    return out;
  }
  std::vector<std::size_t> column(size);
  for (std::size_t i = 0; i < size; ++i) column[i] = i;
  double det = 1;
  // Stops one row early: the last 1x1 block needs no search and is checked separately below.
  for (std::size_t i = 0; i + 1 < size; ++i) {
    std::size_t pr = i, pc = i;
    double best = -1;
    for (std::size_t r = i; r < size; ++r) {
      for (std::size_t c = i; c < size; ++c) {
        const double a = std::fabs(M[r][c]);
        if (a > best) {
          best = a;
          pr = r;
          pc = c;
        }
      }
    }
    // NaN never wins the comparison above; best stays -1 then, which is no
    // usable pivot either.
    if (!(best > 0)) {
      out.status = KernelStatus::kSingular;
      out.determinant = 0;
      return out;
    }
    if (pr != i) {
      std::swap(M[pr], M[i]);
      std::swap(b[pr], b[i]);
      det = -det;
    }
    if (pc != i) {
      for (std::size_t r = 0; r < size; ++r) std::swap(M[r][pc], M[r][i]);
      // column[i] names the unknown now in position i; e.g. swapping columns 0 and 2 gives
      // {2,1,0}, so y[0] lands in x[2].
      std::swap(column[pc], column[i]);
      det = -det;
    }
    const double pivot = M[i][i];
    det *= pivot;
    for (std::size_t c = i + 1; c < size; ++c) M[i][c] /= pivot;
    b[i] /= pivot;
    M[i][i] = 1;
    for (std::size_t r = i + 1; r < size; ++r) {
      const double factor = M[r][i];
      if (factor == 0) continue;
      for (std::size_t c = i + 1; c < size; ++c) M[r][c] -= factor * M[i][c];
      b[r] -= factor * b[i];
      M[r][i] = 0;
    }
  }
  // The last diagonal was never normalised, so it is divided here rather than assumed to be 1.
  const double last = M[size - 1][size - 1];
  if (last == 0 || std::isnan(last)) {
    out.status = KernelStatus::kSingular;
    out.determinant = 0;
    return out;
  }
  det *= last;
  std::vector<double> y(size);
  y[size - 1] = b[size - 1] / last;
  // r-- > 0 counts from size-2 down to 0 without unsigned wraparound.
  for (std::size_t r = size - 1; r-- > 0;) {
    double sum = b[r];
    for (std::size_t c = r + 1; c < size; ++c) sum -= M[r][c] * y[c];
    y[r] = sum;
  }
  out.x.assign(size, 0.0);
  for (std::size_t i = 0; i < size; ++i) out.x[column[i]] = y[i];
  out.determinant = det;
  return out;
}

}  // namespace varkolin
