#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engines/kernels/CenteredQr.h"
#include "engines/kernels/Cholesky.h"
#include "engines/kernels/FullPivotElimination.h"
#include "engines/kernels/GaussJordan.h"
#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/LuDecomposition.h"
#include "engines/kernels/QrDecomposition.h"
#include "engines/kernels/SymmetricEigenvalues.h"
#include "tests/engines/kernels/KernelTestSupport.h"

namespace varkolin {
namespace {

// What a decomposition answers for A (0-based) and b: its status and, on
// success, the solution of A x = b (the eigenvalues, for the eigenvalue
// kernel; the coefficients of A's columns, for the least-squares one).
struct Answer {
  KernelStatus status;
  std::vector<double> values;
};
using Kernel = std::function<Answer(const Matrix&, const std::vector<double>&)>;

using kerneltest::Padded;

Answer ByCholesky(const Matrix& a, const std::vector<double>& b) {
  std::vector<double> x;
  const Cholesky::Outcome outcome = Cholesky::SolvePositiveDefinite(a, b, x);
  return {outcome.status, x};
}

Answer ByGaussJordan(const Matrix& a, const std::vector<double>& b) {
  Matrix work = Padded(a);
  std::vector<double> x = Padded(b);
  const GaussJordan::Outcome outcome = GaussJordan::Invert(work, static_cast<int>(a.size()), x);
  if (!outcome.Ok()) return {outcome.status, {}};
  return {outcome.status, {x.begin() + 1, x.end()}};
}

Answer ByLu(const Matrix& a, const std::vector<double>& b,
            const LuDecomposition::FactorRules& rules) {
  Matrix lu = a;
  const int n = static_cast<int>(a.size());
  std::vector<int> pivots(a.size(), 0);
  std::vector<double> scaling(a.size(), 0.0);
  double parity = 0;
  const LuDecomposition::Outcome factored =
      LuDecomposition::Factor(lu, n, 0, rules, pivots, parity, scaling);
  if (!factored.Ok()) return {factored.status, {}};
  std::vector<double> x = b;
  return {LuDecomposition::Solve(lu, n, 0, pivots, x, {}).status, x};
}

Answer ByFullPivot(const Matrix& a, const std::vector<double>& b) {
  const FullPivotElimination::Solution s =
      FullPivotElimination::Solve(static_cast<int>(a.size()), a, b);
  return {s.status, s.x};
}

Answer ByCompactQr(const Matrix& a, const std::vector<double>& b) {
  const int n = static_cast<int>(a.size());
  Matrix r = Padded(a);
  std::vector<double> c(a.size() + 1, 0.0), d(a.size() + 1, 0.0);
  const KernelOutcome factored = QrDecomposition::Factor(r, n, c, d);
  if (!factored.Ok()) return {factored.status, {}};
  Matrix qt(a.size() + 1, std::vector<double>(a.size() + 1, 0.0));
  QrDecomposition::Unpack(r, n, c, d, qt);
  const std::vector<double> padded = Padded(b);
  std::vector<double> x(a.size() + 1, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) x[i] += qt[i][j] * padded[j];
  QrDecomposition::SolveR(r, n, d, x);
  return {factored.status, {x.begin() + 1, x.end()}};
}

Answer ByEigenvalues(const Matrix& a, const std::vector<double>&) {
  const SymmetricEigenvalues::Spectrum s = SymmetricEigenvalues::TridiagonalQl(a);
  return {s.status, s.values};
}

// A holds the observations in its rows, one column per regressor.
Answer ByCenteredQr(const Matrix& a, const std::vector<double>& r) {
  std::vector<CenteredQr::Column> columns(a.empty() ? 0 : a[0].size());
  for (const std::vector<double>& row : a)
    for (std::size_t j = 0; j < row.size(); ++j) columns[j].push_back(row[j]);
  const CenteredQr qr(std::move(columns));
  if (!qr.Ok()) return {qr.Status(), {}};
  const std::vector<long double> beta = qr.Solve(r);
  return {qr.Status(), {beta.begin(), beta.end()}};
}

struct StatusCase {
  std::string name;
  Kernel kernel;
  Matrix a;
  std::vector<double> b;
  KernelStatus status;
  std::vector<double> values;  // the exact answer, on success
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class KernelStatusOf : public ::testing::TestWithParam<StatusCase> {};

TEST_P(KernelStatusOf, EveryDecomposition) {
  const StatusCase& c = GetParam();
  const Answer got = c.kernel(c.a, c.b);
  EXPECT_EQ(got.status, c.status);
  ASSERT_EQ(got.values.size(), c.values.size());
  // Two unknowns of size 1: a few ulps of rounding.
  for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(got.values[i], c.values[i], 1e-14);
}

// 4 x1 + 2 x2 = 2, 2 x1 + 3 x2 = 1: x = (1/2, 0); eigenvalues (7 ± √17)/2.
const Matrix kPositiveDefinite{{4, 2}, {2, 3}};
const std::vector<double> kRhs{2, 1};
const std::vector<double> kSolution{0.5, 0};
// A zero column: every elimination meets an exact zero pivot.
const Matrix kSingular{{1, 0}, {2, 0}};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const Kernel kLu = [](const Matrix& a, const std::vector<double>& b) { return ByLu(a, b, {}); };
const std::function<bool()> kStop = [] { return true; };
const Kernel kStoppedLu = [](const Matrix& a, const std::vector<double>& b) {
  return ByLu(a, b, {.cancelled = &kStop});
};
// One more unknown than the matrix has rows.
const Kernel kFullPivotTooSmall = [](const Matrix& a, const std::vector<double>& b) {
  const FullPivotElimination::Solution s =
      FullPivotElimination::Solve(static_cast<int>(a.size()) + 1, a, b);
  return Answer{s.status, s.x};
};

// The kernel solves the positive definite system, or finds its eigenvalues.
StatusCase Solves(std::string name, Kernel kernel, std::vector<double> values = kSolution) {
  return {.name = std::move(name),
          .kernel = std::move(kernel),
          .a = kPositiveDefinite,
          .b = kRhs,
          .status = KernelStatus::kSuccess,
          .values = std::move(values)};
}

StatusCase Refuses(std::string name, Kernel kernel, Matrix a, KernelStatus status) {
  return {std::move(name), std::move(kernel), std::move(a), kRhs, status, {}};
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelStatusOf,
    ::testing::Values(
        Solves("CholeskySolves", ByCholesky),
        Refuses("CholeskyIndefinite", ByCholesky, {{1, 2}, {2, 1}},
                KernelStatus::kNotPositiveDefinite),
        Refuses("CholeskySemidefinite", ByCholesky, {{1, 1}, {1, 1}},
                KernelStatus::kNotPositiveDefinite),
        Refuses("CholeskyNaN", ByCholesky, {{kNaN, 0}, {0, 1}}, KernelStatus::kNonFinite),
        Solves("GaussJordanSolves", ByGaussJordan),
        Refuses("GaussJordanSingular", ByGaussJordan, kSingular, KernelStatus::kSingular),
        Refuses("GaussJordanNaN", ByGaussJordan, {{kNaN, kNaN}, {kNaN, kNaN}},
                KernelStatus::kNonFinite),
        Solves("LuSolves", kLu),
        // Without a pivot floor only an exact zero pivot fails.
        Refuses("LuSingular", kLu, kSingular, KernelStatus::kSingular),
        Refuses("LuStopped", kStoppedLu, kPositiveDefinite, KernelStatus::kCancelled),
        Solves("FullPivotSolves", ByFullPivot),
        Refuses("FullPivotSingular", ByFullPivot, kSingular, KernelStatus::kSingular),
        Refuses("FullPivotTooSmall", kFullPivotTooSmall, kPositiveDefinite,
                KernelStatus::kInvalidInput),
        Solves("CompactQrSolves", ByCompactQr),
        Refuses("CompactQrSingular", ByCompactQr, kSingular, KernelStatus::kSingular),
        Solves("EigenvaluesSettle", ByEigenvalues,
               {(7 - std::sqrt(17.0)) / 2, (7 + std::sqrt(17.0)) / 2}),
        Refuses("EigenvaluesNaN", ByEigenvalues, {{1, kNaN}, {kNaN, 1}}, KernelStatus::kNonFinite),
        // Eigenvalues ±√2·1e308 are finite, but the sweeps' sums overflow
        // and once settled on ±1e308.
        Refuses("EigenvaluesNearOverflow", ByEigenvalues, {{1e308, 1e308}, {1e308, -1e308}},
                KernelStatus::kNonFinite),
        // Couplings 600 orders of magnitude apart: the shifted sweeps do
        // not split the matrix within the 30 per eigenvalue allowed.
        Refuses("EigenvaluesDoNotSettle", ByEigenvalues,
                {{0, 1e300, 1e-300}, {1e300, 0, 0}, {1e-300, 0, 0}}, KernelStatus::kNoConvergence),
        // y = 1 + 2 t on t = 1..4, fitted on an intercept and t.
        StatusCase{"LeastSquaresFits",
                   ByCenteredQr,
                   {{1, 1}, {1, 2}, {1, 3}, {1, 4}},
                   {3, 5, 7, 9},
                   KernelStatus::kSuccess,
                   {1, 2}},
        // The third column is the sum of the other two.
        Refuses("LeastSquaresDependent", ByCenteredQr, {{1, 1, 2}, {1, 2, 3}, {1, 3, 4}, {1, 4, 5}},
                KernelStatus::kSingular),
        Refuses("LeastSquaresMoreColumnsThanRows", ByCenteredQr, {{1, 2}},
                KernelStatus::kSingular)),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varkolin
