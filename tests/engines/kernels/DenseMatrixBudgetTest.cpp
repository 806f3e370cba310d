#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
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

// Bounds a wait for what must happen; it measures nothing.
constexpr auto kPatience = std::chrono::seconds(60);

// 8192² doubles twice: exactly one solve's limit, half the process's.
constexpr std::size_t kFullSolve = 8192;

// A solve on a thread of its own that takes its share of the process's
// budget, asks for its matrices and keeps them until told to end.
class HeldSolve {
 public:
  explicit HeldSolve(std::size_t n, const std::atomic<bool>* cancel = nullptr) {
    thread_ = std::thread([this, n, cancel] {
      DenseMatrixBudget share(cancel);
      asking_ = true;
      answer_.set_value(DenseMatrixOverBudget(n, n, "system", 2));
      end_.get_future().wait();
    });
  }
  ~HeldSolve() {
    End();
    thread_.join();
  }
  std::optional<std::string> Answer() {
    std::future<std::optional<std::string>>& answer = answered_;
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  }
  bool Answered() {
    return answered_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  bool Asking() const { return asking_; }
  void End() {
    if (!ended_.exchange(true)) end_.set_value();
  }

 private:
  std::promise<std::optional<std::string>> answer_;
  std::future<std::optional<std::string>> answered_ = answer_.get_future();
  std::promise<void> end_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> asking_{false};
  std::thread thread_;
};

// Two solves at their own limit fill the process's budget: a third that
// passes its own budget waits for one of them to end, then goes on; all of
// it goes back when the solves end.
TEST(DenseMatrixBudget, ASolveThatDoesNotFitBesideTheOthersWaitsForThem) {
  auto first = std::make_unique<HeldSolve>(kFullSolve);
  EXPECT_EQ(first->Answer(), std::nullopt);
  HeldSolve second(kFullSolve);
  EXPECT_EQ(second.Answer(), std::nullopt);
  EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(), kProcessDenseMatrixBudgetBytes);

  HeldSolve third(kFullSolve / 2);
  while (!third.Asking()) std::this_thread::yield();
  EXPECT_FALSE(third.Answered()) << "granted beside two full solves";
  first.reset();
  EXPECT_EQ(third.Answer(), std::nullopt);
  EXPECT_EQ(DenseMatrixBudget::ProcessHeldBytes(),
            kDenseMatrixBudgetBytes + kDenseMatrixBudgetBytes / 4);
  second.End();
  third.End();
}

TEST(DenseMatrixBudget, AWaitEndsWithTheSolvesCancellation) {
  HeldSolve first(kFullSolve);
  HeldSolve second(kFullSolve);
  EXPECT_EQ(first.Answer(), std::nullopt);
  EXPECT_EQ(second.Answer(), std::nullopt);
  std::atomic<bool> cancel{false};
  HeldSolve waiting(100, &cancel);
  while (!waiting.Asking()) std::this_thread::yield();
  cancel = true;
  EXPECT_EQ(waiting.Answer(),
            std::optional<std::string>(
                "The system has 100 x 100 elements and would need 1 MiB of memory (2 copies of "
                "them while it is solved), and the solve was cancelled while it waited for other "
                "solves to give their memory back."));
}

// A solve that holds memory already and asks for more than is left does
// not wait: two such solves would wait for each other for ever.
TEST(DenseMatrixBudget, ASolveThatHoldsMemoryIsRefusedMoreInsteadOfWaiting) {
  HeldSolve full(kFullSolve);
  HeldSolve quarter(kFullSolve / 2);
  EXPECT_EQ(full.Answer(), std::nullopt);
  EXPECT_EQ(quarter.Answer(), std::nullopt);
  std::optional<std::string> grown;
  std::thread solve([&] {
    DenseMatrixBudget share;
    EXPECT_EQ(DenseMatrixOverBudget(4096, 4096, "system", 2), std::nullopt);
    EXPECT_EQ(DenseMatrixOverBudget(4096, 4096, "system", 2), std::nullopt) << "already held";
    grown = DenseMatrixOverBudget(8192, 8192, "system", 2);
  });
  solve.join();
  EXPECT_EQ(grown, std::optional<std::string>(
                       "The system has 8192 x 8192 elements and would need 1024 MiB of memory (2 "
                       "copies of them while it is solved), but the solves running now hold 1280 "
                       "MiB of the limit of 2048 MiB for all solves together. Try again when they "
                       "have finished."));
}

}  // namespace
}  // namespace varkolin
