#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/LuDecomposition.h"
#include "engines/kernels/LuSolver.h"

namespace varkolin {
namespace {

using Lu = LuDecomposition;

// Textbook right-looking elimination with partial pivoting, one step at a
// time over the whole trailing matrix: each entry gets a[i][k] -= l * u as a
// rounded product and a rounded difference, in the order of the steps. Large
// factorisations must reproduce it bit for bit, whatever order they visit
// the entries in.
Lu::Outcome ReferenceFactor(Matrix& a, int n, const Lu::FactorRules& rules,
                            std::vector<int>& pivots, double& parity,
                            std::vector<double>& scaling) {
  parity = 1.0;
  if (rules.implicitScaling) {
    for (int i = 0; i < n; ++i) {
      double big = 0.0;
      for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(a[i][j]));
      if (big == 0.0) return {KernelStatus::kSingular, i, true};
      scaling[i] = 1.0 / big;
    }
  }
  for (int j = 0; j < n; ++j) {
    int pivotRow = j;
    double big = 0.0;
    for (int i = j; i < n; ++i) {
      const double candidate =
          rules.implicitScaling ? scaling[i] * std::fabs(a[i][j]) : std::fabs(a[i][j]);
      if (rules.laterRowWinsTies ? candidate >= big : candidate > big) {
        big = candidate;
        pivotRow = i;
      }
    }
    if (pivotRow != j) {
      std::swap(a[j], a[pivotRow]);
      parity = -parity;
      if (rules.implicitScaling) scaling[pivotRow] = scaling[j];
    }
    pivots[j] = pivotRow;
    const double pivot = a[j][j];
    const double magnitude = std::fabs(pivot);
    const bool fails =
        (rules.nonFinitePivotFails && !std::isfinite(pivot)) ||
        (rules.floorIncluded ? magnitude <= rules.pivotFloor : magnitude < rules.pivotFloor);
    if (fails) {
      if (rules.floorReplacesFailedPivot) a[j][j] = rules.pivotFloor;
      return {KernelStatus::kSingular, j};
    }
    for (int i = j + 1; i < n; ++i) {
      a[i][j] = a[i][j] / pivot;
      if (rules.stopOnNonFinite && !std::isfinite(a[i][j])) return {KernelStatus::kNonFinite, j};
      for (int k = j + 1; k < n; ++k) {
        const double product = a[i][j] * a[j][k];
        a[i][k] = a[i][k] - product;
        if (rules.stopOnNonFinite && !std::isfinite(a[i][k])) return {KernelStatus::kNonFinite, j};
      }
    }
  }
  return {};
}

std::uint64_t Bits(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

enum class Kind {
  kUniform,        // no ties, no exact cancellation
  kSmallIntegers,  // many tied candidates and exact zeros, sometimes singular
  kGradedRows,     // rows 1e-8..1e8 apart: implicit scaling changes the pivots
};

Matrix RandomMatrix(int n, Kind kind, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> small(-2, 2);
  std::uniform_int_distribution<int> exponent(-8, 8);
  Matrix a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    const double rowScale = kind == Kind::kGradedRows ? std::pow(10.0, exponent(gen)) : 1.0;
    for (int j = 0; j < n; ++j)
      a[i][j] = kind == Kind::kSmallIntegers ? small(gen) : rowScale * uniform(gen);
  }
  return a;
}

struct RuleSet {
  const char* name;
  Lu::FactorRules rules;
};

// The rules of the 0-based solver (a floor, non-finite pivots fail, stop on
// overflow) and of the classic 1-based kernel.
const RuleSet kRuleSets[] = {
    {"Solver", {.pivotFloor = 1e-300, .nonFinitePivotFails = true, .stopOnNonFinite = true}},
    {"Classic",
     {.implicitScaling = true,
      .laterRowWinsTies = true,
      .pivotFloor = 1e-20,
      .floorReplacesFailedPivot = true}},
};

// Factors a with the kernel and with the reference and requires the same
// outcome, pivots, parity and every bit of the (possibly partial) factors.
void ExpectSameAsReference(const Matrix& a, const Lu::FactorRules& rules) {
  const int n = static_cast<int>(a.size());
  Matrix expected = a;
  std::vector<int> expectedPivots(n, -1);
  std::vector<double> expectedScaling(n, 0.0);
  double expectedParity = 0.0;
  const Lu::Outcome want =
      ReferenceFactor(expected, n, rules, expectedPivots, expectedParity, expectedScaling);

  Matrix actual = a;
  std::vector<int> pivots(n, -1);
  std::vector<double> scaling(n, 0.0);
  double parity = 0.0;
  const Lu::Outcome got = Lu::Factor(actual, n, 0, rules, pivots, parity, scaling);

  ASSERT_EQ(got.status, want.status);
  ASSERT_EQ(got.at, want.at);
  ASSERT_EQ(got.zeroRow, want.zeroRow);
  if (want.zeroRow) return;
  EXPECT_EQ(parity, expectedParity);
  // A failed factorisation says nothing about the exchanges after its step.
  if (!want.Ok()) {
    pivots.resize(static_cast<std::size_t>(want.at) + 1);
    expectedPivots.resize(pivots.size());
  }
  EXPECT_EQ(pivots, expectedPivots);
  int differing = 0;
  for (int i = 0; i < n && differing < 5; ++i) {
    for (int j = 0; j < n && differing < 5; ++j) {
      if (Bits(actual[i][j]) != Bits(expected[i][j])) {
        ADD_FAILURE() << "entry " << i << "," << j << ": " << actual[i][j] << " instead of "
                      << expected[i][j];
        ++differing;
      }
    }
  }
}

struct SizeCase {
  int n;
  Kind kind;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "n" << c.n << "_kind" << static_cast<int>(c.kind);
}

class LuBitIdentity : public ::testing::TestWithParam<SizeCase> {};

// Sizes on both sides of the panel and tile edges.
TEST_P(LuBitIdentity, FactorsAsTheStepByStepElimination) {
  const auto& c = GetParam();
  for (const RuleSet& set : kRuleSets) {
    SCOPED_TRACE(set.name);
    ExpectSameAsReference(RandomMatrix(c.n, c.kind, 1000u + static_cast<unsigned>(c.n)), set.rules);
  }
}

// Forward and back substitution one term at a time from the left, on
// factors whose rows are already in the right-hand side's order.
std::vector<double> ReferenceSweeps(const Matrix& lu, std::vector<double> x) {
  const int n = static_cast<int>(lu.size());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) x[i] = x[i] - lu[i][j] * x[j];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i + 1; j < n; ++j) x[i] = x[i] - lu[i][j] * x[j];
    x[i] = x[i] / lu[i][i];
  }
  return x;
}

TEST_P(LuBitIdentity, SolvesAsTheStepByStepSweeps) {
  const auto& c = GetParam();
  // Diagonally dominant, so that every kind of matrix is regular.
  Matrix lu = RandomMatrix(c.n, c.kind, 2000u + static_cast<unsigned>(c.n));
  for (int i = 0; i < c.n; ++i) lu[i][i] += 3.0 * c.n * (c.kind == Kind::kGradedRows ? 1e8 : 1.0);
  std::vector<int> pivots(c.n);
  std::vector<double> scaling(c.n);
  double parity = 0.0;
  ASSERT_TRUE(Lu::Factor(lu, c.n, 0, {}, pivots, parity, scaling).Ok());
  std::vector<double> b(c.n);
  for (int i = 0; i < c.n; ++i) b[i] = std::sin(i + 1.0);

  const std::vector<double> expected = ReferenceSweeps(lu, b);
  for (const bool checked : {false, true}) {
    std::vector<double> x = b;
    ASSERT_TRUE(Lu::Solve(lu, c.n, 0, {}, x, {.checked = checked}).Ok());
    for (int i = 0; i < c.n; ++i)
      ASSERT_EQ(Bits(x[i]), Bits(expected[i])) << "row " << i << " checked " << checked;
  }
}

// A checked forward sweep stops at the row whose sum overflows, wherever
// the overflowing term falls among the rows swept together: unit factors
// with one multiplier of 1e308 under the diagonal of that row and b = 1
// except -1e308 in it, so that row's sum is -1e308 - 1e308.
class LuSweepOverflow : public ::testing::TestWithParam<int> {};

TEST_P(LuSweepOverflow, StopsAtTheRowThatOverflows) {
  const int n = 10;
  const int row = GetParam();
  Matrix lu(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) lu[i][i] = 1.0;
  lu[row][row - 1] = 1e308;
  std::vector<double> x(n, 1.0);
  x[row] = -1e308;
  const Lu::Outcome outcome = Lu::Solve(lu, n, 0, {}, x, {.checked = true});
  EXPECT_EQ(outcome.status, KernelStatus::kNonFinite);
  EXPECT_EQ(outcome.at, row);
  for (int i = 0; i < row; ++i)
    EXPECT_EQ(x[i], 1.0) << "row " << i << " is swept before the failure";
}

INSTANTIATE_TEST_SUITE_P(Kernels, LuSweepOverflow, ::testing::Values(1, 3, 4, 5, 6, 7, 9));

std::vector<SizeCase> SizeCases() {
  std::vector<SizeCase> cases;
  for (int n : {1, 2, 3, 15, 16, 17, 31, 32, 33, 34, 35, 36, 37, 63, 64, 65, 66, 97, 130, 257}) {
    for (Kind kind : {Kind::kUniform, Kind::kSmallIntegers, Kind::kGradedRows})
      cases.push_back({n, kind});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, LuBitIdentity, ::testing::ValuesIn(SizeCases()),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.n) + "_kind" +
                                  std::to_string(static_cast<int>(info.param.kind));
                         });

// A zero column k leaves an exact zero pivot at step k: the factorisation
// stops there with the factors of the steps before it, including the
// columns far right of the failing step.
struct SingularCase {
  int n;
  int zeroColumn;
};

class LuSingularStep : public ::testing::TestWithParam<SingularCase> {};

TEST_P(LuSingularStep, StopsAtTheSameStepWithTheSamePartialFactors) {
  const auto& c = GetParam();
  Matrix a = RandomMatrix(c.n, Kind::kUniform, 77u);
  for (auto& row : a) row[c.zeroColumn] = 0.0;
  for (const RuleSet& set : kRuleSets) {
    SCOPED_TRACE(set.name);
    ExpectSameAsReference(a, set.rules);
  }
  Matrix factors = a;
  std::vector<int> pivots(c.n);
  std::vector<double> scaling(c.n);
  double parity = 0.0;
  const Lu::Outcome outcome =
      Lu::Factor(factors, c.n, 0, kRuleSets[0].rules, pivots, parity, scaling);
  EXPECT_EQ(outcome.status, KernelStatus::kSingular);
  EXPECT_EQ(outcome.at, c.zeroColumn);
}

INSTANTIATE_TEST_SUITE_P(Kernels, LuSingularStep,
                         ::testing::Values(SingularCase{20, 7}, SingularCase{100, 0},
                                           SingularCase{100, 31}, SingularCase{100, 32},
                                           SingularCase{100, 70}, SingularCase{100, 99},
                                           SingularCase{130, 129}),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.n) + "_column" +
                                  std::to_string(info.param.zeroColumn);
                         });

// An overflow in the last panel of a large factorisation stops at its step
// with the factors the test after every update leaves. The leading block is
// diagonally dominant, so its steps pivot on the diagonal and only nudge the
// trailing [[M, M], [M, -M]], whose last step then makes -M - M.
TEST(LuBitIdentity, LateOverflowInALargeBlockStopsAtItsStep) {
  const int n = 90;
  Matrix a = RandomMatrix(n, Kind::kUniform, 5u);
  for (int i = 0; i < n - 2; ++i) a[i][i] += n;
  a[n - 2][n - 2] = 1e308;
  a[n - 2][n - 1] = 1e308;
  a[n - 1][n - 2] = 1e308;
  a[n - 1][n - 1] = -1e308;
  ExpectSameAsReference(a, kRuleSets[0].rules);
  Matrix factors = a;
  std::vector<int> pivots(n);
  std::vector<double> scaling(n);
  double parity = 0.0;
  const Lu::Outcome outcome =
      Lu::Factor(factors, n, 0, kRuleSets[0].rules, pivots, parity, scaling);
  EXPECT_EQ(outcome.status, KernelStatus::kNonFinite);
  EXPECT_EQ(outcome.at, n - 2);
}

// The solver on a large system whose solution is known exactly: the
// second-difference matrix with integer x (b = A x exact), condition number
// about 4n^2/pi^2, so a relative error far below 1e-9 at n = 300.
TEST(LuBitIdentity, LargeSolveRecoversTheKnownSolution) {
  const int n = 300;
  Matrix a(n, std::vector<double>(n, 0.0));
  std::vector<double> x(n), b(n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i][i] = 2;
    if (i > 0) a[i][i - 1] = -1;
    if (i + 1 < n) a[i][i + 1] = -1;
    x[i] = (i % 11) - 5;
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) b[i] += a[i][j] * x[j];
  }
  Matrix lu;
  std::vector<int> permutation;
  std::vector<double> solution;
  int code = -1;
  ASSERT_TRUE(LuSolver::LU_Factorize(n, &a, lu, permutation, code));
  ASSERT_TRUE(LuSolver::LU_Solve_Factored_System(n, &lu, &permutation, &b, solution, code));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(solution[i], x[i], 1e-9) << i;
}

}  // namespace
}  // namespace varkolin
