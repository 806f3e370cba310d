#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/kernels/Box.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"

namespace varkolin {
namespace {

using Fd = FiniteDifferenceJacobian;

// f(x) = x³ at x = 1, f' = 3, f'' = 6, f''' = 6, in a box [lo, hi] that
// clamps the sides of a step of 1e-4.
struct SidedCase {
  std::string name;
  double lo;
  double hi;
  int evaluations;   // model calls: only the sides the box leaves open
  double tolerance;  // the formula's truncation error at that step
};

class SidedCube : public ::testing::TestWithParam<SidedCase> {};

TEST_P(SidedCube, TakesTheSideTheBoxLeavesAndRestoresThePoint) {
  const SidedCase& c = GetParam();
  constexpr double h = 1e-4;
  double x = 1.0;
  double f0 = 1.0, up = 0, down = 0, derivative = -1;
  int evaluations = 0;
  ASSERT_TRUE(Fd::ComputeSided(
      std::span<double>(&x, 1), {&f0, 1}, {&up, 1}, {&down, 1}, {},
      [&](std::size_t j, double xj) {
        return std::optional(Fd::ClampIntoBox(Box({c.lo}, {c.hi}), j, xj, h));
      },
      [&](std::span<double> out) {
        ++evaluations;
        out[0] = x * x * x;
        return true;
      },
      [&](std::size_t, std::size_t, double value) {
        derivative = value;
        return true;
      }));
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(evaluations, c.evaluations);
  EXPECT_NEAR(derivative, 3.0, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, SidedCube,
                         ::testing::Values(
                             // Central: h² f'''/6 = 1e-8, plus rounding 1e-16 / 1e-4.
                             SidedCase{"Interior", 0, 2, 2, 2e-8},
                             // One-sided: h f''/2 = 3e-4.
                             SidedCase{"AtTheUpperBound", 0, 1, 1, 4e-4},
                             SidedCase{"AtTheLowerBound", 1, 2, 1, 4e-4},
                             // Both closed: no information, the derivative is 0.
                             SidedCase{"Pinned", 1, 1, 0, 3.0}),
                         [](const auto& info) { return info.param.name; });

// The finite-fallback rule: a side whose value is not finite gives way to
// the other side's one-sided difference; without it the NaN passes on.
TEST(FiniteDifferenceSided, ANonFiniteSideGivesWayOnlyUnderTheFallbackRule) {
  for (const bool fallback : {true, false}) {
    std::vector<double> x{4.0};
    double f0 = 2.0, up = 0, down = 0, derivative = 0;
    Fd::SidedRules rules;
    rules.finiteFallback = fallback;
    ASSERT_TRUE(Fd::ComputeSided(
        std::span<double>(x), {&f0, 1}, {&up, 1}, {&down, 1}, rules,
        [](std::size_t, double xj) {
          return std::optional<Fd::Sides>(
              Fd::Sides{xj, xj + 0.25, xj - 0.25, true, true, 0.25, 0.25, 0.5});
        },
        [&](std::span<double> out) {
          // sqrt on the upper side, NaN below: the domain's edge.
          out[0] = x[0] > 4.0 ? std::sqrt(x[0]) : std::numeric_limits<double>::quiet_NaN();
          return true;
        },
        [&](std::size_t, std::size_t, double value) {
          derivative = value;
          return true;
        }));
    if (fallback) {
      EXPECT_DOUBLE_EQ(derivative, (std::sqrt(4.25) - 2.0) / 0.25);
    } else {
      EXPECT_TRUE(std::isnan(derivative));
    }
  }
}

// Evaluating the base per column and every side whether used or not: three
// calls per column, the base first, and the point back where it was.
TEST(FiniteDifferenceSided, EvaluatesBaseAndUnusedSidesWhenAsked) {
  std::vector<double> x{1.0, 3.0};
  double base = 0, up = 0, down = 0;
  std::vector<double> seen;
  std::vector<double> gradient(2);
  Fd::SidedRules rules;
  rules.evaluateBase = true;
  rules.evaluateUnused = true;
  ASSERT_TRUE(Fd::ComputeSided(
      std::span<double>(x), {&base, 1}, {&up, 1}, {&down, 1}, rules,
      [](std::size_t, double xj) {
        // The upper side is closed at 3 (it stays at the base).
        const double ahead = std::min(3.0, xj + 0.5);
        return std::optional<Fd::Sides>(
            Fd::Sides{xj, ahead, xj - 0.5, ahead > xj, true, ahead - xj, 0.5, ahead - (xj - 0.5)});
      },
      [&](std::span<double> out) {
        seen.push_back(x[0] + 10 * x[1]);
        out[0] = x[0] * x[0] + x[1] * x[1];
        return true;
      },
      [&](std::size_t, std::size_t j, double value) {
        gradient[j] = value;
        return true;
      }));
  EXPECT_EQ(seen, (std::vector<double>{31, 31.5, 30.5, 31, 31, 26}));
  EXPECT_EQ(x, (std::vector<double>{1.0, 3.0}));
  EXPECT_DOUBLE_EQ(gradient[0], 2.0);               // central, exact for a quadratic
  EXPECT_DOUBLE_EQ(gradient[1], (9 - 6.25) / 0.5);  // backward: 2x - h
}

// d/dx eˣ = eˣ in the box [0, 1] with the step 1e-4, by each box rule:
// the derivative to the accuracy of the difference the rule leaves room
// for, with every side it evaluates inside the box.
enum class BoxRule { kShorten, kClamp, kDrop, kHalfRoom };

struct BoxRuleCase {
  std::string name;
  BoxRule rule;
  double x;
  int evaluations;   // of the sides; the clamp rule also evaluates its base
  double tolerance;  // the truncation error of the difference it takes
};

class ExpInUnitBox : public ::testing::TestWithParam<BoxRuleCase> {};

TEST_P(ExpInUnitBox, DifferencesInsideTheBox) {
  const BoxRuleCase& c = GetParam();
  constexpr double h = 1e-4;
  const Box box({0.0}, {1.0});
  double x = c.x;
  double base = std::exp(x), up = 0, down = 0, derivative = 0;
  std::vector<double> points;
  Fd::SidedRules rules;
  rules.evaluateBase = c.rule == BoxRule::kClamp;
  ASSERT_TRUE(Fd::ComputeSided(
      std::span<double>(&x, 1), {&base, 1}, {&up, 1}, {&down, 1}, rules,
      [&](std::size_t j, double xj) {
        switch (c.rule) {
          case BoxRule::kShorten:
            return std::optional(Fd::ShortenIntoBox(box, j, xj, h));
          case BoxRule::kClamp:
            return std::optional(Fd::ClampIntoBox(box, j, xj, h));
          case BoxRule::kDrop:
            return std::optional(Fd::DropOutsideSide(box, j, xj, h));
          case BoxRule::kHalfRoom:
            break;
        }
        return std::optional(Fd::HalfRoomInBox(box, j, xj, h));
      },
      [&](std::span<double> out) {
        points.push_back(x);
        out[0] = std::exp(x);
        return true;
      },
      [&](std::size_t, std::size_t, double value) {
        derivative = value;
        return true;
      }));
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(static_cast<int>(points.size()), c.evaluations + (rules.evaluateBase ? 1 : 0));
  for (const double p : points) EXPECT_TRUE(p >= 0 && p <= 1) << p;
  EXPECT_NEAR(derivative, std::exp(c.x), c.tolerance);
}

// Central: h² e / 6 = 5e-9; one-sided: h e / 2 = 1.4e-4; central over
// sides h and h/4: (h − h/4) e / 2 = 1e-4.
constexpr double kCentral = 1e-8;
constexpr double kOneSided = 2e-4;
constexpr double kNearTop = 1 - 2.5e-5;  // room for a quarter step above

INSTANTIATE_TEST_SUITE_P(
    Kernels, ExpInUnitBox,
    ::testing::Values(BoxRuleCase{"ShortenInside", BoxRule::kShorten, 0.5, 2, kCentral},
                      BoxRuleCase{"ShortenNearTop", BoxRule::kShorten, kNearTop, 2, kOneSided},
                      BoxRuleCase{"ShortenAtTop", BoxRule::kShorten, 1, 1, kOneSided},
                      BoxRuleCase{"ShortenAtBottom", BoxRule::kShorten, 0, 1, kOneSided},
                      BoxRuleCase{"ClampInside", BoxRule::kClamp, 0.5, 2, kCentral},
                      BoxRuleCase{"ClampNearTop", BoxRule::kClamp, kNearTop, 2, kOneSided},
                      BoxRuleCase{"ClampAtTop", BoxRule::kClamp, 1, 1, kOneSided},
                      BoxRuleCase{"ClampAtBottom", BoxRule::kClamp, 0, 1, kOneSided},
                      BoxRuleCase{"DropInside", BoxRule::kDrop, 0.5, 2, kCentral},
                      BoxRuleCase{"DropNearTop", BoxRule::kDrop, kNearTop, 1, kOneSided},
                      BoxRuleCase{"DropAtTop", BoxRule::kDrop, 1, 1, kOneSided},
                      BoxRuleCase{"DropAtBottom", BoxRule::kDrop, 0, 1, kOneSided},
                      // Central over h/8 near the top: rounding 1e-16 e / 1e-5.
                      BoxRuleCase{"HalfRoomInside", BoxRule::kHalfRoom, 0.5, 2, kCentral},
                      BoxRuleCase{"HalfRoomNearTop", BoxRule::kHalfRoom, kNearTop, 2, kCentral}),
    [](const auto& info) { return info.param.name; });

// A point outside the box: the clamp rule differences about the nearest
// point of the box, the shortening rule from the point itself.
TEST(FiniteDifferenceBoxRules, ClampDifferencesAboutTheNearestPointOfTheBox) {
  const Box box({0.0}, {1.0});
  const Fd::Sides clamped = Fd::ClampIntoBox(box, 0, 1.25, 0.5);
  EXPECT_EQ(clamped.base, 1.0);
  EXPECT_FALSE(clamped.useAhead);
  EXPECT_TRUE(clamped.useBehind);
  EXPECT_EQ(clamped.behind, 0.75);
  EXPECT_EQ(clamped.behindStep, 0.25);
  const Fd::Sides shortened = Fd::ShortenIntoBox(box, 0, 1.25, 0.5);
  EXPECT_EQ(shortened.base, 1.25);
  EXPECT_FALSE(shortened.useAhead);
  EXPECT_EQ(shortened.behindStep, 0.5);
  const Fd::Sides pinned = Fd::ClampIntoBox(Box({2.0}, {2.0}), 0, 1.0, 0.5);
  EXPECT_FALSE(pinned.useAhead || pinned.useBehind);
}

// An infinite bound never drops a side; a finite one drops only the side
// that would pass it, keeping the other's full step.
TEST(FiniteDifferenceBoxRules, DropLeavesOutOnlyTheSidePastAFiniteBound) {
  const Fd::Sides free = Fd::DropOutsideSide(Box({-INFINITY}, {INFINITY}), 0, 3.0, 0.5);
  EXPECT_TRUE(free.useAhead && free.useBehind);
  EXPECT_EQ(free.span, 1.0);
  const Fd::Sides low = Fd::DropOutsideSide(Box({2.75}, {}), 0, 3.0, 0.5);
  EXPECT_TRUE(low.useAhead);
  EXPECT_FALSE(low.useBehind);
  EXPECT_EQ(low.ahead, 3.5);
  EXPECT_EQ(low.aheadStep, 0.5);
}

// The centre of a central difference with step h that fits in [0, 1]: the
// point itself, a step inside it, or none where the box is too narrow.
TEST(FiniteDifferenceBoxRules, RecentreKeepsBothSidesInTheBox) {
  constexpr double h = 0.1;
  const Box box({0.0}, {1.0});
  struct Case {
    double x;
    double centre;
  };
  for (const Case& c : {Case{0.5, 0.5}, Case{0.05, 0.15}, Case{0.95, 0.85}, Case{0, 0.1}}) {
    const std::optional<double> centre = Fd::RecentreInBox(box, 0, c.x, h);
    ASSERT_TRUE(centre) << c.x;
    EXPECT_NEAR(*centre, c.centre, 1e-15) << c.x;
    EXPECT_TRUE(box.Contains(0, *centre - h) && box.Contains(0, *centre + h)) << c.x;
  }
  EXPECT_FALSE(Fd::RecentreInBox(Box({0.0}, {0.15}), 0, 0.05, h));
  EXPECT_EQ(Fd::RecentreInBox(Box(), 0, 7.0, h), 7.0);
}

// For a quadratic ½xᵀAx + bᵀx the central formulas are exact up to
// rounding: H = A, g = Ax + b.
TEST(FiniteDifferenceHessian, IsExactForAQuadraticUpToRounding) {
  const double A[3][3] = {{4, 1, -2}, {1, 3, 0.5}, {-2, 0.5, 5}};
  const double b[3] = {1, -2, 0.25};
  const std::vector<double> x0{0.5, -1.5, 2.0};
  const auto f = [&](const std::vector<double>& x) {
    double v = 0;
    for (int i = 0; i < 3; ++i) {
      v += b[i] * x[i];
      for (int j = 0; j < 3; ++j) v += 0.5 * x[i] * A[i][j] * x[j];
    }
    return v;
  };
  const std::vector<double> h{1e-3, 2e-3, 1e-3};
  std::vector<double> x = x0;
  std::vector<std::vector<double>> H;
  std::vector<double> g;
  Fd::CentralHessian(
      h, f(x0),
      [&](std::size_t i, double t) {
        x[i] = x0[i] + t;
        const double v = f(x);
        x = x0;
        return v;
      },
      [&](std::size_t i, double ti, std::size_t j, double tj) {
        x[i] += ti;
        x[j] += tj;
        const double v = f(x);
        x = x0;
        return v;
      },
      H, &g);
  ASSERT_EQ(H.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    double gi = b[i];
    for (int j = 0; j < 3; ++j) {
      gi += A[i][j] * x0[j];
      // Rounding of f (about 1e-15) over h²: 1e-9; a margin of ten.
      EXPECT_NEAR(H[i][j], A[i][j], 1e-8) << i << "," << j;
      EXPECT_EQ(H[i][j], H[j][i]);
    }
    EXPECT_NEAR(g[i], gi, 1e-11) << i;
  }
}

// The sided gradient's request carries the settings of the positional
// form: with the base evaluated per column, both sides evaluated whether
// used or not, and non-finite values falling back, it gives the same
// doubles and makes the same calls. x0 sits on its lower bound, so one of
// its sides is unused; f(x) = x0² − 1/x1 is not finite at x1 = 0, where the
// box lets the lower side reach.
TEST(SidedGradient, RequestGivesTheDoublesOfThePositionalForm) {
  const Box box({0.0, 0.0}, {1.0, 1.0});
  const auto sides = [&](std::size_t j, double xj) {
    return std::optional(Fd::ClampIntoBox(box, j, xj, 0.25));
  };
  for (const bool evaluateBase : {false, true}) {
    for (const bool evaluateUnused : {false, true}) {
      for (const bool finiteFallback : {false, true}) {
        const std::vector<double> start{0.0, 0.1};
        const auto f = [](const std::vector<double>& p) { return p[0] * p[0] - 1 / p[1]; };
        const double f0 = f(start);

        std::vector<double> x = start;
        double base = f0, up = 0, down = 0;
        std::vector<double> positional(2);
        int positionalCalls = 0;
        ASSERT_TRUE(Fd::ComputeSided(std::span<double>(x), {&base, 1}, {&up, 1}, {&down, 1},
                                     {evaluateBase, evaluateUnused, finiteFallback}, sides,
                                     Fd::ScalarValue([&] {
                                       ++positionalCalls;
                                       return f(x);
                                     }),
                                     Fd::IntoGradient(positional)));

        x = start;
        std::vector<double> requested(2);
        int requestedCalls = 0;
        ASSERT_TRUE(Fd::SidedGradient(
            std::span<double>(x),
            {.f0 = f0,
             .evaluateBase = evaluateBase,
             .evaluateUnused = evaluateUnused,
             .finiteFallback = finiteFallback},
            sides,
            [&] {
              ++requestedCalls;
              return f(x);
            },
            requested));
        const std::string label = std::to_string(evaluateBase) + std::to_string(evaluateUnused) +
                                  std::to_string(finiteFallback);
        EXPECT_EQ(x, start) << label;
        EXPECT_EQ(requestedCalls, positionalCalls) << label;
        EXPECT_EQ(requested, positional) << label;
      }
    }
  }
}

}  // namespace
}  // namespace varkolin
