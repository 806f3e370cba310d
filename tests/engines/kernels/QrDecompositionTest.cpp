#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/QrDecomposition.h"
#include "tests/engines/kernels/KernelTestSupport.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using kerneltest::Padded;

// ---------------------------------------------------------------- compact form

struct SolveCase {
  std::string name;
  Matrix a;
  std::vector<double> x;  // the solution, 1-based
};

void PrintTo(const SolveCase& c, std::ostream* os) {
  *os << c.name;
}

class CompactQr : public ::testing::TestWithParam<SolveCase> {};

// A = Q R with Q orthogonal and R upper triangular, and Q^T b then R x = Q^T b
// recovers the x that b = A x was built from.
TEST_P(CompactQr, FactorsUnpacksAndSolves) {
  const auto& c = GetParam();
  const int n = static_cast<int>(c.a.size()) - 1;
  std::vector<double> b(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) b[i] += c.a[i][j] * c.x[j];
  }
  Matrix r = c.a;
  std::vector<double> cc(n + 1, 0.0), d(n + 1, 0.0);
  ASSERT_TRUE(QrDecomposition::Factor(r, n, cc, d).Ok());
  Matrix qt(n + 1, std::vector<double>(n + 1, 0.0));
  Matrix compact = r;
  QrDecomposition::Unpack(r, n, cc, d, qt);

  // A few dozen roundings per entry, relative to the size of its column
  // (Householder QR errs column by column).
  const double tol = 1e-14;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      double column = 0.0;
      for (int k = 1; k <= n; ++k) column += c.a[k][j] * c.a[k][j];
      column = std::sqrt(column);
      double qtq = 0.0;
      double qr = 0.0;
      for (int k = 1; k <= n; ++k) {
        qtq += qt[k][i] * qt[k][j];
        qr += qt[k][i] * r[k][j];
      }
      EXPECT_NEAR(qtq, i == j ? 1.0 : 0.0, 10 * tol) << c.name << " Q orthogonal " << i << "," << j;
      EXPECT_NEAR(qr, c.a[i][j], 10 * tol * column) << c.name << " Q R = A at " << i << "," << j;
      if (i > j) {
        EXPECT_EQ(r[i][j], 0.0) << c.name << " R upper triangular";
      }
    }
    EXPECT_EQ(r[i][i], d[i]);
  }

  std::vector<double> y(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) y[i] += qt[i][j] * b[j];
  }
  QrDecomposition::SolveR(compact, n, d, y);
  // Every case is well conditioned once its columns are scaled alike, which
  // leaves each component a relative error of a few dozen ulps.
  for (int i = 1; i <= n; ++i) {
    EXPECT_NEAR(y[i], c.x[i], 1e-13 * std::fabs(c.x[i])) << c.name << " x" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, CompactQr,
    ::testing::Values(
        SolveCase{"SecondDifference", Padded({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}), {0, 1, 2, 3}},
        // A zero where the first pivot would be, and a negative leading column.
        SolveCase{"ZeroCorner", Padded({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}), {0, -1, 0.5, 4}},
        SolveCase{"NegativeColumn", Padded({{-3, 1}, {-4, 2}}), {0, 2, -5}},
        // Columns a million apart in size: the per-column scaling keeps both.
        SolveCase{"ScaledColumns", Padded({{1e6, 2e-6}, {3e6, -1e-6}}), {0, 1e-6, 5e5}}),
    [](const auto& info) { return info.param.name; });

TEST(CompactQr, ReportsAZeroColumnOrAZeroLastPivotAsSingular) {
  struct Case {
    const char* name;
    Matrix a;
    int zeroColumn;  // 0: only the last pivot is zero
  };
  const Case cases[] = {
      {"ZeroFirstColumn", Padded({{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}), 1},
      {"ZeroMiddleColumnBelowDiagonal", Padded({{1, 1, 2}, {0, 0, 4}, {0, 0, 7}}), 2},
      {"ZeroLastPivot", Padded({{1, 2}, {0, 0}}), 0},
  };
  for (const Case& c : cases) {
    Matrix a = c.a;
    const int n = static_cast<int>(a.size()) - 1;
    std::vector<double> cc(n + 1, 9.0), d(n + 1, 9.0);
    EXPECT_EQ(QrDecomposition::Factor(a, n, cc, d).status, KernelStatus::kSingular) << c.name;
    if (c.zeroColumn > 0) {
      EXPECT_EQ(cc[c.zeroColumn], 0.0) << c.name;
      EXPECT_EQ(d[c.zeroColumn], 0.0) << c.name;
    } else {
      EXPECT_EQ(d[n], 0.0) << c.name;
    }
  }
}

// ---------------------------------------------------------------- pivoted form

TEST(ColumnLength, NeitherOverflowsNorUnderflowsAndRefusesNonFiniteEntries) {
  const Matrix a{{3e200, 3e-200, 1, kNaN}, {4e200, 4e-200, 1, 1}};
  EXPECT_DOUBLE_EQ(QrDecomposition::ColumnLength(a, 0, 0), 5e200);
  EXPECT_DOUBLE_EQ(QrDecomposition::ColumnLength(a, 0, 1), 5e-200);
  EXPECT_DOUBLE_EQ(QrDecomposition::ColumnLength(a, 1, 2), 1.0) << "from the row given";
  EXPECT_TRUE(std::isnan(QrDecomposition::ColumnLength(a, 0, 3)));
  EXPECT_EQ(QrDecomposition::ColumnLength(a, 1, 3), 1.0) << "the NaN lies above the rows read";
}

struct ProjectionCase {
  std::string name;
  Matrix a;
  std::vector<double> r;
  double floor;      // the same rank floor at every step
  double projected;  // |P r|², P the projection on the columns' range
};

void PrintTo(const ProjectionCase& c, std::ostream* os) {
  *os << c.name;
}

class PivotedProjection : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(PivotedProjection, IsTheSquaredLengthOfTheProjection) {
  const auto& c = GetParam();
  Matrix a = c.a;
  std::vector<double> r = c.r;
  const std::vector<double> floor(c.a.size(), c.floor);
  // Sums of a few squares of order 10: a few ulps of 100.
  EXPECT_NEAR(QrDecomposition::PivotedProjection(a, r, floor), c.projected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, PivotedProjection,
    ::testing::Values(
        ProjectionCase{"CoordinatePlane", {{1, 0}, {0, 1}, {0, 0}}, {3, 4, 5}, 1e-12, 25},
        // Span of (1, 1, 0) and (0, 0, 2): r's first two components project to
        // their mean, the third is kept.
        ProjectionCase{"SkewColumns", {{1, 0}, {1, 0}, {0, 2}}, {1, 3, 5}, 1e-12, 8 + 25},
        // Equal columns have rank 1: (a·r)²/|a|² with a = (1, 2, 2).
        ProjectionCase{"RankOne", {{1, 1}, {2, 2}, {2, 2}}, {3, 0, 3}, 1e-9, 9},
        // A floor above every column length stops before the first step.
        ProjectionCase{"FloorAboveEverything", {{1, 0}, {0, 1}, {0, 0}}, {3, 4, 5}, 10, 0},
        ProjectionCase{"SquareFullRank", {{2, 1}, {1, 3}}, {-1, 7}, 1e-12, 50}),
    [](const auto& info) { return info.param.name; });

TEST(PivotedProjection, TakesTheLongestRemainingColumnFirst) {
  // The second column is longer, so it is reflected onto the first position.
  Matrix a{{1, 0}, {0, 5}};
  std::vector<double> r{0, 1};
  const std::vector<double> floor{1e-12, 1e-12};
  QrDecomposition::PivotedProjection(a, r, floor);
  EXPECT_DOUBLE_EQ(std::fabs(a[0][0]), 5.0);
  EXPECT_DOUBLE_EQ(std::fabs(r[0]), 1.0) << "r's component along the taken column comes first";
}

}  // namespace
}  // namespace varkolin
