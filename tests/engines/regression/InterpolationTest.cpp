/*
 * Tests the three interpolants against exact expected results. ErrorOf captures the
 * invalid_argument message each constructor raises, and the remaining tests build interpolants
 * from small tables. They check that data points are reproduced, that values are held constant
 * outside the range, that NaN passes through, that Akima keeps straight stretches straight and
 * that the spline tracks sin closely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "engines/regression/AkimaInterpolation.h"
#include "engines/regression/ConstrainedCubicSpline.h"
#include "engines/regression/LinearInterpolation.h"

namespace varkolin {
namespace {

// Runs the factory and returns the invalid_argument message, or an empty string if nothing is
// thrown; any other exception type escapes to the test.
template <class F>
std::string ErrorOf(F make) {
  try {
    make();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(Interpolants, RefuseTooFewPointsAndMismatchedArrays) {
  const std::vector<double> four = {0, 1, 2, 3};
  EXPECT_EQ(ErrorOf([&] {
              LinearInterpolation({0, 1}, {0});
            }),
            "Input arrays xValues and yValues must have the same length.");
  EXPECT_EQ(ErrorOf([&] { LinearInterpolation({0}, {0}); }),
            "At least 2 data points are required for Linear interpolation.");
  EXPECT_EQ(ErrorOf([&] { AkimaInterpolation(four, four); }),
            "At least 5 data points are required for Akima interpolation.");
  EXPECT_EQ(ErrorOf([&] { AkimaInterpolation(four, {1}); }),
            "Input arrays xValues and yValues must have the same length.");
  EXPECT_EQ(ErrorOf([&] { ConstrainedCubicSpline({1}, {1}); }),
            "At least 2 data points are required for constrained cubic spline interpolation.");
}

TEST(Interpolants, TwoPointsGiveTheLine) {
  const ConstrainedCubicSpline spline({1, 3}, {2, 6});
  // The x values are given in descending order and must still give y = 2x.
  const LinearInterpolation line({3, 1}, {6, 2});  // sorted on construction
  for (double x : {1.0, 1.5, 2.0, 2.9}) {
    EXPECT_NEAR(spline.Interpolate(x), 2 * x, 1e-15);
    EXPECT_NEAR(line.Interpolate(x), 2 * x, 1e-15);
  }
}

TEST(Interpolants, DataPointsAndConstantExtension) {
  const std::vector<double> x = {0, 1, 2, 4, 5, 7};
  const std::vector<double> y = {1, 3, 2, 5, 4, 6};
  const AkimaInterpolation akima(x, y);
  const ConstrainedCubicSpline spline(x, y);
  const LinearInterpolation line(x, y);
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(akima.Interpolate(x[i]), y[i]);
    EXPECT_NEAR(spline.Interpolate(x[i]), y[i], 1e-14);
    EXPECT_NEAR(line.Interpolate(x[i]), y[i], 1e-15);
  }
  // Outside the range each interpolant holds its end value exactly: -3 gives y[0] = 1 and 100
  // gives y[5] = 6.
  for (double outside : {-3.0, 100.0}) {
    const double end = outside < 0 ? 1 : 6;
    EXPECT_EQ(akima.Interpolate(outside), end);
    EXPECT_EQ(spline.Interpolate(outside), end);
    EXPECT_EQ(line.Interpolate(outside), end);
  }
  EXPECT_TRUE(std::isnan(akima.Interpolate(std::nan(""))));
}

// Akima reproduces straight stretches exactly (the weights put the tangent
// onto the line), where a spline would overshoot.
TEST(Interpolants, AkimaKeepsCollinearStretchesStraight) {
  // The tangent at x = 4.5 lies on the flat stretch, so the value stays exactly 3.
  const AkimaInterpolation akima({0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 3, 3, 3});
  EXPECT_NEAR(akima.Interpolate(0.5), 0.5, 1e-15);
  EXPECT_NEAR(akima.Interpolate(1.5), 1.5, 1e-15);
  EXPECT_NEAR(akima.Interpolate(4.5), 3, 1e-15);
}

// The natural end condition (zero curvature) is wrong for sin near 0 only
// mildly; away from the ends the spline's error is O(h⁴): about 1e-8 at
// h = 0.025.
TEST(Interpolants, SplineIsCloseToASmoothFunctionInsideTheRange) {
  std::vector<double> x, y;
  for (int i = 0; i <= 40; ++i) {
    x.push_back(i / 40.0);
    y.push_back(std::sin(x.back()));
  }
  const ConstrainedCubicSpline spline(x, y);
  // The 1e-7 bound leaves a tenfold margin over the expected error of about 1e-8.
  EXPECT_NEAR(spline.Interpolate(0.5123), std::sin(0.5123), 1e-7);
}

}  // namespace
}  // namespace varkolin
