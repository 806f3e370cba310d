#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/equations/deq/BulirschStoerIntegrator.h"
#include "engines/equations/deq/SemiImplicitExtrapolationIntegrator.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::Load;
using deqtest::LoadAndRun;

struct OrderCase {
  double eps;
  int kmax;
};

class BulirschStoerOrder : public ::testing::TestWithParam<OrderCase> {};

// The order window follows from the work per column (3, 7, 13, ...) and the
// correction factors: the last column whose extra work still pays for its
// extra accuracy at this tolerance.
TEST_P(BulirschStoerOrder, ColumnCountFollowsTheTolerance) {
  const auto t = BulirschStoerIntegrator::MakeTables(GetParam().eps);
  EXPECT_EQ(t.kmax, GetParam().kmax);
  EXPECT_EQ(t.kopt, t.kmax);
  const double work[] = {0, 3, 7, 13, 21, 31, 43, 57, 73, 91, 111, 133};
  for (int k = 1; k <= 11; ++k) {
    EXPECT_EQ(t.nseq[static_cast<std::size_t>(k)], 2 * k);
    EXPECT_EQ(t.a[static_cast<std::size_t>(k)], work[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, BulirschStoerOrder,
                         ::testing::Values(OrderCase{1e-3, 5}, OrderCase{1e-5, 7},
                                           OrderCase{1e-6, 8}, OrderCase{1e-8, 10},
                                           OrderCase{1e-12, 10}));

// Neville's scheme is exact for data from a polynomial of degree below the
// number of points, whatever the abscissae.
TEST(BulirschStoerExtrapolation, IsExactForPolynomialsInTheAbscissa) {
  const auto p = [](double s) { return 2.5 - 3.0 * s + 0.75 * s * s - 0.125 * s * s * s; };
  const auto q = [](double s) { return -1.0 + 4.0 * s; };
  BulirschStoerIntegrator::Matrix tableau(3, std::vector<double>(12, 0.0));
  std::array<double, 12> abscissae{};
  std::vector<double> yest(3), yz(3), dy(3), c(3);
  const double xs[] = {0.9, 0.4, 0.25, 0.1};
  for (int i = 1; i <= 4; ++i) {
    const double s = xs[i - 1];
    yest = {0, p(s), q(s)};
    BulirschStoerIntegrator::PzExtr(i, s, yest, yz, dy, 2, tableau, abscissae, c);
    if (i >= 2) {
      EXPECT_NEAR(yz[2], -1.0, 1e-14) << i;
    }
  }
  EXPECT_NEAR(yz[1], 2.5, 1e-13);
  EXPECT_NEAR(dy[2], 0.0, 1e-14);
}

struct SemiImplicitOrderCase {
  double eps;
  int nvar;
  int kmax;
};

class SemiImplicitOrder : public ::testing::TestWithParam<SemiImplicitOrderCase> {};

// Mended: the order search may end at columns 9 or 10, for which the
// substep sequence has no count; the window stops at column 8.
TEST_P(SemiImplicitOrder, ColumnCountStaysWhereSubstepsAreDefined) {
  const auto& c = GetParam();
  const auto t = SemiImplicitExtrapolationIntegrator::MakeTables(c.eps, c.nvar);
  EXPECT_EQ(t.kmax, c.kmax) << c.eps << " " << c.nvar;
  EXPECT_EQ(t.kopt, t.kmax);
  for (int k = 1; k <= t.kmax; ++k) EXPECT_GT(t.nseq[static_cast<std::size_t>(k)], 0) << k;
  // The Jacobian's evaluations count in the work of every column.
  EXPECT_EQ(t.a[1], 3 + c.nvar);
  EXPECT_EQ(t.a[8], 3 + c.nvar + 6 + 10 + 14 + 22 + 34 + 50 + 70);
}

INSTANTIATE_TEST_SUITE_P(Engines, SemiImplicitOrder,
                         ::testing::Values(SemiImplicitOrderCase{1e-5, 1, 6},
                                           SemiImplicitOrderCase{1e-5, 4, 6},
                                           SemiImplicitOrderCase{1e-5, 5, 8},
                                           SemiImplicitOrderCase{1e-6, 1, 8},
                                           SemiImplicitOrderCase{1e-12, 3, 8}));

struct DriverEdgeCase {
  int method;
  const char* settings;  // hint lines
  bool tooManyAtStart;
};

class ExtrapolationDriverEdges : public ::testing::TestWithParam<DriverEdgeCase> {};

TEST_P(ExtrapolationDriverEdges, ZeroFirstStepStopsAtTheStart) {
  const auto& c = GetParam();
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(c.method) + "\n" +
                             c.settings + "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 0.5\nt(f) = 1.5\n");
  if (c.tooManyAtStart) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.knownError);
    EXPECT_TRUE(engine.TooManySteps);
    EXPECT_EQ(engine.StopX, 0.5);
    EXPECT_EQ(engine.Kount, 0);
  } else {
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_NEAR(FinalReported(engine, 1), std::exp(-1.0), 1e-7);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ExtrapolationDriverEdges,
                         ::testing::Values(DriverEdgeCase{2, "#@DEQ_H1 = 0\n", true},
                                           DriverEdgeCase{4, "#@DEQ_H1 = 0\n", true},
                                           DriverEdgeCase{2, "#@DEQ_H1 = 0.5\n", false},
                                           DriverEdgeCase{4, "#@DEQ_H1 = -0.01\n", false}));

TEST(BulirschStoerIntegrator, EqualEndsReturnAtOnce) {
  for (int method : {2, 4}) {
    EngDeq engine;
    Load(engine, "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 1\nt(f) = 1\n");
    std::vector<double> y{0, 1};
    const double x = 1;
    double eps = 1e-5, h1 = 0.1, hmin = 1e-8;
    int nok = 3, nbad = 3;
    if (method == 2) {
      engine.odeint_bs_2026(y, 1, x, x, eps, h1, hmin, nok, nbad);
    } else {
      engine.odeint_bsst_2026(y, 1, x, x, eps, h1, hmin, nok, nbad);
    }
    EXPECT_EQ(engine.Kount, 0) << method;
    EXPECT_EQ(nok, 0) << method;
    EXPECT_EQ(nbad, 0) << method;
  }
}

// Both extrapolation methods take either direction and keep the step
// sizes' absolute values where the caller gave signed ones.
TEST(BulirschStoerIntegrator, IntegratesBackwards) {
  for (int method : {2, 4}) {
    EngDeq engine;
    Load(engine, "d(y)/d(t) = -2*t*y\ny(0) = 1\nt(0) = -1\nt(f) = 2\n");
    std::vector<double> y{0, std::exp(-4.0)};
    const double x1 = 2, x2 = -1;
    double eps = 1e-8, h1 = -0.003, hmin = -3e-8;
    int nok = 0, nbad = 0;
    if (method == 2) {
      engine.odeint_bs_2026(y, 1, x1, x2, eps, h1, hmin, nok, nbad);
    } else {
      engine.odeint_bsst_2026(y, 1, x1, x2, eps, h1, hmin, nok, nbad);
    }
    ASSERT_FALSE(engine.TooManySteps) << method;
    EXPECT_NEAR(y[1], std::exp(-1.0), 1e-7) << method;
    EXPECT_EQ(hmin, 3e-8) << method;
    EXPECT_LE(engine.XValues[static_cast<std::size_t>(engine.Kount)], -1.0) << method;
  }
}

// y' = 0 gives a zero error estimate on every column: each step converges
// at once and the next grows tenfold until hmax = span/30 caps it.
TEST(BulirschStoerIntegrator, ConstantSolutionRunsAtTheLargestStep) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 2\nd(y)/d(t) = 0\ny(0) = 3\n"
                                  "t(0) = 0\nt(f) = 30\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(FinalReported(engine, 1), 3.0);
  // 0.03, 0.3 then steps of 1: 32 in all, each taken as tried.
  EXPECT_EQ(engine.GoodSteps, 32);
  EXPECT_EQ(engine.BadSteps, 0);
}

// The error falls as the tolerance tightens (the method picks its order
// and step per tolerance), on an oscillation fast enough that the step
// control, not the largest step, sets the steps.
TEST(BulirschStoerIntegrator, ErrorFollowsTheTolerance) {
  const std::string body =
      "d(u)/d(t) = v\nd(v)/d(t) = -100*u\nu(0) = 1\nv(0) = 0\nt(0) = 0\nt(f) = 10\n";
  for (int method : {2, 4}) {
    double previous = 1;
    for (const char* eps : {"1e-4", "1e-6", "1e-9"}) {
      EngDeq engine;
      const auto outcome =
          LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(method) +
                                 "\n#@DEQ_EPS = " + eps + "\n" + body);
      ASSERT_TRUE(outcome.ok) << outcome.error;
      const double error = std::abs(FinalReported(engine, 1) - std::cos(100.0));
      // 1000 steps of local error eps at most, accumulated.
      EXPECT_LT(error, 1000 * std::stod(eps)) << method << " " << eps;
      EXPECT_LT(error, previous) << method << " " << eps;
      previous = error;
    }
  }
}

// Mended: a column whose state overflows used to give a NaN error
// estimate, which no comparison rejects, so the step "converged" to an
// infinite state. Now such a column fails and the step shrinks; a solution
// that truly leaves the doubles (y = 1e300 t passes 1.8e308 at t = 1.8e8)
// ends as too many steps short of that point instead (the midpoint
// substeps overflow a little before the solution does).
TEST(BulirschStoerIntegrator, OverflowingColumnIsNeverConverged) {
  for (int method : {2, 4}) {
    EngDeq engine;
    const auto outcome =
        LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(method) +
                               "\nd(y)/d(t) = 1e300\ny(0) = 0\nt(0) = 0\n"
                               "t(f) = 1e10\n");
    EXPECT_FALSE(outcome.ok) << method;
    EXPECT_TRUE(engine.TooManySteps) << method;
    EXPECT_TRUE(outcome.knownError) << method;
    EXPECT_LT(engine.StopX, 1.8e8) << method;
    EXPECT_GT(engine.StopX, 5e7) << method;
  }
}

// Mended: with one equation and eps = 1e-6 the column window used to reach
// column 10, whose substep count is 0: a division by zero. Now it stops at
// column 8 and the solution is right.
TEST(SemiImplicitExtrapolationIntegrator, TightToleranceUsesDefinedColumnsOnly) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-6\n"
                                  "d(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(FinalReported(engine, 1), 10 / std::exp(1.0), 1e-9);
}

}  // namespace
}  // namespace varkolin
