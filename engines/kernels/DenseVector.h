#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// The small vector and matrix helpers every optimiser needs, once. Sums run
// from the first element to the last, so that a caller that moved here from
// its own loop keeps its answers to the bit. Lengths are the caller's to
// check (RequireAsLong for callers that want the check an at() read made):
// the second operand is read for the first one's length.
class DenseVector {
 public:
  DenseVector() = delete;

  // std::out_of_range unless b has at least a's length.
  static void RequireAsLong(std::span<const double> b, std::span<const double> a) {
    if (b.size() < a.size()) {
      throw std::out_of_range("A vector operand has " + std::to_string(b.size()) + " elements; " +
                              std::to_string(a.size()) + " are needed.");
    }
  }

  static double Dot(std::span<const double> a, std::span<const double> b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
  }

  // a·b in four partial sums, lane j taking the elements i ≡ j (mod 4) of
  // the whole blocks and lane 0 the tail as well, summed (0 + 1) + (2 + 3).
  // One running sum waits on each addition in turn; four run side by side.
  // The sum differs from Dot's in its last bits, so a caller keeps the one
  // its answers were computed with.
  static double DotInFourLanes(std::span<const double> a, std::span<const double> b) {
    const std::size_t n = a.size();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      s0 += a[i] * b[i];
      s1 += a[i + 1] * b[i + 1];
      s2 += a[i + 2] * b[i + 2];
      s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
  }

  static double Norm2(std::span<const double> a) { return std::sqrt(Dot(a, a)); }

  // a − b.
  static std::vector<double> Subtract(std::span<const double> a, std::span<const double> b) {
    std::vector<double> r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] - b[i];
    return r;
  }

  // A v, each row's dot product with v.
  static std::vector<double> MatVec(const Matrix& A, std::span<const double> v) {
    std::vector<double> r(A.size());
    for (std::size_t i = 0; i < A.size(); ++i) r[i] = Dot(A[i], v);
    return r;
  }

  // Aᵀ of a matrix whose rows are all as long as the first.
  static Matrix Transpose(const Matrix& A) {
    if (A.empty()) return {};
    const std::size_t columns = A[0].size();
    Matrix T(columns, std::vector<double>(A.size()));
    for (std::size_t i = 0; i < A.size(); ++i) {
      for (std::size_t j = 0; j < columns; ++j) T[j][i] = A[i][j];
    }
    return T;
  }

  // The n x n identity; empty for n <= 0.
  static Matrix Identity(int n) {
    const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
    Matrix I(size, std::vector<double>(size, 0.0));
    for (std::size_t i = 0; i < size; ++i) I[i][i] = 1;
    return I;
  }

  // x + alpha d, each component held inside [lower + push, upper − push]
  // (a NaN component stays NaN).
  static std::vector<double> AddClamped(std::span<const double> x, std::span<const double> d,
                                        double alpha, std::span<const double> lower,
                                        std::span<const double> upper, double push) {
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      y[i] = std::min(std::max(x[i] + alpha * d[i], lower[i] + push), upper[i] - push);
    }
    return y;
  }
};

}  // namespace varkolin
