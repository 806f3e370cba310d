#include "engines/kernels/LuSolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/LuDecomposition.h"
#include "language/text/LargeBuffer.h"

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

constexpr std::size_t kSurveyLanes = 32;

// Adds the values to the lanes of a survey in progress.
void SurveyInto(const double* v, std::size_t count, double (&probe)[kSurveyLanes],
                double (&largest)[kSurveyLanes]) {
  for (std::size_t first = 0; first < count; first += kSurveyLanes) {
    const std::size_t width = std::min(kSurveyLanes, count - first);
    for (std::size_t j = 0; j < width; ++j) {
      probe[j] += v[first + j] * 0.0;
      const double magnitude = std::fabs(v[first + j]);
      largest[j] = magnitude > largest[j] ? magnitude : largest[j];
    }
  }
}

Survey SurveyEnd(const double (&probe)[kSurveyLanes], const double (&largest)[kSurveyLanes]) {
  Survey survey;
  for (std::size_t j = 0; j < kSurveyLanes; ++j) {
    survey.finite = survey.finite && probe[j] == 0.0;
    survey.largest = std::max(survey.largest, largest[j]);
  }
  return survey;
}

Survey SurveyValues(const double* v, std::size_t count) {
  double probe[kSurveyLanes] = {};
  double largest[kSurveyLanes] = {};
  SurveyInto(v, count, probe, largest);
  return SurveyEnd(probe, largest);
}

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
  double probe[kSurveyLanes] = {};
  double largest[kSurveyLanes] = {};
  for (const auto& row : m) SurveyInto(row.data(), n, probe, largest);
  return SurveyEnd(probe, largest);
}

LuDecomposition::FactorRules FactorRulesFor(double largestMagnitude,
                                            const std::function<bool()>& cancelled) {
  LuDecomposition::FactorRules rules;
  // Fixed from the original matrix so that growth during elimination cannot
  // make a genuinely tiny pivot look acceptable.
  rules.pivotFloor = PivotThreshold(largestMagnitude);
  rules.nonFinitePivotFails = true;
  rules.stopOnNonFinite = true;
  rules.cancelled = &cancelled;
  return rules;
}

int FactorCode(const LuDecomposition::Outcome& outcome) {
  if (outcome.status == KernelStatus::kSingular) return LuSolver::kSingular;
  if (outcome.status == KernelStatus::kCancelled) return LuSolver::kCancelled;
  if (!outcome.Ok()) return LuSolver::kOverflow;
  return LuSolver::kSuccess;
}

// permutation[i] is the row of A in row i of the factors.
std::vector<int> PermutationOf(const std::vector<int>& exchanges) {
  std::vector<int> perm(exchanges.size());
  for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<int>(i);
  for (std::size_t i = 0; i < perm.size(); ++i)
    std::swap(perm[i], perm[static_cast<std::size_t>(exchanges[i])]);
  return perm;
}

LuDecomposition::SolveRules SolveRulesFor(double largestFactor) {
  LuDecomposition::SolveRules rules;
  rules.checked = true;
  // The factors, not A, are all a solve sees, so the pivot test is relative
  // to their largest entry.
  rules.pivotFloor = PivotThreshold(largestFactor);
  return rules;
}

int SolveCode(const LuDecomposition::Outcome& outcome) {
  if (outcome.status == KernelStatus::kSingular) return LuSolver::kSingular;
  if (!outcome.Ok()) return LuSolver::kOverflow;
  return LuSolver::kSuccess;
}

// The checks of a right-hand side and a permutation of length n.
int CheckRhs(const std::vector<int>& perm, const std::vector<double>& b, std::size_t n) {
  if (perm.size() != n) return LuSolver::kPermutationLengthMismatch;
  if (b.size() != n) return LuSolver::kRhsLengthMismatch;
  for (std::size_t j = 0; j < n; ++j) {
    const int p = perm[j];
    if (p < 0 || static_cast<std::size_t>(p) >= n) return LuSolver::kPermutationOutOfRange;
    if (!std::isfinite(b[j])) return LuSolver::kRhsNotFinite;
  }
  return LuSolver::kSuccess;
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
  if (survey.largest == 0.0) return LuSolver::kSingular;

  const LuDecomposition::FactorRules rules = FactorRulesFor(survey.largest, cancelled);
  std::vector<int> exchanges(n, 0);
  std::vector<double> unused;
  double parity = 1.0;
  const int code = FactorCode(LuDecomposition::Factor(LU, n, 0, rules, exchanges, parity, unused));
  if (code == LuSolver::kSuccess) perm = PermutationOf(exchanges);
  return code;
}

int SolveRows(int n, const Matrix* LU, const std::vector<int>* perm, const std::vector<double>* b,
              std::vector<double>& x) {
  if (n <= 0) return LuSolver::kSizeNotPositive;
  if (LU == nullptr) return LuSolver::kFactorsMissing;
  if (perm == nullptr) return LuSolver::kPermutationMissing;
  if (b == nullptr) return LuSolver::kRhsMissing;

  const auto size = static_cast<std::size_t>(n);
  if (!IsSquare(*LU) || LU->size() != size) return LuSolver::kFactorsShapeMismatch;
  if (const int code = CheckRhs(*perm, *b, size); code != LuSolver::kSuccess) return code;

  const Survey survey = SurveySquare(*LU);
  if (!survey.finite) return LuSolver::kMatrixNotFinite;
  if (survey.largest == 0.0) return LuSolver::kSingular;

  x.resize(size);
  for (std::size_t j = 0; j < size; ++j) {
    x[j] = (*b)[(*perm)[j]];
  }
  return SolveCode(LuDecomposition::Solve(*LU, n, 0, {}, x, SolveRulesFor(survey.largest)));
}

}  // namespace

int LuSolver::Factor(const Matrix& A, Factors& factors, const std::function<bool()>& cancelled) {
  factors = Factors{};
  const int n = static_cast<int>(A.size());
  if (n <= 0) return kSizeNotPositive;
  if (!IsSquare(A)) return kMatrixNotSquare;
  const auto size = static_cast<std::size_t>(n);
  // The copy of a large matrix is a good part of its solve: a stop request
  // is seen every so many rows of it as well.
  constexpr std::size_t kRowsBetweenPolls = 64;
  std::unique_ptr<double[]> lu(new double[size * size]);
  LargeBuffer::AdviseHugePages(lu.get(), size * size * sizeof(double));
  // Each row is surveyed as it is copied, while it is still in the cache.
  double probe[kSurveyLanes] = {};
  double largest[kSurveyLanes] = {};
  for (std::size_t i = 0; i < size; ++i) {
    if (i % kRowsBetweenPolls == 0 && cancelled && cancelled()) return kCancelled;
    std::copy(A[i].begin(), A[i].end(), lu.get() + i * size);
    SurveyInto(lu.get() + i * size, size, probe, largest);
  }
  const Survey survey = SurveyEnd(probe, largest);
  if (!survey.finite) return kMatrixNotFinite;
  if (survey.largest == 0.0) return kSingular;

  // The factors are surveyed here, not by the kernel: one pass then tells
  // whether any is not finite and gives the solve its largest.
  LuDecomposition::FactorRules rules = FactorRulesFor(survey.largest, cancelled);
  rules.stopOnNonFinite = false;
  std::vector<int> exchanges(size, 0);
  double parity = 1.0;
  const LuDecomposition::Outcome outcome =
      LuDecomposition::FactorRowMajor(lu.get(), n, rules, exchanges, parity);
  if (outcome.status == KernelStatus::kCancelled) return kCancelled;
  const Survey factored = SurveyValues(lu.get(), size * size);
  if (!factored.finite) {
    // Whether the work met a failing pivot or an overflow first, the rows
    // path tells with its per-update test; it fails as well.
    lu.reset();
    Matrix rows;
    std::vector<int> unused;
    const int code = Factorize(n, &A, rows, unused, cancelled);
    return code == kSuccess ? kOverflow : code;
  }
  if (const int code = FactorCode(outcome); code != kSuccess) return code;
  factors.n = n;
  factors.lu = std::move(lu);
  factors.permutation = PermutationOf(exchanges);
  factors.largest = factored.largest;
  return kSuccess;
}

int LuSolver::Solve(const Factors& factors, const std::vector<double>& b, std::vector<double>& x) {
  const int n = factors.n;
  if (n <= 0) return kSizeNotPositive;
  if (!factors.lu) return kFactorsMissing;
  const auto size = static_cast<std::size_t>(n);
  if (const int code = CheckRhs(factors.permutation, b, size); code != kSuccess) return code;
  const Survey survey = factors.largest > 0.0 ? Survey{.finite = true, .largest = factors.largest}
                                              : SurveyValues(factors.lu.get(), size * size);
  if (!survey.finite) return kMatrixNotFinite;
  if (survey.largest == 0.0) return kSingular;
  std::vector<double> permuted(size);
  for (std::size_t j = 0; j < size; ++j)
    permuted[j] = b[static_cast<std::size_t>(factors.permutation[j])];
  const int code = SolveCode(LuDecomposition::SolveRowMajor(factors.lu.get(), n, {}, permuted,
                                                            SolveRulesFor(survey.largest)));
  if (code == kSuccess) x = std::move(permuted);
  return code;
}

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
  errorCode = SolveRows(n, LU, permutation, b, solution);
  if (errorCode != kSuccess) {
    x.clear();
    return false;
  }
  x = std::move(solution);
  return true;
}

}  // namespace varkolin
