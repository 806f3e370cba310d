#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "engines/equations/deq/RosenbrockIntegrator.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::Load;
using deqtest::LoadAndRun;

constexpr int S = RosenbrockIntegrator::kStages;
using Square = std::array<std::array<double, S>, S>;
using Row = std::array<double, S>;

// The coefficients in the usual Rosenbrock form (alpha, Gamma, b), recovered
// from the transformed table the integrator uses: Gamma^-1 = I/gamma - C,
// alpha = A Gamma, b = m Gamma. The order conditions of a fourth-order
// Rosenbrock method hold only when every transformed digit is right.
struct ClassicForm {
  Square alpha{}, gamma{};
  Row b{};
};

ClassicForm Untransform() {
  const auto& t = RosenbrockIntegrator::Rodas();
  Square inverse{};  // lower triangular
  for (int i = 0; i < S; ++i) {
    inverse[i][i] = 1.0 / RosenbrockIntegrator::kGamma;
    for (int j = 0; j < i; ++j) inverse[i][j] = -t.cc[i + 1][j + 1];
  }
  ClassicForm f;
  // Forward substitution, one column of Gamma at a time.
  for (int col = 0; col < S; ++col) {
    for (int i = 0; i < S; ++i) {
      double sum = i == col ? 1.0 : 0.0;
      for (int j = 0; j < i; ++j) sum -= inverse[i][j] * f.gamma[j][col];
      f.gamma[i][col] = sum / inverse[i][i];
    }
  }
  for (int i = 0; i < S; ++i) {
    for (int j = 0; j < S; ++j) {
      double s = 0;
      for (int k = 0; k < S; ++k) s += t.a[i + 1][k + 1] * f.gamma[k][j];
      f.alpha[i][j] = s;
    }
  }
  for (int j = 0; j < S; ++j) {
    double s = 0;
    for (int k = 0; k < S; ++k) s += t.b[k + 1] * f.gamma[k][j];
    f.b[j] = s;
  }
  return f;
}

TEST(RosenbrockCoefficients, SatisfyTheOrderConditionsOfOrderFour) {
  const ClassicForm f = Untransform();
  const auto& t = RosenbrockIntegrator::Rodas();
  const double g = RosenbrockIntegrator::kGamma;
  Square beta{};  // alpha + Gamma below the diagonal
  Row alphaSum{}, betaSum{};
  for (int i = 0; i < S; ++i) {
    for (int j = 0; j < i; ++j) {
      beta[i][j] = f.alpha[i][j] + f.gamma[i][j];
      alphaSum[i] += f.alpha[i][j];
      betaSum[i] += beta[i][j];
    }
  }
  const auto weighted = [&](auto term) {
    double s = 0;
    for (int i = 0; i < S; ++i) s += f.b[i] * term(i);
    return s;
  };
  const auto times = [&](const Square& m, auto v) {
    return [&m, v](int i) {
      double s = 0;
      for (int j = 0; j < i; ++j) s += m[i][j] * v(j);
      return s;
    };
  };
  const auto c = [&](int i) { return alphaSum[i]; };
  const auto bp = [&](int i) { return betaSum[i]; };
  const auto c2 = [&](int i) { return c(i) * c(i); };
  constexpr double kTol = 1e-12;

  // The nodes and the time-derivative factors are the row sums of alpha
  // and Gamma: two tables checked against each other.
  for (int i = 0; i < S; ++i) {
    double gammaRow = 0;
    for (int j = 0; j <= i; ++j) gammaRow += f.gamma[i][j];
    EXPECT_NEAR(alphaSum[i], t.c[i + 1], kTol) << "c" << i + 1;
    EXPECT_NEAR(gammaRow, t.d[i + 1], kTol) << "d" << i + 1;
  }
  EXPECT_NEAR(weighted([](int) { return 1.0; }), 1.0, kTol);
  EXPECT_NEAR(weighted(bp), 0.5 - g, kTol);
  EXPECT_NEAR(weighted(c2), 1.0 / 3, kTol);
  EXPECT_NEAR(weighted(times(beta, bp)), 1.0 / 6 - g + g * g, kTol);
  EXPECT_NEAR(weighted([&](int i) { return c(i) * c2(i); }), 0.25, kTol);
  EXPECT_NEAR(weighted([&](int i) { return c(i) * times(f.alpha, bp)(i); }), 1.0 / 8 - g / 3, kTol);
  EXPECT_NEAR(weighted(times(beta, c2)), 1.0 / 12 - g / 3, kTol);
  EXPECT_NEAR(weighted(times(beta, times(beta, bp))), 1.0 / 24 - g / 2 + 1.5 * g * g - g * g * g,
              kTol);
}

// The step control aims at an error estimate of order four: the number of
// steps grows as tol^(-1/4), and the error of the advancing solution falls
// in proportion to the tolerance.
TEST(RosenbrockIntegrator, StepsAndErrorScaleWithTheOrderOfTheMethod) {
  const std::string body =
      "#@DEQ_SOLUTION_METHOD_INDEX = 3\nd(u)/d(t) = v\nd(v)/d(t) = -u\nu(0) = 1\nv(0) = 0\n"
      "t(0) = 0\nt(f) = 10\n";
  int steps[3];
  double error[3];
  const char* tolerances[3] = {"1e-6", "1e-8", "1e-10"};
  for (int i = 0; i < 3; ++i) {
    EngDeq engine;
    const auto outcome =
        LoadAndRun(engine, std::string("#@DEQ_EPS = ") + tolerances[i] + "\n" + body);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    steps[i] = engine.GoodSteps + engine.BadSteps;
    error[i] = std::abs(FinalReported(engine, 1) - std::cos(10.0));
  }
  for (int i = 0; i < 2; ++i) {
    // 100 times tighter: 100^(1/4) = 3.16 times the steps for order 4.
    const double order = std::log(100.0) / std::log(static_cast<double>(steps[i + 1]) / steps[i]);
    EXPECT_NEAR(order, 4.0, 0.6) << steps[i] << " -> " << steps[i + 1];
    EXPECT_GT(error[i] / error[i + 1], 30.0) << error[i] << " -> " << error[i + 1];
    EXPECT_LT(error[i] / error[i + 1], 300.0) << error[i] << " -> " << error[i + 1];
  }
  EXPECT_LT(error[0], 1e-6);
}

// The relative tolerance never exceeds 1e-6: looser requests integrate
// exactly as 1e-6 does, and 0 stands for 1e-6.
TEST(RosenbrockIntegrator, ToleranceIsClampedAtOneMillionth) {
  int reference = -1;
  for (const char* eps : {"1e-6", "1e-3", "0.5", "0"}) {
    EngDeq engine;
    const auto outcome =
        LoadAndRun(engine, std::string("#@DEQ_SOLUTION_METHOD_INDEX = 3\n") + "#@DEQ_EPS = " + eps +
                               "\nd(y)/d(t) = -y*(1 + t)\ny(0) = 1\nt(0) = 0\n"
                               "t(f) = 3\n");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_NEAR(FinalReported(engine, 1), std::exp(-7.5), 1e-6 * std::exp(-7.5) * 10) << eps;
    if (reference < 0) reference = engine.GoodSteps;
    EXPECT_EQ(engine.GoodSteps, reference) << eps;
  }
}

TEST(RosenbrockIntegrator, EqualEndsStoreNothing) {
  EngDeq engine;
  Load(engine, "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 2\nt(f) = 2\n");
  std::vector<double> y{0, 1};
  double x1 = 2, x2 = 2, eps = 1e-5, h1 = 0.1, hmin = -1e-8;
  int nok = 7, nbad = 7;
  engine.odeint_st_2026(y, 1, x1, x2, eps, h1, hmin, nok, nbad);
  EXPECT_EQ(engine.Kount, 0);
  EXPECT_EQ(nok, 0);
  EXPECT_EQ(nbad, 0);
  EXPECT_FALSE(engine.TooManySteps);
}

// Relaxation a million times faster than the interval: an explicit method
// would need millions of steps; the first step starts at 0.01/|J| = 1e-8
// and grows once the transient is over.
TEST(RosenbrockIntegrator, SolvesAVeryStiffDecayInFewSteps) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 3\nd(y)/d(t) = -1000000*(y - "
                                  "cos(t)) - sin(t)\ny(0) = 1\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(FinalReported(engine, 1), std::cos(2.0), 1e-7);
  EXPECT_LT(engine.GoodSteps + engine.BadSteps, 1000);
  EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], 2.0);
}

// Programs always run forwards; the integrator itself takes either
// direction.
TEST(RosenbrockIntegrator, IntegratesBackwards) {
  EngDeq engine;
  Load(engine, "d(y)/d(t) = -2*t*y\ny(0) = 1\nt(0) = -1\nt(f) = 2\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  // y = exp(-t^2), from t = 2 back to t = -1.
  std::vector<double> y{0, std::exp(-4.0)};
  double x1 = 2, x2 = -1, eps = 1e-5, h1 = -0.003, hmin = -3e-8;
  int nok = 0, nbad = 0;
  engine.odeint_st_2026(y, 1, x1, x2, eps, h1, hmin, nok, nbad);
  ASSERT_FALSE(engine.TooManySteps);
  EXPECT_NEAR(y[1], std::exp(-1.0), 1e-6);
  EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], -1.0);
  EXPECT_EQ(hmin, 3e-8);
}

}  // namespace
}  // namespace varkolin
