#include "engines/kernels/LuSolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "engines/kernels/LuDecomposition.h"

namespace varkolin {

namespace {

// A pivot counts as zero when it is this small relative to the largest entry
// (rounding noise of a singular matrix is about that size), and never larger
// than the absolute floor, which also catches matrices of subnormal entries.
constexpr double kRelativePivotTolerance = 1e-15;
constexpr double kAbsolutePivotFloor = 1e-300;

double PivotThreshold(double largestMagnitude) {
  return std::max(kRelativePivotTolerance * largestMagnitude, kAbsolutePivotFloor);
}

bool IsSquare(const Matrix& m) {
  const std::size_t rows = m.size();
  return std::all_of(m.begin(), m.end(), [rows](const auto& row) { return row.size() == rows; });
}

// Whether every entry of a square matrix is finite, and the largest
// magnitude, in one pass over the rows that the compiler runs in vector
// registers: kept in independent lanes, a largest magnitude does not depend
// on the order it is found in, and x * 0 is a NaN exactly when x is not
// finite, so a sum of them is zero exactly when all are.
struct Survey {
  bool finite = true;
  double largest = 0.0;
};

Survey SurveySquare(const Matrix& m) {
  const std::size_t n = m.size();
  Survey survey;
  // The few entries of a small system are cheaper to look at one by one
  // than to set up lanes for.
  if (n < 8) {
    for (const auto& row : m) {
      for (double v : row) {
        survey.finite = survey.finite && std::isfinite(v);
        survey.largest = std::max(survey.largest, std::fabs(v));
      }
    }
    return survey;
  }
  constexpr std::size_t kLanes = 32;
  double probe[kLanes] = {};
  double largest[kLanes] = {};
  for (const auto& row : m) {
    const double* v = row.data();
    for (std::size_t first = 0; first < n; first += kLanes) {
      const std::size_t width = std::min(kLanes, n - first);
      for (std::size_t j = 0; j < width; ++j) {
        probe[j] += v[first + j] * 0.0;
        const double magnitude = std::fabs(v[first + j]);
        largest[j] = magnitude > largest[j] ? magnitude : largest[j];
      }
    }
  }
  for (std::size_t j = 0; j < kLanes; ++j) {
    survey.finite = survey.finite && probe[j] == 0.0;
    survey.largest = std::max(survey.largest, largest[j]);
  }
  return survey;
}

int Factorize(int n, const Matrix* A, Matrix& LU, std::vector<int>& perm,
              const std::function<bool()>& cancelled) {
  if (n <= 0) return LuSolver::kSizeNotPositive;
  if (A == nullptr) return LuSolver::kMatrixMissing;
  if (!IsSquare(*A)) return LuSolver::kMatrixNotSquare;
  if (static_cast<std::size_t>(n) != A->size()) return LuSolver::kSizeMismatch;
  // The survey and the copy below read the whole matrix before the first
  // panel asks again.
  if (cancelled && cancelled()) return LuSolver::kCancelled;
  const Survey survey = SurveySquare(*A);
  if (!survey.finite) return LuSolver::kMatrixNotFinite;

  LU = *A;
  perm.resize(n);
  for (int i = 0; i < n; ++i) {
    perm[i] = i;
  }

  const double maxAbs = survey.largest;
  if (maxAbs == 0.0) return LuSolver::kSingular;

  LuDecomposition::FactorRules rules;
  // Fixed from the original matrix so that growth during elimination cannot
  // make a genuinely tiny pivot look acceptable.
  rules.pivotFloor = PivotThreshold(maxAbs);
  rules.nonFinitePivotFails = true;
  rules.stopOnNonFinite = true;
  rules.cancelled = &cancelled;
  std::vector<int> exchanges(n, 0);
  std::vector<double> unused;
  double parity = 1.0;
  const LuDecomposition::Outcome outcome =
      LuDecomposition::Factor(LU, n, 0, rules, exchanges, parity, unused);
  if (outcome.status == LuDecomposition::Status::kSmallPivot) return LuSolver::kSingular;
  if (outcome.status == LuDecomposition::Status::kCancelled) return LuSolver::kCancelled;
  if (!outcome.Ok()) return LuSolver::kOverflow;
  for (int i = 0; i < n; ++i) {
    std::swap(perm[i], perm[exchanges[i]]);
  }
  return LuSolver::kSuccess;
}

int Solve(int n, const Matrix* LU, const std::vector<int>* perm, const std::vector<double>* b,
          std::vector<double>& x) {
  if (n <= 0) return LuSolver::kSizeNotPositive;
  if (LU == nullptr) return LuSolver::kFactorsMissing;
  if (perm == nullptr) return LuSolver::kPermutationMissing;
  if (b == nullptr) return LuSolver::kRhsMissing;

  const auto size = static_cast<std::size_t>(n);
  if (!IsSquare(*LU) || LU->size() != size) return LuSolver::kFactorsShapeMismatch;
  if (perm->size() != size) return LuSolver::kPermutationLengthMismatch;
  if (b->size() != size) return LuSolver::kRhsLengthMismatch;
  for (std::size_t j = 0; j < size; ++j) {
    const int p = (*perm)[j];
    if (p < 0 || p >= n) return LuSolver::kPermutationOutOfRange;
    if (!std::isfinite((*b)[j])) return LuSolver::kRhsNotFinite;
  }

  const Survey survey = SurveySquare(*LU);
  if (!survey.finite) return LuSolver::kMatrixNotFinite;
  const double c = survey.largest;
  if (c == 0.0) return LuSolver::kSingular;

  LuDecomposition::SolveRules rules;
  rules.checked = true;
  // The factors, not A, are all this call sees, so the pivot test is relative
  // to their largest entry.
  rules.pivotFloor = PivotThreshold(c);
  x.resize(size);
  for (std::size_t j = 0; j < size; ++j) {
    x[j] = (*b)[(*perm)[j]];
  }
  const LuDecomposition::Outcome outcome = LuDecomposition::Solve(*LU, n, 0, {}, x, rules);
  if (outcome.status == LuDecomposition::Status::kSmallPivot) return LuSolver::kSingular;
  if (!outcome.Ok()) return LuSolver::kOverflow;
  return LuSolver::kSuccess;
}

}  // namespace

bool LuSolver::LU_Factorize(int n, const Matrix* A, Matrix& LU, std::vector<int>& permutation,
                            int& errorCode, const std::function<bool()>& cancelled) {
  // Work on locals so that a failure leaves the outputs empty whatever the
  // caller passed in.
  Matrix factors;
  std::vector<int> perm;
  errorCode = Factorize(n, A, factors, perm, cancelled);
  if (errorCode != kSuccess) {
    LU.clear();
    permutation.clear();
    return false;
  }
  LU = std::move(factors);
  permutation = std::move(perm);
  return true;
}

bool LuSolver::LU_Solve_Factored_System(int n, const Matrix* LU,
                                        const std::vector<int>* permutation,
                                        const std::vector<double>* b, std::vector<double>& x,
                                        int& errorCode) {
  std::vector<double> solution;
  errorCode = Solve(n, LU, permutation, b, solution);
  if (errorCode != kSuccess) {
    x.clear();
    return false;
  }
  x = std::move(solution);
  return true;
}

}  // namespace varkolin
