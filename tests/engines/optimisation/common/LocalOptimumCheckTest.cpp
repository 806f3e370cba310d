// The first-order test every engine's "converged" has to pass: points whose
// optimality is known by hand, on each kind of constraint, in both forms an
// engine may give its inequalities.
#include "engines/optimisation/common/LocalOptimumCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using Sense = LocalOptimumCheck::Inequalities;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Problem {
  std::function<double(const Vector&)> f;
  NlpOptInputs::VectorFunction equalities;
  NlpOptInputs::VectorFunction inequalities;  // in the "at most zero" form
  Vector lower;
  Vector upper;
};

// A refused point comes with a feasible neighbour of lower f to go on from.
void ExpectLowerNeighbour(const Problem& p, const Vector& x, const LocalOptimumCheck::Measure& m,
                          const char* name) {
  ASSERT_EQ(m.LowerPoint.size(), x.size()) << name;
  EXPECT_LT(p.f(m.LowerPoint), p.f(x)) << name;
  for (std::size_t j = 0; j < x.size(); ++j) {
    EXPECT_GE(m.LowerPoint[j], p.lower[j]) << name;
    EXPECT_LE(m.LowerPoint[j], p.upper[j]) << name;
  }
  if (p.equalities) {
    for (double h : p.equalities(m.LowerPoint)) EXPECT_NEAR(h, 0, 1e-12) << name;
  }
  if (p.inequalities) {
    for (double g : p.inequalities(m.LowerPoint)) EXPECT_LE(g, 1e-12) << name;
  }
}

NlpOptInputs Inputs(const Problem& p, Sense sense) {
  NlpOptInputs in;
  in.ObjectiveFunc = p.f;
  in.EqualitiesFunc = p.equalities;
  if (p.inequalities && sense == Sense::kAtLeastZero) {
    in.InequalitiesFunc = [c = p.inequalities](const Vector& x) {
      Vector v = c(x);
      for (double& e : v) e = -e;
      return v;
    };
  } else {
    in.InequalitiesFunc = p.inequalities;
  }
  in.Lower = p.lower;
  in.Upper = p.upper;
  return in;
}

// min x1 + x2 on the disc x1² + x2² <= 2: the optimum is (-1, -1); at (1, 1)
// the same constraint is active with a multiplier of the wrong sign.
const Problem kDisc{[](const Vector& x) { return x[0] + x[1]; },
                    {},
                    [](const Vector& x) { return Vector{x[0] * x[0] + x[1] * x[1] - 2}; },
                    {-10, -10},
                    {10, 10}};

// min x1² + x2² on the line x1 + x2 = 2: the optimum is (1, 1).
const Problem kLine{[](const Vector& x) { return x[0] * x[0] + x[1] * x[1]; },
                    [](const Vector& x) { return Vector{x[0] + x[1] - 2}; },
                    {},
                    {-kInf, -kInf},
                    {kInf, kInf}};

// min (x - 2)² on [0, 1]: the optimum is the upper bound; at the lower
// bound the objective falls into the box.
const Problem kBox{[](const Vector& x) { return (x[0] - 2) * (x[0] - 2); }, {}, {}, {0}, {1}};

// Hock-Schittkowski 13: min (x1 - 2)² + x2² subject to (1 - x1)³ - x2 >= 0,
// x >= 0. The point (0.9667, 0) is feasible, no constraint is active, and
// ∂f/∂x1 = -2.07 there.
const Problem kHs13{[](const Vector& x) { return (x[0] - 2) * (x[0] - 2) + x[1] * x[1]; },
                    {},
                    [](const Vector& x) { return Vector{-(std::pow(1 - x[0], 3) - x[1])}; },
                    {0, 0},
                    {10, 10}};

// min -x subject to x <= 1: a point 8e-5 inside the constraint has stopped
// short of it, and the objective's gradient is not balanced there.
const Problem kShort{[](const Vector& x) { return -x[0]; },
                     {},
                     [](const Vector& x) { return Vector{x[0] - 1}; },
                     {-10},
                     {10}};

// A large objective at an unconstrained optimum, solved from 0: the fall
// from the start, not the objective's size, sets the scale, and the
// differences of a 1e8-sized function resolve the test on it.
const Problem kLarge{
    [](const Vector& x) { return 1e8 * (1 + (x[0] - 3) * (x[0] - 3)); }, {}, {}, {-kInf}, {kInf}};

struct PointCase {
  const char* name;
  const Problem* problem;
  Vector x;
  bool feasible;
  bool stationary;
};

class FirstOrderPoints
    : public ::testing::TestWithParam<std::tuple<PointCase, LocalOptimumCheck::Inequalities>> {};

TEST_P(FirstOrderPoints, JudgesFeasibilityAndStationarity) {
  const auto& [c, sense] = GetParam();
  NlpOptInputs in = Inputs(*c.problem, sense);
  if (c.problem == &kLarge) in.X0 = {0};
  const LocalOptimumCheck::Measure m = LocalOptimumCheck::Assess(in, c.x, sense);
  ASSERT_TRUE(m.Evaluated) << c.name;
  EXPECT_EQ(m.Feasible(), c.feasible) << c.name << " infeasibility " << m.Infeasibility;
  if (c.feasible) {
    EXPECT_EQ(m.Stationary(), c.stationary) << c.name << " KKT residual " << m.KktResidual;
  }
  EXPECT_EQ(m.Accepted(), c.feasible && c.stationary) << c.name;
  EXPECT_EQ(m.Warning().empty(), m.Accepted()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    LocalOptimumCheck, FirstOrderPoints,
    ::testing::Combine(
        ::testing::Values(PointCase{"DiscOptimum", &kDisc, {-1, -1}, true, true},
                          PointCase{"DiscWrongSignMultiplier", &kDisc, {1, 1}, true, false},
                          PointCase{"DiscInterior", &kDisc, {0, 0}, true, false},
                          PointCase{"DiscOutside", &kDisc, {-1.01, -1.01}, false, false},
                          PointCase{"LineOptimum", &kLine, {1, 1}, true, true},
                          PointCase{"LineElsewhere", &kLine, {1.5, 0.5}, true, false},
                          PointCase{"LineOff", &kLine, {0.9, 0.9}, false, false},
                          PointCase{"BoxUpperOptimum", &kBox, {1}, true, true},
                          PointCase{"BoxLowerWrongSide", &kBox, {0}, true, false},
                          PointCase{"Hs13NonStationary", &kHs13, {0.9667, 0}, true, false},
                          // Slack 1e-6: only a multiplier near 6700 balances the gradient.
                          PointCase{"Hs13NearTheCusp", &kHs13, {0.99, 0}, true, false},
                          // The optimum itself admits no multipliers at all.
                          PointCase{"Hs13CuspOptimum", &kHs13, {1, 0}, true, false},
                          PointCase{"StoppedShortOfConstraint", &kShort, {1 - 8e-5}, true, false},
                          PointCase{"ShortConstraintOptimum", &kShort, {1}, true, true},
                          PointCase{"LargeObjectiveOptimum", &kLarge, {3}, true, true},
                          PointCase{
                              "LargeObjectiveOffByAThousandth", &kLarge, {3.001}, true, false}),
        ::testing::Values(Sense::kAtMostZero, Sense::kAtLeastZero)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Sense::kAtMostZero ? "AtMost" : "AtLeast");
    });

// Stationary points told apart by the Lagrangian's curvature on the
// directions the active constraints leave open; where it vanishes, by a walk
// along the flat directions, one at a time and in pairs, brought back onto
// the constraints: a fall at fourth order is found, a rise or a level
// valley lets the point through.
TEST(LocalOptimumCheck, RefusesSaddlesMaximaAndFallsOfHigherOrder) {
  struct CurvatureCase {
    const char* name;
    Problem problem;
    Vector x;
    const char* refusal;  // a phrase of the Warning; none at a minimum
  };
  const auto none = [](const Vector&) { return Vector{}; };
  const CurvatureCase cases[] = {
      {"saddle",
       {[](const Vector& x) { return x[0] * x[0] - x[1] * x[1]; }, none, none, {-1, -1}, {1, 1}},
       {0, 0},
       "saddle point"},
      // x1 x2 on x1 = x2 is t², on x1 = -x2 it is -t².
      {"minimum on an equality",
       {[](const Vector& x) { return x[0] * x[1]; },
        [](const Vector& x) { return Vector{x[0] - x[1]}; },
        none,
        {-1, -1},
        {1, 1}},
       {0, 0},
       nullptr},
      {"maximum on an equality",
       {[](const Vector& x) { return x[0] * x[1]; },
        [](const Vector& x) { return Vector{x[0] + x[1]}; },
        none,
        {-1, -1},
        {1, 1}},
       {0, 0},
       "saddle point"},
      // A bound with a zero multiplier leaves the way up open.
      {"maximum on a bound",
       {[](const Vector& x) { return -x[0] * x[0]; }, none, none, {0}, {1}},
       {0},
       "saddle point"},
      // x1 <= 0 and x1 >= 0 leave no way out of the point at all.
      {"pinned between two constraints",
       {[](const Vector& x) { return -x[0] * x[0]; },
        none,
        [](const Vector& x) { return Vector{x[0]}; },
        {0},
        {1}},
       {0},
       nullptr},
      // -x1² x2² is level along each axis and falls along x1 = x2.
      {"fall along a pair",
       {[](const Vector& x) { return -x[0] * x[0] * x[1] * x[1]; }, none, none, {-1, -1}, {1, 1}},
       {0, 0},
       "curves little or not at all"},
      {"rise at fourth order",
       {[](const Vector& x) { return std::pow(x[0], 4) + std::pow(x[1], 4); },
        none,
        none,
        {-1, -1},
        {1, 1}},
       {0, 0},
       nullptr},
      {"a valley of minima",
       {[](const Vector& x) { return x[0] * x[0]; }, none, none, {-1, -1}, {1, 1}},
       {0, 0},
       nullptr},
      // On x3 = x1 x2, f = -x3² falls as t⁴/4 along x1 = x2 = t/√2, which
      // only a walk that stays on the constraint sees.
      {"fall on a curved equality",
       {[](const Vector& x) { return -x[2] * x[2]; },
        [](const Vector& x) { return Vector{x[0] * x[1] - x[2]}; },
        none,
        {-1, -1, -1},
        {1, 1, 1}},
       {0, 0, 0},
       "curves little or not at all"},
      {"rise on a curved equality",
       {[](const Vector& x) { return x[2] * x[2]; },
        [](const Vector& x) { return Vector{x[0] * x[1] - x[2]}; },
        none,
        {-1, -1, -1},
        {1, 1, 1}},
       {0, 0, 0},
       nullptr},
  };
  for (const CurvatureCase& c : cases) {
    for (const Sense sense : {Sense::kAtMostZero, Sense::kAtLeastZero}) {
      const LocalOptimumCheck::Measure m =
          LocalOptimumCheck::Assess(Inputs(c.problem, sense), c.x, sense);
      EXPECT_TRUE(m.Feasible() && m.Stationary()) << c.name << ": " << m.Warning();
      EXPECT_EQ(m.Accepted(), c.refusal == nullptr)
          << c.name << ": curvature " << m.Curvature << ", fall " << m.Fall;
      if (c.refusal != nullptr) {
        EXPECT_NE(m.Warning().find(c.refusal), std::string::npos) << c.name << ": " << m.Warning();
        ExpectLowerNeighbour(c.problem, c.x, m, c.name);
      }
    }
  }
}

// Given the pairs of variables the model can couple, the curvature is
// differenced at those pairs alone: the pairs that carry the curvature keep
// saddles and maxima refused, and a pattern is believed, so one without
// the pair that makes x1 x2 a maximum on x1 + x2 = 0 lets it through.
TEST(LocalOptimumCheck, CurvatureAtTheCoupledPairsAlone) {
  using Pairs = std::vector<std::pair<int, int>>;
  const auto none = [](const Vector&) { return Vector{}; };
  const Problem saddle{
      [](const Vector& x) { return x[0] * x[0] - x[1] * x[1]; }, none, none, {-1, -1}, {1, 1}};
  const Problem maximum{[](const Vector& x) { return x[0] * x[1]; },
                        [](const Vector& x) { return Vector{x[0] + x[1]}; },
                        none,
                        {-1, -1},
                        {1, 1}};
  const auto assess = [](const Problem& p, const Pairs& pairs, int& evaluations) {
    NlpOptInputs in = Inputs(p, Sense::kAtMostZero);
    in.ObjectiveFunc = [f = p.f, &evaluations](const Vector& x) {
      ++evaluations;
      return f(x);
    };
    in.CurvaturePairsFunc = [pairs] { return std::optional<Pairs>(pairs); };
    return LocalOptimumCheck::Assess(in, {0, 0}, Sense::kAtMostZero);
  };
  int all = 0, diagonal = 0, coupled = 0, missing = 0;
  EXPECT_FALSE(assess(saddle, {{0, 0}, {0, 1}, {1, 1}}, all).Accepted());
  EXPECT_FALSE(assess(saddle, {{0, 0}, {1, 1}}, diagonal).Accepted());
  EXPECT_LT(diagonal, all) << "the uncoupled pair is not differenced";
  const LocalOptimumCheck::Measure seen = assess(maximum, {{0, 1}}, coupled);
  EXPECT_FALSE(seen.Accepted());
  EXPECT_LT(seen.Curvature, 0);
  // Without the pair the differences see no curvature at all, which shows
  // the pattern is believed; the walk along the flat direction still finds
  // the fall.
  const LocalOptimumCheck::Measure blind = assess(maximum, {{0, 0}, {1, 1}}, missing);
  EXPECT_EQ(blind.Curvature, 0);
  EXPECT_GT(blind.Fall, 0);
  EXPECT_FALSE(blind.Accepted());
}

TEST(LocalOptimumCheck, NeverEvaluatesOutsideTheBox) {
  // sqrt(x) is undefined left of its lower bound 0, where the optimum sits.
  NlpOptInputs in;
  in.ObjectiveFunc = [](const Vector& x) {
    if (x[0] < 0) throw std::runtime_error("outside the box");
    return std::sqrt(x[0]) + x[0];
  };
  in.Lower = {0};
  in.Upper = {4};
  const LocalOptimumCheck::Measure m = LocalOptimumCheck::Assess(in, {0}, Sense::kAtMostZero);
  EXPECT_TRUE(m.Accepted()) << m.KktResidual;
}

TEST(LocalOptimumCheck, TakesTheEdgeOfTheModelsDomainForABound) {
  // min sqrt(x - 1) + x on [0, 5]: the model ends at x = 1, where the
  // objective is least; a step below 1 fails, a step above works.
  NlpOptInputs in;
  in.ObjectiveFunc = [](const Vector& x) {
    if (x[0] < 1) throw std::runtime_error("outside the domain");
    return std::sqrt(x[0] - 1) + x[0];
  };
  in.Lower = {0};
  in.Upper = {5};
  EXPECT_TRUE(LocalOptimumCheck::Assess(in, {1}, Sense::kAtMostZero).Accepted());
  // The same edge with the objective falling away from it is no optimum.
  in.ObjectiveFunc = [](const Vector& x) {
    if (x[0] < 1) throw std::runtime_error("outside the domain");
    return -x[0];
  };
  const LocalOptimumCheck::Measure m = LocalOptimumCheck::Assess(in, {1}, Sense::kAtMostZero);
  EXPECT_TRUE(m.Evaluated);
  EXPECT_FALSE(m.Stationary());
}

TEST(LocalOptimumCheck, JudgesManyActiveBoundsAtOnce) {
  // min Σ j·x_j on [0, 1]^60: every variable at its lower bound is the
  // optimum; at the upper bounds every multiplier has the wrong sign.
  constexpr std::size_t kN = 60;
  NlpOptInputs in;
  in.ObjectiveFunc = [](const Vector& x) {
    double f = 0;
    for (std::size_t j = 0; j < x.size(); ++j) f += static_cast<double>(j + 1) * x[j];
    return f;
  };
  in.Lower.assign(kN, 0);
  in.Upper.assign(kN, 1);
  EXPECT_TRUE(LocalOptimumCheck::Assess(in, Vector(kN, 0), Sense::kAtMostZero).Accepted());
  EXPECT_FALSE(LocalOptimumCheck::Assess(in, Vector(kN, 1), Sense::kAtMostZero).Stationary());
}

// Points that pass every test against 1 but not against the problem's own
// scale: a plateau, where the objective and all its derivatives are tiny; a
// point stopped just short of the constraint that holds the optimum; a local
// minimum above the feasible start the run began from.
TEST(LocalOptimumCheck, JudgesOnTheProblemsOwnScale) {
  // Hock-Schittkowski 54 (Hock & Schittkowski, Test Examples for Nonlinear
  // Programming Codes, 1981): f = -exp(-q/2), q a convex quadratic, one
  // equality; f* = -exp(-27/280) = -0.908075 at (91600/7, 79/70, 2e6, 10,
  // 1e-3, 1e8). Far from x* f is about -5e-12 and every derivative is as
  // small: the point below is where a run once stopped and called it
  // converged.
  NlpOptInputs hs54;
  hs54.ObjectiveFunc = [](const Vector& x) {
    const double v1 = x[0] - 1e4, v2 = x[1] - 1, v3 = x[2] - 2e6, v4 = x[3] - 10, v5 = x[4] - 1e-3,
                 v6 = x[5] - 1e8;
    const double q = (v1 * v1 / 6.4e7 + v1 * v2 / 2e4 + v2 * v2) / 0.96 + v3 * v3 / 4.9e13 +
                     v4 * v4 / 2500 + v5 * v5 / 2.5e-3 + v6 * v6 / 2.5e17;
    return -std::exp(-q / 2);
  };
  hs54.EqualitiesFunc = [](const Vector& x) { return Vector{x[0] + 4000 * x[1] - 17600}; };
  hs54.Lower = {0, -10, 0, 0, -1, 0};
  hs54.Upper = {2e4, 10, 1e7, 20, 1, 2e8};
  hs54.X0 = {6000, 1.5, 4e6, 2, 3e-3, 5e7};
  const Vector plateau{11119.378313623438, 1.6201554215941363,  3705896.087090703,
                       2.0057276339182235, -0.3573034853952994, 50224487.54889235};
  EXPECT_FALSE(LocalOptimumCheck::Assess(hs54, plateau, Sense::kAtMostZero).Accepted());
  const Vector hs54Optimum{91600.0 / 7, 79.0 / 70, 2e6, 10, 1e-3, 1e8};
  EXPECT_TRUE(LocalOptimumCheck::Assess(hs54, hs54Optimum, Sense::kAtMostZero).Accepted());

  // A plateau of our own: -exp(-(x1² + x2²)) is -1.1e-7 at (4, 0), its
  // gradient 9e-7; the run started there and never moved.
  NlpOptInputs bump;
  bump.ObjectiveFunc = [](const Vector& x) { return -std::exp(-(x[0] * x[0] + x[1] * x[1])); };
  bump.Lower = {-10, -10};
  bump.Upper = {10, 10};
  bump.X0 = {4, 0};
  const LocalOptimumCheck::Measure flat =
      LocalOptimumCheck::Assess(bump, {4, 0}, Sense::kAtMostZero);
  EXPECT_FALSE(flat.Stationary()) << flat.KktResidual;
  EXPECT_TRUE(LocalOptimumCheck::Assess(bump, {0, 0}, Sense::kAtMostZero).Accepted());

  // min 1.001 - x subject to 0.01x - 0.01 <= 0 from x = 0.999, with and
  // without a constant. A row written at a hundredth of its size counts as
  // active up to 1e-4 away, and carries a multiplier of 100: 5e-6 short of
  // it the multiplier times the slack, 5e-6, is what f could still lose,
  // small enough for stationarity, not for the gap; 1e-10 short it is 1e-10.
  for (const double constant : {0.0, 1e4}) {
    NlpOptInputs shortOf;
    shortOf.ObjectiveFunc = [constant](const Vector& x) { return 1.001 - x[0] + constant; };
    shortOf.InequalitiesFunc = [](const Vector& x) { return Vector{0.01 * x[0] - 0.01}; };
    shortOf.Lower = {-10};
    shortOf.Upper = {10};
    shortOf.X0 = {0.999};
    const LocalOptimumCheck::Measure near =
        LocalOptimumCheck::Assess(shortOf, {1 - 5e-6}, Sense::kAtMostZero);
    EXPECT_TRUE(near.Stationary()) << constant << ": " << near.KktResidual;
    EXPECT_FALSE(near.Accepted()) << constant;
    EXPECT_TRUE(
        near.Warning().starts_with("The point the solver stopped at is not a local optimum: "
                                   "it stops short of constraints it nearly reaches"))
        << constant << ": " << near.Warning();
    EXPECT_TRUE(LocalOptimumCheck::Assess(shortOf, {1 - 1e-10}, Sense::kAtMostZero).Accepted())
        << constant;
  }

  // (x² - 1)² + 0.3x has a local minimum near x = 0.96 and a lower one near
  // -1.04; a run from the feasible start -1.2 (f = 0.1336) that ends at the
  // upper one (f = 0.2867) went uphill.
  NlpOptInputs twoWells;
  twoWells.ObjectiveFunc = [](const Vector& x) {
    return (x[0] * x[0] - 1) * (x[0] * x[0] - 1) + 0.3 * x[0];
  };
  twoWells.Lower = {-2};
  twoWells.Upper = {2};
  twoWells.X0 = {-1.2};
  double upper = 1;
  for (int i = 0; i < 50; ++i)  // Newton on f' = 4x(x² - 1) + 0.3
    upper -= (4 * upper * (upper * upper - 1) + 0.3) / (12 * upper * upper - 4);
  const LocalOptimumCheck::Measure uphill =
      LocalOptimumCheck::Assess(twoWells, {upper}, Sense::kAtMostZero);
  EXPECT_TRUE(uphill.Stationary());
  EXPECT_FALSE(uphill.Accepted());
  EXPECT_EQ(uphill.LowerPoint, twoWells.X0);
  EXPECT_TRUE(
      uphill.Warning().starts_with("The point the solver stopped at is not a local "
                                   "optimum: its objective lies above the feasible "
                                   "start's"))
      << uphill.Warning();
  twoWells.X0 = {1.5};
  EXPECT_TRUE(LocalOptimumCheck::Assess(twoWells, {upper}, Sense::kAtMostZero).Accepted());

  // With nothing to vary the point is optimal where the model holds there.
  NlpOptInputs constant;
  constant.ObjectiveFunc = [](const Vector&) { return 5.0; };
  EXPECT_TRUE(LocalOptimumCheck::Assess(constant, {}, Sense::kAtMostZero).Accepted());
  constant.InequalitiesFunc = [](const Vector&) { return Vector{1}; };  // 1 <= 0 fails
  EXPECT_FALSE(LocalOptimumCheck::Assess(constant, {}, Sense::kAtMostZero).Feasible());
}

TEST(LocalOptimumCheck, ExplainsEachRefusalByItsMeasure) {
  NlpOptInputs failing;
  failing.ObjectiveFunc = [](const Vector& x) {
    if (x[0] != 1) throw std::runtime_error("no neighbourhood");
    return 0.0;
  };
  failing.Lower = {-kInf};
  failing.Upper = {kInf};
  bool cleared = false;
  failing.ClearEvalError = [&cleared] { cleared = true; };
  const LocalOptimumCheck::Measure m = LocalOptimumCheck::Assess(failing, {1}, Sense::kAtMostZero);
  EXPECT_FALSE(m.Evaluated);
  EXPECT_FALSE(m.Accepted());
  EXPECT_TRUE(cleared);
  EXPECT_EQ(m.Warning(),
            "The model could not be evaluated next to the point the solver stopped at, so its "
            "optimality cannot be confirmed.");

  std::vector<MessageItem> messages;
  EXPECT_FALSE(LocalOptimumCheck::Confirm(Inputs(kLine, Sense::kAtMostZero), {1.5, 0.5},
                                          Sense::kAtMostZero, 1e-8, messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Severity, MessageSeverity::Warning);
  EXPECT_TRUE(messages[0].Message.starts_with(
      "The point the solver stopped at is not a local optimum: scaled KKT residual "))
      << messages[0].Message;
  EXPECT_TRUE(messages[0].Message.ends_with(" is above 1E-05.")) << messages[0].Message;

  messages.clear();
  EXPECT_FALSE(LocalOptimumCheck::Confirm(Inputs(kLine, Sense::kAtMostZero), {0.9, 0.9},
                                          Sense::kAtMostZero, 1e-8, messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Message,
            "The point the solver stopped at is not feasible: scaled constraint violation "
            "0.2 is above 1E-06.");

  // An engine's looser feasibility tolerance is the one applied.
  messages.clear();
  EXPECT_TRUE(LocalOptimumCheck::Confirm(Inputs(kLine, Sense::kAtMostZero), {1 - 5e-5, 1 - 5e-5},
                                         Sense::kAtMostZero, 1e-3, messages));
  EXPECT_TRUE(messages.empty());
}

// A constant added to the objective (a fixed cost) moves no optimum and no
// verdict: min x1 + x2 + C on the disc x1² + x2² <= 2, judged at the
// optimum (-1, -1) and at a point of the circle 1e-3 rad around it, where
// the gradient is off the normal by 1e-3 of itself. From the start (0, 0)
// any C above 20 dwarfs the objective's variation there; from (100, 100)
// a C of 1e3 does not, and nothing tells it from the objective's own size.
TEST(LocalOptimumCheck, JudgesAPointAlikeWithAConstantAdded) {
  const double off = -3 * std::acos(-1.0) / 4 + 1e-3;
  const Vector optimum{-1, -1};
  const Vector nearby{std::sqrt(2.0) * std::cos(off), std::sqrt(2.0) * std::sin(off)};
  const std::string farOff =
      "The point the solver stopped at is not a local optimum: "
      "scaled KKT residual ";
  const std::string unresolved =
      "The point the solver stopped at cannot be confirmed as a local optimum: the objective is "
      "so large";
  for (const Vector& start : {Vector{0, 0}, Vector{100, 100}}) {
    for (const double constant : {0.0, 1e3, 1e4, 1e6, 1e8, 1e12}) {
      Problem disc = kDisc;
      disc.f = [constant](const Vector& x) { return x[0] + x[1] + constant; };
      NlpOptInputs in = Inputs(disc, Sense::kAtMostZero);
      in.X0 = start;
      const std::string where = std::to_string(constant) + " from " + std::to_string(start[0]);
      // At 1e12 the constant's rounding, 2.2e-4 in f, is more than the
      // differences resolve even over their longest step: neither point can
      // be confirmed, and neither is called far off.
      const LocalOptimumCheck::Measure atOptimum =
          LocalOptimumCheck::Assess(in, optimum, Sense::kAtMostZero);
      const LocalOptimumCheck::Measure stopped =
          LocalOptimumCheck::Assess(in, nearby, Sense::kAtMostZero);
      EXPECT_FALSE(stopped.Accepted()) << where;
      if (constant < 1e12) {
        EXPECT_TRUE(atOptimum.Accepted()) << where << ": " << atOptimum.Warning();
        EXPECT_TRUE(stopped.Warning().starts_with(farOff)) << where << ": " << stopped.Warning();
      } else {
        EXPECT_TRUE(atOptimum.Warning().starts_with(unresolved)) << where;
        EXPECT_TRUE(stopped.Warning().starts_with(unresolved)) << where;
      }
    }
  }
}

}  // namespace
}  // namespace varkolin
