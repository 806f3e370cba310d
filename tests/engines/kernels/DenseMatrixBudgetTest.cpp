#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engines/kernels/DenseMatrixBudget.h"

namespace varkolin {
namespace {

// The budget is for every copy a solve holds at once: 8192² doubles twice
// are exactly 1 GiB, one row and column more is over it and must read as
// over it.
TEST(DenseMatrixBudget, CountsEveryCopyAndRoundsTheNeedUp) {
  struct Case {
    std::size_t n;
    std::size_t copies;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {11585, 1, std::nullopt},
      {11586, 1,
       "The system has 11586 x 11586 elements and would need 1025 MiB of memory, beyond the "
       "limit of 1024 MiB for one solve."},
      {8192, 2, std::nullopt},
      {8193, 2,
       "The system has 8193 x 8193 elements and would need 1025 MiB of memory (2 copies of them "
       "while it is solved), beyond the limit of 1024 MiB for one solve."},
      {5792, 4, std::nullopt},
      {5793, 4,
       "The system has 5793 x 5793 elements and would need 1025 MiB of memory (4 copies of them "
       "while it is solved), beyond the limit of 1024 MiB for one solve."},
      // Sizes whose product would wrap around a 64-bit count.
      {std::size_t{1} << 33, 4,
       "The system has 8589934592 x 8589934592 elements and would need 2251799813685248 MiB of "
       "memory (4 copies of them while it is solved), beyond the limit of 1024 MiB for one "
       "solve."},
      {0, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DenseMatrixOverBudget(c.n, c.n, "system", c.copies), c.message)
        << c.n << " x " << c.copies;
  }
}

// The engines put a caught error's text into the report: a failed
// allocation must read as what it means to the user, not as the library's
// type name, while every other error keeps its own text.
TEST(DenseMatrixBudget, ExceptionTextSaysWhatAFailedAllocationMeans) {
  EXPECT_EQ(ExceptionText(std::bad_alloc()), kOutOfMemoryMessage);
  EXPECT_EQ(ExceptionText(std::bad_array_new_length()), kOutOfMemoryMessage);
  EXPECT_EQ(ExceptionText(std::runtime_error("Singular matrix.")), "Singular matrix.");
}

// Bounds a wait for what must happen; it measures nothing.
constexpr auto kPatience = std::chrono::seconds(60);

// 8192² doubles twice: exactly one solve's limit, half the process's.
constexpr std::size_t kFullSolve = 8192;

// A solve on a thread of its own that takes its share of the process's
// budget, asks for its matrices and keeps them until it is destroyed.
class HeldSolve {
 public:
  explicit HeldSolve(std::size_t n) {
    thread_ = std::thread([this, n] {
      DenseMatrixBudget share;
      answer_.set_value(DenseMatrixOverBudget(n, n, "system", 2));
      end_.get_future().wait();
    });
  }
  ~HeldSolve() {
    end_.set_value();
    thread_.join();
  }
  std::optional<std::string> Answer() {
    EXPECT_EQ(answered_.wait_for(kPatience), std::future_status::ready);
    return answered_.get();
  }

 private:
  std::promise<std::optional<std::string>> answer_;
  std::future<std::optional<std::string>> answered_ = answer_.get_future();
  std::promise<void> end_;
  std::thread thread_;
};

// What a solve asks on a thread of its own, inside a share of its own.
std::optional<std::string> AskAlone(std::size_t n) {
  std::optional<std::string> answer;
  std::thread solve([&] {
    DenseMatrixBudget share;
    answer = DenseMatrixOverBudget(n, n, "system", 2);
  });
  solve.join();
  return answer;
}

// Two solves at their own limit fill the process's budget: a third that
// passes its own budget is refused at once, saying why; once one of them
// has ended the same request is granted, and everything goes back when
// the solves end.
TEST(DenseMatrixBudget, ASolveThatDoesNotFitBesideTheOthersIsRefused) {
  auto first = std::make_unique<HeldSolve>(kFullSolve);
  EXPECT_EQ(first->Answer(), std::nullopt);
  {
    HeldSolve second(kFullSolve);
    EXPECT_EQ(second.Answer(), std::nullopt);
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), kProcessDenseMatrixBudgetBytes);
    EXPECT_EQ(AskAlone(257),
              std::optional<std::string>(
                  "The system has 257 x 257 elements and would need 2 MiB of memory (2 copies of "
                  "them while it is solved), but the solves running now hold 2048 MiB of the "
                  "limit of 2048 MiB for all solves together. Try again when they have "
                  "finished."));
    // Two copies of 256² doubles are a MiB: a solve that small is held
    // whatever the others hold.
    EXPECT_EQ(AskAlone(256), std::nullopt);
    first.reset();
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), kDenseMatrixBudgetBytes);
    EXPECT_EQ(AskAlone(kFullSolve), std::nullopt);
  }
  EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 0u);
}

// What the rest of the process holds beside the solves shares their budget:
// a solve is refused when it does not fit beside it, a holder when it does
// not fit beside the solves and the other holders (unless it must be taken
// whatever), each refusal naming every holder that holds something; what a
// holder gives back is free again.
TEST(DenseMatrixBudget, NamedHoldersShareTheBudgetAndAreNamedInRefusals) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  DenseMatrixBudget::Holder first("first things");
  DenseMatrixBudget::Holder second("second things");
  DenseMatrixBudget::Holder idle("idle things");
  ASSERT_EQ(first.Hold(1024 * kMiB, "unused", false), std::nullopt);
  ASSERT_EQ(second.Hold(1000 * kMiB, "unused", false), std::nullopt);
  EXPECT_EQ(AskAlone(2048),
            std::optional<std::string>(
                "The system has 2048 x 2048 elements and would need 64 MiB of memory (2 copies "
                "of them while it is solved), but the solves running now hold 0 MiB and first "
                "things 1024 MiB and second things 1000 MiB of the limit of 2048 MiB for all "
                "solves together. Try again when they have finished."));
  EXPECT_EQ(second.Hold(30 * kMiB, "Thirty MiB more", false),
            std::optional<std::string>(
                "Thirty MiB more, but the solves running now hold 0 MiB and first things 1024 MiB "
                "and second things 1000 MiB of the limit of 2048 MiB. Try again later."));
  EXPECT_EQ(second.Hold(30 * kMiB, "unused", true), std::nullopt) << "taken whatever";
  first.Release(1024 * kMiB);
  second.Release(1030 * kMiB);
  EXPECT_EQ(AskAlone(kFullSolve), std::nullopt);
  EXPECT_EQ(idle.Hold(2048 * kMiB, "unused", false), std::nullopt);
  idle.Release(2048 * kMiB);
}

// A solve holds its largest request, not the sum of its requests: the
// attempts of one solve follow each other. Growing is held to the budget
// like a first request.
TEST(DenseMatrixBudget, ASolveHoldsItsLargestRequest) {
  HeldSolve full(kFullSolve);
  HeldSolve quarter(kFullSolve / 2);
  EXPECT_EQ(full.Answer(), std::nullopt);
  EXPECT_EQ(quarter.Answer(), std::nullopt);
  std::optional<std::string> grown;
  std::thread solve([&] {
    DenseMatrixBudget share;
    EXPECT_EQ(DenseMatrixOverBudget(4096, 4096, "system", 2), std::nullopt);
    EXPECT_EQ(DenseMatrixOverBudget(4096, 4096, "system", 2), std::nullopt) << "already held";
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(),
              kDenseMatrixBudgetBytes + 2 * (kDenseMatrixBudgetBytes / 4));
    grown = DenseMatrixOverBudget(8192, 8192, "system", 2);
  });
  solve.join();
  EXPECT_EQ(grown, std::optional<std::string>(
                       "The system has 8192 x 8192 elements and would need 1024 MiB of memory (2 "
                       "copies of them while it is solved), but the solves running now hold 1280 "
                       "MiB of the limit of 2048 MiB for all solves together. Try again when they "
                       "have finished."));
}

// A solve's program, held while it was read, passes to the solve's share:
// it is counted once, and the solve's matrices take only what they need
// beyond it, since a solve holds its largest request.
TEST(DenseMatrixBudget, ASolveTakesOverItsProgramFromItsHolder) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  DenseMatrixBudget::Holder bodies("bodies");
  DenseMatrixBudget::Holder rest("the rest");
  ASSERT_EQ(bodies.Hold(300 * kMiB, "unused", false), std::nullopt);
  std::thread solve([&] {
    DenseMatrixBudget share;
    share.TakeOver(bodies, 300 * kMiB);
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 300 * kMiB);
    EXPECT_EQ(rest.Hold(1748 * kMiB, "unused", false), std::nullopt) << "counted twice";
    // 4096² doubles twice are 256 MiB: within what the share holds.
    EXPECT_EQ(DenseMatrixOverBudget(4096, 4096, "system", 2), std::nullopt);
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 300 * kMiB);
    rest.Release(1748 * kMiB);
    EXPECT_EQ(DenseMatrixOverBudget(kFullSolve, kFullSolve, "system", 2), std::nullopt);
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), kDenseMatrixBudgetBytes);
  });
  solve.join();
  EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 0u);
  // Nothing is left with the holder: the whole budget is free again.
  EXPECT_EQ(rest.Hold(2048 * kMiB, "unused", false), std::nullopt);
  rest.Release(2048 * kMiB);
}

// What a solve keeps beside its matrices (its program's copies, its report)
// adds to its share instead of folding into its largest request: it lives
// while the matrices are built. It is refused when it does not fit beside
// what the rest holds, held whatever when the whole share stays small, and
// given back with the share.
TEST(DenseMatrixBudget, WhatASolveKeepsBesideItsMatricesAddsToItsShare) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  DenseMatrixBudget::Holder rest("the rest");
  ASSERT_EQ(rest.Hold(1024 * kMiB, "unused", false), std::nullopt);
  std::thread solve([&] {
    DenseMatrixBudget share;
    EXPECT_EQ(HoldBesideMatrices(512 * kMiB, "Copies"), std::nullopt);
    // 4096² doubles twice are 256 MiB: beside the copies, not within them.
    EXPECT_EQ(DenseMatrixOverBudget(4096, 4096, "system", 2), std::nullopt);
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 768 * kMiB);
    EXPECT_EQ(HoldBesideMatrices(512 * kMiB, "More copies"),
              std::optional<std::string>(
                  "More copies, but the solves running now hold 0 MiB and the rest 1024 MiB of "
                  "the limit of 2048 MiB for all solves together. Try again when they have "
                  "finished."));
    EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 768 * kMiB) << "a refusal holds nothing";
  });
  solve.join();
  EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 0u);
  ASSERT_EQ(rest.Hold(1024 * kMiB - kMiB / 2, "unused", false), std::nullopt);
  std::thread small([&] {
    DenseMatrixBudget share;
    EXPECT_EQ(HoldBesideMatrices(kMiB, "A small program's copies"), std::nullopt);
  });
  small.join();
  rest.Release(2048 * kMiB);
  // Outside a share nothing is held.
  EXPECT_EQ(HoldBesideMatrices(4096 * kMiB, "unused"), std::nullopt);
  EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), 0u);
}

// Without a share (the command-line benchmark, an engine's own tests) only
// the solve's own budget holds.
TEST(DenseMatrixBudget, ASolveOutsideAShareIsHeldToItsOwnBudgetOnly) {
  HeldSolve first(kFullSolve);
  HeldSolve second(kFullSolve);
  EXPECT_EQ(first.Answer(), std::nullopt);
  EXPECT_EQ(second.Answer(), std::nullopt);
  EXPECT_EQ(DenseMatrixOverBudget(kFullSolve, kFullSolve, "system", 2), std::nullopt);
}

}  // namespace
}  // namespace varkolin
