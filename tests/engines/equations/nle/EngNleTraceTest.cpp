/*
 * Tests the iteration trace of EngNle, which holds at most 60 points, each an iteration number and
 * the largest absolute residual of that iteration, and is fed by RecordNlesProgress. Once the
 * trace is full it keeps the first point in slot 0 and the latest in slot 59. The points between
 * them form a reservoir sample chosen by a linear congruential generator with seed 12345, so every
 * run gives the same trace. BeginTraceAttempt moves an offset forward so that a later attempt
 * continues the iteration numbers, and ResetIterationTrace returns every counter to its start
 * state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// An engine with a loaded system of two equations, as the system solvers
// see it; the trace is in its start state.
std::unique_ptr<EngNle> SystemEngine() {
  ProgramMetaData program;
  program.LoadProgram("f(x) = x + y - 3\nf(y) = x - y - 1\nx(0) = 1\ny(0) = 1");
  auto engine = std::make_unique<EngNle>();
  engine->PopulateData(program);
  EXPECT_TRUE(engine->ProgramOk);
  // Each test then starts from an empty trace with the generator at its seed and both attempt
  // counters at zero, the same state that StartState checks on a fresh engine.
  engine->ResetIterationTrace();
  return engine;
}

// Residuals whose largest absolute value is `norm`.
std::vector<double> Residuals(double norm) {
  // Element 0 is skipped like a 1-based slot, so the recorded norm is |−norm|; for example,
  // Residuals(4) is {0, −4, 2} and gives a MaxNorm of 4. Three elements match the two-equation
  // system.
  return {0.0, -norm, norm / 2};
}

// Reads the stored numbers in slot order over the first TraceCount slots only.
std::vector<int> Numbers(const EngNle& engine) {
  std::vector<int> numbers;
  for (int i = 0; i < engine.TraceCount; ++i)
    numbers.push_back(engine.IterationTrace[i].IterationNum);
  return numbers;
}

TEST(EngNleTrace, StartState) {
  EngNle engine;
  EXPECT_EQ(engine.TraceCount, 0);
  EXPECT_EQ(engine.TraceSeen, 0);
  EXPECT_EQ(engine.TraceRandomState, 12345);
  EXPECT_EQ(engine.TraceIterationOffset, 0);
  EXPECT_EQ(engine.AttemptIterations, 0);
  EXPECT_EQ(engine.IterationTrace.size(), 60u);
  EXPECT_EQ(engine.SolutionMethod, EngNle::NleSolutionMethod::safenewt);
}

TEST(EngNleTrace, RecordsTheLargestAbsoluteResidual) {
  auto engine = SystemEngine();
  engine->RecordNlesProgress(
      0, std::vector<double>{99.0, 0.25, -0.75});  // element 0 is not an equation
  ASSERT_EQ(engine->TraceCount, 1);
  EXPECT_EQ(engine->IterationTrace[0].IterationNum, 0);
  // |−0.75| beats 0.25, and the 99 in element 0 plays no part.
  EXPECT_EQ(engine->IterationTrace[0].MaxNorm, 0.75f);
}

TEST(EngNleTrace, NothingIsRecordedWithoutAFiniteResidualVector) {
  auto engine = SystemEngine();
  engine->RecordNlesProgress(0, nullptr);
  engine->RecordNlesProgress(1,
                             std::vector<double>{0, 1, std::numeric_limits<double>::quiet_NaN()});
  engine->RecordNlesProgress(2, std::vector<double>{0, std::numeric_limits<double>::infinity(), 1});
  // A vector needs at least Size() + 1 elements; with two equations, two elements are too few.
  engine->RecordNlesProgress(3, std::vector<double>{0, 1});  // shorter than the system
  EXPECT_EQ(engine->TraceCount, 0);

  EngNle empty;  // no equations
  empty.RecordNlesProgress(0, std::vector<double>{0, 1, 1});
  EXPECT_EQ(empty.TraceCount, 0);
}

TEST(EngNleTrace, HugeNormStaysFinite) {
  auto engine = SystemEngine();
  engine->RecordNlesProgress(0, Residuals(1e300));
  engine->RecordNlesProgress(1, Residuals(3.4028234663852886e38));
  // 1e300 does not fit a float, so it is stored as float max rather than infinity; the second
  // input is float max itself and converts exactly.
  EXPECT_EQ(engine->IterationTrace[0].MaxNorm, std::numeric_limits<float>::max());
  EXPECT_EQ(engine->IterationTrace[1].MaxNorm, std::numeric_limits<float>::max());
}

TEST(EngNleTrace, SameIterationAgainReplacesTheLastEntry) {
  auto engine = SystemEngine();
  engine->RecordNlesProgress(0, Residuals(4));
  engine->RecordNlesProgress(1, Residuals(2));
  // A repeat of the latest iteration number overwrites that entry instead of adding one, so
  // TraceCount stays at 2 and the later norm 1 wins.
  engine->RecordNlesProgress(1, Residuals(1));
  ASSERT_EQ(engine->TraceCount, 2);
  EXPECT_EQ(engine->IterationTrace[1].IterationNum, 1);
  EXPECT_EQ(engine->IterationTrace[1].MaxNorm, 1.0f);
}

TEST(EngNleTrace, AttemptsContinueTheIterationNumbers) {
  auto engine = SystemEngine();
  engine->BeginTraceAttempt();
  EXPECT_EQ(engine->TraceIterationOffset, 0);
  for (int k = 0; k < 3; ++k) engine->RecordNlesProgress(k, Residuals(1));
  // The solver would report this count; the next BeginTraceAttempt turns it into the offset 0 + 3
  // and then zeroes it.
  engine->AttemptIterations = 3;

  engine->BeginTraceAttempt();
  EXPECT_EQ(engine->AttemptIterations, 0);
  EXPECT_EQ(engine->TraceIterationOffset, 3);
  for (int k = 0; k < 2; ++k) engine->RecordNlesProgress(k, Residuals(1));

  engine->BeginTraceAttempt();
  EXPECT_EQ(engine->TraceIterationOffset, 5);
  engine->RecordNlesProgress(1, Residuals(1));
  // The third offset is 5, one past the last recorded number 4, so recording iteration 1 gives 6
  // and the number 5 never appears.
  EXPECT_EQ(Numbers(*engine), (std::vector<int>{0, 1, 2, 3, 4, 6}));
}

TEST(EngNleTrace, OffsetOverflowIsAnError) {
  auto engine = SystemEngine();
  engine->TraceIterationOffset = std::numeric_limits<int>::max();
  // Adding 1 to an offset of INT_MAX would overflow, so the call throws before it stores anything.
  EXPECT_THROW(engine->RecordNlesProgress(1, Residuals(1)), std::overflow_error);
  EXPECT_EQ(engine->TraceCount, 0);
}

TEST(EngNleTrace, SixtyPointsAreKeptInOrder) {
  auto engine = SystemEngine();
  for (int k = 0; k < 60; ++k) engine->RecordNlesProgress(k, Residuals(k));
  EXPECT_EQ(engine->TraceCount, 60);
  // Only the 58 middle points (1 to 58) count as seen; the first and the latest are kept outside
  // the sample.
  EXPECT_EQ(engine->TraceSeen, 58);
  for (int k = 0; k < 60; ++k) {
    EXPECT_EQ(engine->IterationTrace[k].IterationNum, k);
    EXPECT_EQ(engine->IterationTrace[k].MaxNorm, static_cast<float>(k));
  }
}

TEST(EngNleTrace, SixtyFirstPointMovesTheLatestIntoTheReservoir) {
  auto engine = SystemEngine();
  for (int k = 0; k <= 60; ++k) engine->RecordNlesProgress(k, Residuals(k));
  // First draw: 12345 * 1664525 + 1013904223 = 21562465348 = 87628868 mod 2^32,
  // and 87628868 mod 59 = 3, so the old latest point (59) lands in slot 4.
  EXPECT_EQ(engine->TraceRandomState, 87628868);
  EXPECT_EQ(engine->TraceSeen, 59);
  EXPECT_EQ(engine->TraceCount, 60);
  for (int slot = 0; slot < 60; ++slot) {
    const int expected = slot == 4 ? 59 : slot == 59 ? 60 : slot;
    EXPECT_EQ(engine->IterationTrace[slot].IterationNum, expected) << "slot " << slot;
  }
}

TEST(EngNleTrace, LongRunKeepsFirstLatestAndADistinctSample) {
  auto run = [] {
    auto engine = SystemEngine();
    for (int k = 0; k < 5000; ++k) engine->RecordNlesProgress(k, Residuals(1.0 / (k + 1)));
    return engine;
  };
  const auto engine = run();
  EXPECT_EQ(engine->TraceCount, 60);
  // Each point after the sixtieth adds one to the count, so 58 + 4940 = 4998 candidates took part
  // in the sampling.
  EXPECT_EQ(engine->TraceSeen, 58 + 5000 - 60);
  EXPECT_EQ(engine->IterationTrace[0].IterationNum, 0);
  EXPECT_EQ(engine->IterationTrace[59].IterationNum, 4999);
  std::set<int> sample;
  for (int slot = 1; slot <= 58; ++slot) {
    const int num = engine->IterationTrace[slot].IterationNum;
    EXPECT_GT(num, 0);
    EXPECT_LT(num, 4999);
    // The norm moves with its iteration number, so every slot still pairs k with 1/(k + 1).
    EXPECT_EQ(engine->IterationTrace[slot].MaxNorm, static_cast<float>(1.0 / (num + 1)));
    sample.insert(num);
  }
  EXPECT_EQ(sample.size(), 58u);  // every point enters at most once
  // Most of the sample must come from the later points: a uniform sample of
  // 1..4998 has about 58 * 4000/4998 = 46 members above 999.
  EXPECT_GT(std::count_if(sample.begin(), sample.end(), [](int n) { return n > 999; }), 30);

  // The seed is fixed: the same run gives the same trace.
  const auto again = run();
  for (int slot = 0; slot < 60; ++slot) {
    EXPECT_EQ(again->IterationTrace[slot].IterationNum, engine->IterationTrace[slot].IterationNum);
  }
}

TEST(EngNleTrace, ResetRestartsTheGenerator) {
  auto engine = SystemEngine();
  for (int k = 0; k < 100; ++k) engine->RecordNlesProgress(k, Residuals(1));
  engine->TraceIterationOffset = 7;
  engine->AttemptIterations = 9;
  // Resetting also zeroes the offset and the attempt count, not only the stored points.
  engine->ResetIterationTrace();
  EXPECT_EQ(engine->TraceCount, 0);
  EXPECT_EQ(engine->TraceSeen, 0);
  EXPECT_EQ(engine->TraceRandomState, 12345);
  EXPECT_EQ(engine->TraceIterationOffset, 0);
  EXPECT_EQ(engine->AttemptIterations, 0);
}

}  // namespace
}  // namespace varkolin
