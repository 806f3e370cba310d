#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "server/solve/Api.h"
#include "tests/engines/equations/leq/LeqPrograms.h"

namespace varkolin {
namespace {

using Outcome = TessamarGeneral::SolveResult;

// A client that has gone stops the linear solve as it stops every other
// engine: a failure that says so, and no values.
TEST(ApiLeq, CancelledSolveEndsAsAbortedFailure) {
  const std::atomic<bool> cancel{true};
  const Api::SolveAnswer answer = Api::Solve(leqtest::Chain(400), &cancel);
  EXPECT_EQ(answer.Outcome, Outcome::Failure);
  EXPECT_EQ(answer.Type, Api::JobProgramType::leq);
  EXPECT_NE(answer.Answer.find("LEQ Execution Aborted"), std::string::npos)
      << answer.Answer.substr(0, 300);
  EXPECT_EQ(answer.Answer.find("calculated_vals"), std::string::npos);
  // Stopped while the system is read: not taken for a fault of the program.
  EXPECT_EQ(answer.Answer.find("Syntax validation"), std::string::npos);

  const std::atomic<bool> stay{false};
  EXPECT_EQ(Api::Solve(leqtest::Chain(400), &stay).Outcome, Outcome::Success);
}

// An overflowing solution stays the program's own fault, now with the
// reason in its report.
TEST(ApiLeq, OverflowIsAKnownErrorWithItsReason) {
  const Api::SolveAnswer answer = Api::Solve("1e-200*x = 1e200");
  EXPECT_EQ(answer.Outcome, Outcome::KnownError);
  EXPECT_NE(answer.Answer.find("a value overflowed the range of a double"), std::string::npos)
      << answer.Answer;
}

}  // namespace
}  // namespace varkolin
