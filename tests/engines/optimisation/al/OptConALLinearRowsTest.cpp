// The augmented-Lagrangian solver given the rows a model knows to be
// affine: where every row is, only the objective is differenced, with the
// steps FDRelStep and FDAbsMin set; where one row is not, the whole
// function is differenced as before, with the same steps. Both reach the
// closed-form optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "engines/optimisation/al/OptConAL.h"
#include "engines/optimisation/common/LinearRows.h"
#include "tests/engines/optimisation/OptimisationTestSupport.h"

namespace varkolin {
namespace {

using opttest::Vector;

// min (x1 - 2)^2 + (x2 - 1)^2 subject to x1 + x2 <= 2 and, when `circle`,
// x1^2 + x2^2 <= 4 (slack at the optimum), in the box [-10, 10]^2: the
// projection of (2, 1) onto the line, x* = (1.5, 0.5), multiplier 1.
struct Recorded {
  std::vector<Vector> ObjectivePoints, ConstraintPoints;
};

OptConAL::Result Solve(Recorded& seen, bool circle, const LinearRows& linear,
                       const OptConAL::Options& options) {
  const OptConAL::Objective f = [&seen](const Vector& x) {
    seen.ObjectivePoints.push_back(x);
    return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
  };
  const OptConAL::ConstraintEvaluator g = [&seen, circle](const Vector& x) {
    seen.ConstraintPoints.push_back(x);
    Vector c = {x[0] + x[1] - 2};
    if (circle) c.push_back(x[0] * x[0] + x[1] * x[1] - 4);
    return std::pair<Vector, Vector>{{}, c};
  };
  const Vector lo = {-10, -10}, hi = {10, 10};
  return OptConAL::Minimize(f, g, nullptr, {0, 0}, &lo, &hi, &options, nullptr, &linear);
}

// Whether two points evaluated close together differ in one coordinate
// only, by the difference step at that coordinate (or twice it, between
// the two sides of a central difference).
bool DifferencedWithStep(const std::vector<Vector>& points, double relStep, double absMin) {
  for (std::size_t k = 1; k < points.size(); ++k) {
    for (std::size_t i = k >= 6 ? k - 6 : 0; i < k; ++i) {
      std::size_t moved = 0, at = 0;
      for (std::size_t j = 0; j < points[k].size(); ++j) {
        if (points[k][j] != points[i][j]) {
          ++moved;
          at = j;
        }
      }
      if (moved != 1) continue;
      const double delta = std::fabs(points[k][at] - points[i][at]);
      for (const double base : {points[i][at], points[k][at]}) {
        const double step = std::max(absMin, relStep * std::max(std::fabs(base), 1.0));
        for (const double sides : {1.0, 2.0}) {
          if (std::fabs(delta - sides * step) <= 1e-3 * step) return true;
        }
      }
    }
  }
  return false;
}

struct StepCase {
  double relStep, absMin;
};

TEST(OptConALLinearRows, OnlyTheRowsThatNeedDifferencesGetThemWithTheSetSteps) {
  for (const StepCase steps :
       {StepCase{1e-6, 1e-12}, StepCase{1e-4, 1e-12}, StepCase{1e-9, 1e-6}}) {
    SCOPED_TRACE(::testing::Message()
                 << "FDRelStep " << steps.relStep << ", FDAbsMin " << steps.absMin);
    OptConAL::Options options;
    options.FDRelStep = steps.relStep;
    options.FDAbsMin = steps.absMin;
    for (const bool circle : {false, true}) {
      LinearRows linear;
      linear.Inequalities = {{1, 1}};
      if (circle) linear.Inequalities.emplace_back();  // not affine: differenced
      Recorded seen;
      const OptConAL::Result r = Solve(seen, circle, linear, options);
      ASSERT_TRUE(r.Ok) << r.Message;
      EXPECT_NEAR(r.X[0], 1.5, 1e-4);
      EXPECT_NEAR(r.X[1], 0.5, 1e-4);
      EXPECT_NEAR(r.F, 0.5, 1e-6);
      // The objective is differenced either way, with the steps set.
      EXPECT_TRUE(DifferencedWithStep(seen.ObjectivePoints, steps.relStep, steps.absMin));
      // The rows are differenced only where one of them needs it; an affine
      // row alone is read where the function is.
      EXPECT_EQ(DifferencedWithStep(seen.ConstraintPoints, steps.relStep, steps.absMin), circle);
    }
  }
}

TEST(OptConALLinearRows, SameOptimumAsWithDifferencedRows) {
  // The exact gradient changes the path only by the differences' error.
  const OptConAL::Options options;
  Recorded a, b;
  LinearRows linear;
  linear.Inequalities = {{1, 1}};
  const OptConAL::Result exact = Solve(a, false, linear, options);
  const OptConAL::Result differenced = Solve(b, false, LinearRows(), options);
  ASSERT_TRUE(exact.Ok && differenced.Ok);
  EXPECT_NEAR(exact.X[0], differenced.X[0], 1e-5);
  EXPECT_NEAR(exact.X[1], differenced.X[1], 1e-5);
  EXPECT_NEAR(exact.F, differenced.F, 1e-8);
  EXPECT_GE(differenced.ConstraintEvals, differenced.FuncEvals - 2);
}

}  // namespace
}  // namespace varkolin
