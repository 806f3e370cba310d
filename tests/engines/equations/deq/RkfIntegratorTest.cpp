#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engines/equations/deq/RkfIntegrator.h"
#include "engines/kernels/NumericalError.h"
#include "language/program/TessamarGeneral.h"
#include "language/text/InvariantNumber.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::Load;
using deqtest::LoadAndRun;
using Tableau = RkfIntegrator::Tableau;

// Order conditions of an explicit Runge–Kutta method, checked on the
// published coefficients: they hold for the true tableaux and fail for
// almost any mistyped coefficient.
double SumB(const Tableau& t, auto term) {
  double s = 0;
  for (int i = 1; i <= t.Stages; ++i) s += t.b[static_cast<std::size_t>(i)] * term(i);
  return s;
}

double C(const Tableau& t, int i) {
  return t.c[static_cast<std::size_t>(i)];
}

// (A c^k)_i
double AC(const Tableau& t, int i, int k) {
  double s = 0;
  for (int j = 1; j < i; ++j)
    s += t.a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * std::pow(C(t, j), k);
  return s;
}

void ExpectRowSumsAreNodes(const Tableau& t) {
  for (int i = 2; i <= t.Stages; ++i) EXPECT_NEAR(AC(t, i, 0), C(t, i), 1e-14) << "stage " << i;
}

TEST(RkfTableaux, Rkf45AdvancesWithFifthOrderWeights) {
  const Tableau& t = RkfIntegrator::Rkf45();
  ASSERT_EQ(t.Stages, 6);
  ExpectRowSumsAreNodes(t);
  for (int k = 0; k <= 4; ++k) {
    EXPECT_NEAR(SumB(t, [&](int i) { return std::pow(C(t, i), k); }), 1.0 / (k + 1), 1e-14) << k;
  }
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 1); }), 1.0 / 6, 1e-14);
  EXPECT_NEAR(SumB(t, [&](int i) { return C(t, i) * AC(t, i, 1); }), 1.0 / 8, 1e-14);
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 2); }), 1.0 / 12, 1e-14);
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 3); }), 1.0 / 20, 1e-14);
  // The error weights are fourth order minus fifth order: the difference
  // integrates polynomials of degree 3 exactly, not degree 4.
  double e0 = 0, e3 = 0, e4 = 0;
  for (int i = 1; i <= 6; ++i) {
    const double e = t.e[static_cast<std::size_t>(i)];
    e0 += e;
    e3 += e * std::pow(C(t, i), 3);
    e4 += e * std::pow(C(t, i), 4);
  }
  EXPECT_NEAR(e0, 0.0, 1e-15);
  EXPECT_NEAR(e3, 0.0, 1e-15);
  EXPECT_GT(std::abs(e4), 1e-4);
  EXPECT_EQ(t.RejectExponent, 0.25);
  EXPECT_EQ(t.AcceptExponent, 0.2);
}

TEST(RkfTableaux, Rkf56AdvancesWithSixthOrderWeights) {
  const Tableau& t = RkfIntegrator::Rkf56();
  ASSERT_EQ(t.Stages, 8);
  ExpectRowSumsAreNodes(t);
  for (int k = 0; k <= 5; ++k) {
    EXPECT_NEAR(SumB(t, [&](int i) { return std::pow(C(t, i), k); }), 1.0 / (k + 1), 1e-14) << k;
  }
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 1); }), 1.0 / 6, 1e-14);
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 2); }), 1.0 / 12, 1e-14);
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 3); }), 1.0 / 20, 1e-14);
  EXPECT_NEAR(SumB(t, [&](int i) { return AC(t, i, 4); }), 1.0 / 30, 1e-14);
  EXPECT_EQ(t.ErrorFactor, 5.0 / 66);
  EXPECT_EQ(t.RejectExponent, 1.0 / 6);
}

// One step of size h from the logistic curve's start, read back from the
// report's second point (with 198 buckets over [0, 30h] the first step
// opens bucket 6). A huge tolerance accepts every step, and hmax = h makes
// the first step exactly h, so the local error is C h^(p+1) for a method
// that advances with order p.
double OneStepError(int method, double h) {
  EngDeq engine;
  const std::string program = "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(method) +
                              "\n#@DEQ_RKF_TETOL = 1e10\n#@DEQ_RKF_H = 1\n"
                              "d(y)/d(t) = y*(1 - y)\ny(0) = 0.2\nt(0) = 0\nt(f) = " +
                              InvariantNumber::ToShortest(30 * h) + "\n";
  const auto outcome = LoadAndRun(engine, program);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(engine.XValues[2], h, 1e-15);
  const double exact = 1 / (1 + 4 * std::exp(-engine.XValues[2]));
  return std::abs(engine.DepValues[1][2] - exact);
}

TEST(RkfOrder, LocalErrorShrinksWithTheMethodsOrder) {
  struct Case {
    int method;
    double order;  // of the advancing solution
    double h;      // small enough for the leading error term to dominate
  };
  for (const Case c : {Case{0, 5, 0.1}, Case{1, 6, 0.2}}) {
    const double coarse = OneStepError(c.method, c.h);
    const double fine = OneStepError(c.method, c.h / 2);
    ASSERT_GT(fine, 0) << c.method;
    // Halving h divides the local error by 2^(order + 1).
    const double observed = std::log2(coarse / fine);
    EXPECT_NEAR(observed, c.order + 1, 0.3)
        << "method " << c.method << ": " << coarse << " / " << fine;
  }
}

class RkfSolvesDecay : public ::testing::TestWithParam<int> {};

// y' = -0.5 y, y(0) = 10: y(2) = 10/e.
TEST_P(RkfSolvesDecay, ToTheClosedForm) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(GetParam()) +
                             "\nd(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const double expected = 10 / std::numbers::e;
  EXPECT_NEAR(engine.InitialValues[1], expected, 1e-6 * expected);
  EXPECT_NEAR(FinalReported(engine, 1), expected, 1e-6 * expected);
  EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], 2.0);
  // The step never exceeds a thirtieth of the interval.
  EXPECT_GE(engine.GoodSteps, 30);
  const double lastStep = GetParam() == 0 ? engine.Rkf45Step : engine.Rkf56Step;
  EXPECT_LE(std::abs(lastStep), 2.0 / 30);
}

INSTANTIATE_TEST_SUITE_P(Engines, RkfSolvesDecay, ::testing::Values(0, 1));

class RkfSolvesOscillator : public ::testing::TestWithParam<int> {};

// x' = v, v' = -x, x(0) = 1, v(0) = 0: x = cos t, v = -sin t.
TEST_P(RkfSolvesOscillator, ToCosineAndSine) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(GetParam()) +
                             "\nx' = v\nv' = -x\nx(0) = 1\nv(0) = 0\nt(0) = 0\nt(f) = 6.3\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_GE(engine.Kount, 30);
  for (int i = 1; i <= engine.Kount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double t = engine.XValues[k];
    EXPECT_NEAR(engine.DepValues[1][k], std::cos(t), 1e-5) << t;
    EXPECT_NEAR(engine.DepValues[2][k], -std::sin(t), 1e-5) << t;
  }
  EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], 6.3);
}

INSTANTIATE_TEST_SUITE_P(Engines, RkfSolvesOscillator, ::testing::Values(0, 1));

// Engines ready for direct integrator calls: y' = -0.5 y.
void LoadDecay(EngDeq& engine) {
  Load(engine, "d(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
}

TEST(RkfIntegrator, EqualEndsReturnAtOnce) {
  EngDeq engine;
  LoadDecay(engine);
  engine.XValues = {0, 42};
  double x1 = 1, h = 0.1, tol = 1e-6;
  const double x2 = 1;
  std::vector<double> y{0, 10};
  int nok = -1, nbad = -1;
  engine.RKF45_2026(1, x1, x2, h, tol, y, nok, nbad);
  EXPECT_EQ(engine.Kount, 0);
  EXPECT_EQ(nok, 0);
  EXPECT_EQ(nbad, 0);
  EXPECT_EQ(engine.XValues, (std::vector<double>{0, 42}));
  EXPECT_EQ(y[1], 10);
}

TEST(RkfIntegrator, IntegratesBackwardWithNegativeSteps) {
  for (int method : {0, 1}) {
    EngDeq engine;
    LoadDecay(engine);
    double x1 = 2, h = -0.01, tol = 1e-8;
    const double x2 = 0;
    std::vector<double> y{0, 10 / std::numbers::e};
    int nok = 0, nbad = 0;
    if (method == 0) {
      engine.RKF45_2026(1, x1, x2, h, tol, y, nok, nbad);
    } else {
      engine.RKF56_2026(1, x1, x2, h, tol, y, nok, nbad);
    }
    EXPECT_NEAR(y[1], 10.0, 1e-6) << method;
    EXPECT_LT(h, 0) << method;
    EXPECT_LE(std::abs(h), 2.0 / 30) << method;
    EXPECT_EQ(x1, engine.XValues[static_cast<std::size_t>(engine.Kount)]) << method;
    EXPECT_EQ(engine.XValues[1], 2.0) << method;
  }
}

TEST(RkfIntegrator, ConstantSolutionTakesMaximumSteps) {
  EngDeq engine;
  Load(engine, "d(y)/d(t) = 0\ny(0) = 3\nt(0) = 0\nt(f) = 3\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  double x1 = 0, h = 100, tol = 1e-6;
  const double x2 = 3;
  std::vector<double> y{0, 3};
  int nok = 0, nbad = 0;
  engine.RKF45_2026(1, x1, x2, h, tol, y, nok, nbad);
  // Every step is accepted at the largest size, a thirtieth of the range.
  EXPECT_GE(nok, 30);
  EXPECT_LE(nok, 31);
  EXPECT_EQ(nbad, 0);
  EXPECT_DOUBLE_EQ(h, 0.1);
  EXPECT_EQ(y[1], 3);
}

TEST(RkfIntegrator, StiffProblemStopsAfterThePassBudget) {
  EngDeq engine;
  Load(engine, "d(y)/d(t) = -1000*y\ny(0) = 1\nt(0) = 0\nt(f) = 100\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  double x1 = 0, h = 1e-6, tol = 1e-6;
  const double x2 = 100;
  std::vector<double> y{0, 1};
  int nok = 0, nbad = 0;
  engine.RKF45_2026(1, x1, x2, h, tol, y, nok, nbad);
  EXPECT_TRUE(engine.TooManySteps);
  EXPECT_GT(engine.StopX, 0);
  EXPECT_LT(engine.StopX, 100);
  EXPECT_EQ(engine.Kount, 0);
  // Every pass either accepts or rejects a step here.
  EXPECT_EQ(nok + nbad, RkfIntegrator::kMaxPasses);
}

TEST(RkfIntegrator, CancellationRaisesCalculationAborted) {
  EngDeq engine;
  LoadDecay(engine);
  engine.Cancellation().RequestAbort();
  double x1 = 0, h = 0.01, tol = 1e-6;
  const double x2 = 2;
  std::vector<double> y{0, 10};
  int nok = 0, nbad = 0;
  try {
    engine.RKF56_2026(1, x1, x2, h, tol, y, nok, nbad);
    FAIL() << "no exception";
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(), "Calculation aborted.");
  }
  // The check follows the first step.
  EXPECT_EQ(nok + nbad, 1);
}

}  // namespace
}  // namespace varkolin
