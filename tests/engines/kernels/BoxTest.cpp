#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engines/kernels/Box.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The box [0, 1] × [−2, ∞) × ℝ, the third coordinate beyond both lists.
Box ThreeCoordinates() {
  return Box({0.0, -2.0}, {1.0, INFINITY});
}

TEST(Box, ACoordinateBeyondItsListsIsUnbounded) {
  const Box box = ThreeCoordinates();
  EXPECT_EQ(box.Lower(0), 0.0);
  EXPECT_EQ(box.Upper(1), INFINITY);
  EXPECT_EQ(box.Lower(2), -INFINITY);
  EXPECT_EQ(box.Upper(2), INFINITY);
  EXPECT_EQ(Box().Lower(0), -INFINITY);
  EXPECT_EQ(box.RoomBelow(1, 0.5), 2.5);
  EXPECT_EQ(box.RoomAbove(0, 0.25), 0.75);
  EXPECT_EQ(box.RoomAbove(2, 1e300), INFINITY);
}

struct ClampCase {
  std::size_t j;
  double x;
  double clamped;
  bool contained;
};

TEST(Box, ClampsOntoTheNearerBoundAndContainsWhatItLeavesAlone) {
  const Box box = ThreeCoordinates();
  for (const ClampCase& c :
       {ClampCase{0, 0.5, 0.5, true}, ClampCase{0, -3, 0, false}, ClampCase{0, 7, 1, false},
        ClampCase{0, 1, 1, true}, ClampCase{1, -INFINITY, -2, false},
        ClampCase{1, 1e308, 1e308, true}, ClampCase{2, -1e308, -1e308, true}}) {
    EXPECT_EQ(box.Clamp(c.j, c.x), c.clamped) << c.j << " " << c.x;
    EXPECT_EQ(box.Contains(c.j, c.x), c.contained) << c.j << " " << c.x;
  }
}

// A NaN is a fault to pass on, never a value to replace by a bound.
TEST(Box, ANaNStaysNaNAndIsNotKnownToBeOutside) {
  const Box box = ThreeCoordinates();
  EXPECT_TRUE(std::isnan(box.Clamp(0, kNaN)));
  EXPECT_TRUE(box.Contains(0, kNaN));
  std::vector<double> x{kNaN, -5, 3};
  box.ClampInPlace(x);
  EXPECT_TRUE(std::isnan(x[0]));
  EXPECT_EQ(x[1], -2);
  EXPECT_EQ(x[2], 3);
}

// Where the bounds cross the upper one wins, as every clamp of the
// optimisers had it.
TEST(Box, TheUpperBoundWinsWhereTheBoundsCross) {
  const Box crossed({2.0}, {1.0});
  EXPECT_EQ(crossed.Clamp(0, 0.0), 1.0);
  EXPECT_EQ(crossed.Clamp(0, 5.0), 1.0);
}

}  // namespace
}  // namespace varkolin
