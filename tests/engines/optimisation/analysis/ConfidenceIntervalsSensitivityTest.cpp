// Sensitivity, active-set geometry and the projected covariance of
// constrained fits, against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"

namespace varkolin {
namespace {

using CI = ConfidenceIntervals;
using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Steps as the engines pass them. Second differences of a quadratic with
// h = 1e-4 are exact up to rounding, eps·|f|/h² ≈ 1e-16·10/1e-8 = 1e-7.
constexpr double kRelStep = 1e-4;
constexpr double kMinStep = 1e-8;
constexpr double kActiveTol = 1e-6;

void ExpectNear(const Vec& got, const Vec& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(LocalSensitivity, QuadraticGivesItsHessianEigenvaluesAndInverse) {
  // f = (x-1)² + 10(y-2)² + 2(x-1)(y-2): H = [[2, 2], [2, 20]],
  // eigenvalues 11 ∓ √85, H⁻¹ = [[20, -2], [-2, 2]] / 36.
  auto f = [](const Vec& p) {
    const double a = p[0] - 1, b = p[1] - 2;
    return a * a + 10 * b * b + 2 * a * b;
  };
  const LocalSensitivityResults r = CI::EstimateLocalSensitivity({1, 2}, f, kRelStep, kMinStep);
  ExpectNear(r.Gradient, {0, 0}, 1e-9);
  ExpectNear(r.Hessian[0], {2, 2}, 1e-6);
  ExpectNear(r.Hessian[1], {2, 20}, 1e-6);
  ExpectNear(r.Eigenvalues, {11 - std::sqrt(85.0), 11 + std::sqrt(85.0)}, 1e-6);
  EXPECT_NEAR(r.ConditionNumber, (11 + std::sqrt(85.0)) / (11 - std::sqrt(85.0)), 1e-5);
  ExpectNear(r.StdErr, {std::sqrt(20.0 / 36), std::sqrt(2.0 / 36)}, 1e-7);
}

TEST(LocalSensitivity, SaddleHasNoStandardErrors) {
  auto f = [](const Vec& p) { return p[0] * p[0] - p[1] * p[1]; };
  const LocalSensitivityResults r = CI::EstimateLocalSensitivity({0, 0}, f, kRelStep, kMinStep);
  ExpectNear(r.Eigenvalues, {-2, 2}, 1e-6);
  EXPECT_NEAR(r.ConditionNumber, 1, 1e-6);
  EXPECT_TRUE(std::isnan(r.StdErr[0]) && std::isnan(r.StdErr[1]));
}

TEST(LocalSensitivity, FlatObjectiveHasAnInfiniteConditionNumber) {
  int evaluations = 0;
  auto f = [&](const Vec&) {
    ++evaluations;
    return 3.0;
  };
  const LocalSensitivityResults r = CI::EstimateLocalSensitivity({1, 2, 3}, f, kRelStep, kMinStep);
  EXPECT_EQ(r.ConditionNumber, kInf);
  EXPECT_TRUE(std::isnan(r.StdErr[2]));
  // f once, 2n² for the Hessian (its diagonal's points giving the gradient
  // at the step h), and 2n more at h/2 for the extrapolated gradient.
  EXPECT_EQ(evaluations, 1 + 2 * 3 * 3 + 2 * 3);
}

// The gradient alone is the sensitivity's own gradient to the bit (the
// report's geometry is read from it either way), at 1 + 4n evaluations.
TEST(LocalSensitivity, GradientAloneIsTheSensitivitysGradient) {
  int evaluations = 0;
  auto f = [&](const Vec& p) {
    ++evaluations;
    return std::exp(p[0]) * std::sin(p[1]) + p[2] * p[2] * p[0] / (1 + p[1] * p[1]);
  };
  const Vec x{0.3, -1.7, 250.0};
  const Vec gradient = CI::EstimateLocalGradient(x, f, kRelStep, kMinStep);
  EXPECT_EQ(evaluations, 1 + 4 * 3);
  EXPECT_EQ(gradient, CI::EstimateLocalSensitivity(x, f, kRelStep, kMinStep).Gradient);
  // Against the closed form. One central difference with h = 1e-4·max(|x|, 1)
  // errs by h²/6·|f'''|, up to 1e-4 here (the y term, scaled by z²); the
  // extrapolated one leaves h⁴ terms and the rounding, eps·|f|/h.
  const double y2 = 1 + x[1] * x[1];
  ExpectNear(gradient,
             {std::exp(x[0]) * std::sin(x[1]) + x[2] * x[2] / y2,
              std::exp(x[0]) * std::cos(x[1]) - 2 * x[0] * x[1] * x[2] * x[2] / (y2 * y2),
              2 * x[2] * x[0] / y2},
             1e-7);
}

// The exponential fit y = a·exp(b·x) at its least-squares answer: the sum of
// squares curves by 5e4 along b and its third derivative there is some 1e6,
// so one central difference at the engines' step is off by 1.5e-3, a
// gradient the grading scores 5 of 10. The true gradient (from the closed
// form) is 1.6e-6.
TEST(LocalSensitivity, SteepFitGradientIsRightToTheDigitsTheGradingReads) {
  const Vec xs{0, 1, 2, 3, 4, 5, 6};
  const Vec ys{2.02, 2.97, 4.53, 6.71, 10.03, 15.11, 22.48};
  const auto sse = [&](const Vec& p) {
    double s = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double r = p[0] * std::exp(p[1] * xs[i]) - ys[i];
      s += r * r;
    }
    return s;
  };
  Vec exact(2, 0.0);
  const Vec x{2.0116887758785906, 0.4024501987469786};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e = std::exp(x[1] * xs[i]);
    const double r = x[0] * e - ys[i];
    exact[0] += 2 * r * e;
    exact[1] += 2 * r * x[0] * xs[i] * e;
  }
  ASSERT_GT(std::fabs(exact[1]), 1e-6);  // the fit's point, not exactly stationary
  const LocalSensitivityResults r = CI::EstimateLocalSensitivity(x, sse, kRelStep, 1e-6);
  ExpectNear(r.Gradient, exact, 1e-9);
  ExpectNear(CI::EstimateLocalGradient(x, sse, kRelStep, 1e-6), exact, 1e-9);
  // The Hessian keeps its step: its error is relative to its 5e4.
  EXPECT_NEAR(r.Eigenvalues[1], 52452, 1);
}

// Where the Hessian holds a value that is not finite (the model fails on
// one side of the point), no rotation removes it: the eigenvalue method
// rotates to its limit, and the result says the values are not finite,
// which outranks unfinished (more rotations would not help). So does the
// warning the reports carry beside every figure built on it. A run that
// only stopped at its limit has a warning of its own.
TEST(LocalSensitivity, UnfinishedSpectrumIsReportedWithItsWarning) {
  auto f = [](const Vec& p) {
    return p[0] > 1 ? std::numeric_limits<double>::quiet_NaN() : p[0] * p[0] + p[1] * p[1];
  };
  const LocalSensitivityResults r = CI::EstimateLocalSensitivity({1, 2}, f, kRelStep, kMinStep);
  ASSERT_TRUE(std::isnan(r.Hessian[0][1])) << "the case needs a Hessian that is not finite";
  EXPECT_EQ(r.EigenvalueStatus, KernelStatus::kNonFinite);
  EXPECT_EQ(CI::UnfinishedSpectrumWarning(r),
            "The Hessian of the fit analysis holds values that are not finite: the eigenvalues, "
            "condition number, standard errors and grades of the fit analysis built on it are "
            "not meaningful.");

  LocalSensitivityResults stopped;
  stopped.EigenvalueStatus = KernelStatus::kNoConvergence;
  EXPECT_EQ(CI::UnfinishedSpectrumWarning(stopped),
            "The eigenvalues of the fit analysis's Hessian did not converge within the rotation "
            "limit: the eigenvalues, condition number, standard errors and grades of the fit "
            "analysis built on it are not final.");

  const LocalSensitivityResults fine = CI::EstimateLocalSensitivity(
      {1, 2}, [](const Vec& p) { return p[0] * p[0]; }, kRelStep, kMinStep);
  EXPECT_EQ(fine.EigenvalueStatus, KernelStatus::kSuccess);
  EXPECT_EQ(CI::UnfinishedSpectrumWarning(fine), "");
}

TEST(LocalSensitivity, EmptyPointAndMissingObjective) {
  const LocalSensitivityResults r = CI::EstimateLocalSensitivity(
      {}, [](const Vec&) { return 0.0; }, kRelStep, kMinStep);
  EXPECT_TRUE(r.Gradient.empty() && r.Hessian.empty() && r.StdErr.empty());
  EXPECT_TRUE(std::isnan(r.ConditionNumber));
  try {
    CI::EstimateLocalSensitivity({1}, nullptr, kRelStep, kMinStep);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Value cannot be null. (Parameter 'objective')");
  }
}

TEST(ActiveSet, InteriorPointIsTheRawObjective) {
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      {1, 2}, {0.5, -0.25}, nullptr, [](const Vec& p) { return Vec{p[0] + p[1]}; }, {0, 0},
      {10, 10}, -1, kActiveTol, kRelStep, kMinStep);
  EXPECT_EQ(d.Mode, "Interior raw objective");
  EXPECT_TRUE(d.Multipliers.empty());
  EXPECT_EQ(d.ReducedResidual, (Vec{0.5, -0.25}));
  EXPECT_EQ(d.NullSpaceBasis, (Matrix{{1, 0}, {0, 1}}));
  EXPECT_EQ(d.KktResidualNorm, 0.5);
  EXPECT_EQ(
      d.ActiveEqualityCount + d.ActiveInequalityCount + d.ActiveLowerCount + d.ActiveUpperCount, 0);
}

TEST(ActiveSet, VariableOnItsLowerBound) {
  // min x² + (y-1)² over x ≥ 0 at (0, 1)... with a gradient pushing into
  // the bound: g = (2, 0) is explained entirely by the bound row.
  const CI::ActiveSetDiagnostics d =
      CI::EstimateActiveSetDiagnostics({5e-7, 1}, {2, 0}, nullptr, nullptr, {0, -kInf},
                                       {kInf, kInf}, -1, kActiveTol, kRelStep, kMinStep);
  EXPECT_EQ(d.Mode, "Constrained KKT");
  EXPECT_EQ(d.ActiveLowerIndices, (std::vector<int>{0}));
  EXPECT_EQ(d.ActiveLowerCount, 1);
  EXPECT_EQ(d.ActiveUpperCount, 0);
  ExpectNear(d.Multipliers, {-2}, 1e-10);
  ExpectNear(d.ReducedResidual, {0, 0}, 1e-15);
  EXPECT_EQ(d.NullSpaceBasis, (Matrix{{0}, {1}}));

  // The fixed direction has no standard error in the reduced analysis.
  auto f = [](const Vec& p) { return p[0] * p[0] + (p[1] - 1) * (p[1] - 1); };
  const LocalSensitivityResults r = CI::EstimateConstrainedLocalSensitivity(
      {5e-7, 1}, f, nullptr, nullptr, {0, -kInf}, {kInf, kInf}, 0, d, kRelStep, kMinStep);
  ASSERT_EQ(r.StdErr.size(), 2u);
  EXPECT_EQ(r.StdErr[0], 0);
  EXPECT_NEAR(r.StdErr[1], std::sqrt(0.5), 1e-7);  // 1/√(f'' = 2)
  ExpectNear(r.Eigenvalues, {2}, 1e-6);
  EXPECT_EQ(r.ConditionNumber, 1);
}

TEST(ActiveSet, RowsInTheirOrderAndTheInequalityLimit) {
  // Five inequality values, all zero, but only the first two may count;
  // then per variable its lower and upper rows (x0 has both within tol).
  auto g = [](const Vec& p) { return Vec{p[0] - 1, p[1] - 2, 0, 0, 0}; };
  auto h = [](const Vec& p) { return Vec{p[0] + p[1] - 3}; };
  const CI::ActiveSetDiagnostics d =
      CI::EstimateActiveSetDiagnostics({1, 2, 0}, {}, h, g, {1, -kInf, -kInf}, {1 + 1e-7, kInf, 0},
                                       2, kActiveTol, kRelStep, kMinStep);
  EXPECT_EQ(d.ActiveEqualityCount, 1);
  EXPECT_EQ(d.ActiveInequalityIndices, (std::vector<int>{0, 1}));
  EXPECT_EQ(d.ActiveLowerIndices, (std::vector<int>{0}));
  EXPECT_EQ(d.ActiveUpperIndices, (std::vector<int>{0, 2}));
  // One equality, two inequalities, x0 lower, x0 upper, x2 upper.
  EXPECT_EQ(d.Multipliers.size(), 6u);
  // Rows span all of R³.
  EXPECT_EQ(d.NullSpaceBasis.size(), 3u);
  EXPECT_EQ(d.NullSpaceDimension(), 0);
}

TEST(ActiveSet, DuplicateRowsShareTheMultiplier) {
  // Two identical equalities x + y - 2 at (1, 1) with g = (2, 2): the basis
  // keeps one row, the regularised solve splits λ = -2 between both.
  auto h = [](const Vec& p) { return Vec{p[0] + p[1] - 2, p[0] + p[1] - 2}; };
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      {1, 1}, {2, 2}, h, nullptr, {}, {}, -1, kActiveTol, kRelStep, kMinStep);
  ExpectNear(d.Multipliers, {-1, -1}, 1e-9);
  ASSERT_EQ(d.NullSpaceDimension(), 1);
  EXPECT_NEAR(std::fabs(d.NullSpaceBasis[0][0]), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(d.NullSpaceBasis[0][0], -d.NullSpaceBasis[1][0], 1e-12);
  EXPECT_LT(d.KktResidualNorm, 1e-9);
}

TEST(ConstrainedSensitivity, ReducedHessianOfTheLagrangian) {
  // min x² + y² s.t. x + y = 2 at (1, 1): λ = -2, N = (1, -1)/√2,
  // Nᵀ∇²L N = 2, standard errors √(N_i²/2) = 0.5.
  auto f = [](const Vec& p) { return p[0] * p[0] + p[1] * p[1]; };
  auto h = [](const Vec& p) { return Vec{p[0] + p[1] - 2}; };
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      {1, 1}, {2, 2}, h, nullptr, {}, {}, -1, kActiveTol, kRelStep, kMinStep);
  ExpectNear(d.Multipliers, {-2}, 1e-9);
  EXPECT_NEAR(CI::EvaluateLagrangian({2, 3}, f, h, nullptr, {}, {}, d), 13 - 2 * 3, 1e-9);
  const LocalSensitivityResults r = CI::EstimateConstrainedLocalSensitivity(
      {1, 1}, f, h, nullptr, {}, {}, 0, d, kRelStep, kMinStep);
  ExpectNear(r.Eigenvalues, {2}, 1e-6);
  EXPECT_EQ(r.ConditionNumber, 1);
  ExpectNear(r.StdErr, {0.5, 0.5}, 1e-7);
  ExpectNear(r.Gradient, {0, 0}, 1e-9);
}

TEST(ConstrainedSensitivity, CoupledPairsAloneGiveTheReducedHessian) {
  // min Σ x_i² + x0 x1 over six variables s.t. x5 = 1, at (0, 0, 0, 0, 0, 1):
  // the free directions are x0..x4, where ∇²L is [[2, 1], [1, 2]] ⊕ 2I₃
  // with eigenvalues 1, 2, 2, 2, 3 and inverse [[2, -1], [-1, 2]]/3 ⊕ I₃/2,
  // so the standard errors are √(2/3) twice, √(1/2) three times, and 0 for
  // the fixed x5. Seven coupled pairs take 16 evaluations where the five
  // directions take 50, so the pairs decide the differences.
  auto f = [](const Vec& p) {
    double sum = p[0] * p[1];
    for (double v : p) sum += v * v;
    return sum;
  };
  auto h = [](const Vec& p) { return Vec{p[5] - 1}; };
  const Vec x{0, 0, 0, 0, 0, 1};
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      x, {0, 0, 0, 0, 0, 2}, h, nullptr, {}, {}, -1, kActiveTol, kRelStep, kMinStep);
  ASSERT_EQ(d.NullSpaceDimension(), 5);
  const std::vector<std::pair<int, int>> pairs{{0, 0}, {0, 1}, {1, 1}, {2, 2},
                                               {3, 3}, {4, 4}, {5, 5}};
  const LocalSensitivityResults r = CI::EstimateConstrainedLocalSensitivity(
      x, f, h, nullptr, {}, {}, 0, d, kRelStep, kMinStep, &pairs);
  ExpectNear(r.Eigenvalues, {1, 2, 2, 2, 3}, 1e-6);
  EXPECT_NEAR(r.ConditionNumber, 3, 1e-6);
  const double third = std::sqrt(2.0 / 3), half = std::sqrt(0.5);
  ExpectNear(r.StdErr, {third, third, half, half, half, 0}, 1e-7);

  // The same answer along the directions, without pairs.
  const LocalSensitivityResults directions =
      CI::EstimateConstrainedLocalSensitivity(x, f, h, nullptr, {}, {}, 0, d, kRelStep, kMinStep);
  ExpectNear(directions.Eigenvalues, {1, 2, 2, 2, 3}, 1e-6);

  // A pattern is believed: without the coupled pair the curvature it
  // carries is not measured.
  const std::vector<std::pair<int, int>> diagonal{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  const LocalSensitivityResults separable = CI::EstimateConstrainedLocalSensitivity(
      x, f, h, nullptr, {}, {}, 0, d, kRelStep, kMinStep, &diagonal);
  ExpectNear(separable.Eigenvalues, {2, 2, 2, 2, 2}, 1e-6);
}

// y = a*x + b fitted to y = 2x + 1 at x = 0..4 subject to a + b - 4 = 0.
// With b = 4 - a the fit is one-dimensional: a = 5/3, b = 7/3, SSE = 10/3,
// λ = -(∂f/∂a + ∂f/∂b)/2 = -20/3, DOF = 5 - 1 and
// se = √(σ² · N_i² / Σ(x·N_0 + N_1)²) = 0.2357023.
struct ConstrainedLine {
  Vec xs{0, 1, 2, 3, 4};
  Vec ys{1, 3, 5, 7, 9};
  Vec lower{-10, -10};
  Vec upper{10, 10};
  CI::VectorFunction Residuals() const {
    return [this](const Vec& p) {
      Vec r;
      for (std::size_t i = 0; i < xs.size(); ++i) r.push_back(ys[i] - (p[0] * xs[i] + p[1]));
      return r;
    };
  }
  CI::ObjectiveFunction Sse() const {
    return [this](const Vec& p) {
      double s = 0;
      for (double r : Residuals()(p)) s += r * r;
      return s;
    };
  }
};

TEST(ProjectedCovariance, ConstrainedLineFit) {
  const ConstrainedLine fit;
  const Vec x{5.0 / 3, 7.0 / 3};
  auto h = [](const Vec& p) { return Vec{p[0] + p[1] - 4}; };
  const LocalSensitivityResults local =
      CI::EstimateLocalSensitivity(x, fit.Sse(), kRelStep, kMinStep);
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      x, local.Gradient, h, nullptr, fit.lower, fit.upper, 0, kActiveTol, kRelStep, kMinStep);
  EXPECT_EQ(d.Mode, "Constrained KKT");
  ExpectNear(d.Multipliers, {-20.0 / 3}, 1e-7);
  ASSERT_EQ(d.NullSpaceDimension(), 1);
  EXPECT_NEAR(d.NullSpaceBasis[0][0], 0.7071068, 1e-7);
  EXPECT_NEAR(d.NullSpaceBasis[1][0], -0.7071068, 1e-7);

  LsqStats stats = CI::ComputeLsqStatistics(
      x, fit.Residuals(), [&](const Vec& p) { return std::make_pair(fit.Residuals()(p), fit.ys); },
      5, fit.lower, fit.upper, 1e-10, 1.0);
  EXPECT_EQ(stats.DOF, 3);
  LsqStats& revised = CI::ApplyProjectedLsqCovariance(x, fit.Residuals(), fit.lower, fit.upper, d,
                                                      stats, kRelStep, kMinStep);
  EXPECT_EQ(&revised, &stats);
  EXPECT_EQ(stats.DOF, 4);
  EXPECT_NEAR(stats.SSE, 10.0 / 3, 1e-12);
  EXPECT_NEAR(stats.Sigma2, 10.0 / 12, 1e-12);
  ExpectNear(stats.ParamStdErr, {0.2357023, 0.2357023}, 1e-7);
  const double t = 2.776445;  // t(0.975, 4)
  EXPECT_NEAR(stats.ParamCI[0].first, 5.0 / 3 - t * 0.2357023, 1e-6);
  EXPECT_NEAR(stats.ParamCI[1].second, 7.0 / 3 + t * 0.2357023, 1e-6);
  EXPECT_EQ(stats.NObservations, 5);
  EXPECT_EQ(stats.YObs, fit.ys);
}

TEST(ProjectedCovariance, AsManyEqualitiesAsVariablesPinsEveryVariable) {
  const ConstrainedLine fit;
  const Vec x{2, 1};
  auto h = [](const Vec& p) { return Vec{p[0] - 2, p[1] - 1}; };
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      x, {}, h, nullptr, {}, {}, 0, kActiveTol, kRelStep, kMinStep);
  EXPECT_EQ(d.NullSpaceDimension(), 0);
  const LocalSensitivityResults r = CI::EstimateConstrainedLocalSensitivity(
      x, fit.Sse(), h, nullptr, {}, {}, 0, d, kRelStep, kMinStep);
  EXPECT_EQ(r.ConditionNumber, 1);
  EXPECT_EQ(r.StdErr, (Vec{0, 0}));
  EXPECT_TRUE(r.Eigenvalues.empty() && r.Hessian.empty());

  LsqStats stats;
  stats.YObs = fit.ys;
  CI::ApplyProjectedLsqCovariance(x, fit.Residuals(), {}, {}, d, stats, kRelStep, kMinStep);
  EXPECT_EQ(stats.ParamStdErr, (Vec{0, 0}));
  EXPECT_EQ(stats.ParamCI[0], std::make_pair(2.0, 2.0));
  EXPECT_EQ(stats.ParamCI[1], std::make_pair(1.0, 1.0));
  EXPECT_EQ(stats.DOF, 5);
}

TEST(ProjectedCovariance, NoMoreResidualsThanFreeDirectionsGivesNoStandardErrors) {
  ConstrainedLine fit;
  fit.xs = {0};
  fit.ys = {1};
  const Vec x{2, 1};
  auto h = [](const Vec& p) { return Vec{p[0] + p[1] - 3}; };
  const CI::ActiveSetDiagnostics d = CI::EstimateActiveSetDiagnostics(
      x, {}, h, nullptr, {}, {}, 0, kActiveTol, kRelStep, kMinStep);
  LsqStats stats;
  stats.YObs = fit.ys;
  CI::ApplyProjectedLsqCovariance(x, fit.Residuals(), {}, {}, d, stats, kRelStep, kMinStep);
  EXPECT_TRUE(std::isnan(stats.ParamStdErr[0]) && std::isnan(stats.ParamStdErr[1]));
  EXPECT_TRUE(std::isnan(stats.ParamCI[0].first));
}

TEST(ProjectedCovariance, UnknownResidualVarianceIsNotCertainty) {
  // A residual that cannot be evaluated at the solution itself (its
  // neighbours are fine): the variance is NaN, and so are the errors, never
  // a zero-width interval.
  const ConstrainedLine fit;
  const Vec x{5.0 / 3, 7.0 / 3};
  auto residuals = [&](const Vec& p) {
    Vec r = fit.Residuals()(p);
    if (p == x) r[0] = std::nan("");
    return r;
  };
  CI::ActiveSetDiagnostics d;
  d.NullSpaceBasis = {{std::sqrt(0.5)}, {-std::sqrt(0.5)}};
  LsqStats stats;
  stats.YObs = fit.ys;
  CI::ApplyProjectedLsqCovariance(x, residuals, {}, {}, d, stats, kRelStep, kMinStep);
  EXPECT_TRUE(std::isnan(stats.Sigma2));
  EXPECT_TRUE(std::isnan(stats.ParamStdErr[0]) && std::isnan(stats.ParamStdErr[1]));
  EXPECT_TRUE(std::isnan(stats.ParamCI[0].first) && std::isnan(stats.ParamCI[1].second));
}

TEST(ProjectedCovariance, StepThatWouldLeaveTheBoxIsZero) {
  // On the lower bound of x0 along N = (1, 0): no centred step fits.
  const Matrix N{{1, 0}, {0, 1}};
  EXPECT_EQ(CI::GetCenteredDirectionalStepWithinBounds({0, 5}, N, 0, {0, 0}, {10, 10}, 0.1), 0);
  EXPECT_EQ(CI::GetCenteredDirectionalStepWithinBounds({0, 5}, N, 1, {0, 0}, {10, 10}, 0.1), 0.1);
  // A diagonal direction is limited by the nearer bound divided by |N|.
  const double r = std::sqrt(0.5);
  const Matrix D{{r}, {-r}};
  EXPECT_NEAR(CI::GetCenteredDirectionalStepWithinBounds({1, 9.9}, D, 0, {0, 0}, {10, 10}, 1),
              0.1 / r, 1e-12);
}

TEST(ProjectedCovariance, InconsistentResidualLengthNamesTheDirection) {
  const ConstrainedLine fit;
  CI::ActiveSetDiagnostics d;
  d.NullSpaceBasis = {{1, 0}, {0, 1}};
  LsqStats stats;
  stats.YObs = fit.ys;
  auto residuals = [&](const Vec& p) {
    Vec r = fit.Residuals()(p);
    if (p[1] != 1) r.pop_back();  // shorter along direction 1
    return r;
  };
  try {
    CI::ApplyProjectedLsqCovariance({2, 1}, residuals, {}, {}, d, stats, kRelStep, kMinStep);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Residual function returned inconsistent dimension in reduced direction 1.");
  }
}

TEST(ProjectedCovariance, MissingCallbacksAndShortBases) {
  CI::ActiveSetDiagnostics d;
  LsqStats stats;
  try {
    CI::ApplyProjectedLsqCovariance({1}, nullptr, {}, {}, d, stats, kRelStep, kMinStep);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Value cannot be null. (Parameter 'residuals')");
  }
  // A basis with fewer rows than variables is refused, not over-read.
  d.NullSpaceBasis = {{1}};
  EXPECT_THROW(CI::EstimateConstrainedLocalSensitivity(
                   {1, 2}, [](const Vec&) { return 0.0; }, nullptr, nullptr, {}, {}, 0, d, kRelStep,
                   kMinStep),
               std::out_of_range);
  EXPECT_THROW(CI::EstimateLeastSquaresMultipliers({{1, 1}}, {1}), std::out_of_range);
  EXPECT_THROW(CI::GetRow({{1}}, 1), std::out_of_range);
}

TEST(ActiveSetAlgebra, RowAndNullSpaceBasesAreOrthonormalComplements) {
  const Matrix A{{1, 2, 2}, {2, 4, 4}, {0, 1, 0}};
  const auto Q = CI::ComputeRowSpaceBasis(A);
  ASSERT_EQ(Q.size(), 2u);  // the second row repeats the first
  ExpectNear(Q[0], {1.0 / 3, 2.0 / 3, 2.0 / 3}, 1e-15);
  const Matrix N = CI::ComputeNullSpaceBasis(A, 3);
  ASSERT_EQ(N.size(), 3u);
  ASSERT_EQ(N[0].size(), 1u);
  // The null space of {(1,2,2), (0,1,0)} is spanned by (2, 0, -1)/√5.
  EXPECT_NEAR(N[0][0], 2 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(N[1][0], 0, 1e-12);
  EXPECT_NEAR(N[2][0], -1 / std::sqrt(5.0), 1e-12);
  // (0, 0, 5) projected on n: (0, 0, 5)·n = -5/√5, so -√5·n = (-2, 0, 1).
  ExpectNear(CI::ComputeReducedResidual({0, 0, 5}, A), {-2, 0, 1}, 1e-12);
  EXPECT_EQ(CI::InfinityNorm({}), 0);
  EXPECT_EQ(CI::InfinityNorm({1, -3, 2}), 3);
  EXPECT_EQ(CI::EuclideanNorm({3, 4}), 5);
}

TEST(ActiveSetAlgebra, RegularisedSolveSkipsZeroPivots) {
  // Exact system [[2, 1], [1, 3]] x = (3, 5): x = (0.8, 1.4), up to the ridge
  // 3e-12.
  ExpectNear(CI::SolveRegularizedSymmetric({{2, 1}, {1, 3}}, {3, 5}), {0.8, 1.4}, 1e-11);
  // A zero matrix: every pivot is the ridge 1e-12; nothing blows up.
  ExpectNear(CI::SolveRegularizedSymmetric({{0, 0}, {0, 0}}, {1e-12, 0}), {1, 0}, 1e-12);
}

TEST(VectorJacobian, DropsTheSideThatWouldLeaveTheBox) {
  // F = (x², x·y) at (1, 2) with x's upper bound closer than the step: the
  // backward difference only.
  int calls = 0;
  auto F = [&](const Vec& p) {
    ++calls;
    return Vec{p[0] * p[0], p[0] * p[1]};
  };
  const double h = 1e-3;
  const Matrix J = CI::EstimateVectorJacobian({1, 2}, F, {1, 2}, {}, {1 + h / 2, kInf}, h, 1e-8);
  // Backward: ((1)² - (1-h)²)/h = 2 - h; central for y: exactly x.
  EXPECT_NEAR(J[0][0], 2 - h, 1e-12);
  EXPECT_NEAR(J[1][0], 2, 1e-12);
  EXPECT_NEAR(J[0][1], 0, 1e-12);
  EXPECT_NEAR(J[1][1], 1, 1e-12);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace varkolin
