// The BA engine's stop request reaches past its solver: the statistics and
// the analysis evaluate the model through the problem record after the
// solve, and a stop that comes then ends them at their next evaluation.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

TEST(BaEngineStop, EveryEvaluationThroughTheProblemRecordLooksAtTheStopRequest) {
  ProgramMetaData program;
  program.LoadProgram(
      "[\nx y\n0 1\n1 3\n2 5\n]\nfit: y = a*x + b\na + b - 4 = 0\nb - a + 10 > 0\n"
      "a | 3 -10 10\nb | 0 -10 10\n");
  OptConNlpEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid) << (engine.MessageList.empty() ? "" : engine.MessageList[0].Message);
  ASSERT_TRUE(engine.Problem);
  const NlpOptInputs& p = *engine.Problem;
  const std::vector<double> x{2, 1};
  std::atomic<bool> stop{false};
  engine.Cancellation.Follow(&stop);
  EXPECT_NO_THROW(p.ObjectiveFunc(x));
  EXPECT_NO_THROW(p.EqualitiesFunc(x));
  stop = true;
  EXPECT_THROW(p.ObjectiveFunc(x), NlpSolveAborted);
  EXPECT_THROW(p.EqualitiesFunc(x), NlpSolveAborted);
  EXPECT_THROW(p.InequalitiesFunc(x), NlpSolveAborted);
  EXPECT_THROW(p.ResidualsFunc(x), NlpSolveAborted);
  EXPECT_THROW(p.ResidualsAndYObsFunc(x), NlpSolveAborted);
}

}  // namespace
}  // namespace varkolin
