/*
 * Checks that the linear, nonlinear and differential-equation engines fill their Summary
 * consistently with what they report: the termination kind, whether the values are usable, the
 * iteration counts and the error message. Each NLE or DEQ case follows the same order: load the
 * program, populate the engine, apply settings read from the program's hints, then solve. Separate
 * cases check that the settings readers parse hints.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/equations/deq/DeqSettings.h"
#include "engines/equations/deq/EngDeq.h"
#include "engines/equations/leq/EngLeq.h"
#include "engines/equations/nle/EngNle.h"
#include "engines/equations/nle/NleSettings.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// One LEQ case: the program text, the expected termination kind and whether the values should be
// usable.
struct SummaryCase {
  const char* program;
  Termination kind;
  bool usable;
};
// Lets gtest print a failing case as its quoted program text instead of raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.program));
}

class LeqSummaries : public ::testing::TestWithParam<SummaryCase> {};

// The LEQ summary tells a solved system from a singular one and from one
// whose solution a double cannot hold (the dispatcher's known errors).
TEST_P(LeqSummaries, TellWhetherTheValuesAreUsable) {
  const SummaryCase& c = GetParam();
  EngLeq engine;
  engine.Program.LoadProgram(c.program);
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  engine.GenerateJsonLeqReport(false);
  EXPECT_EQ(engine.Summary().Kind, c.kind);
  EXPECT_EQ(engine.Summary().HasUsableValues, c.usable);
  // The message must be empty exactly when the values are usable.
  EXPECT_EQ(engine.Summary().Message.empty(), c.usable);
}

INSTANTIATE_TEST_SUITE_P(
    Equations, LeqSummaries,
    ::testing::Values(SummaryCase{"x + y = 3\nx - y = 1", Termination::Converged, true},
                      SummaryCase{"x + y = 1\nx + y = 2", Termination::NotConverged, false},
                      SummaryCase{"1e-200*x = 1e200", Termination::NotConverged, false}));

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
// void.
std::unique_ptr<EngNle> NleEngine(const std::string& text) {
  ProgramMetaData program;
  program.LoadProgram(text);
  auto engine = std::make_unique<EngNle>();
  engine->PopulateData(program);
  EXPECT_TRUE(engine->ProgramOk) << text;
  engine->UseSettings(NleSettings::Read(program));
  return engine;
}

// A system's summary carries the accepted attempt's iterations; a failed
// one carries the text its report shows as the error.
TEST(NleSummary, SystemSolvedAndFailed) {
  auto solved = NleEngine("f(x) = x^2 - 4\nf(y) = x + y - 5\nx(0) = 1\ny(0) = 1");
  solved->SolveNlesAndGetJsonReport(false);
  EXPECT_TRUE(solved->Summary().Converged());
  EXPECT_TRUE(solved->Summary().HasUsableValues);
  EXPECT_GT(solved->Summary().Iterations, 0);

  // abs(x) + 0.3 is never below 0.3, so this system has no solution.
  auto failed = NleEngine("f(x) = abs(x) + 0.3\nf(y) = y - 1\nx(0) = 1\ny(0) = 1");
  const std::string report = failed->SolveNlesAndGetJsonReport(false);
  EXPECT_FALSE(failed->Summary().Converged());
  EXPECT_FALSE(failed->Summary().HasUsableValues);
  ASSERT_FALSE(failed->Summary().Message.empty());
  // The summary's message must equal the last entry in the engine's message list.
  EXPECT_EQ(failed->MessageList().back().Message, failed->Summary().Message);
}

TEST(NleSummary, SingleEquationAndCalculator) {
  auto roots = NleEngine("f(x) = x^2 - 4\nx(0) = 1\nx(min) = -5\nx(max) = 5");
  roots->SolveNle1AndGetJsonReport(false);
  EXPECT_TRUE(roots->Summary().Converged());

  // x^2 + 4 has no real root in [-5, 5], so the single-equation solve must report NotConverged.
  auto none = NleEngine("f(x) = x^2 + 4\nx(0) = 1\nx(min) = -5\nx(max) = 5");
  none->SolveNle1AndGetJsonReport(false);
  EXPECT_EQ(none->Summary().Kind, Termination::NotConverged);

  // x depends on y = 2 through 1/(y - 2), a division by zero. The explicit values are evaluated
  // before the calculator solve that reports the error.
  auto calculator = NleEngine("y = 2\nx = 1/(y-2)");
  std::vector<double> values;
  calculator->EvaluateExplicitValues(values);
  calculator->SolveNle0AndGetJsonReport(false);
  EXPECT_EQ(calculator->Summary().Kind, Termination::Failed);
  EXPECT_EQ(calculator->Summary().Message.rfind("Calculator Error. ", 0), 0u)
      << calculator->Summary().Message;
}

// Each hint is read under its own name and case-insensitively; absent ones
// keep their defaults.
TEST(EquationSettings, ReadFromTheHints) {
  ProgramMetaData nle;
  nle.LoadProgram(
      "#@nle_MAX_ITER = 40\n#@NLE_tol_f = 1e-9\n#@NLE_SOLUTION_METHOD_INDEX = 2\nf(x) = x - "
      "1\nf(y) = y\n");
  const NleSettings n = NleSettings::Read(nle);
  EXPECT_TRUE(n.MethodHinted);
  EXPECT_EQ(n.MethodIndex, 2);
  EXPECT_EQ(n.MaxIterations, 40);
  EXPECT_EQ(n.TolF, 1e-9);
  // No TolX hint was given, so the default constant remains.
  EXPECT_EQ(n.TolX, NleSettings::kTolerance);

  ProgramMetaData deq;
  deq.LoadProgram(
      "#@DEQ_Intermediate_data_points = 0\n#@deq_h1 = 0.01\ndy/dt = -y\nt(0) = 0\ny(0) = 1\nt(f) = "
      "1");
  const DeqSettings d = DeqSettings::Read(deq);
  EXPECT_FALSE(d.MethodHinted);
  // A requested 0 intermediate points is stored as 1.
  EXPECT_EQ(d.IntermediatePoints, 1) << "fewer than 2 points means the end points alone";
  EXPECT_EQ(d.FirstStepFraction, 0.01);
  EXPECT_EQ(d.ReportDigits, 10);
}

TEST(DeqSummary, RunAndTooManySteps) {
  EngDeq solved;
  ProgramMetaData program;
  program.LoadProgram(
      "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2");
  solved.PopulateData(program);
  ASSERT_TRUE(solved.IsProgramOkToRun());
  solved.UseSettings(DeqSettings::Read(program));
  ASSERT_TRUE(solved.Run().first);
  EXPECT_TRUE(solved.Summary().Converged());
  EXPECT_GT(solved.Summary().Iterations, 0);

  EngDeq refused;
  ProgramMetaData bad;
  // Method index 9 makes Run fail, and the summary must repeat the error that Run returned.
  bad.LoadProgram(
      "#@DEQ_SOLUTION_METHOD_INDEX = 9\nd(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2");
  refused.PopulateData(bad);
  refused.UseSettings(DeqSettings::Read(bad));
  const auto [ok, error] = refused.Run();
  ASSERT_FALSE(ok);
  EXPECT_EQ(refused.Summary().Kind, Termination::Failed);
  EXPECT_EQ(refused.Summary().Message, error);
}

}  // namespace
}  // namespace varkolin
