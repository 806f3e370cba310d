#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::kArenstorf;
using deqtest::kArenstorfStart;
using deqtest::LoadAndRun;

constexpr const char* kAutomatic = "";
constexpr const char* kBulirschStoer = "#@DEQ_SOLUTION_METHOD_INDEX = 2\n";
constexpr const char* kRosenbrock = "#@DEQ_SOLUTION_METHOD_INDEX = 3\n";
constexpr const char* kSemiImplicit = "#@DEQ_SOLUTION_METHOD_INDEX = 4\n";

struct ProblemCase {
  const char* name;
  const char* method;  // hint lines; "" runs the automatic method
  const char* program;
  std::vector<double> expected;  // final value of each dependent variable
  double relativeTolerance;
  double absoluteTolerance;
};

void PrintTo(const ProblemCase& c, std::ostream* os) {
  *os << c.name << " [" << c.method << "]";
}

class EngDeqMethods : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(EngDeqMethods, ReachTheIndependentAnswer) {
  const ProblemCase& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(c.method) + c.program);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_GE(engine.Kount, 2);
  for (std::size_t j = 0; j < c.expected.size(); ++j) {
    const double want = c.expected[j];
    EXPECT_NEAR(FinalReported(engine, static_cast<int>(j + 1)), want,
                std::max(c.relativeTolerance * std::abs(want), c.absoluteTolerance))
        << "variable " << j + 1;
  }
}

// y' = -0.5 y, y(0) = 10 on [0, 2]: y(2) = 10/e (the server benchmark's
// sample).
constexpr const char* kDecay = "d(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n";
// u'' = -u, u(0) = 1: u = cos t, v = u' = -sin t.
constexpr const char* kOscillator =
    "d(u)/d(t) = v\nd(v)/d(t) = -u\nu(0) = 1\nv(0) = 0\nt(0) = 0\nt(f) = 10\n";

const double kTenOverE = 10 / std::exp(1.0);

INSTANTIATE_TEST_SUITE_P(
    ClosedForms, EngDeqMethods,
    ::testing::Values(
        ProblemCase{"decay", kAutomatic, kDecay, {kTenOverE}, 0, 1e-6},
        ProblemCase{"decay", kBulirschStoer, kDecay, {kTenOverE}, 0, 1e-6},
        ProblemCase{"decay", kRosenbrock, kDecay, {kTenOverE}, 0, 1e-6},
        ProblemCase{"decay", kSemiImplicit, kDecay, {kTenOverE}, 0, 1e-6},
        ProblemCase{
            "oscillator", kBulirschStoer, kOscillator, {std::cos(10.0), -std::sin(10.0)}, 0, 1e-6},
        ProblemCase{
            "oscillator", kRosenbrock, kOscillator, {std::cos(10.0), -std::sin(10.0)}, 0, 1e-6},
        // The default tolerance, 1e-5 relative per step, over 1.6 periods.
        ProblemCase{
            "oscillator", kSemiImplicit, kOscillator, {std::cos(10.0), -std::sin(10.0)}, 0, 1e-5},
        // The automatic method's explicit phase controls a relative error
        // per step of 1e-6; over 1.6 periods that adds up to a few 1e-6.
        ProblemCase{
            "oscillator", kAutomatic, kOscillator, {std::cos(10.0), -std::sin(10.0)}, 0, 5e-6}));

// Robertson's chemical kinetics (the classic stiff test): reference values
// at t = 40 from the literature (Hairer & Wanner), confirmed by a Radau IIA
// solution at rtol 1e-12: 0.71582706871940, 9.1855347645578e-06,
// 0.28416374574583.
constexpr const char* kRobertson =
    "d(y1)/d(t) = -0.04*y1 + 1e4*y2*y3\nd(y2)/d(t) = 0.04*y1 - 1e4*y2*y3 - 3e7*y2^2\n"
    "d(y3)/d(t) = 3e7*y2^2\ny1(0) = 1\ny2(0) = 0\ny3(0) = 0\nt(0) = 0\nt(f) = 40\n";
const std::vector<double> kRobertsonAt40{0.71582706871940, 9.1855347645578e-06, 0.28416374574583};

// y' = -1000 (y - cos t) - sin t, y(0) = 1: y = cos t, while any deviation
// decays at rate 1000. Over [0, 100] an explicit method would need some
// 30000 steps for stability alone.
constexpr const char* kLinearStiff =
    "d(y)/d(t) = -1000*(y - cos(t)) - sin(t)\ny(0) = 1\nt(0) = 0\nt(f) = 100\n";

// Van der Pol, mu = 1000, y(0) = 2, y'(0) = 0, on [0, 3000] (close to two
// periods, four fast jumps). Reference y(3000) = -1.5106069367442,
// y'(3000) = 0.00117838000073: Radau IIA (scipy solve_ivp, analytic
// Jacobian) at rtol 1e-10 and 1e-12 agreeing in all digits shown.
constexpr const char* kVanDerPol =
    "d(y1)/d(t) = y2\nd(y2)/d(t) = 1000*(1 - y1^2)*y2 - y1\ny1(0) = 2\ny2(0) = 0\nt(0) = 0\n"
    "t(f) = 3000\n";
const std::vector<double> kVanDerPolAt3000{-1.5106069367442, 0.00117838000073};

INSTANTIATE_TEST_SUITE_P(
    StiffProblems, EngDeqMethods,
    ::testing::Values(
        ProblemCase{"Robertson", kAutomatic, kRobertson, kRobertsonAt40, 1e-6, 0},
        ProblemCase{"Robertson", kRosenbrock, kRobertson, kRobertsonAt40, 1e-6, 0},
        ProblemCase{"Robertson", kSemiImplicit, kRobertson, kRobertsonAt40, 1e-6, 0},
        ProblemCase{"linear stiff", kAutomatic, kLinearStiff, {std::cos(100.0)}, 0, 1e-6},
        ProblemCase{"linear stiff", kRosenbrock, kLinearStiff, {std::cos(100.0)}, 0, 1e-6},
        ProblemCase{"linear stiff", kSemiImplicit, kLinearStiff, {std::cos(100.0)}, 0, 1e-5},
        ProblemCase{"Van der Pol", kAutomatic, kVanDerPol, kVanDerPolAt3000, 1e-3, 0},
        ProblemCase{"Van der Pol", kRosenbrock, kVanDerPol, kVanDerPolAt3000, 1e-3, 0},
        // The jumps, where y' reaches 1300, with a minimum step given far
        // below them.
        ProblemCase{"Van der Pol", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_HMIN = 1e-15\n",
                    kVanDerPol, kVanDerPolAt3000, 1e-3, 0}));

// Errors judged against the solution, whatever its scale: Robertson over
// [0, 1e11], where y1 ends near 2e-8 and y2 near 8e-14 (reference values of
// Hairer & Wanner's test set), and OREGO, whose components range over five
// orders of magnitude (reference at t = 360 from the Bari test set for IVP
// solvers). Errors below 1e-6 are judged absolutely, as the methods do.
constexpr const char* kRobertsonLong =
    "d(y1)/d(t) = -0.04*y1 + 1e4*y2*y3\nd(y2)/d(t) = 0.04*y1 - 1e4*y2*y3 - 3e7*y2^2\n"
    "d(y3)/d(t) = 3e7*y2^2\ny1(0) = 1\ny2(0) = 0\ny3(0) = 0\nt(0) = 0\nt(f) = 1e11\n";
const std::vector<double> kRobertsonAt1e11{2.08334014970e-08, 8.3333607703e-14, 0.99999997916651};
constexpr const char* kOrego =
    "d(y1)/d(t) = 77.27*(y2 + y1*(1 - 8.375e-6*y1 - y2))\n"
    "d(y2)/d(t) = (y3 - (1 + y1)*y2)/77.27\nd(y3)/d(t) = 0.161*(y1 - y3)\n"
    "y1(0) = 1\ny2(0) = 2\ny3(0) = 3\nt(0) = 0\nt(f) = 360\n";
const std::vector<double> kOregoAt360{1.000814870318523, 1228.178521549917, 132.0554942846706};
// A minimum step given far below the steps the transient needs.
constexpr const char* kSemiImplicitTight =
    "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-6\n#@DEQ_HMIN = 1e-15\n";

// The restricted three-body orbit of Arenstorf is periodic: after its period
// it is back at its start. Over one period it amplifies a step's error some
// thousand times (scipy's DOP853 at rtol 1e-6 ends 7e-3 off); the run
// tightens its step tolerance until the end holds ten times the tolerance
// asked. An error scale that grew with the step used to end 0.25 off.
INSTANTIATE_TEST_SUITE_P(
    ErrorScales, EngDeqMethods,
    ::testing::Values(ProblemCase{"Robertson to 1e11", kSemiImplicitTight, kRobertsonLong,
                                  kRobertsonAt1e11, 1e-6, 1e-9},
                      ProblemCase{"OREGO", kSemiImplicitTight, kOrego, kOregoAt360, 1e-5, 0},
                      ProblemCase{"Arenstorf",
                                  "#@DEQ_SOLUTION_METHOD_INDEX = 2\n#@DEQ_EPS = 1e-6\n", kArenstorf,
                                  kArenstorfStart, 0, 1e-5}));

// The semi-implicit extrapolation method on Robertson's kinetics at DEQ_EPS
// = 1e-6, every component within ten times that, relative to its size down
// to the error floor 1e-6 below which values are judged absolutely
// (references above: t = 40 from Hairer & Wanner, t = 1e11 from their test
// set). Without DEQ_HMIN the minimum step used to be 1e-8 of the range,
// 1000 on [0, 1e11]: every step was forced up to it, cut back to the
// transient's scale and counted bad, until the run stopped for too many
// steps near t = 1e-5.
constexpr const char* kSemiImplicitAt1e6 = "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-6\n";

INSTANTIATE_TEST_SUITE_P(
    StiffExtrapolationOnRobertson, EngDeqMethods,
    ::testing::Values(
        ProblemCase{"Robertson to 40", kSemiImplicitAt1e6, kRobertson, kRobertsonAt40, 1e-5, 0},
        ProblemCase{"Robertson to 1e11", kSemiImplicitAt1e6, kRobertsonLong, kRobertsonAt1e11, 1e-5,
                    1e-11},
        ProblemCase{"Robertson to 1e11", kSemiImplicitTight, kRobertsonLong, kRobertsonAt1e11, 1e-5,
                    1e-11},
        // Van der Pol's jumps needed DEQ_HMIN for the same reason.
        ProblemCase{"Van der Pol", kSemiImplicit, kVanDerPol, kVanDerPolAt3000, 1e-3, 0}));

// Bulirsch–Stoer is explicit: Robertson's fast mode blows its substeps up.
TEST(EngDeqMethods, ExplicitExtrapolationIsDefeatedByRobertson) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(kBulirschStoer) + kRobertson);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(engine.Kount, 0);
}

}  // namespace
}  // namespace varkolin
