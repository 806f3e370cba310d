#include "engines/kernels/LuDecomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace varkolin {

namespace {

using Status = LuDecomposition::Status;
using Outcome = LuDecomposition::Outcome;

bool PivotFails(double pivot, const LuDecomposition::FactorRules& rules) {
  const double magnitude = std::fabs(pivot);
  if (rules.nonFinitePivotFails && !std::isfinite(pivot)) return true;
  return rules.floorIncluded ? magnitude <= rules.pivotFloor : magnitude < rules.pivotFloor;
}

// The trailing update of one row in one pivot step: the entry receives
// exactly one product, subtracted after the rounding of the product, so the
// compiler may run it in vector lanes without changing a bit (the build
// forbids fused multiply-adds).
inline void EliminateRow(double* __restrict r, const double* __restrict p, int j, int n, double pivot) {
  r[j] /= pivot;
  const double multiplier = r[j];
  for (int k = j + 1; k < n; ++k) r[k] -= multiplier * p[k];
}

// The elimination on rows reached through row(i), a pointer to element 0 of
// block row i. Unchecked, the pivot test alone decides a failure and a caller
// that must stop on a non-finite value checks the result once. Checked, every
// multiplier and updated entry is tested: only the rare factorisation that
// produced a non-finite value under stopOnNonFinite runs it again so, to stop
// at the same step and leave the same partial factors as the test would have
// everywhere.
template <bool kStopOnNonFinite, class RowAt>
Outcome FactorRows(RowAt row, int n, int base, const LuDecomposition::FactorRules& rules,
                   std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  parity = 1.0;
  if (rules.implicitScaling) {
    for (int i = 0; i < n; ++i) {
      const double* r = row(i);
      double big = 0.0;
      for (int j = 0; j < n; ++j) {
        const double magnitude = std::fabs(r[j]);
        if (magnitude > big) big = magnitude;
      }
      if (big == 0.0) return {Status::kZeroRow, i};
      scaling[base + i] = 1.0 / big;
    }
  }

  for (int j = 0; j < n; ++j) {
    // A column of NaNs chooses no row; the diagonal row then stays, so that
    // no row outside the block is ever swapped in.
    int pivotRow = j;
    double big = 0.0;
    for (int i = j; i < n; ++i) {
      double candidate = std::fabs(row(i)[j]);
      if (rules.implicitScaling) candidate = scaling[base + i] * candidate;
      if (rules.laterRowWinsTies ? candidate >= big : candidate > big) {
        big = candidate;
        pivotRow = i;
      }
    }
    if (pivotRow != j) {
      std::swap_ranges(row(j), row(j) + n, row(pivotRow));
      parity = -parity;
      if (rules.implicitScaling) scaling[base + pivotRow] = scaling[base + j];
    }
    pivots[base + j] = base + pivotRow;

    double* pivotRowData = row(j);
    if (PivotFails(pivotRowData[j], rules)) {
      if (rules.floorReplacesFailedPivot) pivotRowData[j] = rules.pivotFloor;
      return {Status::kSmallPivot, j};
    }
    const double pivot = pivotRowData[j];
    for (int i = j + 1; i < n; ++i) {
      double* r = row(i);
      if constexpr (kStopOnNonFinite) {
        r[j] /= pivot;
        if (!std::isfinite(r[j])) return {Status::kNonFinite, j};
        const double multiplier = r[j];
        for (int k = j + 1; k < n; ++k) {
          r[k] -= multiplier * pivotRowData[k];
          if (!std::isfinite(r[k])) return {Status::kNonFinite, j};
        }
      } else {
        EliminateRow(r, pivotRowData, j, n, pivot);
      }
    }
  }
  return {};
}

// In place on the rows of the matrix, with the test of every update.
Outcome FactorInPlaceChecked(Matrix& a, int n, int base, const LuDecomposition::FactorRules& rules,
                             std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  const auto row = [&a, base](int i) { return a[base + i].data() + base; };
  return FactorRows<true>(row, n, base, rules, pivots, parity, scaling);
}

// On a contiguous row-major copy (leading dimension n), without a test per
// update.
Outcome FactorContiguous(double* m, int n, int base, const LuDecomposition::FactorRules& rules,
                         std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const auto row = [m, ld](int i) { return m + static_cast<std::size_t>(i) * ld; };
  return FactorRows<false>(row, n, base, rules, pivots, parity, scaling);
}

bool AllFinite(const double* m, std::size_t count) {
  // Summing x * 0 turns any infinity or NaN into a NaN, without a branch
  // per element.
  double probe = 0.0;
  for (std::size_t i = 0; i < count; ++i) probe += m[i] * 0.0;
  return probe == 0.0;
}

// Small blocks (the integrators' iteration matrices, a Newton step of a few
// unknowns) are copied to the stack; larger ones to a buffer of their own,
// freed on return so that a large solve leaves no memory behind.
constexpr int kStackBlock = 16;

template <bool kSkipLeadingZeros, bool kChecked>
Outcome SolveInPlace(const Matrix& lu, int n, int base, std::span<const int> pivots,
                     std::vector<double>& b, double pivotFloor) {
  double* x = b.data() + base;
  const auto row = [&lu, base](int i) { return lu[base + i].data() + base; };

  // The first non-zero element of the permuted right-hand side, once met.
  int first = -1;
  for (int i = 0; i < n; ++i) {
    double sum = x[i];
    if (!pivots.empty()) {
      const int ip = pivots[base + i] - base;
      sum = x[ip];
      x[ip] = x[i];
    }
    const double* r = row(i);
    if (kSkipLeadingZeros) {
      if (first >= 0) {
        for (int j = first; j < i; ++j) sum -= r[j] * x[j];
      } else if (sum != 0.0) {
        first = i;
      }
    } else {
      for (int j = 0; j < i; ++j) sum -= r[j] * x[j];
    }
    if (kChecked && !std::isfinite(sum)) return {Status::kNonFinite, i};
    x[i] = sum;
  }

  for (int i = n - 1; i >= 0; --i) {
    const double* r = row(i);
    const double pivot = r[i];
    if (kChecked && (!std::isfinite(pivot) || std::fabs(pivot) <= pivotFloor)) {
      return {Status::kSmallPivot, i};
    }
    double sum = x[i];
    for (int j = i + 1; j < n; ++j) sum -= r[j] * x[j];
    x[i] = sum / pivot;
    if (kChecked && !std::isfinite(x[i])) return {Status::kNonFinite, i};
  }
  return {};
}

}  // namespace

LuDecomposition::Outcome LuDecomposition::Factor(Matrix& a, int n, int base,
                                                 const FactorRules& rules,
                                                 std::vector<int>& pivots, double& parity,
                                                 std::vector<double>& scaling) {
  if (n <= 0) {
    parity = 1.0;
    return {};
  }
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::array<double, kStackBlock * kStackBlock> small;
  std::vector<double> large;
  double* m = small.data();
  if (n > kStackBlock) {
    large.resize(count);
    m = large.data();
  }
  for (int i = 0; i < n; ++i) {
    const double* source = a[base + i].data() + base;
    std::copy(source, source + n, m + static_cast<std::size_t>(i) * n);
  }

  const Outcome outcome = FactorContiguous(m, n, base, rules, pivots, parity, scaling);
  // A zero row fails before anything is written.
  if (outcome.status == Status::kZeroRow) return outcome;
  // Once non-finite, an entry stays so through every later update, so one
  // look at the result tells whether the per-update test would have
  // stopped; only then is the work redone with it, for its step and state.
  if (rules.stopOnNonFinite && !AllFinite(m, count)) {
    return FactorInPlaceChecked(a, n, base, rules, pivots, parity, scaling);
  }
  for (int i = 0; i < n; ++i) {
    const double* source = m + static_cast<std::size_t>(i) * n;
    std::copy(source, source + n, a[base + i].data() + base);
  }
  return outcome;
}

LuDecomposition::Outcome LuDecomposition::Solve(const Matrix& lu, int n, int base,
                                                std::span<const int> pivots,
                                                std::vector<double>& b, const SolveRules& rules) {
  if (rules.skipLeadingZeros) {
    return rules.checked ? SolveInPlace<true, true>(lu, n, base, pivots, b, rules.pivotFloor)
                         : SolveInPlace<true, false>(lu, n, base, pivots, b, rules.pivotFloor);
  }
  return rules.checked ? SolveInPlace<false, true>(lu, n, base, pivots, b, rules.pivotFloor)
                       : SolveInPlace<false, false>(lu, n, base, pivots, b, rules.pivotFloor);
}

}  // namespace varkolin
