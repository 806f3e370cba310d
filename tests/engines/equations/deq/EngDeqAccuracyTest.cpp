#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::kArenstorf;
using deqtest::kArenstorfStart;
using deqtest::LoadAndRun;

// A run that ends with success either reached the tolerance asked (within
// ten times it, judged against an answer known without any integrator) or
// says with a Warning that it did not. Every integrator bounds the error of
// its steps only; these problems add those errors up far beyond it.

// The Kepler orbit of eccentricity 0.5 (semi-major axis and gravitational
// parameter 1): after its period 2 pi it is back at perihelion (0.5, 0)
// with speed sqrt(3) along y.
constexpr const char* kKepler =
    "r3 = (x^2 + y^2)^1.5\n"
    "d(x)/d(t) = vx\nd(y)/d(t) = vy\nd(vx)/d(t) = -x/r3\nd(vy)/d(t) = -y/r3\n"
    "x(0) = 0.5\ny(0) = 0\nvx(0) = 0\nvy(0) = 1.7320508075688772\n"
    "t(0) = 0\nt(f) = 6.283185307179586\n";
const std::vector<double> kKeplerEnd{0.5, 0, 0, 1.7320508075688772};

// u'' = -u over ten periods: back at u = 1, v = 0.
constexpr const char* kOscillator =
    "d(u)/d(t) = v\nd(v)/d(t) = -u\nu(0) = 1\nv(0) = 0\nt(0) = 0\nt(f) = 62.83185307179586\n";
const std::vector<double> kOscillatorEnd{1, 0};

constexpr std::string_view kMissed = "Warning: The solution is less accurate than the tolerance";
constexpr std::string_view kUnchecked = "Warning: The accuracy of this solution could not be";
constexpr std::string_view kTightened = "Solved at a tolerance ";

struct AccuracyCase {
  const char* name;
  const char* hints;  // method and tolerance
  const char* program;
  std::vector<double> end;
  double tolerance;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) {
  *os << c.name << " [" << c.hints << "]";
}

bool Says(const EngDeq& engine, std::string_view start, MessageSeverity severity) {
  return std::any_of(
      engine.MessageList().begin(), engine.MessageList().end(),
      [&](const MessageItem& m) { return m.Severity == severity && m.Message.starts_with(start); });
}

// The error as the tolerance defines it, relative to each value, with the
// orbits' unit as the scale of values that end at zero.
double EndError(const EngDeq& engine, const std::vector<double>& end) {
  double worst = 0;
  for (std::size_t j = 0; j < end.size(); ++j) {
    const double got = FinalReported(engine, static_cast<int>(j + 1));
    worst = std::max(worst, std::abs(got - end[j]) / std::max(std::abs(end[j]), 1.0));
  }
  return worst;
}

class EngDeqAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(EngDeqAccuracy, ReachesTheToleranceOrWarns) {
  const AccuracyCase& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(c.hints) + c.program);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const double error = EndError(engine, c.end);
  const bool warned = Says(engine, kMissed, MessageSeverity::Warning) ||
                      Says(engine, kUnchecked, MessageSeverity::Warning);
  if (!warned) {
    EXPECT_LE(error, 10 * c.tolerance);
  }
  // Said only when true: the error it names is at least ten times the
  // tolerance (estimated; a factor three of slack for the estimate).
  if (Says(engine, kMissed, MessageSeverity::Warning)) {
    EXPECT_GT(error, 3 * c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMethod, EngDeqAccuracy,
    ::testing::Values(
        AccuracyCase{"Arenstorf", "#@DEQ_EPS = 1e-6\n", kArenstorf, kArenstorfStart, 1e-6},
        AccuracyCase{"Arenstorf", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@DEQ_RKF_TETOL = 1e-6\n",
                     kArenstorf, kArenstorfStart, 1e-6},
        AccuracyCase{"Arenstorf", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-6\n",
                     kArenstorf, kArenstorfStart, 1e-6},
        AccuracyCase{"Arenstorf", "#@DEQ_SOLUTION_METHOD_INDEX = 2\n#@DEQ_EPS = 1e-6\n", kArenstorf,
                     kArenstorfStart, 1e-6},
        AccuracyCase{"Arenstorf", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_EPS = 1e-6\n", kArenstorf,
                     kArenstorfStart, 1e-6},
        AccuracyCase{"Kepler", "#@DEQ_EPS = 1e-7\n", kKepler, kKeplerEnd, 1e-7},
        AccuracyCase{"Kepler", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-8\n", kKepler,
                     kKeplerEnd, 1e-8},
        AccuracyCase{"Kepler", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n#@DEQ_EPS = 1e-8\n", kKepler,
                     kKeplerEnd, 1e-8},
        AccuracyCase{"oscillator", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@DEQ_RKF_TETOL = 1e-6\n",
                     kOscillator, kOscillatorEnd, 1e-6},
        AccuracyCase{"oscillator", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n#@DEQ_EPS = 1e-7\n",
                     kOscillator, kOscillatorEnd, 1e-7},
        // Tighter than the methods can bring the orbit: the answer comes
        // with the Warning.
        AccuracyCase{"Arenstorf", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@DEQ_RKF_TETOL = 1e-10\n",
                     kArenstorf, kArenstorfStart, 1e-10}));

// At the tolerance asked, each method ends far off Arenstorf's start (the
// Bulirsch–Stoer method 12 % off at 1e-6 before); tightened until a solve
// at a tenth of the tolerance agrees, every one reaches it, and says so.
TEST(EngDeqAccuracy, TightensUntilTheEndReachesTheTolerance) {
  for (const char* method :
       {"", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n",
        "#@DEQ_SOLUTION_METHOD_INDEX = 2\n", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n"}) {
    EngDeq engine;
    const auto outcome = LoadAndRun(
        engine, std::string(method) + "#@DEQ_EPS = 1e-6\n#@DEQ_RKF_TETOL = 1e-6\n" + kArenstorf);
    ASSERT_TRUE(outcome.ok) << method << outcome.error;
    EXPECT_LE(EndError(engine, kArenstorfStart), 1e-5) << method;
    EXPECT_TRUE(Says(engine, kTightened, MessageSeverity::Info)) << method;
    EXPECT_EQ(engine.Summary().Kind, Termination::Converged) << method;
  }
}

// The Warning names the estimated error, the variable and the tolerance.
TEST(EngDeqAccuracy, WarningNamesTheEstimatedError) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, std::string("#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@DEQ_RKF_TETOL = 1e-10\n") +
                             kArenstorf);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const auto warning =
      std::find_if(engine.MessageList().begin(), engine.MessageList().end(),
                   [](const MessageItem& m) { return m.Message.starts_with(kMissed); });
  ASSERT_NE(warning, engine.MessageList().end());
  EXPECT_EQ(warning->Severity, MessageSeverity::Warning);
  EXPECT_NE(warning->Message.find(" times the tolerance 1E-10 asked (DEQ_RKF_TETOL)."),
            std::string::npos)
      << warning->Message;
  EXPECT_GT(EndError(engine, kArenstorfStart), 1e-9);
}

// A minimum step of a hundredth of the interval keeps the stiff method
// from any tighter tolerance: the answer stands, said to be unchecked.
TEST(EngDeqAccuracy, SaysWhenTheAccuracyCannotBeChecked) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_HMIN = 0.01\nd(y)/d(t) = -1000*(y - cos(t)) - sin(t)\n"
                                  "y(0) = 1\nt(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(Says(engine, kUnchecked, MessageSeverity::Warning));
  EXPECT_FALSE(Says(engine, kMissed, MessageSeverity::Warning));
}

// A problem the tolerance already holds keeps the run's own answer: no
// note, and the settings of the run at the tolerance asked.
TEST(EngDeqAccuracy, LeavesAnAnswerThatReachedTheToleranceAlone) {
  const std::string program =
      "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@DEQ_RKF_TETOL = 1e-8\n"
      "d(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n";
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, program);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(FinalReported(engine, 1), 10 / std::exp(1.0), 10 * 1e-8 * 10 / std::exp(1.0));
  for (const MessageItem& m : engine.MessageList()) {
    EXPECT_NE(m.Severity, MessageSeverity::Warning) << m.Message;
    EXPECT_FALSE(m.Message.starts_with(kTightened)) << m.Message;
  }
  EXPECT_DOUBLE_EQ(engine.Rkf45Tolerance, 1e-8);
}

}  // namespace
}  // namespace varkolin
