/*
 * Tests of the equation engine driven end to end through LoadAndRun. Each test writes a program
 * text, with optional `#@` hint lines ahead of the equations, and runs it. It then checks the
 * returned outcome (ok, error text, knownError) and fields the engine leaves behind: point count,
 * 1-based point arrays, step counters and step sizes. The help-text tests call the static message
 * builder directly and compare it against the markup constants below. One test changes the
 * process-wide abort flag through a guard so the flag is cleared again for later tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "language/program/TessamarGeneral.h"
#include "language/text/InvariantNumber.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::LoadAndRun;

// The engine wraps code fragments in this markup. The error-text tests compare whole strings, so
// any change to the engine's styling must be copied into these constants.
constexpr const char* kBlue =
    "<span style='font-family: Consolas, Menlo, Inconsolata, \"Roboto Mono\", \"Droid Sans "
    "Mono\", \"Courier New\", monospace; color: #2169F3;'>";
constexpr const char* kItalic =
    "<span style='font-family: Consolas, Menlo, Inconsolata, \"Roboto Mono\", \"Droid Sans "
    "Mono\", \"Courier New\", monospace; font-style: italic'>";
constexpr const char* kHeading = "<div style='color:#F44336; text-decoration: underline;'>";
constexpr const char* kCode =
    "<div style='font-family: Consolas, Menlo, Inconsolata, \"Roboto Mono\", \"Droid Sans "
    "Mono\", \"Courier New\", monospace; color: #2169F3; padding: 10px 12px;'>";

// The explicit b is written before the a it depends on, so passing shows the engine orders
// explicits by dependency and not by text position.
TEST(EngDeqRun, DependencyOrderedExplicitsAreEvaluatedAtEveryStep) {
  // y' = b = 2t + 1, y(0) = 1: y = t^2 + t + 1, which the pairs integrate
  // without truncation error.
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 0\nb = a + 1\na = 2*t\n"
                                  "d(y)/d(t) = b\ny(0) = 1\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // Points are stored from index 1 to Kount; index 0 is not a reported point.
  for (int i = 1; i <= engine.Kount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double t = engine.XValues[k];
    EXPECT_NEAR(engine.DepValues[1][k], t * t + t + 1, 1e-12) << t;
    // Exact equality holds because explicits are recomputed from t at each stored point rather
    // than integrated.
    EXPECT_EQ(engine.ExplValues[1][k], 2 * t);      // a
    EXPECT_EQ(engine.ExplValues[2][k], 2 * t + 1);  // b
  }
  // After the run, InitialValues holds the final state: y(2) = 4 + 2 + 1 = 7.
  EXPECT_NEAR(engine.InitialValues[1], 7, 1e-12);
  EXPECT_GE(engine.ElapsedMs, 0);
}

// At x = 0 the derivative 1/x fails in the parser, before any step is taken.
TEST(EngDeqRun, DivisionByZeroAtTheStartIsAKnownError) {
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine, "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(x) = 1/x\ny(0) = 0\nx(0) = 0\nx(f) = 1\n");
  EXPECT_FALSE(outcome.ok);
  // The parser's own message is embedded in the engine's text, so the expectation reads it back
  // instead of hard-coding it.
  EXPECT_EQ(outcome.error,
            "Error evaluating model at initial condition x = 0. Error solving the "
            "derivative of y (" +
                engine.Parser.ErrorMessage() + "). y' = NaN");
  EXPECT_TRUE(outcome.knownError);
}

// The product 1 * 1e308 * 10 overflows to Infinity without a parser error. The engine reports it,
// but not as a known error, unlike the division case above.
TEST(EngDeqRun, OverflowAtTheStartIsNotAKnownError) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine,
                 "#@DEQ_SOLUTION_METHOD_INDEX = 1\nd(y)/d(t) = y*1e308*10\ny(0) = 1\nt(0) = 0.5\n"
                 "t(f) = 1\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "Error evaluating model at initial condition t = 0.5. Error solving "
            "the derivative of y. y' = Infinity");
  EXPECT_FALSE(outcome.knownError);
}

// A single row of the method-hint table. An empty errorStart matches any error text, because every
// string starts with "".
struct MethodHintCase {
  const char* hint;        // "" for none
  const char* errorStart;  // "" when the run succeeds
  bool ok;
};

class EngDeqMethodChoice : public ::testing::TestWithParam<MethodHintCase> {};

TEST_P(EngDeqMethodChoice, FollowsTheHint) {
  const MethodHintCase& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine, std::string(c.hint) + "d(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n");
  EXPECT_EQ(outcome.ok, c.ok) << c.hint << outcome.error;
  EXPECT_TRUE(outcome.error.starts_with(c.errorStart)) << outcome.error;
  EXPECT_FALSE(outcome.knownError) << c.hint;
  if (!c.ok) {
    // Kount stays 0, so a rejected index stops the run before any integrator stores a point.
    EXPECT_EQ(engine.Kount, 0) << "no integrator ran for " << c.hint;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, EngDeqMethodChoice,
    ::testing::Values(MethodHintCase{"#@DEQ_SOLUTION_METHOD_INDEX = 7\n",
                                     "Invalid DEQ solution method index: 7", false},
                      MethodHintCase{"#@DEQ_SOLUTION_METHOD_INDEX = -1\n",
                                     "Invalid DEQ solution method index: -1", false},
                      // Not an integer: the dispatcher's default 0 stands and RKF45 runs.
                      MethodHintCase{"#@DEQ_SOLUTION_METHOD_INDEX = fast\n", "", true},
                      // Without the hint the automatic method runs.
                      MethodHintCase{"", "", true},
                      MethodHintCase{"#@DEQ_SOLUTION_METHOD_INDEX = 2\n", "", true},
                      MethodHintCase{"#@DEQ_SOLUTION_METHOD_INDEX = 3\n", "", true},
                      MethodHintCase{"#@DEQ_SOLUTION_METHOD_INDEX = 4\n", "", true}));

// Method 1 is used here, so the RKF56 fields, not the RKF45 ones, receive the hinted tolerance and
// step.
TEST(EngDeqRun, HintsSetStepAndTolerance) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-9\n"
                                  "#@DEQ_RKF_H = 0.001\nd(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\n"
                                  "t(f) = 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.Rkf56Tolerance, 1e-9);
  // After the run the step field holds the step proposed last, limited to a
  // thirtieth of the range.
  EXPECT_GT(engine.Rkf56Step, 0.001);
  // 2.0 / 30 is about 0.0667, the cap for the range [0, 2].
  EXPECT_LE(engine.Rkf56Step, 2.0 / 30);
  // y' = -0.5y from 10 gives y(2) = 10 * e^-1.
  EXPECT_NEAR(FinalReported(engine, 1), 10 / std::exp(1.0), 1e-9);
}

// Decay at rate 1000 over a range of 100 with RKF45 uses up the step budget. Nothing is stored, so
// Kount stays 0.
TEST(EngDeqRun, StepBudgetExceededIsAKnownErrorWithHelp) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = -1000*y\n"
                                  "y(0) = 1\nt(0) = 0\nt(f) = 100\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.knownError);
  EXPECT_TRUE(engine.TooManySteps);
  EXPECT_EQ(engine.Kount, 0);
  // The stop point is formatted with three significant digits by the same formatter, because its
  // exact value depends on where the budget ran out.
  const std::string head =
      "[E!4A2BAB89] Too many steps in routine. \r\nCalculation stopped: Too "
      "many steps at " +
      std::string(kBlue) + "t = " + InvariantNumber::FormatG(engine.StopX, 3) + "</span> (";
  EXPECT_TRUE(outcome.error.starts_with(head)) << outcome.error;
  // The suggested final value is a hundredth of the given one: 100 becomes 1 here, and 10 becomes
  // 0.1 in the next test.
  EXPECT_NE(outcome.error.find("reduce the final value from " + std::string(kBlue) +
                               "t(f) = 100</span> to something like " + kBlue + "t(f) = 1</span>"),
            std::string::npos);
}

// Arguments are the variable name, good steps, bad steps, start, final value and stop point. A
// range of 10 and a start of 0 yield both the start-point and range advice blocks.
TEST(EngDeqRun, TooManyStepsHelpTextWithStartAdvice) {
  const std::string b = kBlue, h = kHeading, i = kItalic;
  const std::string expected =
      "Calculation stopped: Too many steps at " + b +
      "x = 0.0005</span> (5 good, 7 bad). \r\n"
      "This often indicates the system has become mathematically undefined or difficult to "
      "reliably calculate. Here's how to resolve this. \r\n\r\n" +
      h +
      "Check for mathematical stability errors</div>Ensure your equations do not involve "
      "taking the square root of a negative number or dividing by near-zero values.   \r\n"
      "\r\n" +
      h +
      "Adjust start point</div>If a derivative is undefined at the start, refine initial "
      "conditions. Try to increase your starting value a little bit (e.g., " +
      b + "x(0) = 0.001</span>).\r\n\r\n" + h +
      "Adjusted solution scale and parameter calibration</div>Check for errors setting your "
      "physical parameter constants. If your variables or constants differ by many orders of "
      "magnitude, the system may become numerically unstable. Try scaling your units so primary "
      "variables stay within a similar range  (e.g., use " +
      i + "kmol</span> instead of " + i +
      "mol</span> if it keeps values from becoming extremely large or extremely small).\r\n\r\n" +
      h +
      "Adjust solution range</div>Try solving over a smaller range. For example, reduce the "
      "final value from " +
      b + "x(f) = 10</span> to something like " + b +
      "x(f) = 0.1</span> to see if the instability occurs later.   \r\n\r\n" + h +
      "Set up solution hints settings</div>Use an alternative solution algorithm by setting the " +
      b +
      "DEQ_SOLUTION_METHOD_INDEX</span> hint onto your program. Solve using DEQ solution "
      "methods 1, 3, and 4 to see which is most stable (1=RKF56, 3=Stiff, 4=StiffBS). \r\n"
      "You may also adjust the error tolerance (" +
      b + "DEQ_HMIN</span>) or the initial step size (" + b + "DEQ_H1</span>). \r\n" + kCode +
      "#@DEQ_SOLUTION_METHOD_INDEX = 3\r\n#@DEQ_HMIN = 1E-12\r\n#@DEQ_H1 = 0.0001\r\n</div>";
  // The string is compared exactly, including the CRLF breaks and double spaces, so any edit to
  // the builder's wording breaks this test.
  EXPECT_EQ(EngDeq::TOO_MANY_STEPS_ERROR_MSG("x", 5, 7, 0, 10, 0.0005), expected);
}

// A range of 0.0005 swaps the range advice for a note about the small range, and the start-point
// block is left out.
TEST(EngDeqRun, TooManyStepsHelpTextOnATinyRange) {
  const std::string text = EngDeq::TOO_MANY_STEPS_ERROR_MSG("x", 1, 2, 0, 0.0005, 0.0001);
  EXPECT_NE(text.find("Adjust solution range</div>Your integration range (0.0005) is very small. "
                      "The equations may be unstable (i.e. division by a number very close to "
                      "zero) near the start.   \r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Adjust start point"), std::string::npos);
  // Three significant digits, exponent form when shorter.
  EXPECT_NE(EngDeq::TOO_MANY_STEPS_ERROR_MSG("x", 1, 2, 0, 1e6, 123456.0).find("x = 1.23E+05"),
            std::string::npos);
}

// The derivative is valid at every step, so only the final-value check can catch this failure.
// That check is the one that sets NonFiniteFound.
TEST(EngDeqRun, NonFiniteFinalValueIsAKnownError) {
  // y' = 1e308 is finite everywhere, but y passes the double range near t = 1.8.
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine,
      "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = 1e308\ny(0) = 0\nt(0) = 0\nt(f) = 10\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "Calculations resulted in a value that is not a real number: y = Infinity.\r\nThis may "
            "occur due to invalid operations such as division by zero, operations involving "
            "infinite values, or numbers exceeding 10^320.\r\nPlease review the numeric values and "
            "algebraic expressions you entered.");
  EXPECT_TRUE(outcome.knownError);
  EXPECT_TRUE(engine.NonFiniteFound);
}

// The process-wide stop is honoured by every solve; the guard puts it back
// so no later test sees it.
class ProcessAbortGuard {
 public:
  // The flag is set on construction and cleared on destruction, so it is false again even when an
  // EXPECT above fails.
  ProcessAbortGuard() { TessamarGeneral::AbortRequested = true; }
  ~ProcessAbortGuard() { TessamarGeneral::AbortRequested = false; }
};

TEST(EngDeqRun, ProcessWideAbortStopsTheIntegration) {
  EngDeq engine;
  // The engine is built first, so it exists before the flag goes up and is destroyed after the
  // flag is cleared.
  ProcessAbortGuard guard;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = -0.5*y\n"
                                  "y(0) = 10\nt(0) = 0\nt(f) = 2\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Calculation aborted.");
  EXPECT_FALSE(outcome.knownError);
}

// An abort requested on this engine's own cancellation object before loading does not survive into
// the run. The process-wide flag, by contrast, does stop a run.
TEST(EngDeqRun, AnEarlierRequestOfThisSolveIsForgottenAtStart) {
  EngDeq engine;
  engine.Cancellation().RequestAbort();
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = -0.5*y\n"
                                  "y(0) = 10\nt(0) = 0\nt(f) = 2\n");
  EXPECT_TRUE(outcome.ok) << outcome.error;
}

// The exact text, including the space inside "#@ DEQ", is what the engine adds as a warning.
constexpr const char* kRejectionWarning =
    "Warning: The solver rejected many attempted steps while solving this problem. \r\nThis may "
    "indicate stiffness or numerical difficulty. \r\nTry solving again with more robust Stiff ODE "
    "solver and/or tune the solver parameters. \r\nConsider adding this Hint with either 3 or "
    "solve algorithm. \r\n#@ DEQ_SOLUTION_METHOD_INDEX = 3";

// Returns at the first warning-severity message and requires it to be the rejection warning with
// line number -1, meaning it is not tied to a program line.
bool HasWarning(const EngDeq& engine) {
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Severity == MessageSeverity::Warning) {
      EXPECT_EQ(m.Message, kRejectionWarning);
      EXPECT_EQ(m.LineNumber, -1);
      return true;
    }
  }
  return false;
}

TEST(EngDeqRun, ManyRejectedStepsAddTheStiffnessWarning) {
  struct Case {
    int method;
    const char* equation;
    bool warned;
  };
  // Relaxation 2000 times faster than the interval keeps the explicit pairs
  // at their stability limit: RKF45 rejects about one step in four, RKF56
  // far fewer. A smooth decay rejects (almost) nothing.
  for (const Case c :
       {Case{0, "d(y)/d(t) = -2000*(y - cos(t))", true},
        Case{1, "d(y)/d(t) = -2000*(y - cos(t))", false}, Case{0, "d(y)/d(t) = -0.5*y", false}}) {
    EngDeq engine;
    const auto outcome =
        LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(c.method) + "\n" +
                               c.equation + "\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const int good = engine.GoodSteps;
    const int bad = engine.BadSteps;
    // The warning rule restated from the counts: 30 good and 5 bad warns because 30 < 40, while 50
    // good and 5 bad does not. Two or fewer rejections never warn.
    EXPECT_EQ(HasWarning(engine), bad > 2 && good < 8 * bad) << good << " good, " << bad << " bad";
    EXPECT_EQ(HasWarning(engine), c.warned) << c.equation << " method " << c.method;
  }
}

// Mended: equal interval ends used to leave no point, and the report then
// showed zeros. The one point is the start: initial and explicit values.
TEST(EngDeqRun, EqualEndsReportTheStartPoint) {
  // With t(0) = t(f) = 1 the run stores only the start point. The explicit a there is 2 * 3 + 1 =
  // 7.
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 0\na = 2*y + t\nd(y)/d(t) = a\n"
                                  "y(0) = 3\nt(0) = 1\nt(f) = 1\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(engine.Kount, 1);
  EXPECT_EQ(engine.XValues[1], 1);
  EXPECT_EQ(engine.DepValues[1][1], 3);
  EXPECT_EQ(engine.ExplValues[1][1], 7);
  // No integrator step runs for an empty range, so both counters stay 0.
  EXPECT_EQ(engine.GoodSteps, 0);
  EXPECT_EQ(engine.BadSteps, 0);
}

}  // namespace
}  // namespace varkolin
