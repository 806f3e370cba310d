#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"
#include "support/report/ReportKeys.h"
#include "tests/engines/equations/nle/NleTestSupport.h"

namespace varkolin {
namespace {

// The dispatcher's one-equation path: load, store the hint settings, solve.
struct SingleSolve {
  std::unique_ptr<EngNle> engine = std::make_unique<EngNle>();
  std::string report;
  rapidjson::Document json;
};

std::unique_ptr<SingleSolve> Solve(const std::string& text) {
  auto s = std::make_unique<SingleSolve>();
  s->engine = nletest::LoadEngine(text);
  s->report = s->engine->SolveNle1AndGetJsonReport(false);
  s->json.Parse<rapidjson::kParseFullPrecisionFlag>(s->report.c_str());
  EXPECT_FALSE(s->json.HasParseError()) << s->report;
  return s;
}

using support::Keys;

std::vector<double> Roots(const SingleSolve& s, const char* name = "x") {
  std::vector<double> roots;
  if (!s.json.HasMember("solutions")) {
    ADD_FAILURE() << "no solutions: " << s.report;
    return roots;
  }
  for (const auto& sol : s.json["solutions"]["sols"].GetArray())
    roots.push_back(sol[name]["Value"].GetDouble());
  return roots;
}

std::vector<std::string> MessagesOf(const EngNle& engine, MessageSeverity severity) {
  std::vector<std::string> texts;
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Severity == severity) texts.push_back(m.Message);
  }
  return texts;
}

// ---- Every root in the range ---------------------------------------------------

struct RootCase {
  const char* name;
  const char* program;
  std::vector<double> roots;  // ascending, as the report orders them
  double tol;
};

class FindsEveryRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(FindsEveryRoot, AgainstTheClosedForm) {
  const RootCase& c = GetParam();
  const auto s = Solve(c.program);
  const std::vector<double> roots = Roots(*s);
  ASSERT_EQ(roots.size(), c.roots.size()) << c.name << "\n" << s->report;
  EXPECT_EQ(s->json["solutions"]["SolutionsCount"].GetInt(), static_cast<int>(c.roots.size()));
  for (std::size_t i = 0; i < roots.size(); ++i)
    EXPECT_NEAR(roots[i], c.roots[i], c.tol) << c.name << " #" << i;
  EXPECT_EQ(s->json["ErrorsCount"].GetInt(), 0) << s->report;
}

// Tolerances: Brent stops within 2e-10 |x| + 1e-10 (tolerance NLE_tol_f /
// 1000). An exact zero at a scan point (-2 and 2) is a root as it stands.
// A double root is fixed only to about the square root of the rounding of
// f near it.
INSTANTIATE_TEST_SUITE_P(
    EngNleSingle, FindsEveryRoot,
    ::testing::Values(
        RootCase{"square root of 2",
                 "f(x) = x^2 - 2\nx(min) = 0\nx(max) = 3",
                 {1.4142135623730951},
                 1e-9},
        RootCase{"cos x = x (Dottie number)",
                 "f(x) = cos(x) - x\nx(min) = 0\nx(max) = 1",
                 {0.7390851332151607},
                 1e-9},
        RootCase{"both roots of x^2 = 4", "f(x) = x^2 - 4\nx(min) = -5\nx(max) = 5", {-2, 2}, 2e-7},
        RootCase{"cubic with three roots",
                 "f(x) = (x-1)*(x-2)*(x-3)\nx(min) = 0\nx(max) = 4",
                 {1, 2, 3},
                 1e-9},
        RootCase{"close roots far from 0",
                 "f(x) = (x-100)*(x-100.5)\nx(min) = 90\nx(max) = 110",
                 {100, 100.5},
                 1e-8},
        RootCase{"double root", "f(x) = (x-1)^2\nx(min) = 0\nx(max) = 3", {1}, 1e-4},
        RootCase{"singular lower end", "f(x) = 1/x - 0.05\nx(min) = 0\nx(max) = 100", {20}, 1e-8},
        // log is base 10: 20 log10(10) + 1600 - 1620 = 0.
        RootCase{"benchmark sample",
                 "f(x) = x*log(x/2) + 4*x^2 - 1620\nx(min) = 0.1\nx(max) = 100",
                 {20},
                 2e-5},
        // ln(1e10) = 10 ln 10; f is about 1e10 there, so a root is only
        // recognised on the scale of f: the crossing is narrowed to the last
        // bits (2 ulp of 23 is 7e-15).
        RootCase{"steep crossing far from f = 1",
                 "f(x) = exp(x) - 1e10\nx(min) = 20\nx(max) = 25",
                 {23.025850929940457},
                 1e-13},
        // Newton passes from the turning point at pi/2 to roots far outside;
        // only the range is searched.
        RootCase{"sine on [1, 4]", "f(x) = sin(x)\nx(min) = 1\nx(max) = 4", {M_PI}, 1e-12},
        RootCase{"sine on [-1, 10]",
                 "f(x) = sin(x)\nx(min) = -1\nx(max) = 10",
                 {0, M_PI, 2 * M_PI, 3 * M_PI},
                 1e-12},
        // A touching root of a tiny function: judged on the scale of f
        // (1e-13 near the root), not against an absolute residual.
        RootCase{"touching root of a tiny function",
                 "f(x) = 1e-9*(x-1)^2\nx(min) = 0\nx(max) = 3",
                 {1},
                 1e-4},
        RootCase{
            "degenerate range", "f(x) = x - 0.5\nx(min) = 0.5\nx(max) = 0.5\nx(0) = 0.5", {0.5}, 0},
        RootCase{"explicit definition in the equation",
                 "a = 3\nf(x) = x^2 - a\nx(min) = 0\nx(max) = 2",
                 {1.7320508075688772},
                 1e-9}));

TEST(EngNleSingle, SingularEndIsMovedWithAWarning) {
  const auto s = Solve("f(x) = 1/x - 1\nx(min) = 0\nx(max) = 2");
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Warning),
            (std::vector<std::string>{
                "Initial lower limit guess 'x(min)' (0) caused a numerical singularity (0/0 or "
                "division by zero) and was surgically perturbed to 0.0002."}));
  EXPECT_EQ(s->json["solutions"]["x_lower_bound"].GetDouble(), 0.0002);
  const std::vector<double> roots = Roots(*s);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_NEAR(roots[0], 1, 1e-9);
}

TEST(EngNleSingle, SingularUpperEndAndEstimate) {
  // 1/(x - 2) is singular at the upper end and at the derived estimate 1.
  const auto s = Solve("f(x) = 1/(x-2) + 1/(x-1) + 0.5\nx(min) = 0\nx(max) = 2");
  const auto warnings = MessagesOf(*s->engine, MessageSeverity::Warning);
  ASSERT_EQ(warnings.size(), 2u) << s->report;
  EXPECT_EQ(warnings[0],
            "Initial upper limit guess 'x(max)' (2) caused a numerical singularity (0/0 or "
            "division by zero) and was "
            "surgically perturbed to 1.9998.");
  EXPECT_EQ(warnings[1],
            "Initial estimate guess 'x' (1) caused a numerical singularity (0/0 or division by "
            "zero) and was "
            "surgically perturbed to 1.0001.");
}

// Programs with no root in their range: each must end in "No solution
// found." rather than in a point where |f| merely looks small or where f
// changes sign without passing through zero.
struct NoRootCase {
  const char* name;
  const char* program;
};

class FindsNoRoot : public ::testing::TestWithParam<NoRootCase> {};

TEST_P(FindsNoRoot, ReportsNoSolution) {
  const NoRootCase& c = GetParam();
  const auto s = Solve(c.program);
  EXPECT_EQ(Roots(*s), std::vector<double>{}) << c.name << "\n" << s->report;
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Error),
            (std::vector<std::string>{"No solution found."}))
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EngNleSingle, FindsNoRoot,
    ::testing::Values(
        // min |f| = 5e-5 at x = 1, large beside the tolerance 1e-7 on the
        // scale of f there (about 0.01 at the scan points).
        NoRootCase{"small positive minimum", "f(x) = abs(x-1) + 5e-5\nx(min) = 0\nx(max) = 3"},
        // The same shape far below any absolute residual test.
        NoRootCase{"tiny function with a positive minimum",
                   "f(x) = 1e-9*((x-1)^2 + 1e-3)\nx(min) = 0\nx(max) = 3"},
        // Newton reaches -5, outside the range.
        NoRootCase{"only root outside the range", "f(x) = x + 5\nx(min) = 0\nx(max) = 1"},
        // Sign changes without a zero: a pole and a jump.
        NoRootCase{"pole", "f(x) = 1/(x-1.2345)\nx(min) = 0\nx(max) = 3"},
        NoRootCase{"jump", "f(x) = if x < 1.2345 then -1 else 1\nx(min) = 0\nx(max) = 3"}));

TEST(EngNleSingle, PlotStaysInTheRange) {
  // Newton from the turning points of sin reaches roots far outside
  // [-1, 10]; none of them may stretch the plot.
  const auto s = Solve("f(x) = sin(x)\nx(min) = -1\nx(max) = 10");
  const auto& x = s->json["plot"]["x"];
  ASSERT_EQ(x.Size(), 200u);
  EXPECT_NEAR(x[0].GetDouble(), -1, 1e-6);
  EXPECT_NEAR(x[199].GetDouble(), 10, 1e-6);
  EXPECT_EQ(s->json["plot"]["fx"].Size(), 200u);
}

TEST(EngNleSingle, NoRootKeepsTheReportShape) {
  const auto s = Solve("f(x) = x^2 + 1\nx(min) = -1\nx(max) = 1");
  EXPECT_EQ(Keys(s->json), (std::vector<std::string>{
                               "VKVer", "ProgType", "ProgSubTypeID", "Source", "Root_vars_count",
                               "Explicit_vars_count", "root_vars", "explicit_vars", "solutions",
                               "plot", "Hints", "Settings", "ErrorsCount", "WarningsCount",
                               "InfosCount", "ErrorMessage", "Messages", "MessageRows"}));
  EXPECT_EQ(Keys(s->json["solutions"]),
            (std::vector<std::string>{"x_lower_bound", "x_upper_bound", "fx_lower_bound",
                                      "fx_upper_bound", "SolutionsCount", "sols"}));
  EXPECT_EQ(s->json["solutions"]["SolutionsCount"].GetInt(), 0);
  EXPECT_EQ(s->json["solutions"]["fx_lower_bound"].GetDouble(), 2);
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Error),
            (std::vector<std::string>{"No solution found."}));
  EXPECT_EQ(s->json["ErrorsCount"].GetInt(), 1);
}

TEST(EngNleSingle, ReportMembersAndSettings) {
  const auto s = Solve("#@NLE_tol_f = 1e-8\nk = 2\nf(x) = x^2 - k\nx(min) = 0\nx(max) = 3");
  EXPECT_STREQ(s->json["ProgType"].GetString(), "NLE1");
  EXPECT_EQ(s->json["ProgSubTypeID"].GetInt(), 4);
  EXPECT_EQ(Keys(s->json["Settings"]),
            (std::vector<std::string>{"Number of equations", "Implicit equations",
                                      "Explicit equations", "Elapsed time", "Solution method",
                                      "Tolerance F", "Max iterations"}));
  EXPECT_EQ(s->json["Settings"]["Number of equations"].GetInt(), 2);
  EXPECT_STREQ(s->json["Settings"]["Solution method"].GetString(), "Brent");
  EXPECT_EQ(s->json["Settings"]["Tolerance F"].GetDouble(), 1e-8);
  const std::string elapsed = s->json["Settings"]["Elapsed time"].GetString();
  EXPECT_TRUE(elapsed.ends_with(" ms") || elapsed.ends_with(" sec")) << elapsed;
  EXPECT_EQ(elapsed.substr(elapsed.find('.') + 4, 1), " ") << "three decimals: " << elapsed;
  EXPECT_STREQ(s->json["Hints"]["NLE_tol_f"].GetString(), "1e-8");

  const auto& sol = s->json["solutions"]["sols"][0];
  EXPECT_EQ(Keys(sol), (std::vector<std::string>{"x", "k"}));
  EXPECT_EQ(Keys(sol["x"]),
            (std::vector<std::string>{"Value", "InitialValue", "InitialFx", "FinalFx"}));
  // The reference point is min + (max - min) / 1.007.
  EXPECT_DOUBLE_EQ(sol["x"]["InitialValue"].GetDouble(), 3 / 1.007);
  EXPECT_STREQ(sol["k"]["FinalFx"].GetString(), "");
  EXPECT_EQ(sol["k"]["Value"].GetDouble(), 2);
}

TEST(EngNleSingle, ZeroToleranceEndsTheReport) {
  // The root 1.234 is no scan point, so Brent gets the bracket.
  const auto s = Solve("#@NLE_tol_f = 0\nf(x) = x - 1.234\nx(min) = 0\nx(max) = 2");
  EXPECT_STREQ(s->json["ErrorMessage"].GetString(),
               "Runtime Error. Single nonlinear equation solver failed. \r\nTolerance must be "
               "positive. Recieved 0.");
  EXPECT_FALSE(s->json.HasMember("solutions"));
  EXPECT_FALSE(MessagesOf(*s->engine, MessageSeverity::Error).empty()) << "counted as a failure";
}

TEST(EngNleSingle, FailedBracketIsSkippedAndTheOtherRootsStay) {
  // With one Newton iteration allowed, the turning point at x = 2.05 cannot
  // be settled; Brent (limit at least 50) still finds both crossings.
  const auto s = Solve("#@NLE_max_iter = 1\nf(x) = (x-1.05)*(x-3.05)\nx(min) = 0\nx(max) = 4");
  const std::vector<double> roots = Roots(*s);
  ASSERT_EQ(roots.size(), 2u) << s->report;
  EXPECT_NEAR(roots[0], 1.05, 1e-9);
  EXPECT_NEAR(roots[1], 3.05, 1e-9);
  const auto warnings = MessagesOf(*s->engine, MessageSeverity::Warning);
  ASSERT_EQ(warnings.size(), 1u) << s->report;
  EXPECT_EQ(warnings[0],
            "The root search between 2.04 and 2.06 was skipped: NEWT: MAXITS exceeded in newt");
  EXPECT_EQ(s->json["ErrorsCount"].GetInt(), 0);
}

TEST(EngNleSingle, NonFiniteResidualRejectsOnlyThatCandidate) {
  // inf - inf is NaN without an evaluation error: Brent's answer inside the
  // NaN window is no root, and the report still ends normally.
  const auto s = Solve(
      "f(x) = if x > 1.5 and x < 1.6 then 1e200*1e200 - 1e200*1e200 else x - 1.55\nx(min) = "
      "0\nx(max) = 3");
  EXPECT_TRUE(s->json.HasMember("solutions")) << s->report;
  EXPECT_EQ(s->json["solutions"]["SolutionsCount"].GetInt(), 0);
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Error),
            (std::vector<std::string>{"No solution found."}));
  EXPECT_TRUE(s->json.HasMember("plot"));
}

TEST(EngNleSingle, SystemIsAnInternalError) {
  auto engine = std::make_unique<EngNle>();
  ProgramMetaData program;
  program.LoadProgram("f(x) = x - 1\nf(y) = y - 2\nx(0) = 0\ny(0) = 0");
  engine->PopulateData(program);
  rapidjson::Document json;
  json.Parse(engine->SolveNle1AndGetJsonReport(false).c_str());
  EXPECT_STREQ(json["ErrorMessage"].GetString(),
               "Error: Internal error trapped. NLE was called instead of NLES.");
  EXPECT_FALSE(json.HasMember("solutions"));
}

// ---- Brent's method ------------------------------------------------------------

TEST(EngNleSingle, BrentFindsTheBracketedRoot) {
  int iterations = 0;
  double halfWidth = 0;
  const double root = EngNle::Brent([](double x) { return x * x * x - 2 * x - 5; }, 100, iterations,
                                    halfWidth, 2, 3, 1e-12);
  // Wallis's cubic; its real root to 16 digits.
  EXPECT_NEAR(root, 2.0945514815423265, 1e-11);
  EXPECT_GT(iterations, 0);
  EXPECT_LT(iterations, 20);
  EXPECT_LE(std::fabs(halfWidth), 2 * 1e-12 * root + 1e-12);
}

TEST(EngNleSingle, BrentRefusesBadInput) {
  int iterations = 0;
  double halfWidth = 0;
  auto f = [](double x) { return x - 1; };
  try {
    EngNle::Brent(f, 100, iterations, halfWidth, 2, 3, 1e-9);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid starting bracket. Function must be positive on one end and negative on "
                 "other end. f(left) "
                 "= 1. f(right) = 2");
  }
  try {
    EngNle::Brent(f, 100, iterations, halfWidth, 0, 3, -1e-3);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Tolerance must be positive. Recieved -0.001.");
  }
}

TEST(EngNleSingle, BrentIterationLimitOutsideItsRangeIsFifty) {
  int iterations = 0;
  double halfWidth = 0;
  // A step function never converges: only the limit stops it.
  EngNle::Brent([](double x) { return x < 0.3 ? -1.0 : 1.0; }, 5, iterations, halfWidth, 0, 1,
                1e-300);
  EXPECT_EQ(iterations, 50);
  EngNle::Brent([](double x) { return x < 0.3 ? -1.0 : 1.0; }, 60, iterations, halfWidth, 0, 1,
                1e-300);
  EXPECT_EQ(iterations, 60);
}

TEST(EngNleSingle, CentralDifference) {
  EXPECT_NEAR(EngNle::GetDrivative([](double x) { return x * x * x; }, 2, 1e-3), 12, 1e-5);
}

}  // namespace
}  // namespace varkolin
