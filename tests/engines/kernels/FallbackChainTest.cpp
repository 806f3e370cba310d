/*
 * Tests that RunFallbackChain tries methods in the order of the chain, asks the attempt callback
 * for each and reports every fallback through the second callback, until an attempt converges,
 * aborts or ends the chain. Ends builds stub attempts, and each ChainCase lists the trace expected
 * for the chain 1 -> 0 -> 2. A second test checks that the accepted attempt keeps its own result
 * and summary.
 */
#include "engines/kernels/FallbackChain.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varkolin {
namespace {

using Tried = Attempt<double>;

// Converged gives a Success summary and any other kind a Stopped one, both with 3 iterations.
// Method is left unset: the checks on failed.Method and run.Last.Method expect the chain to fill
// it.
Tried Ends(Termination kind, double value = 0.0, bool endsChain = false) {
  Tried t;
  t.Summary = kind == Termination::Converged ? SolveSummary::Success(3)
                                             : SolveSummary::Stopped(kind, "stopped", 3);
  t.EndsChain = endsChain;
  t.Result = value;
  return t;
}

// One row of the table: the attempt each method returns and the trace the run must leave.
struct ChainCase {
  const char* name;
  std::map<int, Tried> byMethod;
  std::vector<int> expectedTried;
  // Fallbacks are announced only between attempts, so there is none after the last method tried.
  std::vector<std::pair<int, int>> expectedFallbacks;  // (failed method, next method)
  bool accepted;
  int lastMethod;
  // Index in the chain of the attempt the run ends on, for example 1 when method 0, second in 1 ->
  // 0 -> 2, aborts.
  std::size_t position;
};
// Lets gtest print a failing case by its name instead of dumping the map and vectors.
void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class FallbackChains : public ::testing::TestWithParam<ChainCase> {};

// The chain 1 -> 0 -> 2, as the equation and regression engines use it:
// which methods run, which fallbacks are announced and which attempt ends it.
TEST_P(FallbackChains, TriesInOrderUntilOneConverges) {
  const ChainCase& c = GetParam();
  constexpr std::array<int, 3> chain{1, 0, 2};
  std::vector<int> tried;
  std::vector<std::pair<int, int>> fallbacks;
  const ChainRun<double> run = RunFallbackChain<double>(
      chain,
      [&](int m) {
        tried.push_back(m);
        // at() throws for a method missing from the map; every case lists all three methods, so
        // any order of tries can be traced.
        return c.byMethod.at(m);
      },
      [&](const Tried& failed, int next) { fallbacks.emplace_back(failed.Method, next); });
  EXPECT_EQ(tried, c.expectedTried);
  EXPECT_EQ(fallbacks, c.expectedFallbacks);
  EXPECT_EQ(run.Accepted(), c.accepted);
  EXPECT_EQ(run.Last.Method, c.lastMethod);
  EXPECT_EQ(run.Position, c.position);
}

// In the abort case method 2 would converge but must never run: the run ends on method 0 at
// position 1 and is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Kernels, FallbackChains,
    ::testing::Values(ChainCase{"first converges",
                                {{1, Ends(Termination::Converged, 7.0)},
                                 {0, Ends(Termination::Converged)},
                                 {2, Ends(Termination::Converged)}},
                                {1},
                                {},
                                true,
                                1,
                                0},
                      ChainCase{"last converges",
                                {{1, Ends(Termination::NotConverged)},
                                 {0, Ends(Termination::Failed)},
                                 {2, Ends(Termination::Converged)}},
                                {1, 0, 2},
                                {{1, 0}, {0, 2}},
                                true,
                                2,
                                2},
                      ChainCase{"none converges: the last attempt is kept, no fallback after it",
                                {{1, Ends(Termination::NotConverged)},
                                 {0, Ends(Termination::NotConverged)},
                                 {2, Ends(Termination::NotConverged)}},
                                {1, 0, 2},
                                {{1, 0}, {0, 2}},
                                false,
                                2,
                                2},
                      ChainCase{"an abort stops the chain at once",
                                {{1, Ends(Termination::NotConverged)},
                                 {0, Ends(Termination::Aborted)},
                                 {2, Ends(Termination::Converged)}},
                                {1, 0},
                                {{1, 0}},
                                false,
                                0,
                                1},
                      ChainCase{"an attempt that ends the chain stops it",
                                {{1, Ends(Termination::Failed, 0.0, true)},
                                 {0, Ends(Termination::Converged)},
                                 {2, Ends(Termination::Converged)}},
                                {1},
                                {},
                                false,
                                1,
                                0}));

// Method 4 stops after 40 iterations and method 5 succeeds in 12. The result {5, 2} shows that
// Last is method 5's attempt and not the one before it.
TEST(FallbackChain, AcceptedAttemptCarriesItsValuesAndIterations) {
  constexpr std::array<int, 2> chain{4, 5};
  const ChainRun<std::vector<double>> run = RunFallbackChain<std::vector<double>>(
      chain,
      [](int m) {
        Attempt<std::vector<double>> a;
        a.Summary = m == 5 ? SolveSummary::Success(12)
                           : SolveSummary::Stopped(Termination::NotConverged, "limit", 40);
        a.Result = {static_cast<double>(m), 2.0};
        return a;
      },
      [](const Attempt<std::vector<double>>&, int) {});
  ASSERT_TRUE(run.Accepted());
  EXPECT_EQ(run.Last.Method, 5);
  EXPECT_EQ(run.Last.Result, (std::vector<double>{5.0, 2.0}));
  EXPECT_EQ(run.Last.Summary.Iterations, 12);
  // A Success summary marks its values as usable and carries no message.
  EXPECT_TRUE(run.Last.Summary.HasUsableValues);
  EXPECT_TRUE(run.Last.Summary.Message.empty());
}

}  // namespace
}  // namespace varkolin
