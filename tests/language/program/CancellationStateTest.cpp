/*
 * Tests that each CancellationState keeps its own stop request, which RequestAbort sets and
 * ResetForRun clears. The process-wide TessamarGeneral::AbortRequested flag is seen by every
 * instance, and ResetForRun does not clear it. A ThreadScope links the current thread to an atomic
 * flag. Scopes nest, leaving an inner one restores the outer link, and other threads see none of
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "language/program/CancellationState.h"
#include "language/program/TessamarGeneral.h"

namespace varkolin {
namespace {

// Two solves on two requests: neither may stop or revive the other.
TEST(CancellationState, OneSolvesRequestNeverReachesAnother) {
  CancellationState first;
  CancellationState second;
  first.ResetForRun();
  second.ResetForRun();

  first.RequestAbort();
  EXPECT_TRUE(first.IsAbortRequested());
  EXPECT_FALSE(second.IsAbortRequested()) << "a stop request must not leak to another solve";

  second.ResetForRun();  // another request starting its run
  EXPECT_TRUE(first.IsAbortRequested()) << "starting a run must not clear another's request";

  first.ResetForRun();
  EXPECT_FALSE(first.IsAbortRequested());
}

TEST(CancellationState, ProcessWideFlagStopsEverySolveAndNoRunClearsIt) {
  CancellationState solve;
  TessamarGeneral::AbortRequested.store(true, std::memory_order_relaxed);
  EXPECT_TRUE(solve.IsAbortRequested());
  solve.ResetForRun();
  EXPECT_TRUE(solve.IsAbortRequested());
  EXPECT_TRUE(TessamarGeneral::AbortRequested.load(std::memory_order_relaxed));
  TessamarGeneral::AbortRequested.store(false, std::memory_order_relaxed);
  EXPECT_FALSE(solve.IsAbortRequested());
}

TEST(CancellationState, StopRequestReachesAPollingThread) {
  CancellationState solve;
  std::atomic<bool> started{false};
  // Waiting on started makes the request arrive while the worker is already looping, so this tests
  // a thread that is polling.
  std::thread worker([&] {
    started = true;
    while (!solve.IsAbortRequested()) std::this_thread::yield();
  });
  while (!started) std::this_thread::yield();
  solve.RequestAbort();
  worker.join();  // hangs (and the suite times out) if the request is lost
  SUCCEED();
}

// Scopes nest on one thread, and another thread follows none of them.
TEST(CancellationState, ThreadScopeFollowsItsFlagOnItsThreadUntilItEnds) {
  std::atomic<bool> outer{false};
  std::atomic<bool> inner{true};
  EXPECT_FALSE(CancellationState::IsThreadAbortRequested());
  {
    const CancellationState::ThreadScope outerScope(&outer);
    EXPECT_FALSE(CancellationState::IsThreadAbortRequested());
    {
      const CancellationState::ThreadScope innerScope(&inner);
      EXPECT_TRUE(CancellationState::IsThreadAbortRequested());
      bool elsewhere = true;
      std::thread other([&] { elsewhere = CancellationState::IsThreadAbortRequested(); });
      other.join();
      EXPECT_FALSE(elsewhere) << "a solve's stop must not reach another thread";
    }
    // Leaving the inner scope puts the outer flag back, which is still false; setting it next
    // shows the link is live.
    EXPECT_FALSE(CancellationState::IsThreadAbortRequested());
    outer = true;
    EXPECT_TRUE(CancellationState::IsThreadAbortRequested());
  }
  EXPECT_FALSE(CancellationState::IsThreadAbortRequested());
}

}  // namespace
}  // namespace varkolin
