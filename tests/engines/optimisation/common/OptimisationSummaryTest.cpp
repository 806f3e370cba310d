// What each optimisation engine leaves after its solve: the summary the
// dispatcher and the fallback chain judge it by, checked against problems
// whose answers are known in closed form.
#include "engines/optimisation/common/OptimisationSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engines/optimisation/EngineRuns.h"

namespace varkolin {
namespace {

using opttest::Engine;
using opttest::Name;

struct Solved {
  bool HasReport = false;
  bool Converged = false;
  OptimisationSummary Summary;
};

Solved SolveWith(Engine engine, const std::string& text) {
  const opttest::EngineRun run = opttest::SolveOnce(engine, text);
  return {run.Report.has_value(), run.Converged, run.Solver->Summary()};
}

class EngineSummary : public ::testing::TestWithParam<Engine> {};

TEST_P(EngineSummary, ConvergedRunCarriesTheOptimumAndItsMeasures) {
  // y = a*x + b through (1, 2.1), (2, 3.9), (3, 6.2), (4, 7.8) with b >= 5:
  // b sits on its bound, a = Σx(y-5)/Σx² = 9.7/30, f = Σ(y-5)² - 9.7²/30.
  const Solved run = SolveWith(
      GetParam(),
      "[\nx y\n1 2.1\n2 3.9\n3 6.2\n4 7.8\n]\nfit: y = a*x + b\na | 0.5 0 0.5\nb | 5 5 6\n");
  ASSERT_TRUE(run.HasReport);
  const OptimisationSummary& s = run.Summary;
  ASSERT_EQ(s.Kind, Termination::Converged) << s.Message;
  EXPECT_TRUE(run.Converged);
  EXPECT_TRUE(s.HasUsableValues);
  EXPECT_EQ(s.Message, "");
  EXPECT_GT(s.Iterations, 0);
  ASSERT_EQ(s.X.size(), 2u);
  // The engines stop on their own tolerances, well inside 1e-4 of the point.
  EXPECT_NEAR(s.X[0], 9.7 / 30, 1e-4);
  EXPECT_NEAR(s.X[1], 5, 1e-4);
  EXPECT_NEAR(s.F, 18.9 - 9.7 * 9.7 / 30, 1e-6);
  // A converged run was measured, and the measure accepted it.
  EXPECT_LE(s.KktResidual, LocalOptimumCheck::kStationarityTolerance);
  EXPECT_LE(s.Infeasibility, LocalOptimumCheck::kFeasibilityTolerance);
}

TEST_P(EngineSummary, UnevaluableStartIsAFailureWithItsReason) {
  // No point of the box can be evaluated: the solver never runs.
  const Solved run = SolveWith(GetParam(), "min: sqrt(-1 - x^2)\nx | 0 -1 1");
  ASSERT_TRUE(run.HasReport);
  const OptimisationSummary& s = run.Summary;
  EXPECT_EQ(s.Kind, Termination::Failed) << Name(GetParam());
  EXPECT_FALSE(run.Converged);
  EXPECT_FALSE(s.HasUsableValues);
  ASSERT_FALSE(s.Message.empty());
  EXPECT_NE(s.Message.back(), '.') << "the summary's reason carries no full stop of its own";
  EXPECT_TRUE(std::isnan(s.KktResidual));
  EXPECT_TRUE(std::isnan(s.Infeasibility));
}

TEST_P(EngineSummary, RunOutOfIterationsIsNotConverged) {
  // Rosenbrock from its usual start: one iteration cannot reach (1, 1).
  const std::string limit = GetParam() == Engine::AL   ? "#@MaxOuter = 1\n#@MaxInner = 1\n"
                            : GetParam() == Engine::GR ? "#@MaxIters = 1\n"
                                                       : "#@MaxNlpIterations = 1\n"
                                                         "#@MaxUnconstrainedIterations = 1\n";
  const Solved run = SolveWith(GetParam(), limit +
                                               "min: 100*(y - x^2)^2 + (1 - x)^2\n"
                                               "x | -1.2 -5 5\ny | 1 -5 5");
  ASSERT_TRUE(run.HasReport);
  EXPECT_EQ(run.Summary.Kind, Termination::NotConverged) << Name(GetParam());
  EXPECT_FALSE(run.Converged);
  EXPECT_FALSE(run.Summary.Message.empty());
}

INSTANTIATE_TEST_SUITE_P(Optimisation, EngineSummary,
                         ::testing::Values(Engine::AL, Engine::GR, Engine::BA),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(Name(info.param));
                         });

TEST(OptimisationSummary, VerdictMessageEndsWithOneFullStop) {
  std::vector<MessageItem> messages;
  OptimisationSummary::AddVerdictMessage(messages, true, "Converged.", 3);
  OptimisationSummary::AddVerdictMessage(messages, false, "..Line search failed...", 7);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], MessageItem(MessageSeverity::Info,
                                     "Converged. Solution converged after 3 iterations.", -1));
  EXPECT_EQ(messages[1],
            MessageItem(MessageSeverity::Error,
                        "Line search failed. Solution not converged after 7 iterations.", -1));
}

}  // namespace
}  // namespace varkolin
