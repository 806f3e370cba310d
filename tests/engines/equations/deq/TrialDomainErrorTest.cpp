#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::LoadAndRun;

// The integrators for which an evaluation error inside a trial step is a
// rejected step (the extrapolation methods, hints 2 and 4, only forgive a
// bare overflow: ExtrapolationOverflowTest).
struct MethodCase {
  const char* name;
  const char* hint;  // "" runs the automatic method
};

void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << c.name;
}

const MethodCase kMethods[] = {
    {"automatic", ""},
    {"RKF45", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n"},
    {"RKF56", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n"},
    {"Rosenbrock", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n"},
};

// A draining tank: y = (1 - t/2)^2 for t <= 2 and 0 after it.
double Tank(double t) {
  const double r = std::max(1 - t / 2, 0.0);
  return r * r;
}

class TrialDomainError : public ::testing::TestWithParam<MethodCase> {};

// y' = -sqrt(y) reaches y = 0 at t = 2, the end of the interval. Near it,
// trial stages overshoot below 0 where sqrt fails; each such trial only
// shrinks the step. RKF56 errs on the high side on this problem and reaches
// t = 2 with y just above 0. RKF45 and Rosenbrock err on the low side (for
// every step size): their own solution reaches 0 a little before t = 2,
// where no trial can be evaluated any more, so the step shrinks until it
// would fall below its minimum and the state, at rest on the domain's
// boundary, is held to the end.
TEST_P(TrialDomainError, FinishesWhereTheSolutionReachesTheDomainBoundary) {
  const MethodCase& c = GetParam();
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, std::string(c.hint) + "d(y)/d(t) = -sqrt(y)\ny(0) = 1\nt | 0 : 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_GE(engine.Kount, 2);
  EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], 2.0);
  // The default tolerances bound the error of each step by 1e-6 relative
  // (1e-12 absolute near 0); over this interval the reported points stay a
  // few 1e-8 from the closed form at most.
  for (int k = 1; k <= engine.Kount; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const double t = engine.XValues[kk];
    EXPECT_GE(engine.DepValues[1][kk], 0) << t;
    EXPECT_NEAR(engine.DepValues[1][kk], Tank(t), 1e-6) << t;
  }
  EXPECT_NEAR(engine.InitialValues[1], 0, 1e-6);
  EXPECT_GT(engine.BadSteps, 0);  // the overshooting trials were rejected
  // The abandoned trials left nothing in the evaluator.
  EXPECT_FALSE(engine.Parser.ErrorFlag());
}

// When the tank runs dry half-way, the rest of the interval is held at rest.
TEST_P(TrialDomainError, HoldsTheStateOnceTheTankIsDry) {
  const MethodCase& c = GetParam();
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, std::string(c.hint) + "d(y)/d(t) = -sqrt(y)\ny(0) = 1\nt | 0 : 4\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], 4.0);
  for (int k = 1; k <= engine.Kount; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const double t = engine.XValues[kk];
    EXPECT_NEAR(engine.DepValues[1][kk], Tank(t), 1e-6) << t;
  }
}

// Where the model itself stops being defined (t > 1/2 here), shrinking the
// step cannot help and holding the state is not allowed: the run still ends
// with the evaluator's message, as a known error.
TEST_P(TrialDomainError, EndsWithTheModelsErrorWhereTheModelEnds) {
  const MethodCase& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine, std::string(c.hint) + "d(y)/d(t) = sqrt(0.5 - t)\ny(0) = 0\nt(0) = 0\nt(f) = 1\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.knownError);
  EXPECT_FALSE(engine.TooManySteps);
  // The evaluator still holds the error of the trial that ended the run.
  EXPECT_EQ(outcome.error,
            "Error solving the derivative of y (" + engine.Parser.ErrorMessage() + "). y' = NaN");
  EXPECT_NE(outcome.error.find("Cannot calculate the square root of a negative"), std::string::npos)
      << outcome.error;
}

// A domain error at the initial point still ends the run at once.
TEST_P(TrialDomainError, ADomainErrorAtTheStartStillEndsTheRunAtOnce) {
  const MethodCase& c = GetParam();
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, std::string(c.hint) + "d(y)/d(t) = -sqrt(y)\ny(0) = -1\nt | 0 : 2\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "Error evaluating model at initial condition t = 0. Error solving the derivative of y "
            "(" +
                engine.Parser.ErrorMessage() + "). y' = NaN");
  EXPECT_TRUE(outcome.knownError);
  EXPECT_EQ(engine.Kount, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, TrialDomainError, ::testing::ValuesIn(kMethods));

// The step shrinks right up to the boundary before the error ends the run:
// the last accepted x is the boundary t = 1/2 to within a step that could
// not be taken.
TEST(TrialDomainError, RkfShrinksTheStepUpToTheBoundaryBeforeGivingUp) {
  for (int method : {0, 1}) {
    EngDeq engine;
    deqtest::Load(engine, "d(y)/d(t) = sqrt(0.5 - t)\ny(0) = 0\nt(0) = 0\nt(f) = 1\n");
    double x1 = 0, h = 1e-3, tol = 1e-6;
    const double x2 = 1;
    std::vector<double> y{0, 0};
    int nok = 0, nbad = 0;
    try {
      if (method == 0) {
        engine.RKF45_2026(1, x1, x2, h, tol, y, nok, nbad);
      } else {
        engine.RKF56_2026(1, x1, x2, h, tol, y, nok, nbad);
      }
      ADD_FAILURE() << "no error, method " << method;
    } catch (const DeqEvaluationError& e) {
      EXPECT_EQ(std::string(e.what()), "Error solving the derivative of y (" +
                                           engine.Parser.ErrorMessage() + "). y' = NaN");
    }
    EXPECT_NEAR(x1, 0.5, 1e-12) << method;
    EXPECT_LE(x1, 0.5) << method;
    EXPECT_GT(nbad, 10) << method;
    EXPECT_TRUE(engine.Parser.DomainErrorFlag()) << method;
  }
}

// The same integrators backwards: y' = sqrt(y) from y(2) = 1 down to t = 0,
// where y = (t/2)^2 reaches 0.
TEST(TrialDomainError, BackwardRunsReachTheBoundaryToo) {
  for (int method : {0, 1, 3}) {
    EngDeq engine;
    deqtest::Load(engine, "d(y)/d(t) = sqrt(y)\ny(0) = 1\nt(0) = 0\nt(f) = 2\n");
    std::vector<double> y{0, 1};
    int nok = 0, nbad = 0;
    if (method == 3) {
      double x1 = 2, x2 = 0, eps = 1e-5, h1 = 2e-3, hmin = 2e-8;
      engine.odeint_st_2026(y, 1, x1, x2, eps, h1, hmin, nok, nbad);
    } else {
      double x1 = 2, h = -1e-3, tol = 1e-6;
      const double x2 = 0;
      if (method == 0) {
        engine.RKF45_2026(1, x1, x2, h, tol, y, nok, nbad);
      } else {
        engine.RKF56_2026(1, x1, x2, h, tol, y, nok, nbad);
      }
    }
    ASSERT_FALSE(engine.TooManySteps) << method;
    ASSERT_GE(engine.Kount, 2) << method;
    EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], 0.0) << method;
    for (int k = 1; k <= engine.Kount; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const double t = engine.XValues[kk];
      EXPECT_NEAR(engine.DepValues[1][kk], t * t / 4, 1e-6) << method << " at " << t;
    }
  }
}

// An error at an accepted point is no trial: Rosenbrock's Jacobian at the
// start, perturbing y = 1 upwards into sqrt(1 - y) < 0, still ends the run.
TEST(TrialDomainError, AnErrorAtAnAcceptedPointStillEndsTheRun) {
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine, "#@DEQ_SOLUTION_METHOD_INDEX = 3\nd(y)/d(t) = sqrt(1 - y)\ny(0) = 1\nt | 0 : 1\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.knownError);
  EXPECT_FALSE(engine.TooManySteps);
  EXPECT_EQ(outcome.error,
            "Error solving the derivative of y (" + engine.Parser.ErrorMessage() + "). y' = NaN");
  EXPECT_NE(outcome.error.find("Sqrt(-1.4901161193847656E-08)"), std::string::npos)
      << outcome.error;
}

// The semi-implicit method's Jacobian looks on both sides of the state, but
// the side below z = 0 is outside sqrt's domain: that Jacobian falls back
// to looking upwards only, as the accepted point itself evaluates. z stays
// at 0, so y = e^-t.
TEST(TrialDomainError, TheSemiImplicitJacobianStaysInsideTheDomain) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine,
                 "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-8\n"
                 "d(y)/d(t) = -y + sqrt(z)\nd(z)/d(t) = 0\ny(0) = 1\nz(0) = 0\nt | 0 : 1\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(deqtest::FinalReported(engine, 1), std::exp(-1.0), 1e-8 * std::exp(-1.0));
  EXPECT_EQ(deqtest::FinalReported(engine, 2), 0.0);
}

// The automatic method's explicit phase finishes the draining tank itself:
// an overshooting trial is no evidence of stiffness.
TEST(TrialDomainError, TheAutomaticMethodDoesNotSwitchForADomainBoundary) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, "d(y)/d(t) = -sqrt(y)\ny(0) = 1\nt | 0 : 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::RKF_45);
  bool completed = false;
  for (const MessageItem& m : engine.MessageList()) {
    EXPECT_EQ(m.Message.find("switched to Stiff"), std::string::npos) << m.Message;
    completed |= m.Message.starts_with("Auto ODE \xE2\x80\x94 Completed with Explicit (RKF45)");
  }
  EXPECT_TRUE(completed);
}

// What the integrators catch: Derivative_deq throws DeqEvaluationError for
// every failure of the model (NonFiniteDerivativeError is one of them).
TEST(TrialDomainError, EveryModelFailureIsADeqEvaluationError) {
  const auto thrown = [](const char* program, double y0) {
    EngDeq engine;
    deqtest::Load(engine, program);
    std::vector<double> y{0, y0}, dydx(2, 0.0);
    try {
      engine.Derivative_deq(y, dydx, 2, 0);
    } catch (const DeqEvaluationError&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(thrown("d(y)/d(t) = -sqrt(y)\ny(0) = 1\nt(0) = 0\nt(f) = 1\n", -1));
  EXPECT_TRUE(thrown("a = ln(y)\nd(y)/d(t) = a\ny(0) = 1\nt(0) = 0\nt(f) = 1\n", -1));
  EXPECT_TRUE(thrown("d(y)/d(t) = y*1e308*10\ny(0) = 1\nt(0) = 0\nt(f) = 1\n", 1));
  EXPECT_FALSE(thrown("d(y)/d(t) = -sqrt(y)\ny(0) = 1\nt(0) = 0\nt(f) = 1\n", 1));
}

}  // namespace
}  // namespace varkolin
