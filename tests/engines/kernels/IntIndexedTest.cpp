#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "engines/kernels/IntIndexed.h"

namespace varkolin {
namespace {

struct CountCase {
  int n;
  std::size_t expected;
};

class CountOfRules : public ::testing::TestWithParam<CountCase> {};

// A negative count is what a cast would have turned into a length near
// 2^64; it must come out as no elements.
TEST_P(CountOfRules, NeverWrapsANegativeCount) {
  EXPECT_EQ(CountOf(GetParam().n), GetParam().expected) << GetParam().n;
}

INSTANTIATE_TEST_SUITE_P(Kernels, CountOfRules,
                         ::testing::Values(CountCase{0, 0}, CountCase{1, 1}, CountCase{7, 7},
                                           CountCase{-1, 0}, CountCase{INT_MIN, 0},
                                           CountCase{INT_MAX, std::size_t{INT_MAX}}));

// Blocks at computed offsets, as the work arrays hold them: the view reads
// and writes the storage itself, so a write through it is seen there.
TEST(IntIndexed, ReadsAndWritesTheStorageItViews) {
  std::vector<double> storage(6, 0.0);
  const IntIndexed<double> view(storage);
  const int penalties = 3;
  for (int i = 0; i < 3; ++i) view[penalties + i] = 10.0 + i;
  EXPECT_EQ(storage, (std::vector<double>{0, 0, 0, 10, 11, 12}));

  const std::vector<std::string> names{"a", "b"};
  const IntIndexed<const std::string> readOnly(names);
  EXPECT_EQ(readOnly[1], "b");

  std::array<int, 4> fixed{1, 2, 3, 4};
  IntIndexed<int>{fixed}[0] = 9;
  EXPECT_EQ(fixed[0], 9);
}

// The check made before a read at an index that comes from input: a
// negative index must not pass as a large one.
TEST(IntIndexed, HoldsOnlyTheIndicesOfItsElements) {
  const std::vector<double> storage(3, 0.0);
  const IntIndexed<const double> view(storage);
  EXPECT_TRUE(view.Holds(0));
  EXPECT_TRUE(view.Holds(2));
  EXPECT_FALSE(view.Holds(3));
  EXPECT_FALSE(view.Holds(-1));
  EXPECT_FALSE(view.Holds(INT_MIN));
  const std::vector<double> empty;
  EXPECT_FALSE(IntIndexed<const double>{empty}.Holds(0));
}

// A table numbered from 1 with element 0 unused, nested as a tableau of
// correction factors is: every entry starts at zero.
TEST(IntIndexedArray, StartsAtZeroAndNestsByInt) {
  IntIndexedArray<IntIndexedArray<double, 4>, 3> table;
  for (int k = 0; k < 3; ++k) {
    for (int q = 0; q < 4; ++q) EXPECT_EQ(table[k][q], 0.0) << k << "," << q;
  }
  table[2][3] = 1.5;
  const auto& readOnly = table;
  EXPECT_EQ(readOnly[2][3], 1.5);
  EXPECT_EQ(readOnly[1][3], 0.0);
}

// An index outside the storage stops a debug build at once, by the view's
// own check (not a sanitizer's later report), instead of touching memory
// next to the array; release builds carry no check.
TEST(IntIndexedDeathTest, StopsADebugBuildOnAnIndexOutsideTheStorage) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check exists in debug builds only";
#else
  std::vector<double> storage(4, 0.0);
  const IntIndexed<double> view(storage);
  EXPECT_DEATH(view[-1] = 1, "Assertion");
  EXPECT_DEATH(view[4] = 1, "Assertion");
  const std::vector<double> empty;
  EXPECT_DEATH((void)IntIndexed<const double>{empty}[0], "Assertion");
  IntIndexedArray<int, 13> fixed;
  EXPECT_DEATH(fixed[13] = 1, "Assertion");
  EXPECT_DEATH(fixed[-1] = 1, "Assertion");
#endif
}

}  // namespace
}  // namespace varkolin
