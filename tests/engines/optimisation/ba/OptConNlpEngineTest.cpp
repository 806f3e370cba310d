// The multiplier engine from program text to report: the strategy chosen
// by the problem's shape, the hints, the outcome message and the members
// of the report.
#include "engines/optimisation/ba/OptConNlpEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

// The configuration must come before any rapidjson header.
#include "language/report/RapidJsonConfig.h"

#include <rapidjson/document.h>

#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// Holds what one solve leaves behind: the parsed report, the convergence flag, a copy of the
// engine's messages and the strategy name it chose.
struct Solved {
  rapidjson::Document Report;
  bool Converged = false;
  std::vector<MessageItem> Messages;
  std::string Strategy;
};

// Validity is only expected, not asserted, so an invalid program still runs and the failure shows
// the engine's first message. A null stop pointer means no stop is followed.
Solved SolveText(const std::string& text, const std::atomic<bool>* stop = nullptr) {
  ProgramMetaData program;
  program.LoadProgram(text);
  OptConNlpEngine engine;
  engine.PopulateData(program);
  Solved s;
  EXPECT_TRUE(program.IsValid) << text << "\n"
                               << (engine.MessageList.empty() ? "" : engine.MessageList[0].Message);
  // The flag must be followed before Solve, or a stop request would not reach the solve.
  engine.Cancellation.Follow(stop);
  const auto [report, converged] = engine.Solve(false, false, 0);
  s.Converged = converged;
  s.Messages = engine.MessageList;
  s.Strategy = engine.Strategy;
  EXPECT_TRUE(report.has_value());
  // If no report comes back, Report stays a null value and the earlier expectation has already
  // recorded the failure.
  if (report) s.Report.Parse(report->c_str());
  EXPECT_FALSE(s.Report.HasParseError()) << (report ? *report : "");
  return s;
}

const rapidjson::Value& Outputs(const Solved& s) {
  return s.Report["Outputs"];
}

std::vector<std::string> Strings(const rapidjson::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.GetArray()) out.emplace_back(v.GetString());
  return out;
}

const MessageItem& Outcome(const Solved& s) {
  // The outcome message follows the solver; the fallback block is empty
  // outside a chain, so it is the last but any fit-analysis note.
  for (auto it = s.Messages.rbegin(); it != s.Messages.rend(); ++it) {
    // Outcome messages end with "… after N iterations.", which the other messages here do not
    // contain.
    if (it->Message.find("iterations.") != std::string::npos) return *it;
  }
  // Kept static so that the returned reference stays valid after the failure is recorded.
  static const MessageItem none;
  ADD_FAILURE() << "no outcome message";
  return none;
}

// Neither variable is bounded and there is one equality, which sends the engine to the multiplier
// strategy.
const char* const kShiftedBowl = "min: (x - 3)^2 + (y + 1)^2 + 5\nx + y - 1 = 0\nx | 0\ny | 0";

TEST(BaEngine, UnboundedEqualityProblemRunsTheMultiplierMethod) {
  const Solved s = SolveText(kShiftedBowl);
  EXPECT_TRUE(s.Converged);
  EXPECT_EQ(s.Strategy, "legacy-orvanta");
  const auto& out = Outputs(s);
  EXPECT_STREQ(out["Reason"].GetString(), "Success.");
  // Lagrange: x - 3 = y + 1 and x + y = 1 give (2.5, -1.5) and f = 5.5; the
  // outer loop stops with the constraint norm below 1e-7.
  EXPECT_NEAR(out["Xopt"][0].GetDouble(), 2.5, 1e-6);
  EXPECT_NEAR(out["Xopt"][1].GetDouble(), -1.5, 1e-6);
  EXPECT_NEAR(out["Fopt"].GetDouble(), 5.5, 1e-6);
  // CNORM and OBJNEW hold one entry per reported iteration. H_final is present and G_final absent.
  const int iterations = out["Iterations"].GetInt();
  EXPECT_EQ(out["VerboseStats"]["CNORM"].Size(), static_cast<unsigned>(iterations));
  EXPECT_EQ(out["VerboseStats"]["OBJNEW"].Size(), static_cast<unsigned>(iterations));
  EXPECT_TRUE(out.HasMember("H_final"));
  EXPECT_FALSE(out.HasMember("G_final"));
  EXPECT_EQ(out["ErrorCode"].GetInt(), 0);
  EXPECT_FALSE(s.Report.HasMember("Constraints"));
  EXPECT_FALSE(out.HasMember("ExplicitValues"));
  EXPECT_STREQ(s.Report["Inputs"]["BoundsHandling"]["Strategy"].GetString(), "legacy-orvanta");
  // Success is an Info message at line -1 that states the iteration count.
  EXPECT_EQ(Outcome(s), MessageItem(MessageSeverity::Info,
                                    "Success. Solution converged after " +
                                        std::to_string(iterations) + " iterations.",
                                    -1));
}

TEST(BaEngine, IterationLimitHintEndsTheRunAfterTwoIterations) {
  // A limit of 1 reports 2 iterations, just as the default of 30 reports 31 below. The count
  // exceeds the limit by one, and the outcome becomes an Error.
  const Solved s = SolveText(std::string("#@MaxNlpIterations = 1\n") + kShiftedBowl);
  EXPECT_FALSE(s.Converged);
  const auto& out = Outputs(s);
  EXPECT_STREQ(out["Reason"].GetString(), "Maximum iterations reached without convergence.");
  EXPECT_STREQ(out["ConvergenceStatus"].GetString(), "MaxIterationsReached");
  EXPECT_EQ(out["Iterations"].GetInt(), 2);
  EXPECT_EQ(Outcome(s), MessageItem(MessageSeverity::Error,
                                    "Maximum iterations reached without convergence. Solution not "
                                    "converged after 2 iterations.",
                                    -1));
}

// x² + 1 = 0 has no real root, so the default limit of 30 runs out. 31 iterations are reported,
// while DELFX holds 30 entries, one fewer than the count.
TEST(BaEngine, InfeasibleProgramStopsAtTheDefaultLimit) {
  const Solved s = SolveText("min: x\nx^2 + 1 = 0\nx | 0.5");
  EXPECT_FALSE(s.Converged);
  EXPECT_EQ(Outputs(s)["Iterations"].GetInt(), 31);
  EXPECT_EQ(Outputs(s)["VerboseStats"]["DELFX"].Size(), 30u);
  EXPECT_EQ(Outcome(s).Message,
            "Maximum iterations reached without convergence. Solution not converged after 31 "
            "iterations.");
}

// With only bounds, the projected strategy runs. It writes neither VerboseStats nor a final
// Hessian.
TEST(BaEngine, BoundsOnlySampleTakesTheProjectedMinimiser) {
  const Solved s = SolveText("min: (x - 2)^2 + (y - 3)^2\nx|1.6  0  10\ny|1.3  0  10");
  EXPECT_TRUE(s.Converged);
  EXPECT_EQ(s.Strategy, "native-projected-bounds-only");
  const auto& out = Outputs(s);
  EXPECT_STREQ(out["Reason"].GetString(), "Success.");
  EXPECT_STREQ(out["ConvergenceStatus"].GetString(), "ObjectiveConstraint");
  // Projected gradient below 1e-6 on a bowl of curvature 2.
  EXPECT_NEAR(out["Xopt"][0].GetDouble(), 2, 1e-6);
  EXPECT_NEAR(out["Xopt"][1].GetDouble(), 3, 1e-6);
  EXPECT_FALSE(out.HasMember("VerboseStats"));
  EXPECT_FALSE(out.HasMember("H_final"));
  EXPECT_FALSE(out.HasMember("G_final"));
}

TEST(BaEngine, FiniteBoundsWithAnEqualityUseTheBoundedWrapper) {
  // HS035's objective with its constraint as an equality, x >= 0: the
  // optimum (4/3, 7/9, 4/9) is interior to the box and on the constraint.
  const Solved s = SolveText(
      "min: 9 - 8*x1 - 6*x2 - 4*x3 + 2*x1^2 + 2*x2^2 + x3^2 + 2*x1*x2 + 2*x1*x3\n"
      "3 - x1 - x2 - 2*x3 = 0\nx1 | 0.5 0 1e300\nx2 | 0.5 0 1e300\nx3 | 0.5 0 1e300");
  // The bounds of 1e300 are finite, so together with the equality they select the bounded wrapper.
  // At (4/3, 7/9, 4/9) the objective works out to 9/81 = 1/9.
  EXPECT_EQ(s.Strategy, "native-bounded-orvanta-mixed-constraints");
  EXPECT_TRUE(s.Converged) << Outputs(s)["Reason"].GetString();
  EXPECT_NEAR(Outputs(s)["Fopt"].GetDouble(), 1.0 / 9, 1e-6);
}

// Five points on a near line, shared by the bounded-fit test.
const char* const kLine = "[\nx y\n0 1.1\n1 2.9\n2 5.2\n3 6.8\n4 9.1\n]\n";

// Worked figures: the x mean is 2 and the y mean 5.02. Sxy = 19.9 and Sxx = 10 give a = 1.99 and b
// = 5.02 - 3.98 = 1.04. The residuals 0.06, -0.13, 0.18, -0.21 and 0.10 give SSE = 0.107, and DOF
// = 5 - 2 = 3. The standard error of A is √(0.107/3/10) ≈ 0.05972.
TEST(BaEngine, BoundedFitGeneratesBoundRowsAndStatistics) {
  // The line through y = 1.1, 2.9, 5.2, 6.8, 9.1 at x = 0..4 has a = 1.99,
  // b = 1.04 and SSE 0.107; the box is inactive there. b, declared before
  // the fit line, may stay unbounded.
  const Solved s = SolveText(std::string(kLine) + "A | 0.5 0.5 10\nb | 0\nfit: y = A*x + b");
  EXPECT_TRUE(s.Converged);
  // Any of the three least-squares paths is accepted, because which one finishes the fit is not
  // fixed.
  EXPECT_TRUE(s.Strategy == "native-projected-lsq" ||
              s.Strategy == "legacy-generated-bounds-lsq-fallback" ||
              s.Strategy == "scaled-native-projected-lsq-fallback")
      << s.Strategy;
  const auto& in = s.Report["Inputs"];
  // Only A's finite bounds become inequality rows, lower then upper. b, with no bounds, adds none.
  EXPECT_EQ(Strings(in["InequalityExpressions"]),
            (std::vector<std::string>{"A - (0.5)", "(10) - A"}));
  EXPECT_EQ(in["BoundsHandling"]["GeneratedBoundInequalities"].GetInt(), 2);
  EXPECT_EQ(in["BoundsHandling"]["ExplicitInequalities"].GetInt(), 0);
  EXPECT_EQ(in["Constraints"]["Inequalities"].GetInt(), 2);
  EXPECT_STREQ(s.Report["LSQ"].GetString(), "Y");
  const auto& out = Outputs(s);
  EXPECT_NEAR(out["Xopt"][0].GetDouble(), 1.99, 1e-5);
  EXPECT_NEAR(out["Xopt"][1].GetDouble(), 1.04, 1e-5);
  ASSERT_TRUE(out.HasMember("LsqStatistics"));
  ASSERT_TRUE(out.HasMember("Statistics"));
  EXPECT_NEAR(out["Statistics"]["SSE"].GetDouble(), 0.107, 1e-8);
  EXPECT_EQ(out["Statistics"]["DOF"].GetInt(), 3);
  EXPECT_NEAR(out["LsqStatistics"]["ParamStdErr"][0].GetDouble(), 0.0597216, 1e-6);
  ASSERT_TRUE(out.HasMember("DataFit"));
  // An index, the calculated y and the percentage deviation come before the data columns, with one
  // row per data point.
  EXPECT_EQ(Strings(out["DataFit"]["extendedUserTableHeaders"]),
            (std::vector<std::string>{"#", "y calc", "% Dev", "x", "y obs"}));
  EXPECT_EQ(out["DataFit"]["extendedUserTableValues"].Size(), 5u);
}

// A hint line is prepended to kShiftedBowl. The other fields give the settings expected in the
// report and the only warning expected.
struct HintCase {
  const char* hints;
  int maxNlp;
  bool symmetric;
  const char* warning;  // "" when none
};

class BaEngineHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(BaEngineHints, SettingsShowTheValuesUsed) {
  const HintCase& c = GetParam();
  const Solved s = SolveText(std::string(c.hints) + kShiftedBowl);
  const auto& settings = s.Report["Settings"];
  EXPECT_STREQ(settings["#@NlpSolver"].GetString(), "BA");
  EXPECT_EQ(settings["#@MaxNlpIterations"].GetInt(), c.maxNlp) << c.hints;
  EXPECT_EQ(settings["#@SymmetricFiniteDiff"].GetBool(), c.symmetric) << c.hints;
  // Penalty factor 5 and 50 inner iterations are expected whatever the hints.
  EXPECT_EQ(settings["#@PenaltyIncreaseFactorTau"].GetDouble(), 5);
  EXPECT_EQ(settings["#@MaxUnconstrainedIterations"].GetInt(), 50);
  const std::string elapsed = settings["Elapsed time"].GetString();
  EXPECT_EQ(elapsed.substr(elapsed.size() - 3), " ms");
  // Every warning must equal the expected text at line -1. found then checks that a warning
  // appears exactly when one is expected.
  bool found = false;
  for (const MessageItem& m : s.Messages) {
    if (m.Severity == MessageSeverity::Warning) {
      EXPECT_EQ(m.Message, c.warning) << c.hints;
      EXPECT_EQ(m.LineNumber, -1);
      found = true;
    }
  }
  EXPECT_EQ(found, *c.warning != '\0') << c.hints;
}

// "No", "1" and "yes" are read as booleans. "many" falls back to 30 without a warning. 5000 is
// clamped to 1000 with a warning.
INSTANTIATE_TEST_SUITE_P(
    Ba, BaEngineHints,
    ::testing::Values(
        HintCase{"", 30, true, ""}, HintCase{"#@SymmetricFiniteDiff = No\n", 30, false, ""},
        HintCase{"#@SymmetricFiniteDiff = 1\n", 30, true, ""},
        HintCase{"#@SymmetricFiniteDiff = yes\n#@MaxNlpIterations = 12\n", 12, true, ""},
        HintCase{"#@MaxNlpIterations = many\n", 30, true, ""},
        HintCase{"#@MaxNlpIterations = 5000\n", 1000, true,
                 "MaxNlpIterations (5000) is above the largest allowed value; 1000 is used."}));

// sqrt(-1 - x²) cannot be evaluated at the start. The legacy strategy reports code -999 with its
// unknown-code reason after 0 iterations.
TEST(BaEngine, UnresolvableStartAnswersTheUnknownCode) {
  const Solved s = SolveText("min: sqrt(-1 - x^2)\nx | 1");
  EXPECT_FALSE(s.Converged);
  EXPECT_EQ(s.Strategy, "legacy");
  const auto& out = Outputs(s);
  EXPECT_EQ(out["ErrorCode"].GetInt(), -999);
  EXPECT_STREQ(out["Reason"].GetString(), "Unknown error code: -999");
  EXPECT_EQ(Outcome(s), MessageItem(MessageSeverity::Error,
                                    "Unknown error code: -999. Solution not converged after 0 "
                                    "iterations.",
                                    -1));
}

// The flag is already set when the solve starts, so it ends with code -999 and an "Execution
// Aborted." error.
TEST(BaEngine, StopRequestEndsTheSolveWithAnError) {
  const std::atomic<bool> stop{true};
  const Solved s = SolveText(kShiftedBowl, &stop);
  EXPECT_FALSE(s.Converged);
  EXPECT_EQ(Outputs(s)["ErrorCode"].GetInt(), -999);
  bool aborted = false;
  for (const MessageItem& m : s.Messages)
    aborted |= m.Severity == MessageSeverity::Error && m.Message == "Execution Aborted.";
  EXPECT_TRUE(aborted);
}

// A program with no variables is still valid. The engine itself reports initialization error 2.
TEST(BaEngine, NoVariablesIsAnInitializationError) {
  ProgramMetaData program;
  program.LoadProgram("min: 5");
  OptConNlpEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  const auto [report, converged] = engine.Solve(false, false, 0);
  ASSERT_TRUE(report.has_value());
  rapidjson::Document d;
  d.Parse(report->c_str());
  EXPECT_EQ(d["Outputs"]["ErrorCode"].GetInt(), 2);
  EXPECT_STREQ(d["Outputs"]["Reason"].GetString(), "Initialization error: NX < 1.");
}

}  // namespace
}  // namespace varkolin
