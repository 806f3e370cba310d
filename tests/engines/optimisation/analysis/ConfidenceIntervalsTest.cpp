// Least-squares statistics of a fit and the dense algebra and distributions
// behind them, against closed forms and published tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"

namespace varkolin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using CI = ConfidenceIntervals;
using Vec = std::vector<double>;

// y = a*x + b fitted to (x, y) rows; the parameter vector is (a, b).
struct LineFit {
  Vec xs;
  Vec ys;
  int evaluations = 0;
  Vec lower{-100, -100};
  Vec upper{100, 100};

  CI::VectorFunction Residuals() {
    return [this](const Vec& p) {
      ++evaluations;
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] < lower[i] || p[i] > upper[i]) throw std::logic_error("evaluated outside the box");
      }
      Vec r;
      for (std::size_t i = 0; i < xs.size(); ++i) r.push_back(ys[i] - (p[0] * xs[i] + p[1]));
      return r;
    };
  }
  CI::ResidualsAndYObsFunction WithYObs() {
    return [this](const Vec& p) { return std::make_pair(Residuals()(p), ys); };
  }
  LsqStats Statistics(const Vec& p, double boundTol = 1e-10) {
    return CI::ComputeLsqStatistics(p, Residuals(), WithYObs(), static_cast<int>(xs.size()), lower,
                                    upper, boundTol, 1.0);
  }
};

// Central differences of a linear model are exact up to rounding:
// eps * |r| / h ≈ 1e-16 * 10 / 1.5e-8 ≈ 1e-7 relative, so the statistics
// agree with the closed forms to 1e-6.
constexpr double kRel = 1e-6;

TEST(LsqStatistics, StraightLineMatchesTheClosedForms) {
  // Textbook regression: a = Sxy/Sxx = 19.9/10, b = ȳ - a·x̄, SE(a) =
  // sqrt(σ²/Sxx), SE(b) = sqrt(σ²(1/n + x̄²/Sxx)), t(0.975, 3) = 3.182446.
  LineFit fit{{0, 1, 2, 3, 4}, {1.1, 2.9, 5.2, 6.8, 9.1}};
  const LsqStats s = fit.Statistics({1.99, 1.04});
  EXPECT_EQ(s.NObservations, 5);
  EXPECT_NEAR(s.SSE, 0.107, 1e-12);
  EXPECT_NEAR(s.R2, 0.9973053, 1e-7);
  EXPECT_NEAR(s.R2adj, 0.9946107, 1e-7);
  EXPECT_NEAR(s.RMSE, 0.1462874, 1e-7);
  EXPECT_NEAR(s.Sigma2, 0.0356667, 1e-7);
  EXPECT_EQ(s.DOF, 3);
  ASSERT_EQ(s.ParamStdErr.size(), 2u);
  EXPECT_NEAR(s.ParamStdErr[0], 0.0597216, 0.0597216 * kRel + 1e-7);
  EXPECT_NEAR(s.ParamStdErr[1], 0.1462874, 0.1462874 * kRel + 1e-7);
  const double t = 3.182446;
  ASSERT_EQ(s.ParamCI.size(), 2u);
  EXPECT_NEAR(s.ParamCI[0].first, 1.99 - t * 0.0597216, 1e-6);
  EXPECT_NEAR(s.ParamCI[0].second, 1.99 + t * 0.0597216, 1e-6);
  EXPECT_NEAR(s.ParamCI[1].first, 1.04 - t * 0.1462874, 1e-6);
  EXPECT_NEAR(s.ParamCI[1].second, 1.04 + t * 0.1462874, 1e-6);
  EXPECT_EQ(s.YObs, fit.ys);
  ASSERT_EQ(s.Residuals.size(), 5u);
  EXPECT_NEAR(s.Residuals[2], 5.2 - (1.99 * 2 + 1.04), 1e-15);
}

// Exact two-sided 95% Student-t quantiles (tables): the intervals use them
// at every number of degrees of freedom.
struct CriticalCase {
  int rows;
  double t;
};

class LsqIntervals : public ::testing::TestWithParam<CriticalCase> {};

TEST_P(LsqIntervals, HalfWidthIsTheExactStudentQuantileTimesTheStandardError) {
  const auto& c = GetParam();
  LineFit fit;
  for (int i = 0; i < c.rows; ++i) {
    fit.xs.push_back(i);
    fit.ys.push_back(2.0 * i + 1 + (i % 2 == 0 ? 0.25 : -0.25));
  }
  // Any point will do: the half-width is t·se whatever the residuals.
  const LsqStats s = fit.Statistics({2, 1});
  ASSERT_EQ(s.DOF, c.rows - 2);
  for (int k = 0; k < 2; ++k) {
    const double half = (s.ParamCI[k].second - s.ParamCI[k].first) / 2;
    EXPECT_NEAR(half / s.ParamStdErr[k], c.t, 1e-6) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Optimisation, LsqIntervals,
                         ::testing::Values(CriticalCase{3, 12.706205}, CriticalCase{5, 3.182446},
                                           CriticalCase{31, 2.045230}, CriticalCase{32, 2.042272},
                                           CriticalCase{102, 1.983972}));

TEST(LsqStatistics, ExactFitHasZeroStandardErrorsAndPointIntervals) {
  LineFit fit{{0, 1, 2, 3, 4}, {1, 3, 5, 7, 9}};
  const LsqStats s = fit.Statistics({2, 1});
  EXPECT_EQ(s.SSE, 0);
  EXPECT_EQ(s.R2, 1);
  EXPECT_EQ(s.ParamStdErr, (Vec{0, 0}));
  EXPECT_EQ(s.ParamCI[0], std::make_pair(2.0, 2.0));
  EXPECT_EQ(s.ParamCI[1], std::make_pair(1.0, 1.0));
}

TEST(LsqStatistics, NoMoreRowsThanFreeParametersGivesNoStandardErrors) {
  // Two points determine the line exactly; that is no evidence of
  // precision. No Jacobian is needed for that answer either.
  LineFit fit{{0, 1}, {1, 3}};
  const LsqStats s = fit.Statistics({2, 1});
  EXPECT_EQ(s.DOF, 1);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(std::isnan(s.ParamStdErr[k]));
    EXPECT_TRUE(std::isnan(s.ParamCI[k].first) && std::isnan(s.ParamCI[k].second));
  }
  EXPECT_EQ(fit.evaluations, 1);
}

TEST(LsqStatistics, VariablesOnTheirBoundsAreHeldFixed) {
  LineFit fit{{0, 1, 2, 3, 4}, {1.1, 2.9, 5.2, 6.8, 9.1}};
  fit.upper = {100, 1.04};
  const LsqStats s = fit.Statistics({1.99, 1.04});
  // One free parameter: DOF = 5 - 1, and a's standard error is that of a
  // line through a fixed intercept, sqrt(σ²/Σx²) with σ² = SSE/4.
  EXPECT_EQ(s.DOF, 4);
  EXPECT_NEAR(s.ParamStdErr[0], std::sqrt(0.107 / 4 / 30), 1e-7);
  EXPECT_TRUE(std::isnan(s.ParamStdErr[1]));
  EXPECT_TRUE(std::isnan(s.ParamCI[1].first));

  fit.lower = {1.99, -100};
  const LsqStats none = fit.Statistics({1.99, 1.04});
  EXPECT_EQ(none.DOF, 5);  // p = 0
  EXPECT_NEAR(none.Sigma2, 0.107 / 5, 1e-15);
  EXPECT_TRUE(std::isnan(none.ParamStdErr[0]) && std::isnan(none.ParamStdErr[1]));
  EXPECT_TRUE(std::isnan(none.ParamCI[0].second));
}

TEST(LsqStatistics, StepsNextToABoundStayInsideTheBox) {
  // 1e-9 above the lower bound (outside the 1e-12 tolerance): the backward
  // step shrinks to half the room, and no evaluation leaves the box (the
  // residual callback throws if one does).
  LineFit fit{{0, 1, 2, 3, 4}, {1.1, 2.9, 5.2, 6.8, 9.1}};
  fit.lower = {1.99 - 1e-9, -100};
  fit.upper = {100, 1.04 + 1e-9};
  const LsqStats s = fit.Statistics({1.99, 1.04}, 1e-12);
  // A step of 5e-10 differences the residuals to about 1e-6 relative.
  EXPECT_NEAR(s.ParamStdErr[0], 0.0597216, 1e-5);
  EXPECT_NEAR(s.ParamStdErr[1], 0.1462874, 1e-5);
}

TEST(LsqStatistics, ArgumentsAreCheckedWithTheirTexts) {
  LineFit fit{{0, 1, 2}, {1, 2, 3}};
  auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(
      message([&] {
        CI::ComputeLsqStatistics({1, 1}, nullptr, fit.WithYObs(), 3, fit.lower, fit.upper, 0, 1);
      }),
      "Value cannot be null. (Parameter 'residuals')");
  EXPECT_EQ(
      message([&] {
        CI::ComputeLsqStatistics({1, 1}, fit.Residuals(), nullptr, 3, fit.lower, fit.upper, 0, 1);
      }),
      "Value cannot be null. (Parameter 'yresidualsAndYobs')");
  EXPECT_EQ(
      message([&] {
        CI::ComputeLsqStatistics({1, 1}, fit.Residuals(), fit.WithYObs(), 3, {0}, fit.upper, 0, 1);
      }),
      "lower and upper arrays must match modelX length.");
  EXPECT_EQ(message([&] {
              CI::ComputeLsqStatistics({1, 1}, fit.Residuals(), fit.WithYObs(), 4, fit.lower,
                                       fit.upper, 0, 1);
            }),
            "yobs length mismatch. Expected 4, got 3");
  EXPECT_EQ(message([] {
              CI::ComputeCoreLsqMetrics({1, 2}, {1}, 0);
            }),
            "Length of yObs must match length of residuals.");
  // A residual callback that answers fewer rows at a trial point.
  auto shrinking = [&](const Vec& p) { return p[0] == 1 ? fit.Residuals()(p) : Vec{0.5}; };
  EXPECT_THROW(
      CI::ComputeLsqStatistics({1, 1}, shrinking, fit.WithYObs(), 3, fit.lower, fit.upper, 0, 1),
      std::out_of_range);
}

struct CoreCase {
  const char* name;
  Vec residuals;
  Vec yObs;
  int p;
  double sse, rmse, r2, sigma2, r2adj;
  int dof;
};

class CoreMetrics : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreMetrics, FollowTheirDefinitions) {
  const auto& c = GetParam();
  const CI::CoreLsqMetrics m = CI::ComputeCoreLsqMetrics(c.residuals, c.yObs, c.p);
  EXPECT_DOUBLE_EQ(m.SSE, c.sse) << c.name;
  EXPECT_DOUBLE_EQ(m.RMSE, c.rmse) << c.name;
  EXPECT_DOUBLE_EQ(m.R2, c.r2) << c.name;
  EXPECT_DOUBLE_EQ(m.Sigma2, c.sigma2) << c.name;
  EXPECT_DOUBLE_EQ(m.R2adj, c.r2adj) << c.name;
  EXPECT_EQ(m.DOF, c.dof) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Optimisation, CoreMetrics,
    ::testing::Values(
        // Constant data: R² is 1 only for a perfect fit.
        CoreCase{"PerfectConstant", {0, 0, 0}, {2, 2, 2}, 1, 0, 0, 1, 0, 1, 2},
        CoreCase{"ImperfectConstant",
                 {0.5, -0.5, 0},
                 {2, 2, 2},
                 1,
                 0.5,
                 std::sqrt(0.5 / 3),
                 0,
                 0.25,
                 -1,
                 2},
        // Three rows, two parameters: DOF 1, Sigma2 = SSE, R2adj = R2
        // because p + 1 < m fails.
        CoreCase{"ThreeRowsTwoParameters",
                 {1, -1, 1},
                 {0, 3, 6},
                 2,
                 3,
                 1,
                 1 - 3.0 / 18,
                 3,
                 1 - 3.0 / 18,
                 1},
        CoreCase{"Adjusted", {1, -1, 1, -1}, {0, 2, 4, 6}, 1, 4, 1, 0.8, 4.0 / 3, 0.7, 3},
        CoreCase{"MoreParametersThanRows", {1}, {1}, 3, 1, 1, 0, 1, 0, 1}));

TEST(DenseAlgebra, SpdInverseOfAKnownMatrix) {
  // [[4, 2], [2, 3]]⁻¹ = [[3, -2], [-2, 4]] / 8.
  const CI::SpdInverseResult r = CI::InvertSymmetricPositiveDefinite({{4, 2}, {2, 3}});
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Error, "");
  const Matrix expected{{0.375, -0.25}, {-0.25, 0.5}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(r.Inverse[i][j], expected[i][j], 1e-15);
  }
}

TEST(DenseAlgebra, IndefiniteMatrixIsReportedNotRaised) {
  const CI::SpdInverseResult r = CI::InvertSymmetricPositiveDefinite({{1, 2}, {2, 1}});
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Matrix not SPD (Cholesky failed).");
  const double nan = std::nan("");
  EXPECT_FALSE(CI::InvertSymmetricPositiveDefinite({{nan, 0}, {0, 1}}).Ok);
}

TEST(DenseAlgebra, CholeskyInPlaceAndSolve) {
  Matrix A{{4, 2, 9}, {2, 10, 9}, {0, 0, 0}};  // the upper triangle is not read
  A[0][2] = 99;
  Matrix B{{4, 2}, {2, 10}};
  ASSERT_TRUE(CI::CholeskyDecomposeInPlace(B, 2));
  EXPECT_EQ(B, (Matrix{{2, 0}, {1, 3}}));
  // (L Lᵀ) x = b for L = [[2, 0], [1, 3]]: A = [[4, 2], [2, 10]], x = (1, 2).
  const Vec x = CI::SolveCholesky(B, {8, 22});
  EXPECT_NEAR(x[0], 1, 1e-15);
  EXPECT_NEAR(x[1], 2, 1e-15);
  Matrix indefinite{{1, 2}, {2, 1}};
  EXPECT_FALSE(CI::CholeskyDecomposeInPlace(indefinite, 2));
  Matrix tooSmall{{1}};
  EXPECT_THROW(CI::CholeskyDecomposeInPlace(tooSmall, 2), std::out_of_range);
}

TEST(DenseAlgebra, TransposeAndProduct) {
  const Matrix A{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(CI::Transpose(A), (Matrix{{1, 4}, {2, 5}, {3, 6}}));
  EXPECT_EQ(CI::MatMul(A, CI::Transpose(A)), (Matrix{{14, 32}, {32, 77}}));
  try {
    CI::MatMul(A, A);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Matrix multiply dimension mismatch.");
  }
}

TEST(DenseAlgebra, EigenvaluesAscendingOfTheSymmetricPart) {
  const SymmetricEigenvalues::Spectrum spectrum = CI::Eigenvalues({{2, 1}, {1, 2}});
  EXPECT_TRUE(spectrum.Ok());
  const Vec& two = spectrum.values;
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0], 1, 1e-12);
  EXPECT_NEAR(two[1], 3, 1e-12);
  // [[2, 2], [0, 2]] is symmetrised to [[2, 1], [1, 2]].
  const Vec asymmetric = CI::Eigenvalues({{2, 2}, {0, 2}}).values;
  EXPECT_NEAR(asymmetric[0], 1, 1e-12);
  EXPECT_NEAR(asymmetric[1], 3, 1e-12);
  EXPECT_EQ(CI::Eigenvalues({{-5}}).values, (Vec{-5}));
  EXPECT_TRUE(CI::Eigenvalues({}).values.empty());
  try {
    CI::Eigenvalues({{1, 2}});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Matrix must be square. (Parameter 'A')");
  }
}

struct QuantileCase {
  double p;
  double z;  // standard normal quantile (tables, 11 digits)
};

class NormalQuantile : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(NormalQuantile, AcklamWithinItsPublishedAccuracy) {
  const auto& c = GetParam();
  // Acklam's relative error is below 1.15e-9; the table is rounded to
  // 5e-11.
  EXPECT_NEAR(CI::SafeNormInv(c.p), c.z, 1.15e-9 * std::fabs(c.z) + 5e-11) << c.p;
}

INSTANTIATE_TEST_SUITE_P(Optimisation, NormalQuantile,
                         ::testing::Values(QuantileCase{0.5, 0}, QuantileCase{0.975, 1.9599639845},
                                           QuantileCase{0.9, 1.2815515655},
                                           QuantileCase{0.01, -2.3263478740},
                                           QuantileCase{0.999, 3.0902323062},
                                           QuantileCase{1e-6, -4.7534243088}));

TEST(Distributions, NormalQuantileEnds) {
  EXPECT_EQ(CI::SafeNormInv(0), -kInf);
  EXPECT_EQ(CI::SafeNormInv(-1), -kInf);
  EXPECT_EQ(CI::SafeNormInv(1), kInf);
}

TEST(Distributions, WidenedNormalCriticalValue) {
  // z·sqrt((z² + ν)/ν) with z = 1.959964: the closed form, not Student's t.
  const double z = 1.959963985;
  for (int nu : {1, 10, 29}) {
    EXPECT_NEAR(CI::SafeStudentTCrit(nu, 0.975), z * std::sqrt((z * z + nu) / nu), 1e-8) << nu;
  }
  EXPECT_NEAR(CI::SafeStudentTCrit(1, 0.975), 4.3126, 1e-4);
  EXPECT_NEAR(CI::SafeStudentTCrit(10, 0.975), 2.3059, 1e-4);
  EXPECT_NEAR(CI::SafeStudentTCrit(0, 0.975), CI::SafeStudentTCrit(1, 0.975), 0);
  EXPECT_EQ(CI::SafeStudentTCrit(30, 0.975), CI::SafeNormInv(0.975));
}

}  // namespace
}  // namespace varkolin
