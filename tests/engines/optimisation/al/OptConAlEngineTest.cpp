// The augmented-Lagrangian engine from program text to report: Hock-
// Schittkowski problems with their published optima, least-squares fits
// with closed-form answers, the options from presets and hints, and the
// failed reports.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include "engines/optimisation/al/OptConAlEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "language/program/ProgramMetaData.h"
#include "support/report/ReportKeys.h"

namespace varkolin {
namespace {

// Tests the augmented-Lagrangian engine by running program text through it and checking the JSON
// report, the message list and the chosen strategy. Each solve goes through SolveText, which keeps
// a fixed order of calls: LoadProgram, then PopulateData, then Solve. It gathers the convergence
// flag, the report text, the parsed document, the messages and the strategy into one Solved value
// that Outputs, Doubles and HasMessage then read. The option tests call OptionsFromHints directly
// on a loaded program and never solve. The cancellation test runs the same call sequence by hand,
// because it must attach a stop flag before Solve.
struct Solved {
  // Stays a default, unparsed document when Solve returns no report, so tests that read it first
  // assert HasReport or expect convergence.
  rapidjson::Document Report;
  // The second value Solve returns, kept apart from the report's own "Converged" member so the two
  // can be compared.
  bool Converged = false;
  bool HasReport = false;
  // Copied from the engine after Solve, so it holds messages from both PopulateData and the solve
  // itself.
  std::vector<MessageItem> Messages;
  // The strategy name the engine settled on, such as the bounds-only or mixed-constraints
  // projected path, or "legacy" when the start cannot be evaluated.
  std::string Strategy;
  std::string Text;
};

// isFallback, isLast and attempt are passed to Solve unchanged; the defaults describe a single
// direct run that is not part of a fallback chain.
Solved SolveText(const std::string& text, bool isFallback = false, bool isLast = false,
                 int attempt = 0) {
  ProgramMetaData program;
  program.LoadProgram(text);
  OptConAlEngine engine;
  engine.PopulateData(program);
  Solved s;
  // Runs after PopulateData, and on failure it prints the program text together with the engine's
  // first message, if there is one.
  EXPECT_TRUE(program.IsValid) << text << "\n"
                               << (engine.MessageList.empty() ? "" : engine.MessageList[0].Message);
  // Solve returns an optional report string and a convergence flag; an aborted solve throws
  // instead of returning.
  const auto [report, converged] = engine.Solve(isFallback, isLast, attempt);
  s.Converged = converged;
  s.HasReport = report.has_value();
  s.Messages = engine.MessageList;
  s.Strategy = engine.Strategy;
  if (report) {
    s.Text = *report;
    // Parses from the copied string's buffer; if there is no report the document is left untouched
    // and HasParseError below stays false.
    s.Report.Parse(report->c_str());
  }
  EXPECT_FALSE(s.Report.HasParseError()) << s.Text;
  return s;
}

// Indexes the top-level "Outputs" member, so it must only be called on a Solved whose report was
// returned and parsed.
const rapidjson::Value& Outputs(const Solved& s) {
  return s.Report["Outputs"];
}

// Reads every element with GetDouble, so the array must hold only numbers; a "NaN" string in it
// would not pass.
std::vector<double> Doubles(const rapidjson::Value& array) {
  std::vector<double> out;
  for (const auto& v : array.GetArray()) out.push_back(v.GetDouble());
  return out;
}

using support::Keys;

// Both the severity and the whole text must match exactly, so a message that only contains the
// expected text does not count.
bool HasMessage(const Solved& s, MessageSeverity severity, const std::string& text) {
  for (const MessageItem& m : s.Messages) {
    if (m.Severity == severity && m.Message == text) return true;
  }
  return false;
}

// One benchmark problem: its program text, the known optimal value and point, and the strategy the
// engine must report for it.
struct HsCase {
  const char* name;
  const char* program;
  double fStar;
  std::vector<double> xStar;
  // Problems with only bounds expect "native-projected-bounds-only" and problems with any equality
  // or inequality line expect "native-projected-mixed-constraints".
  const char* strategy;
};

class AlHockSchittkowski : public ::testing::TestWithParam<HsCase> {};

// The published optimum to 1e-6 relative (the benchmark's verdict), the
// point to 1e-3 (the objective is flat to second order around it), every
// constraint within the feasibility tolerance.
TEST_P(AlHockSchittkowski, ReachesThePublishedOptimum) {
  // Each program line "name | a b c" gives the start a followed by the lower and upper bounds b
  // and c; for example "x1 | -2 -10 10" starts at -2 inside [-10, 10].
  const HsCase& c = GetParam();
  const Solved s = SolveText(c.program);
  const auto& out = Outputs(s);
  // Stops this case on non-convergence and prints the engine's own reason, since the remaining
  // checks would only repeat the same failure.
  ASSERT_TRUE(s.Converged) << c.name << ": " << out["Reason"].GetString();
  EXPECT_EQ(s.Strategy, c.strategy);
  // The tolerance scales with |f*| but never drops below 1e-6 absolute: hs001 with f* = 0 allows
  // 1e-6, while hs063 with f* of about 961.7 allows about 9.6e-4.
  EXPECT_NEAR(out["Fopt"].GetDouble(), c.fStar, 1e-6 * std::max(1.0, std::fabs(c.fStar))) << c.name;
  const std::vector<double> x = Doubles(out["Xopt"]);
  ASSERT_EQ(x.size(), c.xStar.size());
  // Streams the case name and the coordinate index so that a failure names the component that is
  // off.
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.xStar[i], 1e-3) << c.name << i;
  EXPECT_LE(out["FeasibilityNorm"].GetDouble(), 1e-6) << c.name;
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Info, "Detected scalar objective mode."));
}

// Shared by hs005 and hs007, whose optima are written in terms of sqrt(3) and pi/3.
const double kSqrt3 = std::sqrt(3.0);
const double kPi3 = std::numbers::pi / 3;

// The final lambda names each test after its case, for example ReachesThePublishedOptimum/hs001.
INSTANTIATE_TEST_SUITE_P(
    OptConAlEngine, AlHockSchittkowski,
    ::testing::Values(
        HsCase{"hs001",
               "min: 100*(x2 - x1^2)^2 + (1 - x1)^2\nx1 | -2 -10 10\nx2 | 1 -1.5 10",
               0,
               {1, 1},
               "native-projected-bounds-only"},
        HsCase{"hs005",
               "min: sin(x1 + x2) + (x1 - x2)^2 - 1.5*x1 + 2.5*x2 + 1\nx1 | 0 -1.5 4\n"
               "x2 | 0 -3 3",
               -kSqrt3 / 2 - kPi3,
               {0.5 - kPi3, -0.5 - kPi3},
               "native-projected-bounds-only"},
        HsCase{"hs006",
               "min: (1 - x1)^2\n10*(x2 - x1^2) = 0\nx1 | -1.2 -10 10\nx2 | 1 -10 10",
               0,
               {1, 1},
               "native-projected-mixed-constraints"},
        HsCase{"hs007",
               "min: ln(1 + x1^2) - x2\n(1 + x1^2)^2 + x2^2 - 4 = 0\nx1 | 2 -10 10\n"
               "x2 | 2 -10 10",
               -kSqrt3,
               {0, kSqrt3},
               "native-projected-mixed-constraints"},
        HsCase{"hs021",
               "min: 0.01*x1^2 + x2^2 - 100\n10*x1 - x2 - 10 > 0\nx1 | 2 2 50\nx2 | -1 -50 50",
               -99.96,
               {2, 0},
               "native-projected-mixed-constraints"},
        HsCase{"hs035",
               "min: 9 - 8*x1 - 6*x2 - 4*x3 + 2*x1^2 + 2*x2^2 + x3^2 + 2*x1*x2 + 2*x1*x3\n"
               "3 - x1 - x2 - 2*x3 > 0\nx1 | 0.5 0 10\nx2 | 0.5 0 10\nx3 | 0.5 0 10",
               1.0 / 9,
               {4.0 / 3, 7.0 / 9, 4.0 / 9},
               "native-projected-mixed-constraints"},
        // Quadratic on three linear equalities, f* = 1859/349.
        HsCase{"hs052",
               "min: (4*x1 - x2)^2 + (x2 + x3 - 2)^2 + (x4 - 1)^2 + (x5 - 1)^2\n"
               "x1 + 3*x2 = 0\nx3 + x4 - 2*x5 = 0\nx2 - x5 = 0\n"
               "x1 | 2 -100 100\nx2 | 2 -100 100\nx3 | 2 -100 100\nx4 | 2 -100 100\n"
               "x5 | 2 -100 100",
               1859.0 / 349,
               {-33.0 / 349, 11.0 / 349, 180.0 / 349, -158.0 / 349, 11.0 / 349},
               "native-projected-mixed-constraints"},
        // Equality-constrained problems on which the outer loop once stopped
        // feasible but loosely stationary: the multipliers were updated from
        // the repaired point, where the violation they must answer is gone.
        // On HS40 the first inner run, under the initial penalty, also runs
        // off to the box's edge.
        HsCase{
            "hs040",
            "min: -x1*x2*x3*x4\nx1^3 + x2^2 - 1 = 0\nx1^2*x4 - x3 = 0\nx4^2 - x2 = 0\n"
            "x1 | 0.8 -100 100\nx2 | 0.8 -100 100\nx3 | 0.8 -100 100\nx4 | 0.8 -100 100",
            -0.25,
            {std::pow(2, -1.0 / 3), std::pow(2, -0.5), std::pow(2, -11.0 / 12), std::pow(2, -0.25)},
            "native-projected-mixed-constraints"},
        HsCase{"hs056",
               "min: -x1*x2*x3\nx1 - 4.2*sin(x4)^2 = 0\nx2 - 4.2*sin(x5)^2 = 0\n"
               "x3 - 4.2*sin(x6)^2 = 0\nx1 + 2*x2 + 2*x3 - 7.2*sin(x7)^2 = 0\n"
               "x1 | 1 -100 100\nx2 | 1 -100 100\nx3 | 1 -100 100\n"
               "x4 | 0.509739678831507 -100 100\nx5 | 0.509739678831507 -100 100\n"
               "x6 | 0.509739678831507 -100 100\nx7 | 0.9851107833377457 -100 100",
               -3.456,
               {2.4, 1.2, 1.2, 0.857072, 0.5639034, 0.5639034, std::numbers::pi / 2},
               "native-projected-mixed-constraints"},
        HsCase{"hs078",
               "min: x1*x2*x3*x4*x5\nx1^2 + x2^2 + x3^2 + x4^2 + x5^2 - 10 = 0\n"
               "x2*x3 - 5*x4*x5 = 0\nx1^3 + x2^3 + 1 = 0\n"
               "x1 | -2 -100 100\nx2 | 1.5 -100 100\nx3 | 2 -100 100\nx4 | -1 -100 100\n"
               "x5 | -1 -100 100",
               -2.91970041,
               {-1.717142, 1.595708, 1.827248, -0.7636429, -0.7636435},
               "native-projected-mixed-constraints"},
        HsCase{"hs079",
               "min: (x1 - 1)^2 + (x1 - x2)^2 + (x2 - x3)^2 + (x3 - x4)^4 + (x4 - x5)^4\n"
               "x1 + x2^2 + x3^3 - 2 - 3*1.4142135623730951 = 0\n"
               "x2 - x3^2 + x4 + 2 - 2*1.4142135623730951 = 0\nx1*x5 - 2 = 0\n"
               "x1 | 2 -100 100\nx2 | 2 -100 100\nx3 | 2 -100 100\nx4 | 2 -100 100\n"
               "x5 | 2 -100 100",
               0.0787768209,
               {1.191127, 1.362603, 1.472818, 1.635017, 1.679081},
               "native-projected-mixed-constraints"},
        // f near 1000: an absolute gradient test of 1e-6 lies below what
        // differences of f resolve, and the inner runs ended in failed line
        // searches.
        HsCase{"hs063",
               "min: 1000 - x1^2 - 2*x2^2 - x3^2 - x1*x2 - x1*x3\n"
               "8*x1 + 14*x2 + 7*x3 - 56 = 0\nx1^2 + x2^2 + x3^2 - 25 = 0\n"
               "x1 | 2 0 100\nx2 | 2 0 100\nx3 | 2 0 100",
               961.7151721,
               {3.512118414, 0.2169881741, 3.552174034},
               "native-projected-mixed-constraints"},
        // Both inequalities active at the optimum: an inner minimum with both
        // slack by 2e-5 while carrying multipliers is not yet the answer.
        HsCase{"hs033",
               "min: (x1 - 1)*(x1 - 2)*(x1 - 3) + x3\nx3^2 - x1^2 - x2^2 > 0\n"
               "x1^2 + x2^2 + x3^2 - 4 > 0\nx1 | 0 0 100\nx2 | 0 0 100\nx3 | 3 0 5",
               std::sqrt(2.0) - 6,
               {0, std::sqrt(2.0), std::sqrt(2.0)},
               "native-projected-mixed-constraints"},
        HsCase{"hs071",
               "min: x1*x4*(x1 + x2 + x3) + x3\nx1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\n"
               "x1*x2*x3*x4 - 25 > 0\nx1 | 1 1 5\nx2 | 5 1 5\nx3 | 5 1 5\nx4 | 1 1 5",
               17.0140173,
               {1, 4.7429994, 3.8211503, 1.3794082},
               "native-projected-mixed-constraints"}),
    [](const auto& info) { return std::string(info.param.name); });

// min sum x_i^2 subject to sum x_i = 1 from x_i = 1 in [-10, 10]: the
// optimum is x_i = 1/n, f* = 1/n. A convex quadratic on one linear equality,
// on which the outer loop once stopped at f = 0.005000009 for n = 200.
TEST(AlEngine, SphereOnOneEqualityReachesItsClosedForm) {
  // Builds the program text "min: x1^2 + ... + x50^2", the constraint "x1 + ... + x50 - 1 = 0" and
  // one bound line per variable; starting at x_i = 1 puts the equality off by 49.
  constexpr int n = 50;
  std::string objective = "min: ", constraint, bounds;
  for (int i = 1; i <= n; ++i) {
    const std::string x = "x" + std::to_string(i);
    objective += (i > 1 ? " + " : "") + x + "^2";
    constraint += (i > 1 ? " + " : "") + x;
    bounds += x + " | 1 -10 10\n";
  }
  const Solved s = SolveText(objective + "\n" + constraint + " - 1 = 0\n" + bounds);
  const auto& out = Outputs(s);
  ASSERT_TRUE(s.Converged) << out["Reason"].GetString();
  // Anywhere inside the feasibility tolerance (1e-6) f could be off by the
  // multiplier, 2/n, times the violation: 2e-6 relative. A point accepted
  // that close to the tolerance takes one more multiplier step first.
  EXPECT_NEAR(out["Fopt"].GetDouble(), 1.0 / n, 5e-8 / n);
  for (double x : Doubles(out["Xopt"])) EXPECT_NEAR(x, 1.0 / n, 1e-4);
}

// With nothing to vary the point is the optimum: the direct run converges
// at the objective's value, alone and as the chain's first attempt.
TEST(AlEngine, NoVariablesConvergesAtTheObjectivesValue) {
  // The answer must be the same whether this is a standalone solve or the first attempt of a
  // fallback chain that is not the last attempt.
  for (const bool fallback : {false, true}) {
    const Solved s = SolveText("min: 5", fallback, false, 0);
    const auto& out = Outputs(s);
    EXPECT_TRUE(s.Converged) << out["Reason"].GetString();
    EXPECT_TRUE(out["Converged"].GetBool());
    EXPECT_STREQ(out["Reason"].GetString(), "Unconstrained: direct MINIMIZ2.");
    // Exact equality is intended here, because with no variables nothing is iterated and the
    // constant is reported exactly as evaluated.
    EXPECT_EQ(out["Fopt"].GetDouble(), 5);
    EXPECT_TRUE(out["Xopt"].GetArray().Empty());
  }
}

TEST(AlEngine, BenchmarkSampleAnswersTheDefaultReportInItsOrder) {
  // Bound lines may contain extra spaces; the minimum (2, 3) lies inside the box, so no bound is
  // active at the solution.
  const Solved s = SolveText("min: (x - 2)^2 + (y - 3)^2\nx|1.6  0  10\ny|1.3  0  10");
  ASSERT_TRUE(s.Converged);
  EXPECT_EQ(s.Strategy, "native-projected-bounds-only");
  const rapidjson::Value& r = s.Report;
  // The comparison is between vectors, so the report's members must appear in exactly this order
  // and not merely all be present.
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"VKVer", "ProgType", "ProgSubType", "LSQ", "Source",
                                               "Constraints", "Inputs", "Outputs", "Settings",
                                               "ErrorsCount", "WarningsCount", "InfosCount",
                                               "ErrorMessage", "Messages", "MessageRows"}));
  EXPECT_STREQ(r["VKVer"].GetString(), "7.0.82");
  EXPECT_STREQ(r["ProgSubType"].GetString(), "opt_al");
  EXPECT_STREQ(r["LSQ"].GetString(), "N");
  EXPECT_EQ(r["Constraints"]["Equalities"].GetInt(), 0);
  EXPECT_EQ(r["Constraints"]["Inequalities"].GetInt(), 0);

  const auto& in = r["Inputs"];
  EXPECT_EQ(Keys(in), (std::vector<std::string>{"Decision_vars_count", "decision_vars",
                                                "InitialGuess", "LowerBounds", "UpperBounds",
                                                "BoundsHandling", "ObjectiveExpression",
                                                "EqualityExpressions", "InequalityExpressions"}));
  EXPECT_STREQ(in["BoundsHandling"]["Strategy"].GetString(), "native-projected-bounds-only");
  // Two variables, each with a finite lower and a finite upper bound, give 2 x 2 = 4 finite sides.
  EXPECT_EQ(in["BoundsHandling"]["FiniteBoundSides"].GetInt(), 4);

  const auto& out = Outputs(s);
  EXPECT_EQ(Keys(out), (std::vector<std::string>{"Converged", "Reason", "Iterations", "Xopt",
                                                 "Fopt", "ExplicitValues", "ProjectedGradNorm",
                                                 "FeasibilityNorm", "ActiveInequalities",
                                                 "LastStepSize", "Evaluations", "FitAnalysis"}));
  EXPECT_STREQ(out["Reason"].GetString(), "Bounds-only scalar: projected-gradient tolerance met.");
  EXPECT_NEAR(out["Xopt"][0].GetDouble(), 2, 1e-6);
  EXPECT_NEAR(out["Xopt"][1].GetDouble(), 3, 1e-6);
  // No constraints means no constraint Jacobian, so the count stays at zero.
  EXPECT_EQ(out["Evaluations"]["Jacobian"].GetInt(), 0);
  EXPECT_STREQ(out["FitAnalysis"]["AnalysisMode"].GetString(), "Interior raw objective");

  const auto& settings = r["Settings"];
  EXPECT_EQ(Keys(settings),
            (std::vector<std::string>{"#@NlpSolver", "Elapsed time", "#@Preset", "#@Method",
                                      "#@MaxOuter", "#@MaxInner", "#@Rho0", "#@RhoGrow", "#@RhoMax",
                                      "#@EpsEq", "#@EpsIneq", "#@InnerEps", "#@ImproveFactor",
                                      "#@EnableFeasibilityRestore", "#@FDRelStep", "#@FDAbsMin",
                                      "#@Trace", "#@TraceDecimation", "#@TraceMaxPoints"}));
  EXPECT_STREQ(settings["#@NlpSolver"].GetString(), "AL");
  EXPECT_STREQ(settings["#@Preset"].GetString(), "Default");
  EXPECT_EQ(settings["#@MaxOuter"].GetInt(), 30);
  EXPECT_EQ(settings["#@EpsEq"].GetDouble(), 1e-6);
  const std::string elapsed = settings["Elapsed time"].GetString();
  EXPECT_TRUE(elapsed.ends_with(" ms")) << elapsed;
  // With three decimals and the " ms" suffix the point sits seven characters from the end: "12.345
  // ms" has length 9 and its '.' is at index 2.
  EXPECT_EQ(elapsed.find('.'), elapsed.size() - 7) << elapsed;  // three decimals

  // The summary message is the reason followed by the iteration count from the report, so the text
  // is built from the reported value rather than fixed.
  const std::string summary =
      "Bounds-only scalar: projected-gradient tolerance met. Solution "
      "converged after " +
      std::to_string(out["Iterations"].GetInt()) + " iterations.";
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Info, summary));
  EXPECT_EQ(r["ErrorsCount"].GetInt(), 0);
}

TEST(AlEngine, SingularStartIsRepairedAndSolved) {
  // x + 4/x: the lower bound 0 cannot be evaluated and moves to 0.1; the
  // guess 0 is clipped to it. The minimum is f(2) = 4.
  const Solved s = SolveText("min: x + 4/x\nx | 0 0 10");
  ASSERT_TRUE(s.Converged) << Outputs(s)["Reason"].GetString();
  EXPECT_NEAR(Outputs(s)["Xopt"][0].GetDouble(), 2, 1e-4);
  EXPECT_NEAR(Outputs(s)["Fopt"].GetDouble(), 4, 1e-8);
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Warning,
                         "Lower bound for variable 'x' (0) caused a numerical singularity (0/0 or "
                         "division by zero) and was surgically perturbed to 0.1."));
}

TEST(AlEngine, UnevaluableStartAnswersAFailedReport) {
  // -1 - x^2 is negative for every x, so no point in the box can be evaluated and the engine has
  // to answer with a failed report.
  const Solved s = SolveText("min: sqrt(-1 - x^2)\nx | 0 -1 1");
  ASSERT_TRUE(s.HasReport);
  EXPECT_FALSE(s.Converged);
  EXPECT_EQ(s.Strategy, "legacy");
  const auto& out = Outputs(s);
  EXPECT_FALSE(out["Converged"].GetBool());
  EXPECT_EQ(out["Iterations"].GetInt(), 0);
  EXPECT_STREQ(out["Reason"].GetString(),
               "Initial guess causes an invalid numeric value (0/0 or division by zero).");
  // A value that is not finite is written as the string "NaN" and not as a JSON number, so the
  // test reads it with GetString.
  EXPECT_STREQ(out["Fopt"].GetString(), "NaN");
  EXPECT_STREQ(s.Report["Inputs"]["BoundsHandling"]["Strategy"].GetString(), "legacy");
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Error,
                         "Initial guess causes an invalid numeric value (0/0 or division by "
                         "zero). Solution not converged after 0 iterations."));
}

TEST(AlEngine, EvaluationErrorDuringTheRunFailsWithItsMessage) {
  // The objective pulls x below 0.5, where the square root is undefined.
  const Solved s = SolveText("min: (x + 1)^2 + sqrt(x - 0.5)\nx + 10 > 0\nx | 2 0 5");
  ASSERT_TRUE(s.HasReport);
  EXPECT_FALSE(s.Converged);
  const auto& out = Outputs(s);
  const std::string reason = out["Reason"].GetString();
  EXPECT_EQ(reason.rfind("Evaluation error: ", 0), 0u) << reason;
  EXPECT_EQ(out["Iterations"].GetInt(), 0);
  // The reported point is still the start value 2, consistent with zero completed iterations.
  EXPECT_EQ(Doubles(out["Xopt"]), std::vector<double>{2});
  // "Evaluation error: " is 18 characters long, so the error message has to equal the reason with
  // that prefix removed.
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Error, reason.substr(18)));
}

TEST(AlEngine, FallbackAttemptThatFailsSaysSo) {
  // x = 5 is outside the box: no feasible point exists.
  const Solved s = SolveText("min: x^2\nx - 5 = 0\nx | 1 0 2", true, true, 2);
  EXPECT_FALSE(s.Converged);
  EXPECT_STREQ(Outputs(s)["Reason"].GetString(),
               "Stopped: max outer iterations. No feasible point found; returning last iterate.");
  // The two fallback messages must be the last two in the list, with the per-attempt note placed
  // before the overall warning.
  ASSERT_GE(s.Messages.size(), 2u);
  EXPECT_EQ(
      s.Messages[s.Messages.size() - 2],
      (MessageItem{MessageSeverity::Info, "Fallback Attempt 3 failed (AL -> GR -> BA).", -1}));
  EXPECT_EQ(s.Messages.back(),
            (MessageItem{MessageSeverity::Warning,
                         "All Fallback solver attempts had failed (AL -> GR -> BA).", -1}));
}

TEST(AlEngine, TraceHintAddsTheTraceWithinItsMaximum) {
  // Hint lines beginning with "#@" come before the program itself; here they turn tracing on and
  // cap the trace at three points.
  const Solved s = SolveText(
      "#@Trace = yes\n#@TraceMaxPoints = 3\nmin: (x - 1)^2 + y^2\nx + y - 3 = 0\nx | 0 -5 5\n"
      "y | 0 -5 5");
  const auto& trace = Outputs(s)["Trace"];
  EXPECT_EQ(Keys(trace),
            (std::vector<std::string>{"F", "PgNorm", "Feas", "Step", "Alpha", "ActiveIneq"}));
  // The trace is recorded at least once and never beyond TraceMaxPoints, whatever the iteration
  // count turns out to be.
  EXPECT_LE(trace["F"].Size(), 3u);
  EXPECT_GE(trace["F"].Size(), 1u);
  // Hints given in the program are echoed under Inputs with their raw text values.
  EXPECT_TRUE(s.Report["Inputs"].HasMember("Hints"));
  EXPECT_STREQ(s.Report["Inputs"]["Hints"]["Trace"].GetString(), "yes");
}

TEST(AlEngine, StopRequestEndsTheSolveWithAnException) {
  ProgramMetaData program;
  program.LoadProgram("min: (x - 1)^2 + y^2\nx + y - 3 = 0\nx | 0 -5 5\ny | 0 -5 5");
  OptConAlEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  // The flag is already true before Solve starts, and it outlives the call because Follow receives
  // only its address.
  const std::atomic<bool> stop{true};
  engine.Cancellation.Follow(&stop);
  // A stop request ends the solve by throwing rather than by returning an unconverged report.
  EXPECT_THROW(engine.Solve(false, false, 0), OptConAL::SolveAborted);
}

TEST(AlEngine, ExplicitValuesAreThoseAtTheSolution) {
  // The solver's last evaluation is a difference or trial point; the
  // reported q must be the one at Xopt.
  const Solved s =
      SolveText("q = 3*x + y\nmin: (x - 1)^2 + (y - 2)^2 + 0*q\nx | 0 -5 5\ny | 0 -5 5");
  ASSERT_TRUE(s.Converged);
  const auto& out = Outputs(s);
  const double x = out["Xopt"][0].GetDouble(), y = out["Xopt"][1].GetDouble();
  // Exact double equality holds only if q is evaluated at exactly the reported Xopt and not at a
  // nearby trial point.
  EXPECT_DOUBLE_EQ(out["ExplicitValues"]["q"].GetDouble(), 3 * x + y);
}

TEST(AlEngine, StatisticsThatCannotBeComputedBecomeAWarning) {
  // The fit ends on the edge of sqrt's domain (a = 1): the Jacobian's step
  // below it cannot be evaluated. The point is still reported. The run
  // stops with b = 1.759 where the fit needs 25/14 = 1.786, which the
  // first-order check refuses.
  const Solved s = SolveText(
      "[\nx y\n1 1.5\n2 3.5\n3 5.5\n]\nfit: y = sqrt(a - 1) + b*x\na | 2 0 5\nb | 1 -10 10");
  ASSERT_TRUE(s.HasReport);
  EXPECT_FALSE(s.Converged);
  const auto& st = Outputs(s)["Statistics"];
  // Once the statistics cannot be computed, SSE is written as "NaN", DOF is 0 and the parameter
  // standard errors are left out entirely.
  EXPECT_STREQ(st["SSE"].GetString(), "NaN");
  EXPECT_EQ(st["DOF"].GetInt(), 0);
  EXPECT_FALSE(st.HasMember("ParamStdErr"));
  bool warned = false;
  // The exception text in the middle of the warning is not fixed, so only its prefix and suffix
  // are matched.
  for (const MessageItem& m : s.Messages) {
    if (m.Severity == MessageSeverity::Warning &&
        m.Message.starts_with("Warning: NlpEvalException: ") &&
        m.Message.ends_with(". Statistics omitted from report.")) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(s.Report["ErrorsCount"].GetInt(), 1);  // "Solution not converged after ..."
}

// ---- Least-squares fits ----

const std::vector<double> kT = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// 5 exp(-0.4 t) plus fixed noise.
const std::vector<double> kDecay = {5.03,     3.3316,  2.261645, 1.495971, 1.029483,
                                    0.651676, 0.46359, 0.30905,  0.188811, 0.148619};

// std::to_string writes doubles with six fixed decimals, and every kDecay value has at most six,
// so the table holds exactly these numbers; the exact comparison at the end of the decay test
// relies on this.
std::string DecayProgram(const std::string& extra) {
  std::string text = "[\nt y\n";
  for (std::size_t i = 0; i < kT.size(); ++i) {
    // The times are written as integers, so "3" rather than "3.000000" is what appears in the
    // table.
    text += std::to_string(static_cast<int>(kT[i])) + " " + std::to_string(kDecay[i]) + "\n";
  }
  // Starts the fit from a = 1 in [0, 10] and k = 1 in [0, 5]; extra adds optional lines, such as a
  // constraint, after the bounds.
  return text + "]\nfit: y = a*exp(-k*t)\na | 1 0 10\nk | 1 0 5\n" + extra;
}

class AlDecayFit : public ::testing::TestWithParam<const char*> {};

// The statistics are checked against the analytic Jacobian of
// a exp(-k t) at the reported point: J = [e, -a t e], cov = s^2 (J'J)^-1
// with s^2 = SSE / (m - 2). The reported point must make J'r vanish.
TEST_P(AlDecayFit, StatisticsMatchTheAnalyticJacobian) {
  const Solved s = SolveText(DecayProgram(GetParam()));
  ASSERT_TRUE(s.Converged) << Outputs(s)["Reason"].GetString();
  const auto& out = Outputs(s);
  const double a = out["Xopt"][0].GetDouble();
  const double k = out["Xopt"][1].GetDouble();
  double jj00 = 0, jj01 = 0, jj11 = 0, g0 = 0, g1 = 0, sse = 0;
  for (std::size_t i = 0; i < kT.size(); ++i) {
    // For the model a*exp(-k t) the derivative with respect to a is e and the derivative with
    // respect to k is -a t e; the sums build J'J, J'r and the SSE.
    const double e = std::exp(-k * kT[i]);
    const double r = kDecay[i] - a * e;
    const double ja = e, jk = -a * kT[i] * e;
    jj00 += ja * ja;
    jj01 += ja * jk;
    jj11 += jk * jk;
    g0 += ja * r;
    g1 += jk * r;
    sse += r * r;
  }
  EXPECT_NEAR(g0, 0, 1e-6);
  EXPECT_NEAR(g1, 0, 1e-6);
  // Ten observations and two parameters give 8 degrees of freedom, which matches the DOF checked
  // below.
  const double s2 = sse / (kT.size() - 2);
  const double det = jj00 * jj11 - jj01 * jj01;
  // The inverse of a 2x2 matrix has diagonal jj11/det and jj00/det, so these are the square roots
  // of the covariance diagonal.
  const double seA = std::sqrt(s2 * jj11 / det);
  const double seK = std::sqrt(s2 * jj00 / det);

  EXPECT_STREQ(s.Report["LSQ"].GetString(), "Y");
  const auto& st = out["Statistics"];
  EXPECT_TRUE(st["IsLeastSquares"].GetBool());
  EXPECT_NEAR(st["SSE"].GetDouble(), sse, 1e-12);
  EXPECT_EQ(st["DOF"].GetInt(), 8);
  EXPECT_NEAR(st["ParamStdErr"][0].GetDouble(), seA, 1e-4 * seA);
  EXPECT_NEAR(st["ParamStdErr"][1].GetDouble(), seK, 1e-4 * seK);
  EXPECT_EQ(st["ParamCI"].Size(), 2u);
  // A fit with no preset hint is expected to report the LeastSquares preset.
  EXPECT_STREQ(s.Report["Settings"]["#@Preset"].GetString(), "LeastSquares");
  EXPECT_TRUE(out.HasMember("FitAnalysis"));
  EXPECT_TRUE(out["FitAnalysis"].HasMember("ParamScores"));

  const auto& data = out["DataFit"];
  std::vector<std::string> headers;
  for (const auto& h : data["extendedUserTableHeaders"].GetArray())
    headers.emplace_back(h.GetString());
  EXPECT_EQ(headers, (std::vector<std::string>{"#", "y calc", "% Dev", "t", "y obs"}));
  ASSERT_EQ(data["extendedUserTableValues"].Size(), kT.size());
  // Row index 3 is the fourth observation: the "#" column is 1-based and reads 4, t reads 3, and y
  // calc is a*exp(-3k).
  const auto& row = data["extendedUserTableValues"][3];
  EXPECT_EQ(row[0].GetDouble(), 4);
  EXPECT_NEAR(row[1].GetDouble(), a * std::exp(-3 * k), 1e-12);
  EXPECT_EQ(row[3].GetDouble(), 3);
  EXPECT_EQ(row[4].GetDouble(), kDecay[3]);
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Info,
                         "Detected LSQ mode: objective references data table columns; minimizing "
                         "sum of squared residuals."));
}

// The second case adds k > 0.1, which is inactive at the fitted k near 0.4, so both runs must
// reach the same fit and the same statistics.
INSTANTIATE_TEST_SUITE_P(OptConAlEngine, AlDecayFit, ::testing::Values("", "k - 0.1 > 0\n"));

const std::vector<double> kX = {1, 2, 3, 4, 5, 6};
// 2x + 1 plus fixed noise.
const std::vector<double> kLine = {3.1, 4.8, 7.15, 8.95, 11.1, 12.9};

std::string LineProgram(const std::string& constraint) {
  std::string text = "[\nx y\n";
  for (std::size_t i = 0; i < kX.size(); ++i) {
    text += std::to_string(static_cast<int>(kX[i])) + " " + std::to_string(kLine[i]) + "\n";
  }
  // Starts from a = 1 and b = 0, both inside [-10, 10]; constraint adds an optional line after the
  // bounds.
  return text + "]\nfit: y = a*x + b\na | 1 -10 10\nb | 0 -10 10\n" + constraint;
}

double Sum(const std::vector<double>& v) {
  double s = 0;
  for (double e : v) s += e;
  return s;
}

struct LineCase {
  const char* name;
  const char* constraint;
  double a, b;
  const char* reason;  // null: converged
  double tolerance;
};

// Closed forms: the normal equations; a held at 2.5 with b the mean of
// y - 2.5x; and a + b = 4 substituted, a = sum (x-1)(y-4) / sum (x-1)^2.
std::vector<LineCase> LineCases() {
  // With these six points, sx = 21, sy = 48, sxx = 91 and sxy = 202.85, so the free fit is a =
  // 209.1/105 ≈ 1.9914 and b ≈ 1.03.
  const double n = static_cast<double>(kX.size());
  double sxx = 0, sxy = 0, su = 0, suv = 0;
  for (std::size_t i = 0; i < kX.size(); ++i) {
    sxx += kX[i] * kX[i];
    sxy += kX[i] * kLine[i];
    su += (kX[i] - 1) * (kX[i] - 1);
    suv += (kX[i] - 1) * (kLine[i] - 4);
  }
  const double sx = Sum(kX), sy = Sum(kLine);
  const double a = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double b = (sy - a * sx) / n;
  // su = 55 and suv = 94.85, so aEq ≈ 1.7245 and b = 4 - aEq ≈ 2.2755.
  const double aEq = suv / su;
  // The fit's tolerances are 1e-8; the parameters follow to ~1e-6. With an
  // equality, the least-squares gradient test (5e-8) lies below what a
  // difference step of 1e-8 can resolve on this objective, so the run keeps
  // its feasible incumbent without claiming it; the penalty still grows
  // whenever the violation falls too slowly to meet its tolerance in the
  // outer iterations left, so that incumbent is the optimum.
  return {{"free", "", a, b, nullptr, 1e-6},
          {"inequality", "a - 2.5 > 0\n", 2.5, (sy - 2.5 * sx) / n, nullptr, 1e-6},
          {"equality", "a + b - 4 = 0\n", aEq, 4 - aEq,
           "Stopped: max outer iterations. Feasible point retained, but optimality was not "
           "established.",
           1e-6}};
}

class AlLineFit : public ::testing::TestWithParam<LineCase> {};

TEST_P(AlLineFit, ReachesTheClosedFormFit) {
  const LineCase& c = GetParam();
  const Solved s = SolveText(LineProgram(c.constraint));
  const auto& out = Outputs(s);
  // A case converges exactly when it carries no expected reason; otherwise the reason must match
  // word for word.
  EXPECT_EQ(s.Converged, c.reason == nullptr) << c.name << ": " << out["Reason"].GetString();
  if (c.reason != nullptr) {
    EXPECT_STREQ(out["Reason"].GetString(), c.reason);
  }
  const double a = out["Xopt"][0].GetDouble(), b = out["Xopt"][1].GetDouble();
  EXPECT_NEAR(a, c.a, c.tolerance) << c.name;
  EXPECT_NEAR(b, c.b, c.tolerance) << c.name;
  double sse = 0;
  for (std::size_t i = 0; i < kX.size(); ++i) {
    const double r = kLine[i] - a * kX[i] - b;
    sse += r * r;
  }
  // The tolerance is relative to the SSE once the SSE exceeds 1, and absolute 1e-12 below that;
  // both Statistics.SSE and Fopt must equal the SSE recomputed at the reported point.
  EXPECT_NEAR(out["Statistics"]["SSE"].GetDouble(), sse, 1e-12 * std::max(sse, 1.0)) << c.name;
  EXPECT_NEAR(out["Fopt"].GetDouble(), sse, 1e-12 * std::max(sse, 1.0)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(OptConAlEngine, AlLineFit, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Options from presets and hints ----

struct HintCase {
  // The hint lines to prepend, whether the run is treated as least squares, and the option values
  // and warnings expected from OptionsFromHints.
  const char* name;
  const char* hints;
  bool leastSquares;
  OptConAL::Preset preset;
  double epsEq, epsIneq, fdRelStep;
  int maxOuter, maxInner;
  std::vector<std::string> warnings;
};

class AlOptionHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(AlOptionHints, ApplyInTheirOrder) {
  const HintCase& c = GetParam();
  ProgramMetaData program;
  // The hints come before a trivial program because only the options are examined here and nothing
  // is solved.
  program.LoadProgram(std::string(c.hints) + "min: x^2\nx | 1 -1 2");
  std::vector<std::string> warnings;
  // Warnings are appended to the vector passed in and do not go into a message list.
  const OptConAL::Options o = OptConAlEngine::OptionsFromHints(program, c.leastSquares, warnings);
  EXPECT_EQ(o.Preset, c.preset) << c.name;
  EXPECT_EQ(o.EpsEq, c.epsEq) << c.name;
  EXPECT_EQ(o.EpsIneq, c.epsIneq) << c.name;
  EXPECT_DOUBLE_EQ(o.FDRelStep, c.fdRelStep) << c.name;
  EXPECT_EQ(o.MaxOuter, c.maxOuter) << c.name;
  EXPECT_EQ(o.MaxInner, c.maxInner) << c.name;
  EXPECT_EQ(warnings, c.warnings) << c.name;
}

using P = OptConAL::Preset;
INSTANTIATE_TEST_SUITE_P(
    OptConAlEngine, AlOptionHints,
    ::testing::Values(
        HintCase{"none", "", false, P::Default, 1e-6, 1e-6, 1e-6, 30, 1000, {}},
        HintCase{"lsq", "", true, P::LeastSquares, 1e-8, 1e-8, 1e-8, 30, 1000, {}},
        HintCase{"tight",
                 "#@Preset = TightConstraints\n",
                 false,
                 P::TightConstraints,
                 1e-10,
                 1e-10,
                 1e-10,
                 50,
                 2000,
                 {}},
        HintCase{"number", "#@Preset = 2\n", false, P::Default, 1e-6, 1e-6, 1e-6, 30, 1000, {}},
        HintCase{"default-lsq",
                 "#@Preset = default\n",
                 true,
                 P::Default,
                 1e-6,
                 1e-6,
                 1e-6,
                 30,
                 1000,
                 {}},
        HintCase{"list",
                 "#@Preset = BoundsOnly, TightConstraints\n",
                 false,
                 P::Default,
                 1e-6,
                 1e-6,
                 1e-6,
                 30,
                 1000,
                 {}},
        HintCase{
            "unknown", "#@Preset = fast\n", true, P::LeastSquares, 1e-8, 1e-8, 1e-8, 30, 1000, {}},
        HintCase{
            "feastol", "#@FeasTol = 1e-9\n", false, P::Default, 1e-9, 1e-9, 1e-6, 30, 1000, {}},
        HintCase{"diffepsscale",
                 "#@Preset = NoisyGradients\n#@DiffEpsScale = 10\n",
                 false,
                 P::NoisyGradients,
                 5e-5,
                 5e-5,
                 1e-3,
                 20,
                 500,
                 {}},
        HintCase{"maxiters",
                 "#@MaxIters = 7\n#@MaxOuter = 12\n",
                 false,
                 P::Default,
                 1e-6,
                 1e-6,
                 1e-6,
                 7,
                 1000,
                 {}},
        HintCase{"unreadable",
                 "#@MaxOuter = many\n#@EpsEq = tiny\n",
                 false,
                 P::Default,
                 1e-6,
                 1e-6,
                 1e-6,
                 30,
                 1000,
                 {}},
        HintCase{"limits",
                 "#@MaxOuter = 5000\n#@MaxInner = 200000\n#@TraceMaxPoints = 100001\n",
                 false,
                 P::Default,
                 1e-6,
                 1e-6,
                 1e-6,
                 1000,
                 100000,
                 {"MaxOuter (5000) is above the largest allowed value; 1000 is used.",
                  "MaxInner (200000) is above the largest allowed value; 100000 is used.",
                  "TraceMaxPoints (100001) is above the largest allowed value; 100000 is used."}},
        HintCase{"maxiters-limit",
                 "#@MaxIters = 1001\n",
                 false,
                 P::Default,
                 1e-6,
                 1e-6,
                 1e-6,
                 1000,
                 1000,
                 {"MaxIters (1001) is above the largest allowed value; 1000 is used."}}),
    [](const auto& info) {
      // Test parameter names may contain only letters, digits and underscores, so each '-' in a
      // case name becomes '_'.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

TEST(AlEngine, LoweredHintsWarnAndShowInTheSettings) {
  // GradTol is a second hint, used to check that a hint that is accepted as given appears in the
  // settings as InnerEps.
  const Solved s = SolveText("#@MaxOuter = 5000\n#@GradTol = 1e-7\nmin: (x - 1)^2\nx | 0 -2 2");
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Warning,
                         "MaxOuter (5000) is above the largest allowed value; 1000 is used."));
  const auto& settings = s.Report["Settings"];
  // The settings show the clamped value, while Inputs.Hints below keeps the text exactly as
  // written.
  EXPECT_EQ(settings["#@MaxOuter"].GetInt(), 1000);
  EXPECT_EQ(settings["#@InnerEps"].GetDouble(), 1e-7);
  EXPECT_STREQ(s.Report["Inputs"]["Hints"]["MaxOuter"].GetString(), "5000");
}

}  // namespace
}  // namespace varkolin
