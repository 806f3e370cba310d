/*
 * Exercises the nonlinear-equation engine under GoogleTest, both end to end and at kernel level.
 * Each system test writes a program text, loads it through LoadEngine, asks
 * SolveNlesAndGetJsonReport(false) for a JSON report and parses that report. Small helpers then
 * read roots from calc_roots_summary and filter the engine's message list by severity.
 * Parameterized suites run closed-form systems, failure texts and generated larger systems; the
 * larger systems' residuals are recomputed in C++ against the reported Tolerance F. Kernel tests
 * call newt, mnewt, broydn, lnsrch, qrdcmp, rsolv, LINEAR1 and CNLE directly on 1-based vectors
 * whose element 0 is padding.
 */
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/NumericalError.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"
#include "support/report/ReportKeys.h"
#include "tests/engines/equations/nle/NleTestSupport.h"

namespace varkolin {
namespace {

// The dispatcher's system path: load, store the hint settings, solve.
struct SystemSolve {
  // Default-constructed only so the struct is complete; Solve overwrites it with the loaded
  // engine, and report and json always describe that engine's last solve.
  std::unique_ptr<EngNle> engine = std::make_unique<EngNle>();
  // The raw report text, kept so every failing assertion can print the whole report next to the
  // mismatch.
  std::string report;
  rapidjson::Document json;
};

using nletest::LoadEngine;

// Loads, solves and parses in one step. A parse error is recorded as a non-fatal failure rather
// than an abort, so the caller still gets the object and its own checks run and print.
std::unique_ptr<SystemSolve> Solve(const std::string& text) {
  auto s = std::make_unique<SystemSolve>();
  s->engine = LoadEngine(text);
  s->report = s->engine->SolveNlesAndGetJsonReport(false);
  // Full-precision parsing gives correctly rounded doubles, so exact comparisons such as ini_guess
  // == 0.0001 match the digits the engine wrote rather than a value off in the last bit.
  s->json.Parse<rapidjson::kParseFullPrecisionFlag>(s->report.c_str());
  EXPECT_FALSE(s->json.HasParseError()) << s->report;
  return s;
}

using support::Keys;

// The value of a root in "calc_roots_summary".
double Root(const SystemSolve& s, const std::string& name) {
  // A failed solve leaves calc_roots_summary out of the report. This guard turns the lookup into a
  // recorded failure plus NaN, and the NaN then fails any EXPECT_NEAR the caller applies.
  if (!s.json.HasMember("calc_roots_summary")) {
    ADD_FAILURE() << "no summary: " << s.report;
    return std::nan("");
  }
  // Linear scan that returns the first row whose "var" equals the name; rows are not assumed to be
  // in any order.
  for (const auto& row : s.json["calc_roots_summary"].GetArray()) {
    if (name == row["var"].GetString()) return row["val"].GetDouble();
  }
  // Reached when the summary exists but lacks the variable, for example a misspelled name in a
  // generated system.
  ADD_FAILURE() << "no root " << name;
  return std::nan("");
}

// Copies only the Message text of matching items and keeps the engine's order, so back() is the
// most recent message of that severity.
std::vector<std::string> MessagesOf(const EngNle& engine, MessageSeverity severity) {
  std::vector<std::string> texts;
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Severity == severity) texts.push_back(m.Message);
  }
  return texts;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // rfind with start position 0 can only match at index 0, so this is true exactly when text
  // begins with prefix; an empty prefix always matches.
  return text.rfind(prefix, 0) == 0;
}

// Whole-string equality, not substring search, so expected message texts must be complete.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts) {
    if (t == text) return true;
  }
  return false;
}

// Reads the engine's message list rather than the report's ErrorsCount, so tests can check both
// views of a failure independently.
bool HasError(const EngNle& engine) {
  return !MessagesOf(engine, MessageSeverity::Error).empty();
}

// ---- Systems with known solutions, through every method ---------------------

struct KnownSystem {
  // Label streamed into failure output to tell the parameter rows apart.
  const char* name;
  // Complete program text, including any method hint line, handed to Solve unchanged.
  const char* program;
  // Expected value of root x; y below is the expected value of root y.
  double x;
  double y;
  double relTol;  // what the residual tolerance lets through, with margin
};

// Each instantiated row becomes one test of the same body.
class SolvesKnownSystem : public ::testing::TestWithParam<KnownSystem> {};

// The allowed error is relTol times max(1, |expected|). For x = 4 and relTol 1e-7 that is 4e-7;
// for Powell's x = 1.098e-5 the max picks 1, so 1e-6 acts as an absolute bound instead of a
// meaningless 1e-11.
TEST_P(SolvesKnownSystem, ReachesTheClosedFormSolution) {
  const KnownSystem& c = GetParam();
  const auto s = Solve(c.program);
  // A clean solve must report no errors before its roots are judged.
  EXPECT_EQ(s->json["ErrorsCount"].GetInt(), 0) << s->report;
  EXPECT_NEAR(Root(*s, "x"), c.x, c.relTol * std::max(1.0, std::fabs(c.x))) << c.name;
  EXPECT_NEAR(Root(*s, "y"), c.y, c.relTol * std::max(1.0, std::fabs(c.y))) << c.name;
  // The message list must agree with the report's error count.
  EXPECT_FALSE(HasError(*s->engine));
}

// Circle x^2 + y^2 = 25 and line x - y = 1 meet at (4, 3) and (-3, -4); a
// guess near the first picks it. The benchmark system has the root (5, 20)
// (log is base 10: 5 log10(10) + 100 - 105 = 0). Rosenbrock's system
// 10(y - x^2) = 0, 1 - x = 0 has (1, 1). Powell's badly scaled system has
// x = 1.098159329699e-5, y = 9.106146739867 (Dennis & Schnabel; Moré,
// Garbow & Hillstrom, problem 3).
INSTANTIATE_TEST_SUITE_P(
    EngNleSystem, SolvesKnownSystem,
    ::testing::Values(
        KnownSystem{"circle-line chain",
                    "f(x) = x^2 + y^2 - 25\nf(y) = x - y - 1\nx(0) = 5\ny(0) = 2", 4, 3, 1e-7},
        KnownSystem{"circle-line fast newton",
                    "#@NLE_SOLUTION_METHOD_INDEX = 0\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - "
                    "1\nx(0) = 5\ny(0) = 2",
                    4, 3, 1e-7},
        KnownSystem{"circle-line safe newton",
                    "#@NLE_SOLUTION_METHOD_INDEX = 1\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - "
                    "1\nx(0) = 5\ny(0) = 2",
                    4, 3, 1e-7},
        KnownSystem{"circle-line broyden",
                    "#@NLE_SOLUTION_METHOD_INDEX = 2\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - "
                    "1\nx(0) = 5\ny(0) = 2",
                    4, 3, 1e-7},
        KnownSystem{"circle-line constrained",
                    "#@NLE_SOLUTION_METHOD_INDEX = 3\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - "
                    "1\nx(0) = 5\ny(0) = 2",
                    4, 3, 1e-7},
        KnownSystem{
            "benchmark sample",
            "f(x) = 2*x + x*y - y^2 + 290\nf(y) = x*log(y/2) + x*y - 105\nx(0) = 2.0\ny(0) = 10.0",
            5, 20, 1e-6},
        KnownSystem{"rosenbrock", "f(x) = 1 - x\nf(y) = 10*(y - x^2)\nx(0) = -1.2\ny(0) = 1", 1, 1,
                    1e-7},
        KnownSystem{"rosenbrock broyden",
                    "#@NLE_SOLUTION_METHOD_INDEX = 2\nf(x) = 1 - x\nf(y) = 10*(y - x^2)\nx(0) = "
                    "-1.2\ny(0) = 1",
                    1, 1, 1e-6},
        KnownSystem{"powell badly scaled",
                    "f(x) = 10000*x*y - 1\nf(y) = exp(-x) + exp(-y) - 1.0001\nx(0) = 0\ny(0) = 1",
                    1.098159329699e-5, 9.106146739867, 1e-6}));

// A residual tolerance hint is a stopping test, not a licence: the guess
// (5, 2) leaves f = (4, 2), and no hint makes that a root.
TEST(EngNleSystem, ToleranceHintCannotMakeANonRootARoot) {
  // Three tolerances times four method prefixes make twelve solves. The empty prefix leaves the
  // default method chain in place.
  for (const char* tolerance : {"1e12", "0.5", "0.01"}) {
    for (const char* method :
         {"", "#@NLE_SOLUTION_METHOD_INDEX = 0\n", "#@NLE_SOLUTION_METHOD_INDEX = 2\n",
          "#@NLE_SOLUTION_METHOD_INDEX = 3\n"}) {
      // The hint line goes after the method line and before the equations, so each program differs
      // from the others only in its two hint lines.
      const std::string program = std::string(method) + "#@NLE_tol_f = " + tolerance +
                                  "\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - 1\nx(0) = 5\ny(0) = 2";
      // The trace names the program so a failure among the twelve identifies its combination.
      const auto s = Solve(program);
      SCOPED_TRACE(program);
      // The engine prints 1e12 spelled out as 1000000000000, while 0.5 and 0.01 appear exactly as
      // written; each is above the cap 0.001.
      const std::string shown = tolerance == std::string("1e12") ? "1000000000000" : tolerance;
      EXPECT_TRUE(
          Contains(MessagesOf(*s->engine, MessageSeverity::Warning),
                   "NLE_tol_f (" + shown + ") is above the largest allowed value; 0.001 is used."));
      // Solved, then at the root (4, 3) to the capped tolerance.
      if (s->json["ErrorsCount"].GetInt() == 0) {
        EXPECT_NEAR(Root(*s, "x"), 4, 1e-3);
        EXPECT_NEAR(Root(*s, "y"), 3, 1e-3);
      }
    }
  }
}

// With no method hint the chain starts at Method 1 (Safe-Newton). Succeeding there yields the
// "primary" wording and the setting safenewt.
TEST(EngNleSystem, BenchmarkSampleReportsThePrimaryMethod) {
  const auto s =
      Solve("f(x) = 2*x + x*y - y^2 + 290\nf(y) = x*log(y/2) + x*y - 105\nx(0) = 2.0\ny(0) = 10.0");
  // The bound on y is scaled by its size, 20 × 1e-6, like the bound on x.
  EXPECT_NEAR(Root(*s, "x"), 5, 5e-6);
  EXPECT_NEAR(Root(*s, "y"), 20, 20e-6);
  const auto infos = MessagesOf(*s->engine, MessageSeverity::Info);
  // ASSERT stops here, because back() on an empty vector would be undefined.
  ASSERT_FALSE(infos.empty());
  EXPECT_TRUE(StartsWith(
      infos.back(), "Solved using the primary nonlinear equations solver Method 1 (Safe-Newton); "))
      << infos.back();
  EXPECT_STREQ(s->json["Settings"]["Solution method"].GetString(), "safenewt");
}

// r is a constant definition and d = x + y is evaluated after the solve. The guess gives 5 + 2 = 7
// and the root gives 4 + 3 = 7, so d's ini_guess and val are both 7.
TEST(EngNleSystem, ExplicitDefinitionsAreReportedAtTheSolution) {
  const auto s =
      Solve("r = 5\nf(x) = x^2 + y^2 - r^2\nf(y) = x - y - 1\nd = x + y\nx(0) = 5\ny(0) = 2");
  ASSERT_TRUE(s->json.HasMember("calc_expl_summary")) << s->report;
  const auto& expl = s->json["calc_expl_summary"].GetArray();
  // Exactly the two explicit names; the root variables x and y must not appear here.
  ASSERT_EQ(expl.Size(), 2u);
  // Sorted by name: d before r.
  EXPECT_STREQ(expl[0]["var"].GetString(), "d");
  EXPECT_NEAR(expl[0]["val"].GetDouble(), 7, 1e-7);
  EXPECT_NEAR(expl[0]["ini_guess"].GetDouble(), 7, 1e-12);
  EXPECT_STREQ(expl[1]["var"].GetString(), "r");
  // A constant definition comes back unchanged, so exact equality is used.
  EXPECT_EQ(expl[1]["val"].GetDouble(), 5);
}

// ---- Report members ---------------------------------------------------------

TEST(EngNleSystem, ExactReportOfASystemSolvedAtItsGuess) {
  // The guess is already the root, so f = (0, 0) and the solver records only iteration 0, with a
  // max norm of 0.
  const auto s = Solve("f(x) = x - 2\nf(y) = y - 1\nx(0) = 2\ny(0) = 1");
  // The elapsed time is the one member that depends on the machine.
  const std::string report = std::regex_replace(
      s->report, std::regex("\"Elapsed time\":\"[0-9.]+ sec\""), "\"Elapsed time\":\"T sec\"");
  // The expected text fixes member order, number formatting (2 rather than 2.0, 1E-07) and the
  // three info messages.
  const std::string expected =
      R"({"VKVer":"7.0.82","ProgType":"NLES","ProgSubTypeID":6,)"
      R"("Source":"f(x) = x - 2\nf(y) = y - 1\nx(0) = 2\ny(0) = 1",)"
      R"("Root_vars_count":2,"Explicit_vars_count":0,"root_vars":["x","y"],"explicit_vars":[null],)"
      R"("calc_roots_summary":[{"index":1,"var":"x","val":2,"fx":0,"ini_guess":2,"fx_at_ini_guess":0},)"
      R"({"index":2,"var":"y","val":1,"fx":0,"ini_guess":1,"fx_at_ini_guess":0}],)"
      R"("calc_expl_summary":[],"Hints":{},)"
      R"("Settings":{"Number of equations":2,"Implicit equations":2,"Explicit equations":0,)"
      R"("Elapsed time":"T sec","Solution method":"safenewt","Max iterations":150,"Tolerance F":1E-07,)"
      R"("Tolerance X":1E-07,"Tolerance min":1E-07},)"
      R"("ErrorsCount":0,"WarningsCount":0,"InfosCount":3,"ErrorMessage":"",)"
      R"("Messages":["-Infor- Implicit variables (2) x, y","-Infor- All variables (2) x, y",)"
      R"("-Infor- Solved using the primary nonlinear equations solver Method 1 (Safe-Newton); 0 iterations in this attempt."],)";
  // Compares the report's prefix here and its suffix below; the MessageRows block between them is
  // left unchecked.
  EXPECT_EQ(report.substr(0, expected.size()), expected) << report;
  // The tail shows a trace of a single point, iteration 0 with max norm 0, which is consistent
  // with zero iterations.
  EXPECT_TRUE(report.ends_with(
      R"("SolutionIterationsCount":1,"SolutionIterationNum":[0],"SolutionIterationMaxNorm":[0]})"))
      << report;
}

// The tighter hint forces real iterations, so every member a successful report can carry is
// present.
TEST(EngNleSystem, MembersInOrderAfterASolution) {
  const auto s =
      Solve("#@NLE_tol_f = 1e-9\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - 1\nx(0) = 5\ny(0) = 2");
  // Lists the complete top-level member order of a solved report.
  EXPECT_EQ(Keys(s->json), (std::vector<std::string>{"VKVer",
                                                     "ProgType",
                                                     "ProgSubTypeID",
                                                     "Source",
                                                     "Root_vars_count",
                                                     "Explicit_vars_count",
                                                     "root_vars",
                                                     "explicit_vars",
                                                     "calc_roots_summary",
                                                     "calc_expl_summary",
                                                     "Hints",
                                                     "Settings",
                                                     "ErrorsCount",
                                                     "WarningsCount",
                                                     "InfosCount",
                                                     "ErrorMessage",
                                                     "Messages",
                                                     "MessageRows",
                                                     "SolutionIterationsCount",
                                                     "SolutionIterationNum",
                                                     "SolutionIterationMaxNorm"}));
  // These nine keys end with "Tolerance min" under Safe-Newton. The Fast-Newton and constrained
  // tests below show other last keys.
  EXPECT_EQ(
      Keys(s->json["Settings"]),
      (std::vector<std::string>{"Number of equations", "Implicit equations", "Explicit equations",
                                "Elapsed time", "Solution method", "Max iterations", "Tolerance F",
                                "Tolerance X", "Tolerance min"}));
  // Hints are echoed as the text written in the program ("1e-9"), not as a reparsed number.
  EXPECT_STREQ(s->json["Hints"]["NLE_tol_f"].GetString(), "1e-9");
  EXPECT_EQ(
      Keys(s->json["calc_roots_summary"][0]),
      (std::vector<std::string>{"index", "var", "val", "fx", "ini_guess", "fx_at_ini_guess"}));
  // The trace: as many numbers as norms, starting at iteration 0.
  const int count = s->json["SolutionIterationsCount"].GetInt();
  // The guess (5, 2) is not a root, so at least iteration 0 and one more are traced.
  EXPECT_GE(count, 2);
  // The iteration numbers and the max norms are parallel arrays of the reported length.
  EXPECT_EQ(s->json["SolutionIterationNum"].Size(), static_cast<unsigned>(count));
  EXPECT_EQ(s->json["SolutionIterationMaxNorm"].Size(), static_cast<unsigned>(count));
  EXPECT_EQ(s->json["SolutionIterationNum"][0].GetInt(), 0);
}

// A failed solve drops calc_roots_summary, calc_expl_summary, Hints and Settings. It keeps the
// opening block, the messages and the iteration trace.
TEST(EngNleSystem, FailedReportHasTheOpeningBlockAndTrace) {
  const auto s = Solve("f(x) = abs(x) + 0.3\nf(y) = y - 1\nx(0) = 1\ny(0) = 0");
  EXPECT_EQ(Keys(s->json),
            (std::vector<std::string>{
                "VKVer", "ProgType", "ProgSubTypeID", "Source", "Root_vars_count",
                "Explicit_vars_count", "root_vars", "explicit_vars", "ErrorsCount", "WarningsCount",
                "InfosCount", "ErrorMessage", "Messages", "MessageRows", "SolutionIterationsCount",
                "SolutionIterationNum", "SolutionIterationMaxNorm"}));
}

// ---- Validity of an answer ----------------------------------------------------

// |x| + 0.3 never vanishes: Safe-Newton stops at x = 0 with the residuals
// (0.3, 0), whose mean is small. Such a point is no solution, and the solve
// must count as failed.
TEST(EngNleSystem, SystemWithoutRootIsAFailure) {
  // The same no-root system as the previous test, now checked for the failure's content.
  const auto s = Solve("f(x) = abs(x) + 0.3\nf(y) = y - 1\nx(0) = 1\ny(0) = 0");
  EXPECT_FALSE(s->json.HasMember("calc_roots_summary"));
  EXPECT_GE(s->json["ErrorsCount"].GetInt(), 1);
  // A failure must carry a non-empty error text.
  EXPECT_NE(std::string(s->json["ErrorMessage"].GetString()), "");
  EXPECT_TRUE(HasError(*s->engine)) << "the dispatcher reads the outcome from the message list";
  const auto warnings = MessagesOf(*s->engine, MessageSeverity::Warning);
  // Exactly one warning, naming the chain in the order it was tried: 1, then 0, then 2.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "All fallback chain solvers failed (1 (Safe-Newton) -> 0 (Fast-Newton) -> 2 "
            "(Safe-Broyden)).");
}

TEST(EngNleSystem, SmallMeanResidualIsNotAccepted) {
  // The hint pins Method 1, so the error comes from Safe-Newton alone, without the fallback chain.
  const auto s = Solve(
      "#@NLE_SOLUTION_METHOD_INDEX = 1\nf(x) = abs(x) + 0.3\nf(y) = y - 1\nx(0) = 1\ny(0) = 0");
  // Either of two wordings is accepted, one naming the method and one naming newt(); both must end
  // with the attempt's iteration count.
  const std::string error = s->json["ErrorMessage"].GetString();
  EXPECT_TRUE(
      StartsWith(error, "No valid solution was found on Method 1 (Safe-Newton). (Attempt used ") ||
      StartsWith(error, "No valid solution was found on newt(). \r\n"))
      << error;
  EXPECT_TRUE(error.ends_with(" iterations.)")) << error;
}

// CheckResidualsValid takes 1-based residual and point vectors and judges each residual against
// the size of its equation's terms.
TEST(EngNleSystem, ResidualToleranceFollowsTheTermScale) {
  // Terms of size 1e6: a residual of 0.5 is 5e-7 relative, inside the
  // tolerance; a residual of 0.5 on terms of size 1 is not.
  auto engine = LoadEngine("f(x) = x^2 - 1000000\nf(y) = y - 1\nx(0) = 1000\ny(0) = 1");
  // x[1] = 1000.00025 gives x^2 ≈ 1000000.5, so f1 = 0.5, which is 5e-7 of the term size 1e6.
  const std::vector<double> x{0, 1000.00025, 1};
  std::vector<double> f{0, 0.5, 0};
  EXPECT_TRUE(engine->CheckResidualsValid(&f, x));
  // On y - 1, whose terms are of order 1, the same 0.5 is far above the relative bound.
  f[2] = 0.5;
  EXPECT_FALSE(engine->CheckResidualsValid(&f, x));
  f[2] = 5e-6;  // within max(100 * 1e-7, 1e-6) = 1e-5 on the unit scale
  EXPECT_TRUE(engine->CheckResidualsValid(&f, x));
  // A single NaN residual rejects the whole set even though the other residual passes.
  f[1] = std::nan("");
  EXPECT_FALSE(engine->CheckResidualsValid(&f, x));
  // A null residual vector is rejected rather than dereferenced.
  EXPECT_FALSE(engine->CheckResidualsValid(nullptr, x));
  // Checking residuals does not set the load-error flag.
  EXPECT_FALSE(engine->HasLoadError);
}

// An engine loaded again judges residuals by the scale of the equations it
// holds now, not by those it was first asked about.
TEST(EngNleSystem, ReloadedEngineJudgesByItsNewEquations) {
  // Same equations and point as the previous test, so the first check passes for the same reason.
  auto engine = LoadEngine("f(x) = x^2 - 1000000\nf(y) = y - 1\nx(0) = 1000\ny(0) = 1");
  const std::vector<double> x{0, 1000.00025, 1};
  const std::vector<double> f{0, 0.5, 0};
  EXPECT_TRUE(engine->CheckResidualsValid(&f, x));
  ProgramMetaData small;
  // The new first equation x - 1000 has terms of size 1000, so the unchanged residual 0.5 is now
  // judged on that scale.
  ASSERT_TRUE(small.LoadProgram("f(x) = x - 1000\nf(y) = y - 1\nx(0) = 1\ny(0) = 1").ok);
  // Repopulating the existing engine, rather than making a new one, is what this test depends on.
  engine->PopulateData(small);
  ASSERT_TRUE(engine->ProgramOk);
  // Terms of size 1000 now: 0.5 is 5e-4 relative, far outside 1e-5.
  EXPECT_FALSE(engine->CheckResidualsValid(&f, x));
}

// ---- Method choice, chain and their texts ---------------------------------------

// max(x, 5e-6) is flat under Safe-Newton's step 1e-7 at x = 0 (a zero
// Jacobian column), but not under Fast-Newton's 1e-5.
TEST(EngNleSystem, SingularJacobianFallsBackToFastNewton) {
  // At x = 0 a step of 1e-7 keeps x below 5e-6, so max(x, 5e-6) does not change and its Jacobian
  // column is zero. A step of 1e-5 passes 5e-6 and sees a slope.
  const auto s = Solve("f(x) = max(x, 5e-6) - 1\nf(y) = y - 2\nx(0) = 0\ny(0) = 0");
  EXPECT_NEAR(Root(*s, "x"), 1, 1e-7);
  EXPECT_NEAR(Root(*s, "y"), 2, 1e-7);
  const auto infos = MessagesOf(*s->engine, MessageSeverity::Info);
  ASSERT_GE(infos.size(), 2u);
  // The second-to-last info message is the handover, and the last one is Fast-Newton's success.
  EXPECT_EQ(infos[infos.size() - 2],
            "Method 1 (Safe-Newton) failed to find a valid solution after 1 iterations. Falling "
            "back to Method 0 "
            "(Fast-Newton)...");
  EXPECT_TRUE(StartsWith(infos.back(),
                         "Solved using the nonlinear equations solver Method 0 (Fast-Newton); "))
      << infos.back();
  EXPECT_STREQ(s->json["Settings"]["Solution method"].GetString(), "fastnewt");
  // Fast-Newton's Settings stop at "Tolerance X", with no "Tolerance min" entry.
  EXPECT_EQ(Keys(s->json["Settings"]).back(), "Tolerance X");
  // Safe-Newton recorded iteration 0; Fast-Newton goes on from 1.
  const auto& nums = s->json["SolutionIterationNum"];
  ASSERT_GE(nums.Size(), 3u);
  // Numbers are 0, 1, 2 and so on with no restart, so the fallback continues the numbering
  // Safe-Newton began.
  for (unsigned i = 0; i < nums.Size(); ++i) EXPECT_EQ(nums[i].GetInt(), static_cast<int>(i));
  // Both the engine and its program record the method that succeeded, not the one first requested.
  EXPECT_EQ(s->engine->SolutionMethodIndex(), 0);
  EXPECT_EQ(s->engine->Program->SolutionMethodIndex, 0);
}

// name labels the case, program is the full text, and error is the exact ErrorMessage expected.
struct FailureText {
  const char* name;
  const char* program;
  const char* error;
};

class ReportsFailureText : public ::testing::TestWithParam<FailureText> {};

// Each failure must leave no roots summary and at least one Error-severity message.
TEST_P(ReportsFailureText, AsTheReportError) {
  const FailureText& c = GetParam();
  const auto s = Solve(c.program);
  EXPECT_STREQ(s->json["ErrorMessage"].GetString(), c.error) << c.name;
  EXPECT_FALSE(s->json.HasMember("calc_roots_summary"));
  EXPECT_TRUE(HasError(*s->engine));
}

INSTANTIATE_TEST_SUITE_P(
    EngNleSystem, ReportsFailureText,
    ::testing::Values(
        // Neither equation depends on x: Broyden's QR meets a zero column.
        FailureText{"broyden singular",
                    "#@NLE_SOLUTION_METHOD_INDEX = 2\nf(x) = y^2 - 1\nf(y) = y - 1 + 0*x\nx(0) = "
                    "1\ny(0) = 3",
                    "BROYDN: singular Jacobian in broydn (Attempt used 1 iterations.)"},
        FailureText{"newt singular",
                    "#@NLE_SOLUTION_METHOD_INDEX = 1\nf(x) = y^2 - 1\nf(y) = y - 1 + 0*x\nx(0) = "
                    "1\ny(0) = 3",
                    "No valid solution was found on newt(). \r\nPlease check the equations, "
                    "provide better first "
                    "estimates, and try again. (Attempt used 1 iterations.)"},
        FailureText{"mnewt singular",
                    "#@NLE_SOLUTION_METHOD_INDEX = 0\nf(x) = y^2 - 1\nf(y) = y - 1 + 0*x\nx(0) = "
                    "1\ny(0) = 3",
                    "No valid solution was found on mnewt(). \r\nPlease check the equations, "
                    "provide better first "
                    "estimates, and try again. (Attempt used 1 iterations.)"},
        FailureText{
            "unknown method",
            "#@NLE_SOLUTION_METHOD_INDEX = 7\nf(x) = x - 1\nf(y) = y - 1\nx(0) = 0\ny(0) = 0",
            "No valid solution was found on Method 7 (Method 7). (Attempt used 0 iterations.)"},
        FailureText{"broyden maxits",
                    "#@NLE_SOLUTION_METHOD_INDEX = 2\n#@NLE_max_iter = 0\nf(x) = x - 1\nf(y) = y - "
                    "1\nx(0) = 0\ny(0) = 0",
                    "BROYDN: MAXITS exceeded in broydn (Attempt used 0 iterations.)"}));

// A method that gives up on its iteration limit hands over like any other
// failed attempt; with one iteration allowed nobody succeeds, and the last
// method's text is the error.
TEST(EngNleSystem, IterationLimitHandsOverToTheNextMethod) {
  // One iteration from (50, 2) is too few for every method, so all three fail and the last one's
  // MAXITS text becomes the report error.
  const auto s =
      Solve("#@NLE_max_iter = 1\nf(x) = x^2 + y^2 - 25\nf(y) = x - y - 1\nx(0) = 50\ny(0) = 2");
  EXPECT_STREQ(s->json["ErrorMessage"].GetString(),
               "BROYDN: MAXITS exceeded in broydn (Attempt used 1 iterations.)");
  const auto infos = MessagesOf(*s->engine, MessageSeverity::Info);
  EXPECT_TRUE(Contains(infos,
                       "Method 1 (Safe-Newton) failed to find a valid solution after 1 iterations. "
                       "Falling back to Method 0 (Fast-Newton)..."));
  // The single warning spells out the complete chain that was tried.
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Warning),
            (std::vector<std::string>{"All fallback chain solvers failed (1 (Safe-Newton) -> 0 "
                                      "(Fast-Newton) -> 2 (Safe-Broyden))."}));
}

// Moré, Garbow & Hillstrom's square systems from the starts where one
// method of the chain gives up or stops short of the tolerance. Whatever
// the report says solved is checked here: every residual, recomputed in C++
// at the reported roots, within the "Tolerance F" the report shows.
struct MghCase {
  // Label for failure output.
  const char* name;
  // Recomputes the residuals in C++ from a 0-based vector of roots, in equation order.
  std::function<std::vector<double>(const std::vector<double>&)> residual;
  // Returns the equation text for 1-based index k; it must be algebraically the same as residual's
  // k-th entry.
  std::function<std::string(int)> equation;  // f(x_k), k = 1..n
  // Starting point for x1..xn; its size fixes n for the whole case.
  std::vector<double> start;
  // Lines placed before the equations, so equation texts can refer to their names.
  std::vector<std::string> definitions = {};  // explicit "name = expression" lines
};

class SolvesMghSystem : public ::testing::TestWithParam<MghCase> {};

// Builds the program as definitions, then f(x1)..f(xn), then the guesses, solves it, and checks
// whatever it reports as solved.
TEST_P(SolvesMghSystem, WithinTheToleranceItShows) {
  const MghCase& c = GetParam();
  const int n = static_cast<int>(c.start.size());
  std::string program;
  for (const std::string& d : c.definitions) program += d + "\n";
  for (int k = 1; k <= n; ++k) program += "f(x" + std::to_string(k) + ") = " + c.equation(k) + "\n";
  for (int k = 1; k <= n; ++k) {
    char line[64];
    // %.17g writes enough digits for the guess to be read back as exactly the same double.
    std::snprintf(line, sizeof line, "x%d(0) = %.17g\n", k,
                  c.start[static_cast<std::size_t>(k - 1)]);
    program += line;
  }
  const auto s = Solve(program);
  // ASSERT ends the case at once; later lookups would only add NaN failures.
  ASSERT_TRUE(s->json.HasMember("calc_roots_summary"))
      << c.name << ": " << s->json["ErrorMessage"].GetString();
  // The tolerance the report itself shows is the bar, so a capped or hinted value is judged
  // consistently.
  const double shown = s->json["Settings"]["Tolerance F"].GetDouble();
  std::vector<double> x;
  for (int k = 1; k <= n; ++k) x.push_back(Root(*s, "x" + std::to_string(k)));
  // The engine's own rounding and this recomputation differ by a few ulp of
  // terms of order one.
  for (double f : c.residual(x)) EXPECT_LE(std::fabs(f), shown + 1e-12) << c.name;
  // The engine's own reported fx must also meet the shown tolerance, without slack.
  for (const auto& row : s->json["calc_roots_summary"].GetArray())
    EXPECT_LE(std::fabs(row["fx"].GetDouble()), shown) << c.name << " " << row["var"].GetString();
}

// Variable name for 1-based index k, such as x3.
std::string Var(int k) {
  return "x" + std::to_string(k);
}

// f_k = n - Σcos x_j + k(1 - cos x_k) - sin x_k, with k counted from 1 by the k + 1.
std::vector<double> TrigonometricResidual(const std::vector<double>& x) {
  const double n = static_cast<double>(x.size());
  double cs = 0;
  for (double v : x) cs += std::cos(v);
  std::vector<double> f;
  for (std::size_t k = 0; k < x.size(); ++k)
    f.push_back(n - cs + static_cast<double>(k + 1) * (1 - std::cos(x[k])) - std::sin(x[k]));
  return f;
}

std::string TrigonometricEquation(int k) {
  std::string cs = "0";
  // The sum is fixed at ten variables, so this text matches the residual only when n = 10.
  for (int j = 1; j <= 10; ++j) cs += " + cos(" + Var(j) + ")";
  return "10 - (" + cs + ") + " + std::to_string(k) + "*(1 - cos(" + Var(k) + ")) - sin(" + Var(k) +
         ")";
}

// With s = Σ j(x_j - 1) and w = s(1 + 2s^2), f_k = x_k - 1 + k·w. At x = (1, …, 1), s = 0 and
// every f_k = 0.
std::vector<double> VariablyDimensionedResidual(const std::vector<double>& x) {
  double sum = 0;
  for (std::size_t j = 0; j < x.size(); ++j) sum += static_cast<double>(j + 1) * (x[j] - 1);
  const double w = sum * (1 + 2 * sum * sum);
  std::vector<double> f;
  for (std::size_t k = 0; k < x.size(); ++k) f.push_back(x[k] - 1 + static_cast<double>(k + 1) * w);
  return f;
}

std::string VariablyDimensionedEquation(int k) {
  std::string sum = "(0";
  // Also fixed at ten variables, like the trigonometric text.
  for (int j = 1; j <= 10; ++j) sum += " + " + std::to_string(j) + "*(" + Var(j) + " - 1)";
  sum += ")";
  return Var(k) + " - 1 + " + std::to_string(k) + "*" + sum + "*(1 + 2*" + sum + "^2)";
}

// The gradient of Wood's function.
std::vector<double> WoodResidual(const std::vector<double>& x) {
  // t1 and t2 are the two inner terms shared by the first and second pairs of equations.
  const double t1 = x[1] - x[0] * x[0];
  const double t2 = x[3] - x[2] * x[2];
  return {-200 * x[0] * t1 - (1 - x[0]), 200 * t1 + 20.2 * (x[1] - 1) + 19.8 * (x[3] - 1),
          -180 * x[2] * t2 - (1 - x[2]), 180 * t2 + 20.2 * (x[3] - 1) + 19.8 * (x[1] - 1)};
}

std::string WoodEquation(int k) {
  // Indexed by k - 1, so k must be 1 to 4.
  static const char* equations[] = {
      "-200*x1*(x2 - x1^2) - (1 - x1)", "200*(x2 - x1^2) + 20.2*(x2 - 1) + 19.8*(x4 - 1)",
      "-180*x3*(x4 - x3^2) - (1 - x3)", "180*(x4 - x3^2) + 20.2*(x4 - 1) + 19.8*(x2 - 1)"};
  return equations[k - 1];
}

// The gradient of Watson's function over its 29 points t_i = i/29, with
// r_i = sum_j (j-1) t^(j-2) x_j - (sum_j t^(j-1) x_j)^2 - 1 as definitions.
constexpr int kWatsonPoints = 29;

// For each t = i/29 it forms s1 (the derivative sum), s2 (the value sum) and r = s1 - s2^2 - 1,
// then adds t^(k-1)(k - 2t·s2)·r to each 0-based f[k].
std::vector<double> WatsonResidual(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> f(n, 0.0);
  for (int i = 1; i <= kWatsonPoints; ++i) {
    const double t = i / 29.0;
    double s1 = 0;
    double s2 = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // j = 0 is skipped: its coefficient is 0, and t^(-1) would be computed for nothing.
      if (j >= 1) s1 += static_cast<double>(j) * std::pow(t, static_cast<double>(j) - 1) * x[j];
      s2 += std::pow(t, static_cast<double>(j)) * x[j];
    }
    const double r = s1 - s2 * s2 - 1;
    for (std::size_t k = 0; k < n; ++k)
      f[k] += std::pow(t, static_cast<double>(k) - 1) * (static_cast<double>(k) - 2 * t * s2) * r;
  }
  // The two extra terms mirror the texts WatsonEquation appends for k = 1 and k = 2.
  const double u = x[1] - x[0] * x[0] - 1;
  f[0] += x[0] * (1 - 2 * u);
  f[1] += u;
  return f;
}

// Seventeen significant digits make the engine read back exactly the coefficient this file uses in
// C++.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// For each of the 29 points it emits three lines, sa_i, sb_i and r_i, so n = 9 gives 87
// definitions with the powers of t already folded into numbers.
std::vector<std::string> WatsonDefinitions(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= kWatsonPoints; ++i) {
    const double t = i / 29.0;
    std::string sa = "0";
    std::string sb = "0";
    for (int j = 1; j <= n; ++j) {
      // The coefficient (j - 1)·t^(j-2) is written out for j ≥ 2 only, matching the skip in
      // WatsonResidual.
      if (j >= 2) sa += " + " + Number((j - 1) * std::pow(t, j - 2)) + "*" + Var(j);
      sb += " + " + Number(std::pow(t, j - 1)) + "*" + Var(j);
    }
    const std::string k = std::to_string(i);
    lines.push_back("sa" + k + " = " + sa);
    lines.push_back("sb" + k + " = " + sb);
    lines.push_back("r" + k + " = sa" + k + " - sb" + k + "^2 - 1");
  }
  return lines;
}

// Sums t^(k-2)·((k - 1) - 2t·sb_i)·r_i over the 29 points, referring to the definitions by name.
std::string WatsonEquation(int k) {
  std::string eq = "0";
  for (int i = 1; i <= kWatsonPoints; ++i) {
    const double t = i / 29.0;
    const std::string s = std::to_string(i);
    eq += " + " + Number(std::pow(t, k - 2)) + "*(" + Number(k - 1.0) + " - " + Number(2 * t) +
          "*sb" + s + ")*r" + s;
  }
  // Only x1 and x2 get the extra terms, matching f[0] and f[1] in WatsonResidual.
  if (k == 1) eq += " + x1*(1 - 2*(x2 - x1^2 - 1))";
  if (k == 2) eq += " + (x2 - x1^2 - 1)";
  return eq;
}

// The first n - 1 equations are x_k + Σx - (n + 1) and the last is Πx - 1; all ones gives 1 + n -
// (n + 1) = 0 and 1 - 1 = 0.
std::vector<double> BrownAlmostLinearResidual(const std::vector<double>& x) {
  const std::size_t n = x.size();
  double sum = 0;
  double product = 1;
  for (double v : x) {
    sum += v;
    product *= v;
  }
  std::vector<double> f;
  // k + 1 < n avoids forming n - 1 on an unsigned size.
  for (std::size_t k = 0; k + 1 < n; ++k) f.push_back(x[k] + sum - static_cast<double>(n + 1));
  f.push_back(product - 1);
  return f;
}

// The lambda copies n; indices below n give the linear equations written with the definition s,
// and k = n gives the product.
std::function<std::string(int)> BrownAlmostLinearEquation(int n) {
  return [n](int k) {
    if (k < n) return Var(k) + " + s - " + std::to_string(n + 1);
    std::string product = "1";
    for (int j = 1; j <= n; ++j) product += "*" + Var(j);
    return product + " - 1";
  };
}

// One definition line, s = 0 + x1 + … + xn, shared by the n - 1 linear equations.
std::vector<std::string> BrownAlmostLinearDefinitions(int n) {
  std::string sum = "s = 0";
  for (int j = 1; j <= n; ++j) sum += " + " + Var(j);
  return {sum};
}

// factor·(1 - j/10) for j = 1..10; a factor of 10 gives 9, 8, …, 1, 0.
std::vector<double> VariablyDimensionedStart(double factor) {
  std::vector<double> x;
  for (int j = 1; j <= 10; ++j) x.push_back(factor * (1 - j / 10.0));
  return x;
}

INSTANTIATE_TEST_SUITE_P(
    EngNleSystem, SolvesMghSystem,
    ::testing::Values(
        // Safe-Newton runs out of iterations; Fast-Newton solves it.
        MghCase{"trigonometric n = 10 from 10 x0", TrigonometricResidual, TrigonometricEquation,
                std::vector<double>(10, 1.0)},
        MghCase{"wood from 100 x0", WoodResidual, WoodEquation, {-300, -100, -300, -100}},
        // The methods stop on their step size with residuals near 1e-6.
        MghCase{"variably dimensioned n = 10 from 10 x0", VariablyDimensionedResidual,
                VariablyDimensionedEquation, VariablyDimensionedStart(10)},
        // Newton's path leaves the scale of its start by orders of
        // magnitude; held to a step cap sized at the start, it runs out of
        // iterations.
        MghCase{"watson n = 9 from 10 x0", WatsonResidual, WatsonEquation,
                std::vector<double>(9, 10.0), WatsonDefinitions(9)},
        // Both Newton methods give up; Broyden's path has to grow in scale
        // likewise.
        MghCase{"brown almost-linear n = 30 from x0", BrownAlmostLinearResidual,
                BrownAlmostLinearEquation(30), std::vector<double>(30, 0.5),
                BrownAlmostLinearDefinitions(30)}));

// No point the methods reach meets the tolerance: the report says so and
// names the closest residual instead of calling the point a solution.
TEST(EngNleSystem, ResidualAboveTheToleranceIsNotSolved) {
  // (x-1)^2 + 1e-12 never vanishes, yet its residual near x = 1 is within
  // the closeness test; the tolerance 1e-13 cannot be met.
  const auto s =
      Solve("#@NLE_tol_f = 1e-13\nf(x) = (x-1)^2 + 1e-12\nf(y) = y - 2\nx(0) = 3\ny(0) = 0");
  // Nothing is reported as solved even though a near point exists.
  EXPECT_FALSE(s->json.HasMember("calc_roots_summary")) << s->report;
  EXPECT_TRUE(HasError(*s->engine));
  const auto warnings = MessagesOf(*s->engine, MessageSeverity::Warning);
  // The closest-residual notice must be the second of exactly two warnings.
  ASSERT_EQ(warnings.size(), 2u) << s->report;
  std::smatch m;
  // The capture takes the printed residual as written, and the tolerance is required to be shown
  // as 1E-13.
  ASSERT_TRUE(std::regex_match(warnings[1], m,
                               std::regex("The closest point found leaves a residual of (\\S+), "
                                          "above Tolerance F \\(1E-13\\); the system is not "
                                          "solved\\.")))
      << warnings[1];
  // No point does better than the floor 1e-12 of the first equation.
  const double reached = std::stod(m[1].str());
  // (x - 1)^2 + 1e-12 is never below 1e-12, so the reported best lies within 1% above that floor.
  EXPECT_GE(reached, 1e-12);
  EXPECT_LT(reached, 1.01e-12);
}

// Fast-Newton creeps towards the double root of (x-1)^2 and, with both
// tolerances 0, uses all 150 iterations: 151 points, of which the trace
// keeps 60, the same 60 on every solve.
TEST(EngNleSystem, LongRunTraceIsSampledTheSameWayEveryTime) {
  // Both tolerances are 0, so no convergence test can pass and Fast-Newton uses all 150
  // iterations: points 0 to 150, 151 in all.
  const std::string program =
      "#@NLE_SOLUTION_METHOD_INDEX = 0\n#@NLE_tol_f = 0\n#@NLE_tol_x = 0\nf(x) = (x-1)^2\nf(y) = y "
      "- 1\n"
      "x(0) = 3\ny(0) = 0";
  const auto first = Solve(program);
  const auto second = Solve(program);
  // The trace is reduced to 60 points that still include the first (0) and the last (150).
  EXPECT_EQ(first->json["SolutionIterationsCount"].GetInt(), 60);
  const auto& nums = first->json["SolutionIterationNum"];
  ASSERT_EQ(nums.Size(), 60u);
  EXPECT_EQ(nums[0].GetInt(), 0);
  EXPECT_EQ(nums[59].GetInt(), 150);
  std::vector<int> a;
  std::vector<int> b;
  for (const auto& v : nums.GetArray()) a.push_back(v.GetInt());
  for (const auto& v : second->json["SolutionIterationNum"].GetArray()) b.push_back(v.GetInt());
  // Two solves of one program must pick identical samples.
  EXPECT_EQ(a, b);
  EXPECT_EQ(first->report, second->report);
}

TEST(EngNleSystem, IterationHintIsCapped) {
  // A hint of 5000000 is lowered to 100000, both in the engine and in the reported Settings.
  const auto s = Solve("#@NLE_max_iter = 5000000\nf(x) = x - 1\nf(y) = y - 2\nx(0) = 0\ny(0) = 0");
  EXPECT_EQ(s->engine->MaxIterations, 100000);
  EXPECT_EQ(s->json["Settings"]["Max iterations"].GetInt(), 100000);
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Warning),
            (std::vector<std::string>{
                "NLE_max_iter (5000000) is above the largest allowed value; 100000 is used."}));
}

TEST(EngNleSystem, SingularGuessIsPerturbedWithAWarning) {
  // 1/x cannot be evaluated at the guess x = 0. The guess is moved to 0.0001 with a warning, and
  // the root follows from 1/x = 2, giving x = y = 0.5.
  const auto s = Solve("f(x) = 1/x - 2\nf(y) = y - x\nx(0) = 0\ny(0) = 1");
  EXPECT_EQ(MessagesOf(*s->engine, MessageSeverity::Warning),
            (std::vector<std::string>{
                "Initial guess for 'x' (0) caused a numerical singularity (0/0 or division by "
                "zero) and was surgically perturbed to 0.0001."}));
  EXPECT_NEAR(Root(*s, "x"), 0.5, 1e-7);
  EXPECT_NEAR(Root(*s, "y"), 0.5, 1e-7);
  // ini_guess reports the perturbed start, not the 0 the program wrote.
  EXPECT_EQ(s->json["calc_roots_summary"][0]["ini_guess"].GetDouble(), 0.0001);
}

TEST(EngNleSystem, EvaluableGuessIsNotTouched) {
  // At x = 1, 1/x evaluates, so there is no warning and the guess is reported as written.
  const auto s = Solve("f(x) = 1/x - 2\nf(y) = y - x\nx(0) = 1\ny(0) = 1");
  EXPECT_TRUE(MessagesOf(*s->engine, MessageSeverity::Warning).empty());
  EXPECT_EQ(s->json["calc_roots_summary"][0]["ini_guess"].GetDouble(), 1);
}

TEST(EngNleSystem, NotEnoughEquationsIsAnInternalError) {
  // One equation with min and max bounds is program subtype 4 here, and the system solver rejects
  // it without iterating.
  auto engine = LoadEngine("f(x) = x - 1\nx(min) = 0\nx(max) = 2");
  const std::string report = engine->SolveNlesAndGetJsonReport(false);
  const std::string expected =
      R"({"VKVer":"7.0.82","ProgType":"NLES","ProgSubTypeID":4,"Source":"f(x) = x - 1\nx(min) = 0\nx(max) = 2",)"
      R"("Root_vars_count":1,"Explicit_vars_count":0,"root_vars":["x"],"explicit_vars":[null],)"
      R"("ErrorsCount":1,"WarningsCount":0,"InfosCount":2,)"
      R"("ErrorMessage":"Error: Internal error trapped. NLES was called instead of NLE/EXPL.",)"
      R"("Messages":["-Infor- Implicit variables (1) x","-Infor- All variables (1) x"],)"
      R"("MessageRows":[{"Severity":"Info","Message":"Implicit variables (1) x","LineNumber":-1},)"
      R"({"Severity":"Info","Message":"All variables (1) x","LineNumber":-1}],)"
      R"("SolutionIterationsCount":0,"SolutionIterationNum":[],"SolutionIterationMaxNorm":[]})";
  // The whole report is compared: no Settings or summaries, and an empty trace.
  EXPECT_EQ(report, expected);
}

// ---- The constrained method ---------------------------------------------------------

TEST(EngNleSystem, ConstrainedMethodSolvesWithASignConstraint) {
  // "x(0) = 1 >= 0" attaches a sign constraint, which selects the constrained method with no hint
  // and rules out x = -2, leaving x = 2 and y = 1 - 2 = -1.
  const auto s = Solve("f(x) = x^2 - 4\nf(y) = x + y - 1\nx(0) = 1 >= 0\ny(0) = 0");
  EXPECT_NEAR(Root(*s, "x"), 2, 1e-7);
  EXPECT_NEAR(Root(*s, "y"), -1, 1e-7);
  EXPECT_STREQ(s->json["Settings"]["Solution method"].GetString(), "constrained");
  // Constrained Settings end with the iteration count, which equals the engine's
  // ConstrainedIterations.
  EXPECT_EQ(Keys(s->json["Settings"]).back(), "# of iterations used");
  EXPECT_EQ(s->json["Settings"]["# of iterations used"].GetInt(), s->engine->ConstrainedIterations);
  const auto infos = MessagesOf(*s->engine, MessageSeverity::Info);
  EXPECT_TRUE(StartsWith(
      infos.back(), "Solved using constrained nonlinear equations solver Method 3 (Constrained); "))
      << infos.back();
}

TEST(EngNleSystem, AbsolutelyConstrainedRootStaysPositive) {
  // Unconstrained Newton from y = 0.5 reaches the negative root y = -3 of
  // y^2 + y - 6 first; the constraint y > 0 leaves only y = 2.
  const auto s = Solve("f(x) = x - y\nf(y) = y^2 + y - 6\nx(0) = 0.5\ny(0) = 0.5 > 0");
  EXPECT_NEAR(Root(*s, "y"), 2, 1e-7);
  EXPECT_NEAR(Root(*s, "x"), 2, 1e-7);
}

TEST(EngNleSystem, ConstraintsWithAnotherMethodHintRunNothing) {
  // Built by hand so SolutionMethod can be forced to safebroydn after PopulateData, alongside the
  // constraints in the program.
  auto engine = std::make_unique<EngNle>();
  ProgramMetaData program;
  program.LoadProgram(
      "#@NLE_SOLUTION_METHOD_INDEX = 2\nf(x) = x^2 - 4\nf(y) = x + y - 1\nx(0) = 1 >= 0\ny(0) = 0");
  engine->PopulateData(program);
  engine->SolutionMethod = EngNle::NleSolutionMethod::safebroydn;
  rapidjson::Document json;
  json.Parse(engine->SolveNlesAndGetJsonReport(false).c_str());
  EXPECT_STREQ(json["ErrorMessage"].GetString(),
               "The NLE program includes constraints, but the requested solution method does not "
               "support them. "
               "Either add the hint line '#@NLE_SOLUTION_METHOD_INDEX = 3' to specify a compatible "
               "method, or "
               "remove the constraints.");
  // The conflict is detected before any iteration is traced.
  EXPECT_EQ(json["SolutionIterationsCount"].GetInt(), 0);
}

// ---- Kernels ----------------------------------------------------------------------

std::unique_ptr<EngNle> TwoByTwo() {
  // The circle-line system with its trace cleared, so kernel tests count iterations and trace
  // points from zero.
  auto engine = LoadEngine("f(x) = x^2 + y^2 - 25\nf(y) = x - y - 1\nx(0) = 5\ny(0) = 2");
  engine->ResetIterationTrace();
  return engine;
}

TEST(EngNleKernels, StartAtARootTakesNoIteration) {
  auto engine = TwoByTwo();
  // (4, 3) satisfies both equations exactly: 16 + 9 - 25 = 0 and 4 - 3 - 1 = 0.
  std::vector<double> x{0, 4, 3};
  bool check = true;
  // Arguments are the point, n = 2, the check flag, 150 iterations and three tolerances; check
  // comes back false at a true root.
  engine->newt(x, 2, check, 150, 1e-7, 1e-7, 1e-7);
  EXPECT_FALSE(check);
  // Only the starting point is traced, with no iteration taken.
  EXPECT_EQ(engine->AttemptIterations, 0);
  EXPECT_EQ(engine->TraceCount, 1);

  engine->ResetIterationTrace();
  EXPECT_TRUE(engine->mnewt(x, 2, 150, 1e-7, 1e-7));
  EXPECT_EQ(engine->AttemptIterations, 0);
  EXPECT_EQ(engine->TraceCount, 1);

  engine->ResetIterationTrace();
  // broydn takes one more tolerance than newt and also records just the starting point.
  engine->broydn(x, 2, check, 150, 1e-7, 1e-7, 1e-7, 1e-7);
  EXPECT_FALSE(check);
  EXPECT_EQ(engine->TraceCount, 1);
}

TEST(EngNleKernels, IterationLimitsOfZero) {
  auto engine = TwoByTwo();
  std::vector<double> x{0, 5, 2};
  // With an iteration limit of 0, mnewt returns false after tracing only iteration 0.
  EXPECT_FALSE(engine->mnewt(x, 2, 0, 1e-7, 1e-7));
  EXPECT_EQ(engine->TraceCount, 1);
  EXPECT_EQ(engine->IterationTrace[0].IterationNum, 0);

  bool check = false;
  try {
    // newt with a limit of 0 signals failure by throwing NumericalError instead of returning.
    engine->newt(x, 2, check, 0, 1e-7, 1e-7, 1e-7);
    ADD_FAILURE() << "newt returned";
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(), "NEWT: MAXITS exceeded in newt");
  }
}

TEST(EngNleKernels, NewtonPollsItsOwnCancellation) {
  auto engine = TwoByTwo();
  std::vector<double> x{0, 50, 2};
  bool check = false;
  // The abort is requested before the call; newt completes one iteration and then throws, as
  // AttemptIterations = 1 shows.
  engine->Cancellation.RequestAbort();
  try {
    engine->newt(x, 2, check, 150, 1e-7, 1e-7, 1e-7);
    ADD_FAILURE() << "newt returned";
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(), "NLE Execution Aborted");
  }
  EXPECT_EQ(engine->AttemptIterations, 1);
  try {
    // The request is not renewed, yet broydn also throws, so the abort request is still in effect
    // for this second call.
    engine->broydn(x, 2, check, 150, 1e-7, 1e-7, 1e-7, 1e-7);
    ADD_FAILURE() << "broydn returned";
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(), "NLE Execution Aborted");
  }
}

TEST(EngNleKernels, LineSearchCapsTheStep) {
  auto engine = TwoByTwo();
  // MeritCount is set to the system size before lnsrch is called directly.
  engine->MeritCount = 2;
  const std::vector<double> xold{0, 5, 2};
  std::vector<double> x = xold;
  std::vector<double> f{0, 4, 2};
  // Gradient J^T f at (5, 2): J = [[10, 4], [1, -1]].
  const std::vector<double> g{0, 10 * 4 + 1 * 2, 4 * 4 - 1 * 2};
  std::vector<double> p{0, -3000, -4000};  // a descent direction of length 5000
  double fmerit = 10;
  bool check = true;
  // p has length 5000. It comes back scaled to length 50: (-3000, -4000) × 0.01 = (-30, -40), so
  // the last argument caps the step.
  engine->lnsrch(2, xold, g, p, x, fmerit, check, 10, 50);
  EXPECT_NEAR(p[1], -30, 1e-12);
  EXPECT_NEAR(p[2], -40, 1e-12);
}

TEST(EngNleKernels, QrDecompositionSolvesALinearSystem) {
  // A = [[2, -1, 0], [-1, 2, -1], [0, -1, 2]], b = A (1, 2, 3) = (0, 0, 4).
  EngNle::Matrix a{{0, 0, 0, 0}, {0, 2, -1, 0}, {0, -1, 2, -1}, {0, 0, -1, 2}};
  std::vector<double> c(4), d(4), b{0, 0, 0, 4};
  int sing = 1;
  // sing starts at 1 so a result of 0 proves qrdcmp wrote it.
  EngNle::qrdcmp(a, 3, c, d, sing);
  EXPECT_EQ(sing, 0);
  // |det A| = 4 = |d1 d2 d3|.
  EXPECT_NEAR(std::fabs(d[1] * d[2] * d[3]), 4, 1e-12);
  // Applies reflections 1 and 2 from a's lower columns, normalized by c[k], to form Q^T b before
  // back-substitution.
  for (int k = 1; k < 3; ++k) {  // Q^T b by the stored reflections
    double sum = 0;
    for (int i = k; i <= 3; ++i) sum += a[i][k] * b[i];
    const double tau = sum / c[k];
    for (int i = k; i <= 3; ++i) b[i] -= tau * a[i][k];
  }
  // rsolv back-substitutes through R, whose diagonal is in d and whose upper part is in a.
  EngNle::rsolv(a, 3, d, b);
  EXPECT_NEAR(b[1], 1, 1e-12);
  EXPECT_NEAR(b[2], 2, 1e-12);
  EXPECT_NEAR(b[3], 3, 1e-12);
}

TEST(EngNleKernels, QrDecompositionReportsAZeroColumn) {
  // The first column is all zeros, so no reflection can be formed and sing becomes 1.
  EngNle::Matrix a{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
  std::vector<double> c(3), d(3);
  int sing = 0;
  EngNle::qrdcmp(a, 2, c, d, sing);
  EXPECT_EQ(sing, 1);
}

TEST(EngNleKernels, Linear1SolvesAndReportsSingularity) {
  // a[1][1] is 0, so row exchange is required. Each row of b checks out: 2 + 3 = 5, 2 + 3 = 5, 1 +
  // 2 = 3.
  EngNle::Matrix a{{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 2, 0, 1}, {0, 1, 1, 0}};  // needs pivoting
  const std::vector<double> b{0, 5, 5, 3};                                   // solution (1, 2, 3)
  std::vector<double> y(4);
  // fail starts at 1 so a result of 0 proves LINEAR1 wrote it.
  int fail = 1;
  EngNle::LINEAR1(3, a, b, y, fail);
  EXPECT_EQ(fail, 0);
  EXPECT_NEAR(y[1], 1, 1e-14);
  EXPECT_NEAR(y[2], 2, 1e-14);
  EXPECT_NEAR(y[3], 3, 1e-14);

  // The second row is twice the first, so the system is singular.
  EngNle::Matrix singular{{0, 0, 0}, {0, 1, 2}, {0, 2, 4}};
  EngNle::LINEAR1(2, singular, std::vector<double>{0, 1, 2}, y, fail);
  EXPECT_EQ(fail, 1);
  // A zero row must also report failure.
  EngNle::Matrix zeroRow{{0, 0, 0}, {0, 1, 2}, {0, 0, 0}};
  EngNle::LINEAR1(2, zeroRow, std::vector<double>{0, 1, 2}, y, fail);
  EXPECT_EQ(fail, 1);
}

TEST(EngNleKernels, ConstrainedMethodCodes) {
  auto engine = TwoByTwo();
  std::vector<double> f(3);
  int code = -1;
  int iterations = -1;
  std::vector<double> x{0, 5, 2};
  // Arguments are n, the point, per-variable constraint markers, the iteration limit, the residual
  // output, the code, the iteration count and the tolerance. Code 1 results both from n = 1 on
  // this two-equation engine and from a negative tolerance.
  engine->CNLE(1, x, {0, 0}, 150, f, code, iterations, 1e-7);
  EXPECT_EQ(code, 1);
  engine->CNLE(2, x, {0, 0, 0}, 150, f, code, iterations, -1);
  EXPECT_EQ(code, 1);
  x = {0, -0.1, 2};
  // A start of x1 = -0.1 against marker 1 gives code 2 before any iteration.
  engine->CNLE(2, x, {0, 1, 0}, 150, f, code, iterations, 1e-7);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(iterations, 0);
  x = {0, 0, 2};  // exactly 0 passes the entry check
  engine->CNLE(2, x, {0, 1, 0}, 150, f, code, iterations, 1e-7);
  EXPECT_NE(code, 2);
  x = {0, 50, 2};
  // From (50, 2) with a limit of 1, the count reaches 2 and code 3 is returned.
  engine->CNLE(2, x, {0, 0, 0}, 1, f, code, iterations, 1e-7);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(iterations, 2);
  EXPECT_EQ(EngNle::CnleCodeText(3),
            "CNLE Error: Number of iterations greater than allowed in settings");
  EXPECT_EQ(EngNle::CnleCodeText(4), "CNLE Error: DTHETA has reached a minimal value");
  EXPECT_EQ(EngNle::CnleCodeText(5),
            "CNLE Error: Iteration is not making progress or is diverging");
  // Codes without their own text fall back to the generic form that carries the number.
  EXPECT_EQ(EngNle::CnleCodeText(9), "CNLE Error: code 9");
}

TEST(EngNleKernels, ConstrainedMethodConvergesOnTheCircle) {
  auto engine = TwoByTwo();
  std::vector<double> f(3);
  int code = -1;
  int iterations = 0;
  std::vector<double> x{0, 5, 2};
  // With no constraints, the start (5, 2) reaches the root (4, 3) with code 0.
  engine->CNLE(2, x, {0, 0, 0}, 150, f, code, iterations, 1e-7);
  EXPECT_EQ(code, 0);
  EXPECT_NEAR(x[1], 4, 1e-7);
  EXPECT_NEAR(x[2], 3, 1e-7);
  // The residual output equals the engine's stored Residuals.
  EXPECT_EQ(engine->Residuals, f);
}

TEST(EngNleKernels, MethodNames) {
  // Indices 0 to 3 have fixed names; any other index is named "Method " followed by its number.
  EXPECT_EQ(EngNle::GetMethodName(0), "Fast-Newton");
  EXPECT_EQ(EngNle::GetMethodName(1), "Safe-Newton");
  EXPECT_EQ(EngNle::GetMethodName(2), "Safe-Broyden");
  EXPECT_EQ(EngNle::GetMethodName(3), "Constrained");
  EXPECT_EQ(EngNle::GetMethodName(7), "Method 7");
}

}  // namespace
}  // namespace varkolin
