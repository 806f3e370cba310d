#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::LoadAndRun;

constexpr const char* kBulirschStoer = "#@DEQ_SOLUTION_METHOD_INDEX = 2\n";
constexpr const char* kSemiImplicit = "#@DEQ_SOLUTION_METHOD_INDEX = 4\n";

// Robertson's chemical kinetics on [0, 1e5]. With the default first step
// (1e-3 of the range, 100 time units) a substep of the first step reaches a
// finite state so large that 1e4*y2*y3 overflows. Reference: Radau IIA (scipy
// solve_ivp, analytic Jacobian) at rtol 1e-11 and 1e-12 with atol 1e-22,
// agreeing in the digits kept.
constexpr const char* kRobertsonTo1e5 =
    "d(y1)/d(t) = -0.04*y1 + 1e4*y2*y3\nd(y2)/d(t) = 0.04*y1 - 1e4*y2*y3 - 3e7*y2^2\n"
    "d(y3)/d(t) = 3e7*y2^2\ny1(0) = 1\ny2(0) = 0\ny3(0) = 0\nt(0) = 0\nt(f) = 1e5\n";
const std::vector<double> kRobertsonAt1e5{0.0178659211420998, 7.2747514684365e-08,
                                          0.982134006110385};

// Within the default tolerance, 1e-5 relative (y2 comes out near 1e-6).
TEST(ExtrapolationOverflow, SemiImplicitSolvesRobertsonTo1e5) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(kSemiImplicit) + kRobertsonTo1e5);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_GE(engine.Kount, 2);
  for (std::size_t j = 0; j < kRobertsonAt1e5.size(); ++j) {
    const double want = kRobertsonAt1e5[j];
    EXPECT_NEAR(FinalReported(engine, static_cast<int>(j + 1)), want, 1e-5 * want)
        << "variable " << j + 1;
  }
}

// Hint 2 cannot take Robertson's fast mode (it is explicit), but it must end
// through its step rules rather than on the first trial that overflowed.
TEST(ExtrapolationOverflow, BulirschStoerEndsRobertsonTo1e5ThroughItsStepRules) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(kBulirschStoer) + kRobertsonTo1e5);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.knownError);
  EXPECT_TRUE(engine.TooManySteps);
  EXPECT_TRUE(outcome.error.starts_with("[E!4A2BAB89] Too many steps in routine."))
      << outcome.error;
  EXPECT_EQ(engine.Kount, 0);
}

// A trial that overflows only fails its column; the model's own domain
// errors still end the run with the evaluator's text, whatever the method.
struct DomainCase {
  const char* method;
  const char* program;
  const char* evaluatorText;
};

void PrintTo(const DomainCase& c, std::ostream* os) {
  *os << c.method << c.program;
}

class ExtrapolationDomainError : public ::testing::TestWithParam<DomainCase> {};

TEST_P(ExtrapolationDomainError, EndsTheRunWithTheModelsMessage) {
  const DomainCase& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, std::string(c.method) + c.program);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.knownError);
  EXPECT_FALSE(engine.TooManySteps);
  EXPECT_TRUE(outcome.error.starts_with("Error solving the derivative of y (")) << outcome.error;
  EXPECT_NE(outcome.error.find(c.evaluatorText), std::string::npos) << outcome.error;
  EXPECT_TRUE(outcome.error.ends_with("y' = NaN")) << outcome.error;
}

// Both derivatives are defined up to t = 1/2 or t = 1 and the interval runs
// past that point.
constexpr const char* kSqrtPastZero = "d(y)/d(t) = sqrt(0.5 - t)\ny(0) = 0\nt(0) = 0\nt(f) = 1\n";
constexpr const char* kLogPastZero = "d(y)/d(t) = ln(1 - t)\ny(0) = 0\nt(0) = 0\nt(f) = 2\n";

INSTANTIATE_TEST_SUITE_P(
    BothMethods, ExtrapolationDomainError,
    ::testing::Values(
        DomainCase{kBulirschStoer, kSqrtPastZero, "Cannot calculate the square root of a negative"},
        DomainCase{kSemiImplicit, kSqrtPastZero, "Cannot calculate the square root of a negative"},
        DomainCase{kBulirschStoer, kLogPastZero, "Log/Ln argument must be strictly greater than 0"},
        DomainCase{kSemiImplicit, kLogPastZero,
                   "Log/Ln argument must be strictly greater than 0"}));

// The signal the extrapolation methods act on: a bare overflow from a finite
// point is a NonFiniteDerivativeError; an evaluator error, or a point that
// was not finite, is not.
enum class Thrown { Nothing, Overflow, OtherError };

Thrown Evaluate(const char* program, const std::vector<double>& y, double x) {
  EngDeq engine;
  deqtest::Load(engine, program);
  if (!engine.IsProgramOkToRun()) return Thrown::Nothing;
  std::vector<double> dydx(y.size(), 0.0);
  try {
    engine.Derivative_deq(y, dydx, static_cast<int>(y.size()), x);
  } catch (const NonFiniteDerivativeError&) {
    return Thrown::Overflow;
  } catch (const std::runtime_error&) {
    return Thrown::OtherError;
  }
  return Thrown::Nothing;
}

TEST(ExtrapolationOverflow, DerivativeSignalsOnlyABareOverflowFromAFinitePoint) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const char* product = "d(y)/d(t) = y*1e308*10\ny(0) = 1\nt(0) = 0\nt(f) = 1\n";
  const char* explicitProduct = "a = y*1e308*10\nd(y)/d(t) = a\ny(0) = 1\nt(0) = 0\nt(f) = 1\n";
  const char* cancellation = "d(y)/d(t) = y*1e308*10 - y*1e308*10\ny(0) = 1\nt(0) = 0\nt(f) = 1\n";
  const char* division = "d(y)/d(x) = 1/x\ny(0) = 0\nx(0) = 0\nx(f) = 1\n";
  const char* explicitLog = "a = ln(y)\nd(y)/d(t) = a\ny(0) = 1\nt(0) = 0\nt(f) = 1\n";
  const char* identity = "d(y)/d(t) = y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n";
  EXPECT_EQ(Evaluate(product, {0, 1}, 0), Thrown::Overflow);
  EXPECT_EQ(Evaluate(explicitProduct, {0, 1}, 0), Thrown::Overflow);
  EXPECT_EQ(Evaluate(cancellation, {0, 1}, 0), Thrown::Overflow);  // Infinity - Infinity
  EXPECT_EQ(Evaluate(product, {0, 1e-320}, 0), Thrown::Nothing);
  EXPECT_EQ(Evaluate(division, {0, 0}, 0), Thrown::OtherError);
  EXPECT_EQ(Evaluate(explicitLog, {0, -1}, 0), Thrown::OtherError);
  EXPECT_EQ(Evaluate(identity, {0, kNaN}, 0), Thrown::OtherError);
  EXPECT_EQ(Evaluate(identity, {0, kInf}, 0), Thrown::OtherError);
}

}  // namespace
}  // namespace varkolin
