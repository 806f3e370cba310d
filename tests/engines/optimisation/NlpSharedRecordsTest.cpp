// The records and functions every optimisation engine shares: the start
// repair, the evaluability test, the box operations and the fallback
// messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/optimisation/common/NativeBounds.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/NlpProblemShape.h"
#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/model/NlpParser.h"

namespace varkolin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Messages = std::vector<MessageItem>;

// A problem over one NlpParser, bound the way the engines bind it.
struct ModelProblem {
  // Model is declared before Problem, so it is built first. The callbacks set in the constructor
  // capture this and call into Model, so a ModelProblem must stay where it was built: a copy's
  // callbacks would still reach the original's parser.
  NlpParser Model;
  NlpOptInputs Problem;

  // Only the names and the objective text reach the parser; every other argument is empty or zero.
  // The member initialiser runs before the body, so the parser has already taken names before the
  // move below empties it.
  ModelProblem(std::vector<std::string> names, std::string objective, std::vector<double> x0,
               std::vector<double> lower, std::vector<double> upper)
      : Model(names, objective, {}, {}, {}, std::nullopt, 0, false, "") {
    Problem.VarNames = std::move(names);
    Problem.X0 = std::move(x0);
    Problem.Lower = std::move(lower);
    Problem.Upper = std::move(upper);
    // Each objective evaluation goes through the parser, so a 0/0 or division by zero in the
    // objective text is what the repair has to detect and avoid.
    Problem.ObjectiveFunc = [this](const std::vector<double>& x) {
      return Model.SolveObjective(x);
    };
    // Lets the repair reset the parser's error flag after probing singular points; the check on
    // ErrorFlag in the first test depends on this.
    Problem.ClearEvalError = [this] { Model.Parser.ClearError(); };
  }
};

// Builds the warning SanitizeInitialGuess gives for one repaired value: what moved, its old value
// and its new value. The values are strings in the form the repair prints them, such as "0.1" and
// "9.9".
std::string Singularity(const std::string& what, const std::string& from, const std::string& to) {
  return what + " (" + from +
         ") caused a numerical singularity (0/0 or division by zero) and was surgically perturbed "
         "to " +
         to + ".";
}

// At the lower bound 0 the objective x + 4/x is singular, so the lower bound moves inward to 0 +
// 0.1*1 = 0.1 (range 10, step min(1, 10/10) = 1). The guess 1 stays because the objective is
// finite there.
TEST(SanitizeInitialGuess, SingularLowerBoundMovesInside) {
  ModelProblem p({"x"}, "x + 4/x", {1}, {0}, {10});
  Messages messages;
  EXPECT_TRUE(p.Problem.SanitizeInitialGuess(&messages));
  EXPECT_EQ(p.Problem.Lower, std::vector<double>{0.1});
  EXPECT_EQ(p.Problem.Upper, std::vector<double>{10});
  EXPECT_EQ(p.Problem.X0, std::vector<double>{1}) << "a good guess is left alone";
  EXPECT_EQ(messages, (Messages{{MessageSeverity::Warning,
                                 Singularity("Lower bound for variable 'x'", "0", "0.1"), -1}}));
  // Probing the singular bound sets the parser's error flag; the repair must clear it so that
  // later evaluations do not inherit the error.
  EXPECT_FALSE(p.Model.Parser.ErrorFlag()) << "the evaluator is left clean";
}

TEST(SanitizeInitialGuess, NarrowBoxScalesTheStep) {
  // range 0.5: s = min(1, 0.05), first candidate 0 + 0.1*0.05.
  ModelProblem p({"x"}, "1/x", {0.25}, {0}, {0.5});
  Messages messages;
  EXPECT_TRUE(p.Problem.SanitizeInitialGuess(&messages));
  // Exact equality holds because the new bound is computed as the product 0.1*0.05 itself.
  EXPECT_EQ(p.Problem.Lower, std::vector<double>{0.1 * 0.05});
  EXPECT_EQ(messages, (Messages{{MessageSeverity::Warning,
                                 Singularity("Lower bound for variable 'x'", "0", "0.005"), -1}}));
}

// 1/(x - 10) is finite at the lower bound 0, so only the upper side moves, inward to 10 - 0.1*1 =
// 9.9 with the same unit step as a range of 10.
TEST(SanitizeInitialGuess, SingularUpperBoundMovesInside) {
  ModelProblem p({"x"}, "1/(x - 10)", {1}, {0}, {10});
  Messages messages;
  EXPECT_TRUE(p.Problem.SanitizeInitialGuess(&messages));
  EXPECT_EQ(p.Problem.Upper, std::vector<double>{10 - 0.1 * 1});
  EXPECT_EQ(messages, (Messages{{MessageSeverity::Warning,
                                 Singularity("Upper bound for variable 'x'", "10", "9.9"), -1}}));
}

// With both sides infinite no bound can move, so the guess itself is perturbed from 0 to 0.1. The
// message then names the initial guess rather than a bound.
TEST(SanitizeInitialGuess, SingularGuessWithoutBounds) {
  ModelProblem p({"x"}, "x + 4/x", {0}, {-kInf}, {kInf});
  Messages messages;
  EXPECT_TRUE(p.Problem.SanitizeInitialGuess(&messages));
  EXPECT_EQ(p.Problem.X0, std::vector<double>{0.1});
  EXPECT_EQ(messages, (Messages{{MessageSeverity::Warning,
                                 Singularity("Initial guess for variable 'x'", "0", "0.1"), -1}}));
}

TEST(SanitizeInitialGuess, MultipliersKeepTheirSignAndOrder) {
  // Singular at 0 and at 0.1: the second multiplier, -0.1, is the first
  // that works.
  ModelProblem p({"x"}, "1/(x*(x - 0.1))", {0}, {-kInf}, {kInf});
  Messages messages;
  EXPECT_TRUE(p.Problem.SanitizeInitialGuess(&messages));
  // The result -0.1 shows +0.1 is tried before -0.1, and that a failing candidate does not end the
  // search.
  EXPECT_EQ(p.Problem.X0, std::vector<double>{-0.1});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Message, Singularity("Initial guess for variable 'x'", "0", "-0.1"));
}

// There are two names but three values, and no bounds. The empty Lower and Upper are accepted as
// unbounded. The unnamed third variable is reported as 'x3', counting variables from one.
TEST(SanitizeInitialGuess, UnnamedVariableIsNumberedFromOne) {
  NlpOptInputs problem;
  problem.VarNames = {"a", "b"};
  problem.X0 = {1, 1, 0};
  problem.ObjectiveFunc = [](const std::vector<double>& x) { return 1 / x[2]; };
  Messages messages;
  EXPECT_TRUE(problem.SanitizeInitialGuess(&messages));
  EXPECT_EQ(problem.X0, (std::vector<double>{1, 1, 0.1}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Message, Singularity("Initial guess for variable 'x3'", "0", "0.1"));
}

// 1/(x*y) stays singular when only one of x and y moves from 0. The repair therefore moves both
// together, each to 0.1, and reports one summary warning without per-variable values.
TEST(SanitizeInitialGuess, AllVariablesTogetherWhenNoneAloneHelps) {
  ModelProblem p({"x", "y"}, "1/(x*y)", {0, 0}, {-kInf, -kInf}, {kInf, kInf});
  Messages messages;
  EXPECT_TRUE(p.Problem.SanitizeInitialGuess(&messages));
  EXPECT_EQ(p.Problem.X0, (std::vector<double>{0.1, 0.1}));
  EXPECT_EQ(
      messages,
      (Messages{
          {MessageSeverity::Warning,
           "Initial variable guesses caused a numerical singularity (0/0 or division by zero) "
           "and were surgically perturbed.",
           -1}}));
}

TEST(SanitizeInitialGuess, RepairNeverLeavesTheBox) {
  // lower = upper = the singular guess: every candidate is outside.
  NlpOptInputs problem;
  problem.VarNames = {"x"};
  problem.X0 = {0};
  problem.Lower = {0};
  problem.Upper = {0};
  // Counts every evaluation away from 0, which is outside the degenerate box [0, 0]; it must stay
  // zero for the whole failed repair.
  int outside = 0;
  problem.ObjectiveFunc = [&outside](const std::vector<double>& x) {
    if (x[0] != 0) ++outside;
    return 1 / x[0];
  };
  Messages messages;
  EXPECT_FALSE(problem.SanitizeInitialGuess(&messages));
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(
      messages,
      (Messages{
          {MessageSeverity::Error,
           "Initial guess causes an invalid numeric value (such as 0/0 or division by zero) that "
           "could not be resolved by perturbation.",
           -1}}));
  // A null message list only suppresses reporting; the repair still runs and fails the same way.
  EXPECT_FALSE(problem.SanitizeInitialGuess(nullptr))
      << "without a list the same repair, nothing reported";
}

// x*x is finite everywhere, so nothing is perturbed. The guess -3 below the box is simply clamped
// to its lower bound -1.
TEST(SanitizeInitialGuess, GuessOutsideRepairedBoundsIsClamped) {
  NlpOptInputs problem;
  problem.X0 = {-3};
  problem.Lower = {-1};
  problem.Upper = {1};
  problem.ObjectiveFunc = [](const std::vector<double>& x) { return x[0] * x[0]; };
  EXPECT_TRUE(problem.SanitizeInitialGuess(nullptr));
  EXPECT_EQ(problem.X0, std::vector<double>{-1});
}

// Tests one failing point per callback: a NaN objective input, a NaN equality at 5, a thrown
// NlpEvalException at 6 and an infinite residual at 7.
TEST(CanEvaluateAt, EveryPresentCallbackMustBeFinite) {
  int clears = 0;
  NlpOptInputs problem;
  problem.ClearEvalError = [&clears] { ++clears; };
  problem.ObjectiveFunc = [](const std::vector<double>& x) { return x[0]; };
  problem.NEq = 1;
  problem.EqualitiesFunc = [](const std::vector<double>& x) {
    return std::vector<double>{x[0] - 5 == 0 ? kNaN : 0};
  };
  problem.NIneq = 1;
  problem.InequalitiesFunc = [](const std::vector<double>& x) {
    if (x[0] == 6) throw NlpEvalException("bad");
    return std::vector<double>{0};
  };
  problem.IsLsq = true;
  problem.ResidualsFunc = [](const std::vector<double>& x) {
    return std::vector<double>{x[0] == 7 ? kInf : 0};
  };

  EXPECT_TRUE(problem.CanEvaluateAt({1}));
  EXPECT_FALSE(problem.CanEvaluateAt({kNaN}));
  EXPECT_FALSE(problem.CanEvaluateAt({5}));
  EXPECT_FALSE(problem.CanEvaluateAt({6}));
  EXPECT_FALSE(problem.CanEvaluateAt({7}));
  // Five calls with two clears each gives 10. The call at 6 throws inside a callback and still
  // clears twice.
  EXPECT_EQ(clears, 10) << "cleared before and after each test, also after an error";

  problem.NEq = 0;  // a count of 0 skips its callback
  EXPECT_TRUE(problem.CanEvaluateAt({5}));
  problem.IsLsq = false;  // residuals count only for a fit
  EXPECT_TRUE(problem.CanEvaluateAt({7}));
}

// ---- Problem shape and box operations -------------------------------------

TEST(NlpProblemShape, CountsFiniteBoundSides) {
  // Each side is counted on its own array and the arrays may differ in length. Lower {-inf, 0}
  // gives 1, upper {inf, inf, 5} gives 1, so the total is 2.
  EXPECT_EQ(NlpProblemShape::CountFiniteBoundSides({-kInf, 0}, {kInf, kInf, 5}), 2);
  EXPECT_EQ(NlpProblemShape::CountFiniteBoundSides({kNaN}, {kNaN}), 2) << "a NaN bound counts";
  EXPECT_EQ(NlpProblemShape::CountFiniteBoundSides({}, {}), 0);
}

TEST(NativeBounds, TryValidate) {
  // The error starts as "stale" to prove that a successful check resets it to empty.
  std::string error = "stale";
  const std::vector<double> infinite = {kInf};
  // Equal infinite bounds pass, since inf <= inf.
  EXPECT_TRUE(NativeBounds::TryValidate(&infinite, &infinite, 1, error));
  EXPECT_EQ(error, "");
  const std::vector<double> lower = {0, 2}, upper = {1, 1};
  // The index in the message is zero-based: the pair at index 1 is lower 2 over upper 1.
  EXPECT_FALSE(NativeBounds::TryValidate(&lower, &upper, 2, error));
  EXPECT_EQ(error, "Invalid bounds at index 1: lower must be less than or equal to upper.");
  const std::vector<double> nan = {0, kNaN};
  // A NaN upper bound fails the lower <= upper comparison and gets the same ordering message.
  EXPECT_FALSE(NativeBounds::TryValidate(&lower, &nan, 2, error));
  EXPECT_EQ(error, "Invalid bounds at index 1: lower must be less than or equal to upper.");
  // The stated count 3 differs from the array length 2. A null array gets the same size message.
  EXPECT_FALSE(NativeBounds::TryValidate(&lower, &upper, 3, error));
  EXPECT_EQ(error, "Lower and upper bound arrays must match the decision-variable count.");
  EXPECT_FALSE(NativeBounds::TryValidate(nullptr, &upper, 2, error));
  EXPECT_EQ(error, "Lower and upper bound arrays must match the decision-variable count.");
}

TEST(NativeBounds, ClampMaskAndProject) {
  // NaN is left as it is, because every comparison with NaN is false and so neither bound applies.
  std::vector<double> x = {-2, 0.5, 3, kNaN};
  NativeBounds::ClampInPlace(x, {-1, -1, -1, -1}, {1, 1, 1, 1});
  EXPECT_EQ(x[0], -1);
  EXPECT_EQ(x[1], 0.5);
  EXPECT_EQ(x[2], 1);
  EXPECT_TRUE(std::isnan(x[3]));

  // Each component is x + 0.5*d, then clamped: 0 + 0.5*1 = 0.5 stays, and 0 + 0.5*(-3) = -1.5 is
  // clamped to -1.
  EXPECT_EQ(NativeBounds::AddClamped({0, 0}, {1, -3}, {-1, -1}, {1, 1}, 0.5),
            (std::vector<double>{0.5, -1}));

  std::vector<double> d = {-1, 1, 1, -1};
  // A direction component is zeroed only when x sits at a bound (within 1e-12) and d points out of
  // the box. So x=0, d=-1 gives 0 and x=1, d=1 gives 0, while the inward components are kept.
  NativeBounds::MaskDirectionInPlace(d, {0, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1e-12);
  EXPECT_EQ(d, (std::vector<double>{0, 1, 0, -1}));

  // -g would leave the box: at the lower bound g > 0, at the upper g < 0.
  EXPECT_EQ(NativeBounds::ProjectGradient({1, -1, -1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1},
                                          1e-12),
            (std::vector<double>{0, -1, 0, 1}));
}

// Every helper checks each array against the length of x and throws std::out_of_range rather than
// reading past the end.
TEST(NativeBounds, ShortArraysAreErrorsNotOverreads) {
  std::vector<double> x = {0, 0};
  EXPECT_THROW(NativeBounds::ClampInPlace(x, {0}, {1, 1}), std::out_of_range);
  EXPECT_THROW(NativeBounds::AddClamped(x, {1}, {0, 0}, {1, 1}, 1), std::out_of_range);
  EXPECT_THROW(NativeBounds::MaskDirectionInPlace(x, {0}, {0, 0}, {1, 1}, 0), std::out_of_range);
  EXPECT_THROW(NativeBounds::ProjectGradient(x, {0, 0}, {0, 0}, {1}, 0), std::out_of_range);
  EXPECT_THROW(NativeBounds::FiniteDifferenceGradient(
                   [](const std::vector<double>&) { return 0.0; }, x, {0}, {1, 1}, 1e-6, 1e-8),
               std::out_of_range);
  // The message names the function, the short argument, its length and the length needed.
  try {
    NativeBounds::ClampInPlace(x, {0}, {1, 1});
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "ClampInPlace: 'lower' has 1 elements; 2 are needed.");
  }
}

TEST(NativeBounds, FiniteDifferenceGradientStaysInTheBox) {
  // f = x^2 + 3y + z: central differences are exact for x (a quadratic)
  // and y; z is fixed and costs nothing; x at its upper bound gets only the
  // backward difference.
  int outside = 0;
  // z has lower == upper, so it is fixed: its gradient component is 0 and costs no evaluation.
  const std::vector<double> lower = {-1, -5, 2}, upper = {1, 5, 2};
  auto f = [&](const std::vector<double>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] < lower[i] || p[i] > upper[i]) ++outside;
    }
    return p[0] * p[0] + 3 * p[1] + p[2];
  };
  const auto inner =
      NativeBounds::FiniteDifferenceGradient(f, {0.5, 0, 2}, lower, upper, 1e-3, 1e-8);
  // F0 is 0.5^2 + 3*0 + 2 = 2.25.
  EXPECT_EQ(inner.F0, 2.25);
  // Five evaluations: f0 plus two central points each for x and y.
  EXPECT_EQ(inner.Evaluations, 5);
  EXPECT_NEAR(inner.Gradient[0], 1.0, 1e-12);
  EXPECT_NEAR(inner.Gradient[1], 3.0, 1e-12);
  EXPECT_EQ(inner.Gradient[2], 0.0);

  const auto atUpper =
      NativeBounds::FiniteDifferenceGradient(f, {1, 0, 2}, lower, upper, 1e-3, 1e-8);
  EXPECT_EQ(atUpper.Evaluations, 4) << "f0, one backward step for x, two for y";
  // Backward difference of x^2 at 1 with h = 1e-3: 2 - h.
  EXPECT_NEAR(atUpper.Gradient[0], 2.0 - 1e-3, 1e-9);
  // Neither call may evaluate f outside [lower, upper], including at the upper bound of x.
  EXPECT_EQ(outside, 0);
}

TEST(NativeBounds, FiniteDifferenceFallsBackToOneSideAtASingularity) {
  // f is not finite left of 0: the forward difference is used.
  auto f = [](const std::vector<double>& p) { return p[0] < 0 ? kNaN : 2 * p[0]; };
  // Three evaluations are f0 and both neighbours. The non-finite value at -1e-3 is dropped,
  // leaving (f(1e-3) - f(0))/1e-3 = 2.
  const auto g = NativeBounds::FiniteDifferenceGradient(f, {0}, {-1}, {1}, 1e-3, 1e-8);
  EXPECT_EQ(g.Evaluations, 3);
  EXPECT_NEAR(g.Gradient[0], 2.0, 1e-12);
}

// ---- Fallback messages -----------------------------------------------------

struct FallbackCase {
  // The fields are the arguments passed to SetNlpFallbackAttemptMessages, plus the messages
  // expected afterwards.
  bool isFallback, isLast;
  int attemptIndex;
  bool converged;
  Messages expected;
};

class FallbackMessages : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackMessages, RecordTheAttempt) {
  const FallbackCase& c = GetParam();
  Messages messages;
  OptConCommon::SetNlpFallbackAttemptMessages(messages, c.isFallback, c.isLast, c.attemptIndex,
                                              c.converged);
  EXPECT_EQ(messages, c.expected);
}

// A non-fallback run adds nothing, and neither does the first attempt (index 0) failing. Later
// attempts are reported one-based (index 1 is "Attempt 2"). Only the last attempt, when it fails,
// adds the Warning that all attempts failed; a successful last attempt adds only its Info.
INSTANTIATE_TEST_SUITE_P(
    Optimisation, FallbackMessages,
    ::testing::Values(
        FallbackCase{false, true, 2, false, {}}, FallbackCase{true, false, 0, false, {}},
        FallbackCase{true,
                     false,
                     1,
                     false,
                     {{MessageSeverity::Info, "Fallback Attempt 2 failed (AL -> GR -> BA).", -1}}},
        FallbackCase{true,
                     true,
                     2,
                     false,
                     {{MessageSeverity::Info, "Fallback Attempt 3 failed (AL -> GR -> BA).", -1},
                      {MessageSeverity::Warning,
                       "All Fallback solver attempts had failed (AL -> GR -> BA).", -1}}},
        FallbackCase{
            true,
            true,
            2,
            true,
            {{MessageSeverity::Info, "Fallback Attempt 3 succeeded (AL -> GR -> BA).", -1}}}));

}  // namespace
}  // namespace varkolin
