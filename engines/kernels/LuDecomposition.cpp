#include "engines/kernels/LuDecomposition.h"

#include <cmath>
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

// The non-finite checks cost a test per update; the callers that do not ask
// for them factor iteration matrices in the integrators' inner loops.
template <bool kStopOnNonFinite>
Outcome FactorInPlace(Matrix& a, int n, int base, const LuDecomposition::FactorRules& rules,
                      std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  const auto row = [&a, base](int i) { return a[base + i].data() + base; };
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
      double* r = row(j);
      double* p = row(pivotRow);
      for (int k = 0; k < n; ++k) std::swap(r[k], p[k]);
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
      r[j] /= pivot;
      if (kStopOnNonFinite && !std::isfinite(r[j])) return {Status::kNonFinite, j};
      const double multiplier = r[j];
      for (int k = j + 1; k < n; ++k) {
        r[k] -= multiplier * pivotRowData[k];
        if (kStopOnNonFinite && !std::isfinite(r[k])) return {Status::kNonFinite, j};
      }
    }
  }
  return {};
}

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
  return rules.stopOnNonFinite
             ? FactorInPlace<true>(a, n, base, rules, pivots, parity, scaling)
             : FactorInPlace<false>(a, n, base, rules, pivots, parity, scaling);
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
