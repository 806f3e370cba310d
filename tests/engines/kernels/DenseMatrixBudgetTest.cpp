#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace varkolin
