#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "language/text/InvariantNumber.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::LoadAndRun;

constexpr std::string_view kMissed = "Warning: The solution is less accurate than the tolerance";
constexpr std::string_view kUnchecked = "Warning: The accuracy of this solution could not be";

// The exact state at t, 0-based components.
using ClosedForm = std::function<std::vector<double>(double)>;

// The worst reported point: its error in units of the method's error scale
// eps (|y| + 1e-6), against the closed form.
struct WorstPoint {
  double ratio = 0;
  double t = 0;
  int component = 0;
};

// With `swinging`, a value that changes sign by more than 1e-6 both ways is
// judged against the largest size it reaches, as the engine's check judges
// it: near a zero crossing an oscillation has no relative accuracy.
WorstPoint WorstReportedPoint(const EngDeq& engine, const ClosedForm& exact, double eps,
                              bool swinging = false) {
  std::vector<double> swing(static_cast<std::size_t>(engine.DiffCount), 0.0);
  if (swinging) {
    std::vector<double> lo = swing, hi = swing;
    for (int k = 1; k <= engine.Kount; ++k) {
      const std::vector<double> want = exact(engine.XValues[static_cast<std::size_t>(k)]);
      for (std::size_t j = 0; j < swing.size(); ++j) {
        lo[j] = std::min(lo[j], want[j]);
        hi[j] = std::max(hi[j], want[j]);
      }
    }
    for (std::size_t j = 0; j < swing.size(); ++j) {
      if (lo[j] <= -1e-6 && hi[j] >= 1e-6) swing[j] = std::max(-lo[j], hi[j]);
    }
  }
  WorstPoint worst;
  for (int k = 1; k <= engine.Kount; ++k) {
    const double t = engine.XValues[static_cast<std::size_t>(k)];
    const std::vector<double> want = exact(t);
    for (int j = 1; j <= engine.DiffCount; ++j) {
      const double got = engine.DepValues[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
      const double w = want[static_cast<std::size_t>(j - 1)];
      const double size = std::max(std::abs(w), swing[static_cast<std::size_t>(j - 1)]);
      const double ratio = std::abs(got - w) / (eps * (size + 1e-6));
      if (!(ratio <= worst.ratio)) worst = {ratio, t, j};
    }
  }
  return worst;
}

bool Warned(const EngDeq& engine) {
  return std::ranges::any_of(engine.MessageList(), [](const MessageItem& m) {
    return m.Message.starts_with(kMissed) || m.Message.starts_with(kUnchecked);
  });
}

// The error a missed-tolerance Warning states for the answer it comes with,
// in tolerances (the units of WorstPoint's ratio); -1 when there is none.
double StatedError(const EngDeq& engine) {
  constexpr std::string_view kKey = "the estimated error of this solution: ";
  for (const MessageItem& m : engine.MessageList()) {
    const auto at = m.Message.find(kKey);
    if (m.Message.starts_with(kMissed) && at != std::string::npos) {
      return std::strtod(m.Message.c_str() + at + kKey.size(), nullptr);
    }
  }
  return -1;
}

// A Warning tells the truth about its answer when the error it states is
// within this factor of the answer's true one, either way: the check's
// estimate is itself taken against a tighter solve, and is a few times off
// at worst where that solve holds its tolerance.
constexpr double kStatedFactor = 4;

bool StatesItsError(double stated, double actual) {
  return stated <= kStatedFactor * actual && actual <= kStatedFactor * stated;
}

// Warned runs of the kink table below whose Warning may misstate their
// error by more than kStatedFactor: at 1e-10 the references are solved a few
// hundred times above a double's resolution, and two runs there (the 5(6)
// pair with the kink at 5, the semi-implicit method at 7.77) state errors
// 200 and 100 times their true ones, both still above the tolerance. A third
// is the fault this limit guards against: giving the last candidate checked
// rather than the closest also misstates the semi-implicit run with the kink
// at pi + 1 at 1e-9 (324 tolerances stated, 64 true).
constexpr int kFalseWarnings = 2;

// y' = A y with A = V diag(-1, -1e5, -1e3) V^-1, V's columns (1, 0, 1),
// (0, 1, 1) and (1, 1, 0). From (1, 2, 3) = (1, 0, 1) + 2 (0, 1, 1) the
// solution is e^-t (1, 0, 1) + 2 e^(-1e5 t) (0, 1, 1): after the first
// thousandth y2 is zero, coupled to the others by coefficients near 5e4.
constexpr const char* kThreeModes =
    "d(y1)/d(t) = -500.5*y1 - 499.5*y2 + 499.5*y3\n"
    "d(y2)/d(t) = 49500.0*y1 - 50500.0*y2 - 49500.0*y3\n"
    "d(y3)/d(t) = 49999.5*y1 - 49999.5*y2 - 50000.5*y3\n"
    "y1(0) = 1.0\ny2(0) = 2.0\ny3(0) = 3.0\nt(0) = 0\nt(f) = 5.0\n";

std::vector<double> ThreeModes(double t) {
  const double slow = std::exp(-t);
  const double fast = 2 * std::exp(-1e5 * t);
  return {slow, fast, slow + fast};
}

struct EveryPointCase {
  const char* name;
  const char* hints;  // method and tolerance
  double eps;
  // Every point within this many error scales.
  double bound;
};

void PrintTo(const EveryPointCase& c, std::ostream* os) {
  *os << c.name;
}

class EngDeqEveryPoint : public ::testing::TestWithParam<EveryPointCase> {};

// The Jacobian's forward differences are off by sqrt(eps) of a row's size
// (5e4 here): the leak from the slow components into y2 exceeded y2's
// error floor at every step above 1e-4, and the stiff method stopped for
// too many steps near t = 1.7.
TEST_P(EngDeqEveryPoint, LinearStiffSystemHoldsItsToleranceAtEveryPoint) {
  const EveryPointCase& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(c.hints) + kThreeModes);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_GE(engine.Kount, 20);
  const WorstPoint worst = WorstReportedPoint(engine, ThreeModes, c.eps);
  EXPECT_FALSE(Warned(engine));
  EXPECT_LE(worst.ratio, c.bound) << "y" << worst.component << " at t = " << worst.t;
}

INSTANTIATE_TEST_SUITE_P(
    ThreeModes, EngDeqEveryPoint,
    ::testing::Values(
        EveryPointCase{"automatic at 1e-6", "#@DEQ_EPS = 1e-6\n", 1e-6, 10},
        EveryPointCase{"automatic at 1e-9", "#@DEQ_EPS = 1e-9\n", 1e-9, 10},
        EveryPointCase{"Rosenbrock at 1e-6", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n#@DEQ_EPS = 1e-6\n",
                       1e-6, 10},
        EveryPointCase{"Rosenbrock at 1e-9", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n#@DEQ_EPS = 1e-9\n",
                       1e-9, 10},
        EveryPointCase{"semi-implicit at 1e-6",
                       "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-6\n", 1e-6, 10},
        EveryPointCase{"semi-implicit at 1e-9",
                       "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-9\n", 1e-9, 10}));

// The semi-implicit method's own solve, before any check: with its
// Jacobian by forward differences it left y2 sixteen error scales off zero
// at 1e-6 (and a thousand at 1e-9), however the steps were judged.
TEST(EngDeqEveryPoint, SemiImplicitFirstSolveHoldsTheLinearStiffSystem) {
  EngDeq engine;
  deqtest::Load(engine, std::string("#@DEQ_SOLUTION_METHOD_INDEX = 4\n") + kThreeModes);
  ASSERT_TRUE(engine.IsProgramOkToRun());
  std::vector<double> y = engine.InitialValues;
  y.resize(4, 0.0);
  const double x1 = engine.X0, x2 = engine.Xf;
  double eps = 1e-6, h1 = 1e-3 * (x2 - x1), hmin = 1e-8 * (x2 - x1);
  int good = 0, bad = 0;
  engine.odeint_bsst_2026(y, 3, x1, x2, eps, h1, hmin, good, bad);
  ASSERT_FALSE(engine.TooManySteps);
  ASSERT_GE(engine.Kount, 20);
  const WorstPoint worst = WorstReportedPoint(engine, ThreeModes, eps);
  EXPECT_LE(worst.ratio, 10) << "y" << worst.component << " at t = " << worst.t;
}

// y1' = y2, y2' = -y1 + max(0, t - c) from (1, 0): the forcing's slope
// jumps at t = c, and so does y2's second derivative. Its closed form is
// y1 = cos t + H(t - c) ((t - c) - sin(t - c)),
// y2 = -sin t + H(t - c) (1 - cos(t - c)).
std::string Kink(double c) {
  return "d(y1)/d(t) = y2\nd(y2)/d(t) = -y1 + max(0, t - " + std::to_string(c) +
         ")\ny1(0) = 1.0\ny2(0) = 0.0\nt(0) = 0.0\nt(f) = 15.0\n";
}

ClosedForm KinkSolution(double c) {
  return [c](double t) {
    const double s = t - c;
    if (s <= 0) return std::vector<double>{std::cos(t), -std::sin(t)};
    return std::vector<double>{std::cos(t) + s - std::sin(s), -std::sin(t) + 1 - std::cos(s)};
  };
}

// The 5(6) pair's error formula, (5/66)(k1 + k6 - k7 - k8), takes its
// stages in pairs at the same two places, the ends of the step, so a
// forcing of t alone cancels from it: a step over the kink passed with an
// estimate far below its error, the answer after t = 5 was thousands of
// error scales off, and the check's reference, which crossed the same
// piece in the same single step, repeated the value. The semi-implicit
// extrapolation passed such steps too (hundreds of scales off). Every
// method, the kink at several places, each tolerance: either every reported
// point is within the tolerance or the answer says it is not, and says by
// how much. The check accepts an estimate up to ten tolerances, and its
// estimate is itself approximate (a few times off either way); the steps
// over the kink left hundreds to thousands.
TEST(EngDeqEveryPoint, KinkedForcingHoldsItsToleranceOrWarns) {
  const char* methods[] = {"",
                           "#@DEQ_SOLUTION_METHOD_INDEX = 0\n",
                           "#@DEQ_SOLUTION_METHOD_INDEX = 1\n",
                           "#@DEQ_SOLUTION_METHOD_INDEX = 2\n",
                           "#@DEQ_SOLUTION_METHOD_INDEX = 3\n",
                           "#@DEQ_SOLUTION_METHOD_INDEX = 4\n"};
  int warned = 0, runs = 0;
  std::string falseWarnings;
  int falseCount = 0;
  for (const double kink : {2.3, 5.0, 7.77, 4.14159}) {
    for (const char* method : methods) {
      for (const double eps : {1e-6, 1e-7, 1e-8, 1e-9, 1e-10}) {
        const std::string hints = std::string(method) +
                                  "#@DEQ_EPS = " + InvariantNumber::ToShortest(eps) +
                                  "\n#@DEQ_RKF_TETOL = " + InvariantNumber::ToShortest(eps) + "\n";
        EngDeq engine;
        const auto outcome = LoadAndRun(engine, hints + Kink(kink));
        const std::string name = "kink at " + std::to_string(kink) + ", " + hints;
        ++runs;
        ASSERT_TRUE(outcome.ok) << name << outcome.error;
        const WorstPoint worst = WorstReportedPoint(engine, KinkSolution(kink), eps, true);
        if (!Warned(engine)) {
          EXPECT_LE(worst.ratio, 50) << name << "y" << worst.component << " at t = " << worst.t;
          continue;
        }
        ++warned;
        // A Warning that overstates a right answer's error hides it, one
        // that understates a wrong answer's misleads.
        const double stated = StatedError(engine);
        if (!StatesItsError(stated, worst.ratio)) {
          ++falseCount;
          falseWarnings += name + "states " + std::to_string(stated) + ", is off by " +
                           std::to_string(worst.ratio) + "\n";
        }
      }
    }
  }
  // Most runs reach their tolerance: a check that warned every answer
  // would pass the loop above.
  EXPECT_LT(warned, runs / 3);
  EXPECT_LE(falseCount, kFalseWarnings) << falseWarnings;
}

// The semi-implicit method at 1e-7 crosses the kink off its tolerance, and
// the first tighter solve, sized from an estimate taken over a step that the
// method's own estimate did not see into, misses again. A second tightening
// reaches the tolerance: the answer is given without a Warning and holds it
// at every point, where giving up after one tightening warned a right answer
// or gave a worse one.
TEST(EngDeqEveryPoint, SecondTighteningReachesWhatTheFirstMissed) {
  for (const double kink : {5.0, 7.77}) {
    const std::string name = "kink at " + std::to_string(kink);
    const std::string hints = "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-7\n";
    EngDeq engine;
    const auto outcome = LoadAndRun(engine, hints + Kink(kink));
    ASSERT_TRUE(outcome.ok) << name << outcome.error;
    EXPECT_FALSE(Warned(engine)) << name;
    const WorstPoint worst = WorstReportedPoint(engine, KinkSolution(kink), 1e-7, true);
    EXPECT_LE(worst.ratio, 10) << name << ": y" << worst.component << " at t = " << worst.t;
  }
}

// When no solve reaches the tolerance, a tighter one is not always closer:
// the step that lands on a kink decides the error, and a tighter tolerance
// can place it worse. The semi-implicit cases' last tighter solve was 2,520,
// 4,160 and 57 error scales off where one the check had made before it was
// 11, 283 and 12 off. An estimate can be as far off as its reference: with
// the kink at pi + 1 the 5(6) pair's run was estimated at 12 tolerances
// against a reference that crossed the kink as it did, and is 108 off; judged
// against the tightest reference it is 102 off, and the answer given is the
// last one, 12 off. Each answer is within its bound of the closed form, and a
// Warning that comes with it states its error.
struct ClosestCase {
  const char* name;
  const char* hints;
  double kink;
  double eps;
  double bound;  // error scales
};

TEST(EngDeqEveryPoint, NoSolveReachingTheToleranceGivesTheClosestEstimated) {
  const ClosestCase cases[] = {
      {"semi-implicit, kink at 5, 1e-8", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-8\n", 5,
       1e-8, 50},
      {"semi-implicit, kink at 12.25, 1e-10",
       "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-10\n", 12.25, 1e-10, 1000},
      {"5(6) pair, kink at 9.5, 1e-7", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-7\n",
       9.5, 1e-7, 30},
      {"5(6) pair, kink at pi + 1, 1e-7",
       "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-7\n", std::acos(-1.0) + 1, 1e-7, 30},
  };
  for (const ClosestCase& c : cases) {
    const std::string text = std::string(c.hints) +
                             "d(y1)/d(t) = y2\nd(y2)/d(t) = -y1 + max(0, t - " +
                             InvariantNumber::ToShortest(c.kink) +
                             ")\ny1(0) = 1.0\ny2(0) = 0.0\nt(0) = 0.0\nt(f) = 15.0\n";
    EngDeq engine;
    const auto outcome = LoadAndRun(engine, text);
    ASSERT_TRUE(outcome.ok) << c.name << outcome.error;
    const WorstPoint worst = WorstReportedPoint(engine, KinkSolution(c.kink), c.eps, true);
    EXPECT_LE(worst.ratio, c.bound) << c.name << ": y" << worst.component << " at t = " << worst.t;
    if (Warned(engine)) {
      EXPECT_TRUE(StatesItsError(StatedError(engine), worst.ratio))
          << c.name << ": states " << StatedError(engine) << ", is off by " << worst.ratio;
    }
  }
}

// The answer of the 5(6) pair at 1e-9 is off after the kink, as the closed
// form shows, and is warned; the warning names the component and where.
TEST(EngDeqEveryPoint, WarningNamesTheWorstPoint) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-09\n" + Kink(5));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const WorstPoint worst = WorstReportedPoint(engine, KinkSolution(5), 1e-9, true);
  ASSERT_GT(worst.ratio, 100) << "the method now holds its tolerance: pick another case";
  const auto warning = std::ranges::find_if(
      engine.MessageList(), [](const MessageItem& m) { return m.Message.starts_with(kMissed); });
  ASSERT_NE(warning, engine.MessageList().end());
  EXPECT_NE(warning->Message.find("(y2 at t = 5.0"), std::string::npos) << warning->Message;
}

// y' = y from 1: the extrapolation methods step onto the end. With the
// first step above a thirtieth of the interval every step is that long,
// rounding leaves a sliver before the end, and a minimum step (1e-4 of the
// interval) used to carry the last step past it: the end was reported at
// t = 1.0001, 3e-4 above e.
TEST(EngDeqEveryPoint, ExtrapolationEndsOnTheEnd) {
  for (const char* method : {"2", "4"}) {
    for (const double end : {1.0, 7.3}) {
      EngDeq engine;
      const auto outcome =
          LoadAndRun(engine, std::string("#@DEQ_SOLUTION_METHOD_INDEX = ") + method +
                                 "\n#@DEQ_H1 = 0.1\n#@DEQ_HMIN = 1e-4\n"
                                 "#@DEQ_EPS = 1e-10\nd(y)/d(t) = y\ny(0) = 1\n"
                                 "t(0) = 0\nt(f) = " +
                                 std::to_string(end) + "\n");
      ASSERT_TRUE(outcome.ok) << outcome.error;
      EXPECT_FALSE(Warned(engine)) << method << " to " << end;
      EXPECT_EQ(engine.XValues[static_cast<std::size_t>(engine.Kount)], end) << method;
      const WorstPoint worst = WorstReportedPoint(
          engine, [](double t) { return std::vector<double>{std::exp(t)}; }, 1e-10);
      EXPECT_LE(worst.ratio, 10) << method << " to " << end << ": t = " << worst.t;
    }
  }
}

}  // namespace
}  // namespace varkolin
