// "Converged" from any optimisation engine means the published optimum:
// problems on which an engine once stopped at a feasible point that was not
// one, each run through all three engines. An engine may fail honestly; it
// may not call a point it has not solved converged.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/engines/optimisation/EngineRuns.h"

namespace varkolin {
namespace {

using opttest::Engine;

using opttest::Outcome;

struct TrustCase {
  const char* name;
  const char* program;
  double fStar;               // published (or closed-form) optimum
  std::vector<double> xStar;  // empty: the point is not checked
  bool mustSolve[3];          // AL, GR, BA: expected to reach the optimum
};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<TrustCase, Engine>>& info) {
  return std::string(std::get<0>(info.param).name) + opttest::Name(std::get<1>(info.param));
}

class OptimumTrust : public ::testing::TestWithParam<std::tuple<TrustCase, Engine>> {};

// f within 1e-6 relative is the benchmark's verdict; the point within 1e-4
// (the objective is flat to second order around it).
TEST_P(OptimumTrust, ConvergedOnlyAtTheOptimum) {
  const auto& [c, engine] = GetParam();
  const Outcome o = opttest::SolveForOutcome(engine, c.program);
  const bool atOptimum = std::fabs(o.F - c.fStar) <= 1e-6 * std::max(1.0, std::fabs(c.fStar));
  if (o.Converged) {
    EXPECT_TRUE(atOptimum) << c.name << ": converged at f = " << o.F << ", f* = " << c.fStar;
    for (std::size_t i = 0; i < c.xStar.size() && i < o.X.size(); ++i)
      EXPECT_NEAR(o.X[i], c.xStar[i], 1e-4) << c.name << " x" << i + 1;
  } else {
    bool saysWhy = false;
    for (const MessageItem& m : o.Messages) saysWhy |= m.Severity == MessageSeverity::Error;
    EXPECT_TRUE(saysWhy) << c.name << ": a failure with no Error message";
  }
  if (c.mustSolve[static_cast<int>(engine)]) {
    EXPECT_TRUE(o.Converged && atOptimum) << c.name << ": f = " << o.F << ", f* = " << c.fStar;
  }
}

// y = a*x + b through (1, 2.1), (2, 3.9), (3, 6.2), (4, 7.8) with b >= 5:
// b sits on its bound, a = Σx(y-5)/Σx² = 9.7/30, f = Σ(y-5)² - 9.7²/30.
constexpr const char* kLineAtBound =
    "[\nx y\n1 2.1\n2 3.9\n3 6.2\n4 7.8\n]\nfit: y = a*x + b\na | 0.5 0 0.5\nb | 5 5 6\n";
// y = 2x + 1 sampled at x = 0..4 and held to a + b = 4: a = 5/3, b = 7/3,
// residuals -4/3, -1, -2/3, -1/3, 0, f = 10/3.
constexpr const char* kLineOnEquality =
    "[\nx y\n0 1\n1 3\n2 5\n3 7\n4 9\n]\nfit: y = a*x + b\na | 1 -10 10\nb | 3 -10 10\n"
    "a + b - 4 = 0\n";

// y = a*exp(b*x) through seven points of a growth curve, bounds far from the
// answer: Newton's method on the exact gradient and Hessian of the sum of
// squares gives a = 2.0116887750, b = 0.4024501988, f = 0.0083065005770.
// The objective's third derivative in b is about 6e5 here, so a second-order
// difference misjudges the optimum's gradient by about its tolerance and
// once refused this optimum in every engine.
constexpr const char* kSteepExponentialFit =
    "[\nx y\n0 2.02\n1 2.97\n2 4.53\n3 6.71\n4 10.03\n5 15.11\n6 22.48\n]\n"
    "fit: y = a*exp(b*x)\na | 1 0.1 10\nb | 0.1 0 2\n";

INSTANTIATE_TEST_SUITE_P(
    Optimisation, OptimumTrust,
    ::testing::Combine(
        ::testing::Values(
            TrustCase{"LineFitStartOnBound",
                      kLineAtBound,
                      18.9 - 9.7 * 9.7 / 30,
                      {9.7 / 30, 5},
                      {true, true, true}},
            // AL and GR stop near a = 1.66675 and must say they failed.
            TrustCase{"LineFitOnEquality",
                      kLineOnEquality,
                      10.0 / 3,
                      {5.0 / 3, 7.0 / 3},
                      {false, false, true}},
            TrustCase{"SteepExponentialFit",
                      kSteepExponentialFit,
                      0.008306500576986295,
                      {2.011688775033889, 0.40245019879287813},
                      {true, false, true}},
            // Hock-Schittkowski 13: the optimum (1, 0) is a cusp where no
            // multipliers exist; an engine can only fail there honestly.
            TrustCase{"Hs013",
                      "min: (x1 - 2)^2 + x2^2\n(1 - x1)^3 - x2 > 0\nx1 | 0 0 10\nx2 | 0 0 10\n",
                      1,
                      {1, 0},
                      {false, false, false}},
            // Hock-Schittkowski 26, f* = 0 at (1, 1, 1).
            TrustCase{"Hs026",
                      "min: (x1 - x2)^2 + (x2 - x3)^4\n(1 + x2^2)*x1 + x3^4 - 3 = 0\n"
                      "x1 | -2.6 -10 10\nx2 | 2 -10 10\nx3 | 2 -10 10\n",
                      0,
                      {},
                      {false, false, false}},
            // Hock-Schittkowski 27, f* = 0.04 at (-1, 1, 0), and 52, a
            // quadratic on three linear equalities, f* = 1859/349: the
            // augmented Lagrangian's outer loop once stopped short of both,
            // feasible but not yet stationary.
            TrustCase{"Hs027",
                      "min: 0.01*(x1 - 1)^2 + (x2 - x1^2)^2\nx1 + x3^2 + 1 = 0\n"
                      "x1 | 2 -100 100\nx2 | 2 -100 100\nx3 | 2 -100 100\n",
                      0.04,
                      {},  // x3 enters as x3^2: f pins it only to the root of its tolerance
                      {true, false, false}},
            TrustCase{"Hs052",
                      "min: (4*x1 - x2)^2 + (x2 + x3 - 2)^2 + (x4 - 1)^2 + (x5 - 1)^2\n"
                      "x1 + 3*x2 = 0\nx3 + x4 - 2*x5 = 0\nx2 - x5 = 0\n"
                      "x1 | 2 -100 100\nx2 | 2 -100 100\nx3 | 2 -100 100\n"
                      "x4 | 2 -100 100\nx5 | 2 -100 100\n",
                      1859.0 / 349,
                      {-33.0 / 349, 11.0 / 349, 180.0 / 349, -158.0 / 349, 11.0 / 349},
                      {true, false, false}},
            // Hock-Schittkowski 40, f* = -0.25 at (2^(-1/3), 2^(-1/2),
            // 2^(-11/12), 2^(-1/4)): three nonlinear equalities, on which the
            // augmented Lagrangian once stopped at f = -0.2499997.
            TrustCase{"Hs040",
                      "min: -x1*x2*x3*x4\nx1^3 + x2^2 - 1 = 0\nx1^2*x4 - x3 = 0\nx4^2 - x2 = 0\n"
                      "x1 | 0.8 -100 100\nx2 | 0.8 -100 100\nx3 | 0.8 -100 100\n"
                      "x4 | 0.8 -100 100\n",
                      -0.25,
                      {},  // (x1, x2, -x3, -x4) is an optimum too
                      {true, false, false}},
            // Hock-Schittkowski 33, f* = sqrt(2) - 6 at (0, sqrt(2), sqrt(2));
            // (0, 0, 2), f = -4, is a KKT point where the Lagrangian curves
            // down along x2, which its bound lets grow. The augmented
            // Lagrangian's first run stops short of the optimum; its second
            // reaches it.
            TrustCase{"Hs033",
                      "min: (x1 - 1)*(x1 - 2)*(x1 - 3) + x3\n"
                      "x3^2 - x1^2 - x2^2 > 0\nx1^2 + x2^2 + x3^2 - 4 > 0\n"
                      "x1 | 0 0 100\nx2 | 0 0 100\nx3 | 3 0 5\n",
                      -4.585786437626905,
                      {0, std::sqrt(2.0), std::sqrt(2.0)},
                      {true, false, false}},
            // Hock-Schittkowski 23, f* = 2 at (1, 1). The start (3, 1) is
            // infeasible; the first step, as long as the penalty's gradient
            // is large, once crossed x1 = 0 to the mirror minimum
            // (-phi, phi^2), f = 9.47214, and every engine that took it
            // called that converged.
            TrustCase{"Hs023",
                      "min: x1^2 + x2^2\nx1 + x2 - 1 > 0\nx1^2 + x2^2 - 1 > 0\n"
                      "9*x1^2 + x2^2 - 9 > 0\nx1^2 - x2 > 0\nx2^2 - x1 > 0\n"
                      "x1 | 3 -50 50\nx2 | 1 -50 50\n",
                      2,
                      {1, 1},
                      {true, false, true}},
            // Hock-Schittkowski 77, f* = 0.24150513 at (1.166172, 1.182111,
            // 1.380257, 1.506036, 0.6109203). From (2, ..., 2) the start's
            // violation is 56.6: the augmented Lagrangian's first step once
            // took x3 from 2 to -1.54, and it converged to the local minimum
            // f = 5.53336 with x3 < 0.
            TrustCase{"Hs077",
                      "min: (x1 - 1)^2 + (x1 - x2)^2 + (x3 - 1)^2 + (x4 - 1)^4 + (x5 - 1)^6\n"
                      "x1^2*x4 + sin(x4 - x5) - 2*1.4142135623730951 = 0\n"
                      "x2 + x3^4*x4^2 - 8 - 1.4142135623730951 = 0\n"
                      "x1 | 2 -100 100\nx2 | 2 -100 100\nx3 | 2 -100 100\n"
                      "x4 | 2 -100 100\nx5 | 2 -100 100\n",
                      0.24150513,
                      {1.166172, 1.182111, 1.380257, 1.506036, 0.6109203},
                      {true, true, true}},
            // Hock-Schittkowski 81, f* = 0.0539498478 at (-1.717143,
            // 1.595709, 1.827247, -0.7636413, -0.7636450); the augmented
            // Lagrangian once converged at f = 1 from the same long first
            // step. On the constraints x1^3 + x2^3 + 1 = 0, so
            // f = exp(x1*x2*x3*x4*x5); where x3 = x4 = x5 = 0 every first and
            // second derivative along the constraints vanishes, yet
            // x4 = x5 = t lowers f by 5*x1*t^4: only a walk shows that point
            // is no minimum.
            TrustCase{"Hs081",
                      "min: exp(x1*x2*x3*x4*x5) - 0.5*(x1^3 + x2^3 + 1)^2\n"
                      "x1^2 + x2^2 + x3^2 + x4^2 + x5^2 - 10 = 0\nx2*x3 - 5*x4*x5 = 0\n"
                      "x1^3 + x2^3 + 1 = 0\n"
                      "x1 | -2 -2.3 2.3\nx2 | 2 -2.3 2.3\nx3 | 2 -3.2 3.2\n"
                      "x4 | -1 -3.2 3.2\nx5 | -1 -3.2 3.2\n",
                      0.0539498478,
                      {},  // (x4, x5) and (-x4, -x5) give the same f
                      {true, false, true}},
            // Hock-Schittkowski 37, f* = -3456 at (24, 12, 12); the origin,
            // f = 0, is stationary but no minimum.
            TrustCase{"Hs037",
                      "min: -x1*x2*x3\n72 - x1 - 2*x2 - 2*x3 > 0\nx1 + 2*x2 + 2*x3 > 0\n"
                      "x1 | 10 0 42\nx2 | 10 0 42\nx3 | 10 0 42\n",
                      -3456,
                      {24, 12, 12},
                      {false, false, false}},
            // Hock-Schittkowski 54 with the book's bounds, f* = -exp(-27/280)
            // = -0.908075 at (91600/7, 79/70, 2e6, 10, 1e-3, 1e8): far from it
            // f = -exp(-q/2) is a plateau, where a run once stopped at
            // f = -5.4e-12 and called it converged.
            TrustCase{"Hs054",
                      "min: -exp(-0.5*(((x1 - 10000)^2/64000000 + (x1 - 10000)*(x2 - 1)/20000"
                      " + (x2 - 1)^2)/0.96 + (x3 - 2000000)^2/49000000000000"
                      " + (x4 - 10)^2/2500 + (x5 - 0.001)^2/0.0025"
                      " + (x6 - 100000000)^2/250000000000000000))\n"
                      "x1 + 4000*x2 - 17600 = 0\n"
                      "x1 | 6000 0 20000\nx2 | 1.5 -10 10\nx3 | 4000000 0 10000000\n"
                      "x4 | 2 0 20\nx5 | 0.003 -1 1\nx6 | 50000000 0 200000000\n",
                      -0.90807476,
                      {},
                      {false, false, false}},
            // Hock-Schittkowski 95, f* = 0.0156195144 at (0, 0, 0, 0, 0,
            // 0.0033233): a run once stopped 2.8e-4 inside the first
            // constraint, f 1e-6 above f*, and called it converged.
            TrustCase{"Hs095",
                      "min: 4.3*x1 + 31.8*x2 + 63.3*x3 + 15.8*x4 + 68.5*x5 + 4.7*x6\n"
                      "17.1*x1 + 38.2*x2 + 204.2*x3 + 212.3*x4 + 623.4*x5 + 1495.5*x6"
                      " - 169*x1*x3 - 3580*x3*x5 - 3810*x4*x5 - 18500*x4*x6 - 24300*x5*x6"
                      " - 4.97 > 0\n"
                      "17.9*x1 + 36.8*x2 + 113.9*x3 + 169.7*x4 + 337.8*x5 + 1385.2*x6"
                      " - 139*x1*x3 - 2450*x4*x5 - 16600*x4*x6 - 17200*x5*x6 + 1.88 > 0\n"
                      "-273*x2 - 70*x4 - 819*x5 + 26000*x4*x5 + 29.08 > 0\n"
                      "159.9*x1 - 311*x2 + 587*x4 + 391*x5 + 2198*x6 - 14000*x1*x6"
                      " + 78.02 > 0\n"
                      "x1 | 0 0 0.31\nx2 | 0 0 0.046\nx3 | 0 0 0.068\nx4 | 0 0 0.042\n"
                      "x5 | 0 0 0.028\nx6 | 0 0 0.0134\n",
                      0.0156195144282,
                      {},
                      {false, false, false}},
            // Schittkowski 263 (More Test Examples for Nonlinear Programming
            // Codes, 1987), f* = -1 at (1, 1, 0, 0): a run once stopped at
            // f = -0.9999984 with both inequalities 1e-6 short.
            TrustCase{"Tp263",
                      "min: -x1\nx2 - x1^3 > 0\nx1^2 - x2 > 0\nx2 - x1^3 - x3^2 = 0\n"
                      "x1^2 - x2 - x4^2 = 0\n"
                      "x1 | 10 -100 100\nx2 | 10 -100 100\nx3 | 10 -100 100\n"
                      "x4 | 10 -100 100\n",
                      -1,
                      {},
                      {false, false, false}},
            // Hock-Schittkowski 104, f* = 3.9511634396.
            TrustCase{"Hs104",
                      "f = 0.4*x1^0.67*x7^(-0.67) + 0.4*x2^0.67*x8^(-0.67) + 10 - x1 - x2\n"
                      "min: f\n"
                      "1 - 0.0588*x5*x7 - 0.1*x1 > 0\n"
                      "1 - 0.0588*x6*x8 - 0.1*x1 - 0.1*x2 > 0\n"
                      "1 - 4*x3/x5 - 2*x3^(-0.71)/x5 - 0.0588*x3^(-1.3)*x7 > 0\n"
                      "1 - 4*x4/x6 - 2*x4^(-0.71)/x6 - 0.0588*x4^(-1.3)*x8 > 0\n"
                      "f - 0.1 > 0\n4.2 - f > 0\n"
                      "x1 | 6 0.1 10\nx2 | 3 0.1 10\nx3 | 0.4 0.1 10\nx4 | 0.2 0.1 10\n"
                      "x5 | 6 0.1 10\nx6 | 6 0.1 10\nx7 | 1 0.1 10\nx8 | 0.5 0.1 10\n",
                      3.9511634396,
                      {},
                      {false, true, false}},
            // Hock-Schittkowski 47: the published optimum f = 0 at
            // (1, 1, 1, 1, 1) is no minimum, as (x2 - x3)^3 falls along the
            // constraints; the local minimum next to it, f = -0.0267141827,
            // is where scipy's SLSQP and trust-constr both stop from the
            // published start. The augmented Lagrangian once called the
            // published point converged; the check's walk now finds the way
            // down and its second run follows it.
            TrustCase{"Hs047",
                      "min: (x1 - x2)^2 + (x2 - x3)^3 + (x3 - x4)^4 + (x4 - x5)^4\n"
                      "x1 + x2^2 + x3^3 - 3 = 0\nx2 - x3^2 + x4 - 1 = 0\nx1*x5 - 1 = 0\n"
                      "x1 | 2 -100 100\nx2 | 1.4142135623730951 -100 100\nx3 | -1 -100 100\n"
                      "x4 | 0.5857864376269049 -100 100\nx5 | 0.5 -100 100\n",
                      -0.0267141827,
                      {},
                      {true, false, false}}),
        ::testing::Values(Engine::AL, Engine::GR, Engine::BA)),
    CaseName);

}  // namespace
}  // namespace varkolin
