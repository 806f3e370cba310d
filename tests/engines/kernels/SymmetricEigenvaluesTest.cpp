#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/SymmetricEigenvalues.h"

namespace varkolin {
namespace {

// Q D Qᵀ with the Householder reflection Q = I - 2 v vᵀ / vᵀv: a dense
// symmetric matrix whose eigenvalues are exactly D.
Matrix WithEigenvalues(const std::vector<double>& d, const std::vector<double>& v) {
  const std::size_t n = d.size();
  double vv = 0;
  for (double e : v) vv += e * e;
  Matrix Q(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) Q[i][j] = (i == j ? 1.0 : 0.0) - 2 * v[i] * v[j] / vv;
  }
  Matrix A(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) A[i][j] += Q[i][k] * d[k] * Q[j][k];
    }
  }
  return A;
}

// -9.75, -9.25, …: distinct, both signs, ascending.
std::vector<double> Spread(int n) {
  std::vector<double> d;
  for (int i = 0; i < n; ++i) d.push_back(0.5 * i - 9.75);
  return d;
}

std::vector<double> Ramp(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(1.0 + (i % 7) - 0.1 * i);
  return v;
}

struct EigenCase {
  std::string name;
  Matrix a;
  std::vector<double> expected;  // ascending, known in closed form
};

void PrintTo(const EigenCase& c, std::ostream* os) {
  *os << c.name;
}

class JacobiEigenvalues : public ::testing::TestWithParam<EigenCase> {};

TEST_P(JacobiEigenvalues, MatchClosedFormsAscending) {
  const auto& c = GetParam();
  const std::size_t n = c.a.size();
  const SymmetricEigenvalues::Spectrum spectrum =
      SymmetricEigenvalues::Jacobi(c.a, 1e-12, 50LL * static_cast<long long>(n * n));
  ASSERT_TRUE(spectrum.Ok());
  const std::vector<double>& got = spectrum.values;
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Jacobi converges quadratically; stopping at an off-diagonal of 1e-12
    // leaves eigenvalue errors of order 1e-12 at these magnitudes.
    EXPECT_NEAR(got[i], c.expected[i], 1e-10) << i;
  }
}

TEST_P(JacobiEigenvalues, TridiagonalQlMatchesTheSameClosedForms) {
  const auto& c = GetParam();
  const SymmetricEigenvalues::Spectrum spectrum = SymmetricEigenvalues::TridiagonalQl(c.a);
  ASSERT_TRUE(spectrum.Ok());
  const std::vector<double>& got = spectrum.values;
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Backward stable: errors of a few eps times the norm (≤ 10 here).
    EXPECT_NEAR(got[i], c.expected[i], 1e-12) << i;
  }
}

TEST_P(JacobiEigenvalues, PairsAreOrthonormalEigenvectorsOfTheSameValues) {
  const auto& c = GetParam();
  const std::size_t n = c.a.size();
  const SymmetricEigenvalues::Pairs got =
      SymmetricEigenvalues::JacobiPairs(c.a, 1e-12, 50LL * static_cast<long long>(n * n));
  ASSERT_TRUE(got.Ok());
  ASSERT_EQ(got.Values.size(), n);
  ASSERT_EQ(got.Vectors.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(got.Values[i], c.expected[i], 1e-10) << i;
    for (std::size_t r = 0; r < n; ++r) {
      double av = 0;
      for (std::size_t k = 0; k < n; ++k) av += c.a[r][k] * got.Vectors[i][k];
      EXPECT_NEAR(av, got.Values[i] * got.Vectors[i][r], 1e-9) << i << "," << r;
    }
    for (std::size_t j = 0; j <= i; ++j) {
      double dot = 0;
      for (std::size_t k = 0; k < n; ++k) dot += got.Vectors[i][k] * got.Vectors[j][k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, JacobiEigenvalues,
    ::testing::Values(
        EigenCase{"TwoByTwo", {{2, 1}, {1, 2}}, {1, 3}},
        EigenCase{"Diagonal", {{3, 0, 0}, {0, -1, 0}, {0, 0, 2}}, {-1, 2, 3}},
        // The second-difference matrix: 2 - 2cos(kπ/4).
        EigenCase{"SecondDifference",
                  {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}},
                  {2 - std::sqrt(2.0), 2, 2 + std::sqrt(2.0)}},
        EigenCase{
            "IndefiniteDense", WithEigenvalues({7, -3, 0.5, 1}, {1, 2, -1, 3}), {-3, 0.5, 1, 7}},
        EigenCase{"RepeatedEigenvalue", WithEigenvalues({2, 2, 5}, {1, 1, 1}), {2, 2, 5}},
        // Large enough for the pivot search to be updated over many
        // rotations rather than rescanned.
        EigenCase{"Dense40", WithEigenvalues(Spread(40), Ramp(40)), Spread(40)}));

// A run that stops at its rotation limit hands back the diagonal it had
// and says that it is unfinished; one that settles within it, exactly at
// it included, is final.
TEST(JacobiEigenvaluesLimits, ARunAtItsLimitIsReportedUnfinished) {
  EXPECT_EQ(SymmetricEigenvalues::Jacobi({{4, 1}, {1, -2}}, 1e-12, 0).values,
            (std::vector<double>{-2, 4}));
  // The second-difference matrix of 6 rows (eigenvalues 2 - 2cos(kπ/7))
  // needs many sweeps of its 15 off-diagonal elements; 10 rotations leave
  // it far from diagonal.
  constexpr int n = 6;
  Matrix T(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    T[i][i] = 2;
    if (i + 1 < n) T[i][i + 1] = T[i + 1][i] = -1;
  }
  struct Limit {
    long long rotations;
    KernelStatus status;
  };
  for (const Limit& limit :
       {Limit{0, KernelStatus::kNoConvergence}, Limit{10, KernelStatus::kNoConvergence},
        Limit{50 * n * n, KernelStatus::kSuccess}}) {
    const SymmetricEigenvalues::Spectrum got =
        SymmetricEigenvalues::Jacobi(T, 1e-12, limit.rotations);
    EXPECT_EQ(got.status, limit.status) << limit.rotations;
    EXPECT_EQ(got.values.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(SymmetricEigenvalues::JacobiPairs(T, 1e-12, limit.rotations).status, limit.status)
        << limit.rotations;
  }
  // A 2 x 2 matrix is diagonal after one rotation: a limit of one is enough.
  const SymmetricEigenvalues::Spectrum one = SymmetricEigenvalues::Jacobi({{2, 1}, {1, 2}}, 0, 1);
  EXPECT_TRUE(one.Ok());
  EXPECT_NEAR(one.values[0], 1, 1e-15);
  EXPECT_NEAR(one.values[1], 3, 1e-15);
  // Already diagonal: nothing to rotate, final with no rotation allowed.
  EXPECT_TRUE(SymmetricEigenvalues::Jacobi({{3, 0}, {0, 1}}, 1e-12, 0).Ok());
}

// A NaN is spread by the rotations, never removed: whether the run ends
// settled (a NaN on the diagonal makes the rotation zero its element all
// the same) or at its limit, its values are refused as not finite.
TEST(JacobiEigenvaluesLimits, NaNIsReportedNotFiniteAndSortsLast) {
  const double nan = std::nan("");
  const SymmetricEigenvalues::Spectrum got =
      SymmetricEigenvalues::Jacobi({{nan, 1}, {1, 2}}, 1e-12, 200);
  EXPECT_EQ(got.status, KernelStatus::kNonFinite);
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_TRUE(std::isnan(got.values[1]));
  const Matrix offDiagonal{{1, nan, 1}, {nan, 2, 0}, {1, 0, 3}};
  EXPECT_EQ(SymmetricEigenvalues::Jacobi(offDiagonal, 1e-12, 300).status, KernelStatus::kNonFinite);
  EXPECT_EQ(SymmetricEigenvalues::JacobiPairs(offDiagonal, 1e-12, 300).status,
            KernelStatus::kNonFinite);
}

TEST(JacobiEigenvaluesLimits, NonSquareIsRefused) {
  EXPECT_THROW(SymmetricEigenvalues::Jacobi({{1, 2, 3}, {4, 5, 6}}, 1e-12, 10),
               std::invalid_argument);
}

// The size the sensitivity analysis of a 200-variable problem meets: the
// second-difference matrix, eigenvalues 2 - 2cos(kπ/(n + 1)), and a dense
// matrix with a spread of known eigenvalues.
TEST(TridiagonalQl, MatchesClosedFormsAtTwoHundredRows) {
  constexpr int n = 200;
  Matrix T(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    T[i][i] = 2;
    if (i + 1 < n) T[i][i + 1] = T[i + 1][i] = -1;
  }
  const SymmetricEigenvalues::Spectrum t = SymmetricEigenvalues::TridiagonalQl(T);
  ASSERT_TRUE(t.Ok());
  ASSERT_EQ(t.values.size(), static_cast<std::size_t>(n));
  const double pi = std::acos(-1.0);
  for (int k = 1; k <= n; ++k) {
    EXPECT_NEAR(t.values[k - 1], 2 - 2 * std::cos(k * pi / (n + 1)), 1e-13) << k;
  }
  const SymmetricEigenvalues::Spectrum dense =
      SymmetricEigenvalues::TridiagonalQl(WithEigenvalues(Spread(n), Ramp(n)));
  ASSERT_TRUE(dense.Ok());
  const std::vector<double> expected = Spread(n);
  // Norm about 90: a few hundred eps of it.
  for (int k = 0; k < n; ++k) EXPECT_NEAR(dense.values[k], expected[k], 1e-11) << k;
}

// Only the lower triangle is read: whatever stands above the diagonal, the
// eigenvalues are those of the matrix the lower triangle mirrors, to the bit.
TEST(TridiagonalQl, ReadsTheLowerTriangleOnly) {
  constexpr int n = 60;
  const Matrix symmetric = WithEigenvalues(Spread(n), Ramp(n));
  Matrix lower = symmetric;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) lower[i][j] = 1e3 * (i - 2 * j);
  }
  const SymmetricEigenvalues::Spectrum a = SymmetricEigenvalues::TridiagonalQl(symmetric);
  const SymmetricEigenvalues::Spectrum b = SymmetricEigenvalues::TridiagonalQl(lower);
  ASSERT_TRUE(a.Ok());
  ASSERT_TRUE(b.Ok());
  EXPECT_EQ(a.values, b.values);
  const std::vector<double> expected = Spread(n);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(b.values[k], expected[k], 1e-11) << k;
}

TEST(TridiagonalQl, EdgeSizesAndValuesThatAreNotFinite) {
  EXPECT_TRUE(SymmetricEigenvalues::TridiagonalQl({}).Ok());
  EXPECT_EQ(SymmetricEigenvalues::TridiagonalQl({}).values, std::vector<double>{});
  EXPECT_EQ(SymmetricEigenvalues::TridiagonalQl({{-4}}).values, std::vector<double>{-4});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Matrix& bad : {Matrix{{1, nan}, {nan, 1}}, Matrix{{inf, 0}, {0, 1}}}) {
    const SymmetricEigenvalues::Spectrum refused = SymmetricEigenvalues::TridiagonalQl(bad);
    EXPECT_EQ(refused.status, KernelStatus::kNonFinite);
    EXPECT_TRUE(refused.values.empty());
  }
  EXPECT_THROW(SymmetricEigenvalues::TridiagonalQl({{1, 2}}), std::invalid_argument);
}

}  // namespace
}  // namespace varkolin
