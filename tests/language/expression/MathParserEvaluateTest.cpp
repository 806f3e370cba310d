// The evaluator: opcode results, the power / square-root / exponential
// handlers, NaN semantics, and the exact texts of runtime errors.
//
// Inputs are variables wherever a constant would be folded by the optimiser
// before evaluation could see it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "language/expression/MathParser.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Quiet NaN serves both as an input and, in ValueCase::expected, as the marker for a result that
// must be some NaN, since NaN never compares equal to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Pi to double precision; results such as kPi / 2 and kPi / 6 are checked within kRelTol, so a
// last-bit difference from the platform's trigonometry is accepted.
constexpr double kPi = 3.141592653589793;

using Names = std::vector<std::string>;

// Tolerance for closed forms computed through libm: a few ulps.
constexpr double kRelTol = 1e-15;

// One expression over the variables x and y, with the value it must give without a runtime error.
// Cases that never name y still carry a y, which is then simply unused.
struct ValueCase {
  const char* expr;
  double x;
  double y;
  double expected;
};

// GoogleTest finds this overload by argument-dependent lookup in the same namespace. A failing
// case then prints as its expression and inputs instead of a dump of raw struct bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.expr << " at x=" << c.x << ", y=" << c.y;
}

// Empty fixture: the ValueCase parameter carries everything, so each instantiation below is just a
// list of cases.
class MathParserEvaluatesTo : public ::testing::TestWithParam<ValueCase> {};

// Compiles the case, sets both variables, evaluates once, and requires a value with the error flag
// still clear. NaN and infinite results must therefore arise silently, with no error.
TEST_P(MathParserEvaluatesTo, ValueWithoutError) {
  const auto& c = GetParam();
  // The order of the names fixes the variable indexes: x is 0 and y is 1, which is what the
  // SetVariable calls below rely on.
  MathParser p(Names{"x", "y"});
  const auto r = p.AddExpression(0, c.expr);
  // A compile failure stops this case at once, since evaluating code that was never stored would
  // test nothing.
  ASSERT_TRUE(r.ok) << r.message;
  p.SetVariable(0, c.x);
  p.SetVariable(1, c.y);
  const double v = p.EvaluateExpression(0);
  // The error flag and the message belong to the parser, so the message is printed only to explain
  // a flag that should not be set.
  EXPECT_FALSE(p.ErrorFlag()) << p.ErrorMessage();
  // Three ways to compare. NaN is matched by isnan. Zero and infinities are matched exactly,
  // because a tolerance scaled by an infinity is itself infinite and would accept anything.
  // Everything else is matched within a relative tolerance.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(v)) << v;
  } else if (c.expected == 0 || std::isinf(c.expected)) {
    EXPECT_EQ(v, c.expected);
  } else {
    // The tolerance scales with the expected value: for 19 it is 1.9e-14, and for 0.25 it is
    // 2.5e-16.
    EXPECT_NEAR(v, c.expected, std::fabs(c.expected) * kRelTol);
  }
}

// Plain arithmetic under IEEE rules with no error raised. Infinity times 0 and infinity minus
// infinity give NaN, and 1e308 + 1e308 overflows to infinity silently. "2x^2+1" shows implicit
// multiplication, with ^ binding tighter: 2 * 9 + 1 = 19.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, MathParserEvaluatesTo,
    ::testing::Values(ValueCase{"2x^2+1", 3, 0, 19}, ValueCase{"2*x^2+3*x-1", 2, 0, 13},
                      ValueCase{"x-y-1", 10, 3, 6}, ValueCase{"x/y", 1, 4, 0.25},
                      ValueCase{"-x^2", 3, 0, -9}, ValueCase{"x*y", kInf, 0, kNaN},
                      ValueCase{"x-x", kInf, 0, kNaN}, ValueCase{"x+y", 1e308, 1e308, kInf}));

// Power rules in order: zero exponent, small integers by multiplication, the
// table of ten, the platform pow.
INSTANTIATE_TEST_SUITE_P(
    Power, MathParserEvaluatesTo,
    ::testing::Values(ValueCase{"x^y", 0, 0, 1}, ValueCase{"x^y", kNaN, 0, 1},
                      ValueCase{"x^y", -8, 3, -512}, ValueCase{"x^y", -2, -3, -0.125},
                      ValueCase{"x^y", 3, 4, 81}, ValueCase{"x^y", 10, 5, 1e5},
                      ValueCase{"x^y", 10, -7, 1e-7}, ValueCase{"x^y", 10, 14, 1e14},
                      ValueCase{"x^y", 1e-200, 2, 0}, ValueCase{"x^y", 2, 10, 1024},
                      ValueCase{"x^y", -2, 5, -32}, ValueCase{"x^y", 2, 0.5, 1.4142135623730951},
                      ValueCase{"x^y", kNaN, 2, kNaN}, ValueCase{"x^y", kNaN, 2.5, kNaN},
                      ValueCase{"2^-x", 3, 0, 0.125}));

// Shapes the evaluator executes in combined steps (a lone variable or
// constant operand, c * x, x ^ c, a constant left operand of + or *): each
// must give what the plain operators give.
INSTANTIATE_TEST_SUITE_P(
    OperandShapes, MathParserEvaluatesTo,
    ::testing::Values(
        ValueCase{"5*x", 2, 0, 10}, ValueCase{"x^2", -3, 0, 9}, ValueCase{"(x+1)^2", 3, 0, 16},
        ValueCase{"x^3", -2, 0, -8}, ValueCase{"x^-2", 4, 0, 0.0625}, ValueCase{"x^7", 2, 0, 128},
        ValueCase{"x^-7", 2, 0, 0.0078125}, ValueCase{"x^5", -2, 0, -32},
        ValueCase{"(x-1)^5", -1, 0, -32}, ValueCase{"x^7", 10, 0, 1e7},
        ValueCase{"(x+y)^9", 10, 0, 1e9}, ValueCase{"x^-9", 10, 0, 1e-9},
        ValueCase{"1/x", 4, 0, 0.25}, ValueCase{"x/4", 1, 0, 0.25}, ValueCase{"2*(x+y)", 3, 4, 14},
        ValueCase{"3+x*y", 2, 5, 13}, ValueCase{"10-x*y", 2, 3, 4}, ValueCase{"2^(x+1)", 2, 0, 8},
        ValueCase{"x > 1", 1, 0, 0}, ValueCase{"x >= 1", 1, 0, 1}, ValueCase{"x < y", 1, 2, 1},
        ValueCase{"x <= 0.5", 0.25, 0, 1}, ValueCase{"if x > 0 then 2*x else 3+x*y", -1, 2, 1},
        ValueCase{"if x > 0 then 2*x else 3+x*y", 4, 2, 8},
        ValueCase{"-x*y+2*(x-y)*3", 2, 5, -28}));

// Every integer power of ten from -14 to 14 must equal the double that its decimal literal
// denotes, compared exactly rather than within a tolerance.
TEST(MathParserEvaluate, PowersOfTenComeFromTheExactTable) {
  MathParser p(Names{"x", "y"});
  ASSERT_TRUE(p.AddExpression(0, "x^y").ok);
  // Indexed by n + 14: n = -14 reads index 0 (1e-14), n = 0 reads index 14 (1e0), and n = 14 reads
  // index 28 (1e14).
  const double expected[] = {1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
                             1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,  1e2,  1e3,  1e4,  1e5,
                             1e6,   1e7,   1e8,   1e9,   1e10,  1e11, 1e12, 1e13, 1e14};
  // x stays at 10 while y sweeps. The expression is compiled once and re-evaluated after each
  // SetVariable, so stored code must read the current variable value every time.
  p.SetVariable(0, 10);
  for (int n = -14; n <= 14; ++n) {
    p.SetVariable(1, n);
    EXPECT_EQ(p.EvaluateExpression(0), expected[n + 14]) << "10^" << n;
  }
  // Checked once, after the loop. The flag stays set after a failure (see
  // DomainErrorStaysVisibleThroughLaterEvaluations), so an error in any iteration would still show
  // here.
  EXPECT_FALSE(p.ErrorFlag());
}

// Truth values: any nonzero value is true, NaN included, and -0.0 is false because it equals 0.
// Ordered comparisons with NaN give 0, "x <> x" gives 1, and 0.0 == -0.0 gives 1. "and" and "or"
// follow the same truth test: NaN and NaN gives 1.
INSTANTIATE_TEST_SUITE_P(
    Logic, MathParserEvaluatesTo,
    ::testing::Values(
        ValueCase{"if x then 1 else 2", 0, 0, 2}, ValueCase{"if x then 1 else 2", kNaN, 0, 1},
        ValueCase{"if x then 1 else 2", -0.0, 0, 2},
        ValueCase{"if x > 0 then (if y > 0 then 1 else 2) else (if y > 0 then 3 else 4)", 1, -1, 2},
        ValueCase{"if x > 0 then (if y > 0 then 1 else 2) else (if y > 0 then 3 else 4)", -1, 1, 3},
        ValueCase{"x <> x", kNaN, 0, 1}, ValueCase{"x == x", kNaN, 0, 0},
        ValueCase{"not(x)", kNaN, 0, 0}, ValueCase{"not(x)", 0, 0, 1},
        ValueCase{"x > 0", kNaN, 0, 0}, ValueCase{"x < 0", kNaN, 0, 0},
        ValueCase{"x >= y", kNaN, kNaN, 0}, ValueCase{"x <= y", 2, 2, 1},
        ValueCase{"x > y", 3, 2, 1}, ValueCase{"x == y", 0.0, -0.0, 1},
        ValueCase{"x and y", 2, 0, 0}, ValueCase{"x and y", kNaN, kNaN, 1},
        ValueCase{"x or y", 0, kNaN, 1}, ValueCase{"x or y", 0, 0, 0}));

// round breaks ties to even (2.5 gives 2, 3.5 gives 4, 0.5 gives 0). fix truncates toward zero and
// int floors. frac(-2.5) is 0.5, that is x minus its floor, not x minus its truncation. mod takes
// the sign of the dividend: -7 and 3 give -1, and 7 and -3 give 1.
INSTANTIATE_TEST_SUITE_P(
    Rounding, MathParserEvaluatesTo,
    ::testing::Values(ValueCase{"round(x)", -2.5, 0, -2}, ValueCase{"round(x)", 2.5, 0, 2},
                      ValueCase{"round(x)", 3.5, 0, 4}, ValueCase{"round(x)", 0.5, 0, 0},
                      ValueCase{"round(x)", -3.5, 0, -4}, ValueCase{"round(x)", 2.6, 0, 3},
                      ValueCase{"frac(x)", -2.5, 0, 0.5}, ValueCase{"frac(x)", 2.25, 0, 0.25},
                      ValueCase{"fix(x)", -2.7, 0, -2}, ValueCase{"fix(x)", 2.7, 0, 2},
                      ValueCase{"int(x)", -2.7, 0, -3}, ValueCase{"int(x)", 2.7, 0, 2},
                      ValueCase{"mod(x, y)", -7, 3, -1}, ValueCase{"mod(x, y)", 7, -3, 1},
                      ValueCase{"sign(x)", -0.0, 0, 0}, ValueCase{"sign(x)", -3, 0, -1},
                      ValueCase{"sign(x)", 1e-300, 0, 1}, ValueCase{"abs(x)", -3, 0, 3}));

// log is base 10 (log(100) = 2), and ln(NaN) passes NaN through without an error. The reciprocal
// inverses evaluate through the reciprocal of their argument: arcsec(2) = arccos(0.5) = pi/3, and
// arccotanh(2) = arctanh(0.5). min and max return NaN when either argument is NaN, in both
// positions.
INSTANTIATE_TEST_SUITE_P(
    Functions, MathParserEvaluatesTo,
    ::testing::Values(
        ValueCase{"log(x)", 100, 0, 2}, ValueCase{"ln(x)", kNaN, 0, kNaN},
        ValueCase{"ln(x)", 1, 0, 0}, ValueCase{"exp(x)", 1, 0, 2.718281828459045},
        ValueCase{"exp(x)", 0, 0, 1},
        // e^-700: representable, so no underflow (closed form to 16 digits).
        ValueCase{"exp(x)", -700, 0, 9.859676543759770e-305},
        ValueCase{"sqrt(x)", 2, 0, 1.4142135623730951}, ValueCase{"sqrt(x)", 0, 0, 0},
        ValueCase{"cbrt(x)", -8, 0, -2}, ValueCase{"exp2(x)", 3, 0, 8},
        ValueCase{"exp10(x)", -2, 0, 0.01}, ValueCase{"sec(x)", 0, 0, 1},
        ValueCase{"cosec(x)", kPi / 2, 0, 1}, ValueCase{"arcsin(x)", 1, 0, kPi / 2},
        ValueCase{"arccos(x)", -1, 0, kPi}, ValueCase{"arcsec(x)", 2, 0, kPi / 3},
        ValueCase{"arccosec(x)", 2, 0, kPi / 6}, ValueCase{"arccotan(x)", 1, 0, kPi / 4},
        // 1/0 is Infinity and atan(Infinity) is pi/2: a real result, no error.
        ValueCase{"arccotan(x)", 0, 0, kPi / 2}, ValueCase{"arcsec(x)", kInf, 0, kPi / 2},
        ValueCase{"arccotanh(x)", 2, 0, 0.5493061443340549},
        ValueCase{"arccotanh(x)", -2, 0, -0.5493061443340549},
        ValueCase{"arctanh(x)", 0.5, 0, 0.5493061443340549}, ValueCase{"arccosh(x)", 1, 0, 0},
        ValueCase{"arcsech(x)", 1, 0, 0}, ValueCase{"sech(x)", 0, 0, 1},
        ValueCase{"min(x, y)", 2, -1, -1}, ValueCase{"max(x, y)", 2, -1, 2},
        ValueCase{"min(x, y)", 1, kNaN, kNaN}, ValueCase{"max(x, y)", kNaN, 1, kNaN}));

// asinh(x) = ln(2|x|) sign(x) to double precision once |x| > 1e8; for
// 1e300 that is ln 2 + 300 ln 10.
constexpr double kAsinh1e300 = 0.6931471805599453 + 300 * 2.302585092994046;

// Mended: the logarithmic formula of the inverse hyperbolic sine cancels to
// ln(0) for large negative arguments; asinh is exact there.
INSTANTIATE_TEST_SUITE_P(InverseHyperbolicSine, MathParserEvaluatesTo,
                         ::testing::Values(ValueCase{"arcsinh(x)", -1e300, 0, -kAsinh1e300},
                                           ValueCase{"arcsinh(x)", 1e300, 0, kAsinh1e300},
                                           ValueCase{
                                               "arcsinh(x)", -1e10, 0,
                                               -(0.6931471805599453 + 10 * 2.302585092994046)},
                                           ValueCase{"arcsinh(x)", 0.5, 0, 0.48121182505960347},
                                           ValueCase{"arccosech(x)", 2, 0, 0.48121182505960347},
                                           ValueCase{"arccosech(x)", -1e-300, 0, -kAsinh1e300},
                                           ValueCase{"arccosech(x)", kInf, 0, 0}));

// Mended: 0.5·ln((x + 1)/(x - 1)) and ln((1 + sqrt(1 - x²))/x) cancel for
// large x and near 1 (arccotanh(1e10) kept 7 digits, arccotanh(1e300) was 0,
// arcsech(1 - 2^-53) kept 8). References: mpmath at 50 digits on the
// doubles given (atanh(1/x) and acosh(1/x), cross-checked against its
// acoth and asech), rounded to 17 digits; both functions are odd or
// defined on (0, 1] only, so the table spans each domain from its edge at
// 1 to the largest and smallest doubles.
INSTANTIATE_TEST_SUITE_P(
    InverseHyperbolicCotangentAndSecant, MathParserEvaluatesTo,
    ::testing::Values(ValueCase{"arccotanh(x)", 1.0000000000000002, 0, 18.368400284838551},
                      ValueCase{"arccotanh(x)", 1.000001, 0, 7.2543291193031805},
                      ValueCase{"arccotanh(x)", 1.5, 0, 0.80471895621705019},
                      ValueCase{"arccotanh(x)", 3, 0, 0.34657359027997265},
                      ValueCase{"arccotanh(x)", 10, 0, 0.10033534773107558},
                      ValueCase{"arccotanh(x)", 1e5, 0, 1.0000000000333333e-5},
                      ValueCase{"arccotanh(x)", 1e10, 0, 1.0e-10},
                      ValueCase{"arccotanh(x)", 1e16, 0, 1.0e-16},
                      ValueCase{"arccotanh(x)", 1e300, 0, 9.9999999999999995e-301},
                      ValueCase{"arccotanh(x)", 1e307, 0, 1.0e-307},
                      ValueCase{"arccotanh(x)", -1.0000000000000002, 0, -18.368400284838551},
                      ValueCase{"arccotanh(x)", -1.000001, 0, -7.2543291193031805},
                      ValueCase{"arccotanh(x)", -1.5, 0, -0.80471895621705019},
                      ValueCase{"arccotanh(x)", -1e10, 0, -1.0e-10},
                      ValueCase{"arccotanh(x)", -1e300, 0, -9.9999999999999995e-301},
                      ValueCase{"arcsech(x)", 4.9406564584124654e-324, 0, 745.13321910194121},
                      ValueCase{"arcsech(x)", 1e-310, 0, 714.49452600871411},
                      ValueCase{"arcsech(x)", 1e-300, 0, 691.46867507877365},
                      ValueCase{"arcsech(x)", 1e-20, 0, 46.744849040440859},
                      ValueCase{"arcsech(x)", 1e-9, 0, 21.416413017506356},
                      ValueCase{"arcsech(x)", 1e-5, 0, 12.206072645505174},
                      ValueCase{"arcsech(x)", 0.001, 0, 7.6009022095419886},
                      ValueCase{"arcsech(x)", 0.1, 0, 2.9932228461263808},
                      ValueCase{"arcsech(x)", 0.5, 0, 1.3169578969248167},
                      ValueCase{"arcsech(x)", 0.75, 0, 0.79536546122390563},
                      ValueCase{"arcsech(x)", 0.9, 0, 0.46714530810326196},
                      ValueCase{"arcsech(x)", 0.99, 0, 0.14201444074607713},
                      ValueCase{"arcsech(x)", 0.999999, 0, 0.0014142141516494595},
                      ValueCase{"arcsech(x)", 0.9999999999999999, 0, 1.4901161193847657e-8}));

// The variable argument and the folded constant must give the same double exactly, with no
// tolerance. The evaluator and the optimiser must agree to the last bit.
TEST(MathParserEvaluate, InverseHyperbolicSineAgreesWithTheFoldedConstant) {
  // The optimiser folds arcsinh of a constant with the platform asinh; the
  // evaluator must give the same number for the same argument. "0 - c" folds
  // to a negative constant first.
  for (const double v : {-1e300, -12345.678, -0.75, 3.0, 1e20}) {
    // A fresh parser per value, so expression indexes 0 and 1 are free for each iteration.
    MathParser p(Names{"x"});
    // The literal is written from |v|, and the sign is supplied by "0 - ". The folded value can
    // only match v if this text reads back as exactly the same double.
    const std::string literal = InvariantNumber::ToShortest(std::fabs(v));
    // For -0.75 the argument text is "0 - 0.75", which folds to the constant -0.75 before arcsinh
    // of it is folded in turn.
    const std::string argument = v < 0 ? "0 - " + literal : literal;
    ASSERT_TRUE(p.AddExpression(0, "arcsinh(x)").ok);
    ASSERT_TRUE(p.AddExpression(1, "arcsinh(" + argument + ")").ok);
    // One instruction means the whole call became a constant. Without folding, the comparison
    // below would pit the evaluator against itself and prove nothing.
    ASSERT_EQ(p.Expressions()[1].Code.size(), 1u) << "expected a folded constant";
    p.SetVariable(0, v);
    // Expression 1 only pushes its stored constant, so this compares the evaluator's arcsinh with
    // the optimiser's result for the same v.
    EXPECT_EQ(p.EvaluateExpression(0), p.EvaluateExpression(1)) << v;
  }
}

// 0.0 == -0.0 is true, so a plain comparison cannot order them. The sign bit is checked instead:
// min must give -0.0 and max must give +0.0.
TEST(MathParserEvaluate, MinAndMaxOrderNegativeZeroBelowPositiveZero) {
  MathParser p(Names{"x", "y"});
  ASSERT_TRUE(p.AddExpression(0, "min(x, y)").ok);
  ASSERT_TRUE(p.AddExpression(1, "max(x, y)").ok);
  // Both argument orders are tried, so a result that depends on which side the zero sits fails one
  // of them.
  for (const auto& [x, y] : {std::pair{0.0, -0.0}, std::pair{-0.0, 0.0}}) {
    p.SetVariable(0, x);
    p.SetVariable(1, y);
    EXPECT_TRUE(std::signbit(p.EvaluateExpression(0)));
    EXPECT_FALSE(std::signbit(p.EvaluateExpression(1)));
  }
}

// round must resolve an exact half by going to the even neighbour, including at the largest
// magnitude where halves still exist.
TEST(MathParserEvaluate, RoundUsesTiesToEvenWithoutTouchingTheSign) {
  MathParser p(Names{"x"});
  ASSERT_TRUE(p.AddExpression(0, "round(x)").ok);
  p.SetVariable(0, -0.4);
  const double r = p.EvaluateExpression(0);
  // |-0.4| is below one half, so the result is a zero.
  EXPECT_EQ(r, 0.0);
  // 2^52 + 0.5 is not representable; the largest half below 2^52 is.
  p.SetVariable(0, 4503599627370495.5);
  // Below 2^52 doubles are spaced 0.5 apart, so this value is an exact tie between 2^52 - 1 (odd)
  // and 2^52 (even). Ties-to-even must pick 2^52.
  EXPECT_EQ(p.EvaluateExpression(0), 4503599627370496.0);
}

// Code of a single instruction ends with one value and no operator to apply, and that lone value
// is the result.
TEST(MathParserEvaluate, EmptyStackResultIsTheLoneValue) {
  // Single-instruction code: a lone variable and a lone constant.
  MathParser p(Names{"x"});
  ASSERT_TRUE(p.AddExpression(0, "x").ok);
  // "2*3" is folded by the optimiser into the single constant 6, so this is the lone-constant
  // case.
  ASSERT_TRUE(p.AddExpression(1, "2*3").ok);
  p.SetVariable(0, -4.5);
  EXPECT_EQ(p.EvaluateExpression(0), -4.5);
  EXPECT_EQ(p.EvaluateExpression(1), 6.0);
}

// ---- Runtime errors ----------------------------------------------------------

struct ErrorCase {
  const char* expr;
  double x;
  double y;
  // The whole message, compared as a string: prefix, quoted source, operand values and trailing
  // periods all count.
  const char* message;
  // Expected value of DomainErrorFlag: true for argument checks such as division by zero, false
  // for the generic fault reported under an expression index.
  bool domain = true;
};

// Same printing role as the ValueCase overload; the expected message is left out to keep failure
// output short.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.expr << " at x=" << c.x << ", y=" << c.y;
}

// Empty fixture for the runtime-error cases.
class MathParserFailsWith : public ::testing::TestWithParam<ErrorCase> {};

// A failing evaluation must return NaN, set the error flag, set the domain flag as the case says,
// and leave exactly the expected message.
TEST_P(MathParserFailsWith, NaNAndTheExactMessage) {
  const auto& c = GetParam();
  MathParser p(Names{"x", "y"});
  const auto r = p.AddExpression(0, c.expr);
  ASSERT_TRUE(r.ok) << r.message;
  p.SetVariable(0, c.x);
  p.SetVariable(1, c.y);
  // The result is NaN rather than any partial value computed before the failure.
  EXPECT_TRUE(std::isnan(p.EvaluateExpression(0)));
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_EQ(p.DomainErrorFlag(), c.domain);
  // Exact comparison: any change in wording, digit count, spacing or punctuation breaks these
  // cases.
  EXPECT_EQ(p.ErrorMessage(), c.message);
}

// Message shape: "Error: sub expression '<failing part as printed source>' became '<a> <op> <b>'
// which is invalid. <reason>." Operands show six significant digits (1234567 becomes 1.23457E+06).
// Dividing by -0.0 counts as division by zero, and a NaN numerator does not exempt the case. A
// constant 1/0 has no "became" part, and mod prints "?" as its operator.
INSTANTIATE_TEST_SUITE_P(
    Division, MathParserFailsWith,
    ::testing::Values(
        ErrorCase{"x/y", 1, 0,
                  "Error: sub expression 'x / y' became '1 / 0' which is invalid. Division by "
                  "zero is not allowed."},
        ErrorCase{"1/(x-2)", 2, 0,
                  "Error: sub expression '1 / (x - 2)' became '1 / 0' which is invalid. Division "
                  "by zero is not allowed."},
        // Operand values in six significant digits.
        ErrorCase{"x/y", 1234567, 0,
                  "Error: sub expression 'x / y' became '1.23457E+06 / 0' which is invalid. "
                  "Division by zero is not allowed."},
        ErrorCase{"x/y", 0.00001, -0.0,
                  "Error: sub expression 'x / y' became '1E-05 / -0' which is invalid. "
                  "Division by zero is not allowed."},
        ErrorCase{"x/y", 0.1, 0,
                  "Error: sub expression 'x / y' became '0.1 / 0' which is invalid. "
                  "Division by zero is not allowed."},
        ErrorCase{"x/y", kNaN, 0,
                  "Error: sub expression 'x / y' became 'NaN / 0' which is invalid. "
                  "Division by zero is not allowed."},
        // Only the failing part of a larger expression is quoted.
        ErrorCase{"3 + (x+1)/(y*2) - 1", 5, 0,
                  "Error: sub expression '(x + 1) / (y * 2)' became '6 / 0' which is invalid. "
                  "Division by zero is not allowed."},
        ErrorCase{"1/x", 0, 0,
                  "Error: sub expression '1 / x' became '1 / 0' which is invalid. Division by "
                  "zero is not allowed."},
        ErrorCase{"2*(x/y)+1", 1, 0,
                  "Error: sub expression 'x / y' became '1 / 0' which is invalid. Division by "
                  "zero is not allowed."},
        ErrorCase{"(x+y)/(x-y)", 2, 2,
                  "Error: sub expression '(x + y) / (x - y)' became '4 / 0' which is invalid. "
                  "Division by zero is not allowed."},
        // A constant the optimiser could not fold reads the same both ways.
        ErrorCase{"x + 1/0", 1, 0,
                  "Error: sub expression '1 / 0' is invalid. Division by zero is not allowed."},
        // Mod quotes no operator of its own.
        ErrorCase{"mod(x, y)", -7, 0,
                  "Error: sub expression 'mod(x, y)' became '-7 ? 0' which is invalid. Modulus "
                  "by zero is not allowed."}));

// The quoted source shows the folded exponent 1/3 in full (0.3333333333333333), while "became"
// uses six digits (0.333333). The handler's trailing detail repeats the operands at greater
// precision, as 1.234567E+80 shows. A NaN exponent on a negative base counts as fractional, and
// any negative exponent on a zero base fails. The value cases accept 1e-200 ^ 2 as 0, while these
// exponents report underflow.
INSTANTIATE_TEST_SUITE_P(
    Power, MathParserFailsWith,
    ::testing::Values(
        ErrorCase{"x^(1/3)", -8, 0,
                  "Error: sub expression 'x ^ 0.3333333333333333' became '-8 ^ 0.333333' which "
                  "is invalid. Fractional exponent with negative mantissa not allowed. (-8) ^ "
                  "(0.3333333333333333)."},
        ErrorCase{"x^y", -8, kNaN,
                  "Error: sub expression 'x ^ y' became '-8 ^ NaN' which is invalid. "
                  "Fractional exponent with negative mantissa not allowed. (-8) ^ (NaN)."},
        ErrorCase{"x^y", 0, -1,
                  "Error: sub expression 'x ^ y' became '0 ^ -1' which is invalid. Negative "
                  "exponent with zero mantissa not allowed. 0 ^ (-1)."},
        ErrorCase{"x^y", 0, -0.5,
                  "Error: sub expression 'x ^ y' became '0 ^ -0.5' which is invalid. Negative "
                  "exponent with zero mantissa not allowed. 0 ^ (-0.5)."},
        ErrorCase{"x^y", 0.5, 2000,
                  "Error: sub expression 'x ^ y' became '0.5 ^ 2000' which is invalid. "
                  "Underflow error on (0.5) ^ (2000)."},
        ErrorCase{"x^y", 10, 400,
                  "Error: sub expression 'x ^ y' became '10 ^ 400' which is invalid. Overflow "
                  "error on (10) ^ (400)."},
        ErrorCase{"x^y", 1.5, 1e15,
                  "Error: sub expression 'x ^ y' became '1.5 ^ 1E+15' which is invalid. "
                  "Overflow error on (1.5) ^ (1E+15)."},
        // Mended: small integer powers report their overflow like any other.
        ErrorCase{"x^y", 1e200, 2,
                  "Error: sub expression 'x ^ y' became '1E+200 ^ 2' which is invalid. "
                  "Overflow error on (1E+200) ^ (2)."},
        ErrorCase{"x^3", -1e150, 0,
                  "Error: sub expression 'x ^ 3' became '-1E+150 ^ 3' which is invalid. "
                  "Overflow error on (-1E+150) ^ (3)."},
        ErrorCase{"x^4", 1e100, 0,
                  "Error: sub expression 'x ^ 4' became '1E+100 ^ 4' which is invalid. "
                  "Overflow error on (1E+100) ^ (4)."},
        ErrorCase{"x^-2", 1e-200, 0,
                  "Error: sub expression 'x ^ -2' became '1E-200 ^ -2' which is invalid. "
                  "Overflow error on (1E-200) ^ (-2)."},
        ErrorCase{"x^2", 1e200, 0,
                  "Error: sub expression 'x ^ 2' became '1E+200 ^ 2' which is invalid. "
                  "Overflow error on (1E+200) ^ (2)."},
        ErrorCase{"(x+y)^2", 1e200, 0,
                  "Error: sub expression '(x + y) ^ 2' became '1E+200 ^ 2' which is invalid. "
                  "Overflow error on (1E+200) ^ (2)."},
        ErrorCase{"x^-7", 0, 0,
                  "Error: sub expression 'x ^ -7' became '0 ^ -7' which is invalid. Negative "
                  "exponent with zero mantissa not allowed. 0 ^ (-7)."},
        ErrorCase{"x^7", 1e50, 0,
                  "Error: sub expression 'x ^ 7' became '1E+50 ^ 7' which is invalid. Overflow "
                  "error on (1E+50) ^ (7)."},
        ErrorCase{"(x*y)^7", 1e-100, 1,
                  "Error: sub expression '(x * y) ^ 7' became '1E-100 ^ 7' which is invalid. "
                  "Underflow error on (1E-100) ^ (7)."},
        ErrorCase{"(x-1)^y", -3, 0.5,
                  "Error: sub expression '(x - 1) ^ y' became '-4 ^ 0.5' which is invalid. "
                  "Fractional exponent with negative mantissa not allowed. (-4) ^ (0.5)."},
        ErrorCase{"y*x^y", 1.234567e80, 4,
                  "Error: sub expression 'x ^ y' became '1.23457E+80 ^ 4' which is invalid. "
                  "Overflow error on (1.234567E+80) ^ (4)."}));

// Handler texts that end in a period give a message ending in two.
INSTANTIATE_TEST_SUITE_P(
    SquareRootAndExponential, MathParserFailsWith,
    ::testing::Values(
        ErrorCase{"sqrt(x)", -4, 0,
                  "Error: sub expression 'sqrt(x)' became 'sqrt(-4)' which is invalid. Domain "
                  "error on Sqrt(-4). Cannot calculate the square root of a negative number.."},
        ErrorCase{"sqrt(x-5)", 1, 0,
                  "Error: sub expression 'sqrt(x - 5)' became 'sqrt(-4)' which is invalid. "
                  "Domain error on Sqrt(-4). Cannot calculate the square root of a negative "
                  "number.."},
        ErrorCase{"x + sqrt(-4)", 0, 0,
                  "Error: sub expression 'sqrt(-4)' is invalid. Domain error on Sqrt(-4). Cannot "
                  "calculate the square root of a negative number.."},
        // x^0.5 is rewritten to sqrt(x) by the optimiser.
        ErrorCase{"x^0.5", -1e-7, 0,
                  "Error: sub expression 'sqrt(x)' became 'sqrt(-1E-07)' which is invalid. "
                  "Domain error on Sqrt(-1E-07). Cannot calculate the square root of a "
                  "negative number.."},
        ErrorCase{"sqrt(x)", -kInf, 0,
                  "Error: sub expression 'sqrt(x)' became 'sqrt(-Infinity)' which is invalid. "
                  "Domain error on Sqrt(-Infinity). Cannot calculate the square root of a "
                  "negative number.."},
        ErrorCase{"sqrt(x)", kNaN, 0,
                  "Error: sub expression 'sqrt(x)' became 'sqrt(NaN)' which is invalid. "
                  "Argument for Sqrt is Not-a-Number (NaN).."},
        ErrorCase{"sqrt(x)", kInf, 0,
                  "Error: sub expression 'sqrt(x)' became 'sqrt(Infinity)' which is invalid. "
                  "Result is Infinity because the argument was Infinity.."},
        ErrorCase{"exp(x)", 1000, 0,
                  "Error: sub expression 'exp(x)' became 'exp(1000)' which is invalid. Overflow "
                  "error on Exp(1000). Argument exceeds maximum threshold (~709.78).."},
        ErrorCase{"exp(x)", -1000, 0,
                  "Error: sub expression 'exp(x)' became 'exp(-1000)' which is invalid. "
                  "Underflow error on Exp(-1000). Argument is below minimum threshold "
                  "(~-745.13).."},
        ErrorCase{"exp(x)", 709.8, 0,
                  "Error: sub expression 'exp(x)' became 'exp(709.8)' which is invalid. Overflow "
                  "error on Exp(709.8). Argument exceeds maximum threshold (~709.78).."},
        ErrorCase{"exp(x)", kInf, 0,
                  "Error: sub expression 'exp(x)' became 'exp(Infinity)' which is invalid. "
                  "Overflow error: Exp(Infinity) results in Infinity.."},
        ErrorCase{"exp(x)", -kInf, 0,
                  "Error: sub expression 'exp(x)' became 'exp(-Infinity)' which is invalid. "
                  "Underflow error: Exp(-Infinity) evaluates to 0.."},
        ErrorCase{"exp(x)", kNaN, 0,
                  "Error: sub expression 'exp(x)' became 'exp(NaN)' which is invalid. Argument "
                  "for Exp is Not-a-Number (NaN).."},
        // The quoted value is the function's argument, not the variable.
        ErrorCase{"exp(2*x)", 400, 0,
                  "Error: sub expression 'exp(2 * x)' became 'exp(800)' which is invalid. "
                  "Overflow error on Exp(800). Argument exceeds maximum threshold (~709.78).."}));

// These messages end in a single period. Six digits can hide the offending value: arccos of
// -1.0000001 prints as '-1'. Unlike ln, exp2 rejects NaN, and exp2 and exp10 share one text for
// overflow and invalid results.
INSTANTIATE_TEST_SUITE_P(
    FunctionDomains, MathParserFailsWith,
    ::testing::Values(
        ErrorCase{"ln(x)", 0, 0,
                  "Error: sub expression 'ln(x)' became 'ln(0)' which is invalid. Log/Ln "
                  "argument must be strictly greater than 0."},
        ErrorCase{"log(x)", -1, 0,
                  "Error: sub expression 'log(x)' became 'log(-1)' which is invalid. Log/Ln "
                  "argument must be strictly greater than 0."},
        ErrorCase{"cosec(x)", 0, 0,
                  "Error: sub expression 'cosec(x)' became 'cosec(0)' which is invalid. Cosec "
                  "argument leads to division by zero."},
        ErrorCase{"cotan(x)", 0, 0,
                  "Error: sub expression 'cotan(x)' became 'cotan(0)' which is invalid. Cotan "
                  "argument leads to division by zero."},
        ErrorCase{"arcsin(x)", 1.5, 0,
                  "Error: sub expression 'arcsin(x)' became 'arcsin(1.5)' which is invalid. "
                  "ArcSin/ArcCos argument must be within [-1, 1]."},
        ErrorCase{"arccos(x)", -1.0000001, 0,
                  "Error: sub expression 'arccos(x)' became 'arccos(-1)' which is invalid. "
                  "ArcSin/ArcCos argument must be within [-1, 1]."},
        ErrorCase{"sech(x)", 1000, 0,
                  "Error: sub expression 'sech(x)' became 'sech(1000)' which is invalid. Sech "
                  "argument too large."},
        ErrorCase{"cosech(x)", 0, 0,
                  "Error: sub expression 'cosech(x)' became 'cosech(0)' which is invalid. "
                  "Cosech argument leads to division by zero."},
        ErrorCase{"coth(x)", 0, 0,
                  "Error: sub expression 'coth(x)' became 'coth(0)' which is invalid. Coth "
                  "argument leads to division by zero."},
        ErrorCase{"arccosh(x)", 0.5, 0,
                  "Error: sub expression 'arccosh(x)' became 'arccosh(0.5)' which is invalid. "
                  "ArcCosh argument must be greater than or equal to 1."},
        ErrorCase{"arctanh(x)", 1, 0,
                  "Error: sub expression 'arctanh(x)' became 'arctanh(1)' which is invalid. "
                  "ArcTanh argument must be exclusively between -1 and 1."},
        ErrorCase{"arcsech(x)", 0, 0,
                  "Error: sub expression 'arcsech(x)' became 'arcsech(0)' which is invalid. "
                  "ArcSech argument must be in (0, 1]."},
        ErrorCase{"arcsech(x)", 1.5, 0,
                  "Error: sub expression 'arcsech(x)' became 'arcsech(1.5)' which is invalid. "
                  "ArcSech argument must be in (0, 1]."},
        ErrorCase{"arccosech(x)", 0, 0,
                  "Error: sub expression 'arccosech(x)' became 'arccosech(0)' which is invalid. "
                  "ArcCosech argument cannot be zero."},
        ErrorCase{"arccotanh(x)", 0.5, 0,
                  "Error: sub expression 'arccotanh(x)' became 'arccotanh(0.5)' which is "
                  "invalid. ArcCotanh argument must be strictly outside [-1, 1]."},
        ErrorCase{"arccotanh(x)", 1, 0,
                  "Error: sub expression 'arccotanh(x)' became 'arccotanh(1)' which is invalid. "
                  "ArcCotanh argument must be strictly outside [-1, 1]."},
        ErrorCase{"arccotanh(x)", -1, 0,
                  "Error: sub expression 'arccotanh(x)' became 'arccotanh(-1)' which is "
                  "invalid. ArcCotanh argument must be strictly outside [-1, 1]."},
        ErrorCase{"exp2(x)", 2000, 0,
                  "Error: sub expression 'exp2(x)' became 'exp2(2000)' which is invalid. Exp2 "
                  "overflow or invalid result."},
        ErrorCase{"exp2(x)", kNaN, 0,
                  "Error: sub expression 'exp2(x)' became 'exp2(NaN)' which is invalid. Exp2 "
                  "overflow or invalid result."},
        ErrorCase{"exp10(x)", 400, 0,
                  "Error: sub expression 'exp10(x)' became 'exp10(400)' which is invalid. "
                  "Exp10 overflow or invalid result."}));

// Mended: the reciprocal inverse functions have no real value for
// 0 <= |x| < 1; that is the user's domain error, not a silent NaN.
INSTANTIATE_TEST_SUITE_P(
    ReciprocalInverses, MathParserFailsWith,
    ::testing::Values(
        ErrorCase{"arcsec(x)", 0.5, 0,
                  "Error: sub expression 'arcsec(x)' became 'arcsec(0.5)' which is invalid. "
                  "ArcSec argument must satisfy |x| >= 1."},
        ErrorCase{"arcsec(x)", 0, 0,
                  "Error: sub expression 'arcsec(x)' became 'arcsec(0)' which is invalid. "
                  "ArcSec argument must satisfy |x| >= 1."},
        ErrorCase{"arccosec(x)", -0.5, 0,
                  "Error: sub expression 'arccosec(x)' became 'arccosec(-0.5)' which is "
                  "invalid. ArcCosec argument must satisfy |x| >= 1."},
        ErrorCase{"arccosec(x*y)", 0.25, 2,
                  "Error: sub expression 'arccosec(x * y)' became 'arccosec(0.5)' which is "
                  "invalid. ArcCosec argument must satisfy |x| >= 1."}));

// sign of NaN fails in a different way from the domain checks. The message names the expression
// index ('0') instead of quoting a sub expression, contains "\r\n", and leaves DomainErrorFlag
// false.
INSTANTIATE_TEST_SUITE_P(GenericFaults, MathParserFailsWith,
                         ::testing::Values(ErrorCase{
                             "sign(x)", kNaN, 0,
                             "Runtime error on RPN stack evaluation for expression '0'. \r\n"
                             "Function does not accept floating point Not-a-Number values.",
                             false}));

// These argument checks are ordered comparisons, which are false for NaN. A NaN argument therefore
// reaches the math function and comes back as NaN without an error, unlike sqrt, exp, exp2 and
// sign above, which report NaN.
TEST(MathParserEvaluate, NaNArgumentsPassOrderedChecksWithoutError) {
  MathParser p(Names{"x"});
  // Includes division and mod, whose zero-divisor checks are not triggered by a NaN numerator.
  const char* exprs[] = {"ln(x)",       "log(x)",     "arcsin(x)",    "arccosh(x)",
                         "arctanh(x)",  "arcsech(x)", "arccotanh(x)", "arcsec(x)",
                         "arccotan(x)", "x/2",        "mod(x, 2)"};
  // The expression index equals the array position, so failure output can name the expression's
  // text.
  for (int i = 0; i < static_cast<int>(std::size(exprs)); ++i) {
    ASSERT_TRUE(p.AddExpression(i, exprs[i]).ok) << exprs[i];
  }
  // One variable set once, read by all eleven expressions.
  p.SetVariable(0, kNaN);
  // The flag persists after a failure, so the first expression that raises an error would show
  // here and at every later index.
  for (int i = 0; i < p.ExpressionCount(); ++i) {
    EXPECT_TRUE(std::isnan(p.EvaluateExpression(i))) << exprs[i];
    // The message is printed to identify which check refused NaN.
    EXPECT_FALSE(p.ErrorFlag()) << exprs[i] << ": " << p.ErrorMessage();
  }
}

// The generic message names the index the expression was stored under, 2 here, and does not quote
// the sign call inside "1 + sign(x)".
TEST(MathParserEvaluate, GenericFaultNamesTheExpressionIndex) {
  MathParser p(Names{"x"});
  ASSERT_TRUE(p.AddExpression(0, "x").ok);
  ASSERT_TRUE(p.AddExpression(1, "x").ok);
  ASSERT_TRUE(p.AddExpression(2, "1 + sign(x)").ok);
  p.SetVariable(0, kNaN);
  // NaN reaches sign through x, so the fault comes from inside a larger expression.
  EXPECT_TRUE(std::isnan(p.EvaluateExpression(2)));
  EXPECT_EQ(p.ErrorMessage(),
            "Runtime error on RPN stack evaluation for expression '2'. \r\nFunction does not "
            "accept floating point Not-a-Number values.");
  // The generic fault is not a domain error.
  EXPECT_FALSE(p.DomainErrorFlag());
}

// y is never set and reads as 0 here, so both x / y and ln(y) would fail. Only the division is
// reported, so evaluation stops at the first failure and the ln message never overwrites it.
TEST(MathParserEvaluate, FirstErrorEndsTheEvaluation) {
  MathParser p(Names{"x", "y"});
  ASSERT_TRUE(p.AddExpression(0, "x/y + ln(y)").ok);
  p.SetVariable(0, 1);
  EXPECT_TRUE(std::isnan(p.EvaluateExpression(0)));
  EXPECT_EQ(p.ErrorMessage(),
            "Error: sub expression 'x / y' became '1 / 0' which is invalid. Division by zero is "
            "not allowed.");
}

// After a domain error, the flag and the message stay as they were through later successful
// evaluations until ClearError is called.
TEST(MathParserEvaluate, DomainErrorStaysVisibleThroughLaterEvaluations) {
  MathParser p(Names{"x", "y"});
  ASSERT_TRUE(p.AddExpression(0, "x/y").ok);
  ASSERT_TRUE(p.AddExpression(1, "x+y").ok);
  p.SetVariable(0, 1);
  EXPECT_TRUE(std::isnan(p.EvaluateExpression(0)));
  const std::string message = p.ErrorMessage();
  // x + y = 1 + 0. The value is correct even though the error flag is still set from the failed
  // evaluation.
  EXPECT_EQ(p.EvaluateExpression(1), 1.0);
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_TRUE(p.DomainErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), message);

  // The same expression evaluates normally once its input is fixed, and the
  // evaluation after a failure starts from an empty stack.
  p.SetVariable(1, 4);
  // Exactly 0.25 shows that nothing the failed run left behind reaches this result.
  EXPECT_EQ(p.EvaluateExpression(0), 0.25);
  // ClearError resets the flag; evaluating again confirms that clearing changes nothing about the
  // result.
  p.ClearError();
  EXPECT_EQ(p.EvaluateExpression(0), 0.25);
  EXPECT_FALSE(p.ErrorFlag());

  // A later failure of another kind replaces the message and the domain flag.
  EXPECT_TRUE(std::isnan(p.EvaluateExpression(7)));
  // An expression index that was never added returns NaN and reports its own text, replacing the
  // earlier message.
  EXPECT_EQ(p.ErrorMessage(), "Index 7 is out of bounds for nparser expressions list.");
  // The index error is not a domain error, so the flag left by the earlier division drops to
  // false.
  EXPECT_FALSE(p.DomainErrorFlag());
}

// ---- The handlers on their own -------------------------------------------------

TEST(MathParserHandlers, DescribeFailuresAndStaySilentOnSuccess) {
  // d starts filled, so a success must actively clear it; merely leaving it untouched would fail
  // the checks below.
  std::optional<std::string> d = "stale";
  // The handlers are static and report refusals through the optional: on success they return the
  // value and leave d empty.
  EXPECT_EQ(MathParser::HandlePowerOperation(2, 3, d), 8.0);
  EXPECT_FALSE(d.has_value());
  // Handler texts carry neither the "Error:" prefix nor a final period. The evaluator adds the
  // period, which is how texts that already end in one produce the ".." seen in the square-root
  // messages.
  EXPECT_TRUE(std::isnan(MathParser::HandlePowerOperation(-2, 0.5, d)));
  EXPECT_EQ(d, "Fractional exponent with negative mantissa not allowed. (-2) ^ (0.5)");
  // NaN ^ 3.5 is NaN from pow itself and is returned as it is; the x^y value case with NaN and 2.5
  // likewise raises no error.
  EXPECT_TRUE(std::isnan(MathParser::HandlePowerOperation(kNaN, 3.5, d)));
  EXPECT_FALSE(d.has_value()) << "a NaN result of pow is returned, not refused";

  EXPECT_EQ(MathParser::HandleSqrtOperation(9, d), 3.0);
  EXPECT_FALSE(d.has_value());
  // -0.0 is not below zero, so there is no domain error, and the result compares equal to zero.
  EXPECT_EQ(MathParser::HandleSqrtOperation(-0.0, d), 0.0);
  EXPECT_FALSE(d.has_value());
  // Even the tiniest negative argument is refused, and it appears in six-digit form, -1E-300.
  EXPECT_TRUE(std::isnan(MathParser::HandleSqrtOperation(-1e-300, d)));
  EXPECT_EQ(d,
            "Domain error on Sqrt(-1E-300). Cannot calculate the square root of a negative "
            "number.");

  // Results in the subnormal range are accepted.
  EXPECT_GT(MathParser::HandleExpOperation(-740, d), 0.0);
  // -740 lies above the threshold of about -745.13, so a subnormal result counts as success.
  EXPECT_FALSE(d.has_value());
  // -746 lies below that threshold and is refused as underflow.
  EXPECT_TRUE(std::isnan(MathParser::HandleExpOperation(-746, d)));
  EXPECT_EQ(d, "Underflow error on Exp(-746). Argument is below minimum threshold (~-745.13).");
}

// Six significant digits. Exponent form appears for 1234567 and 1e-5 but not for 123456 or 0.1,
// and infinities and NaN are written as words.
TEST(MathParserHandlers, RuntimeNumbersUseSixSignificantDigits) {
  EXPECT_EQ(MathParser::FormatRuntimeNumber(1234567), "1.23457E+06");
  EXPECT_EQ(MathParser::FormatRuntimeNumber(0.00001), "1E-05");
  EXPECT_EQ(MathParser::FormatRuntimeNumber(0.1), "0.1");
  EXPECT_EQ(MathParser::FormatRuntimeNumber(123456), "123456");
  EXPECT_EQ(MathParser::FormatRuntimeNumber(-kInf), "-Infinity");
  EXPECT_EQ(MathParser::FormatRuntimeNumber(kNaN), "NaN");
  // Operator spellings used in the "became" part; "?" for mod explains the text '-7 ? 0' in the
  // Division cases.
  EXPECT_EQ(MathParser::GetRuntimeOperatorString(OpCode::Xor), "XOR");
  EXPECT_EQ(MathParser::GetRuntimeOperatorString(OpCode::NotEqual), "<>");
  EXPECT_EQ(MathParser::GetRuntimeOperatorString(OpCode::Mod), "?");
}

// When no sub expression can be quoted, the builders fall back to the reason followed by the raw
// operand or argument values.
TEST(MathParserHandlers, MessagesWithoutASubExpressionStartQuoteTheOperands) {
  // Code whose operator has no complete operands before it cannot come from
  // the compiler, but the message builders must still say something useful.
  MathParser p;
  // A division with nothing before it, so the builder finds no operands in the code to quote.
  const std::vector<Instruction> lone = {{OpCode::Div, 0, 0}};
  EXPECT_EQ(p.BuildBinaryRuntimeErrorMessage(lone, 0, "Division by zero is not allowed", 1, 0),
            "Error: Division by zero is not allowed. Operands were 1 and 0.");
  const std::vector<Instruction> fn = {{OpCode::Ln, 0, 0}};
  // The builders are members, so they are called on a default parser that has no variables.
  EXPECT_EQ(p.BuildUnaryRuntimeErrorMessage(
                fn, 0, "Log/Ln argument must be strictly greater than 0", -2.5),
            "Error: Log/Ln argument must be strictly greater than 0. Argument was -2.5.");
}

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

// The evaluator runs the stored code through combined steps (an operand
// folded into its operator, a constant moved to the other side of + or *).
// Random expressions check that against a plain stack machine over the
// stored code: the results must be identical, bit for bit.
double ReferenceRun(const std::vector<Instruction>& code, const std::vector<double>& vars) {
  // Value stack of the reference machine; each instruction pushes, pops, or replaces the top.
  std::vector<double> st;
  // One pass in stored order, with no combined steps and no rearranged operands, which is exactly
  // what the evaluator's result is compared against.
  for (const Instruction& ins : code) {
    // Operands come off in reverse push order, so the first pop of a binary operator is its right
    // operand.
    auto pop = [&] {
      const double v = st.back();
      st.pop_back();
      return v;
    };
    switch (ins.Op) {
      case OpCode::Number:
        st.push_back(ins.Value);
        break;
      case OpCode::Variable:
        // at() checks the stored variable index against the three values passed in.
        st.push_back(vars.at(static_cast<std::size_t>(ins.VariableIndex)));
        break;
      case OpCode::Neg:
        // Negation replaces the top in place; its operand stays on the stack.
        st.back() = -st.back();
        break;
      // The condition, the then-value and the else-value are pushed in that order, so they pop as
      // else, then, condition. The test c != 0 treats NaN as true, matching the Logic cases.
      case OpCode::If: {
        // Initialisers in one declaration run left to right, so b, a and c take the pops in
        // exactly that order.
        const double b = pop(), a = pop(), c = pop();
        st.push_back(c != 0 ? a : b);
        break;
      }
      // Every remaining opcode is taken as binary: two pops, one push.
      default: {
        const double b = pop(), a = pop();
        double r;
        switch (ins.Op) {
          case OpCode::Add:
            r = a + b;
            break;
          case OpCode::Sub:
            r = a - b;
            break;
          case OpCode::Mul:
            r = a * b;
            break;
          case OpCode::Div:
            r = a / b;
            break;
          // The generator writes only ^2, so a * a is the reference. The evaluator's square must
          // therefore equal that product bit for bit, not a pow result.
          case OpCode::Pow:  // the generator writes only ^2
            EXPECT_EQ(b, 2.0);
            r = a * a;
            break;
          // The comparisons push 1.0 or 0.0, and any NaN operand makes them false.
          case OpCode::Greater:
            r = a > b;
            break;
          case OpCode::Smaller:
            r = a < b;
            break;
          case OpCode::GreaterEqual:
            r = a >= b;
            break;
          case OpCode::SmallerEqual:
            r = a <= b;
            break;
          // An opcode outside the generator's set fails the test, and the 0 pushed in its place
          // lets the run finish.
          default:
            ADD_FAILURE() << "unexpected opcode " << static_cast<int>(ins.Op);
            r = 0;
        }
        st.push_back(r);
      }
    }
  }
  // Well-formed code leaves one value, the result; empty code gives 0.
  return st.empty() ? 0.0 : st.front();
}

// k chooses the shape in bands out of 100: a leaf below 25, and always at depth 0. Then +, -, *,
// /, ^2, negation, a comparison and the conditional follow, with widths 15, 12, 15, 8, 7, 4, 5 and
// 9. Every operand is fully parenthesised, so the text means the intended tree whatever the
// precedence.
std::string RandomExpression(std::mt19937& gen, int depth) {
  std::uniform_int_distribution<int> pick(0, 99);
  const int k = pick(gen);
  if (depth == 0 || k < 25) {
    static const char* leaves[] = {"x", "y", "z", "2", "0.5", "3", "1.25", "7"};
    // A second draw picks the leaf; 100 values modulo 8 choose among the eight leaves nearly
    // evenly.
    return leaves[pick(gen) % 8];
  }
  // Both operands are generated before the shape is known; ^2 and negation leave b unused.
  const std::string a = RandomExpression(gen, depth - 1);
  const std::string b = RandomExpression(gen, depth - 1);
  if (k < 40) return "(" + a + ")+(" + b + ")";
  if (k < 52) return "(" + a + ")-(" + b + ")";
  if (k < 67) return "(" + a + ")*(" + b + ")";
  if (k < 75) return "(" + a + ")/(" + b + ")";
  if (k < 82) return "(" + a + ")^2";
  if (k < 86) return "-(" + a + ")";
  // An odd k gives > and an even k gives <=, so both comparison forms appear.
  if (k < 91) return "(" + a + ")" + (k % 2 ? ">" : "<=") + "(" + b + ")";
  const std::string c = RandomExpression(gen, depth - 1);
  // b is both the right side of the condition and the then-value, so the conditional sometimes
  // returns an operand of its own test.
  return "if (" + a + ") > (" + b + ") then (" + b + ") else (" + c + ")";
}

// Random expressions are evaluated by the parser and by ReferenceRun on the parser's own stored
// code, and every result must match to the bit.
TEST(MathParserEvaluate, CombinedStepsMatchAPlainStackMachine) {
  // The fixed seed keeps the 400 expressions and the variable values the same on every run, so a
  // failure reproduces.
  std::mt19937 gen(7);
  // Values from [-3, 3): an exact zero divisor is unlikely, so few samples are lost to division
  // errors.
  std::uniform_real_distribution<double> value(-3, 3);
  int compared = 0;
  for (int n = 0; n < 400; ++n) {
    // Depth 5 limits the nesting, and the leaf probability at each level usually stops it sooner.
    const std::string text = RandomExpression(gen, 5);
    MathParser p(Names{"x", "y", "z"});
    const auto r = p.AddExpression(0, text);
    ASSERT_TRUE(r.ok) << text << ": " << r.message;
    for (int k = 0; k < 10; ++k) {
      const std::vector<double> vars = {value(gen), value(gen), value(gen)};
      // The indexes follow the Names order: x is 0, y is 1 and z is 2.
      for (int v = 0; v < 3; ++v) p.SetVariable(v, vars[static_cast<std::size_t>(v)]);
      // The flag persists after a failure, so without this, one error would make every later
      // sample of the run be skipped.
      p.ClearError();
      const double got = p.EvaluateExpression(0);
      // A failed evaluation returns NaN and stops, while the reference would carry on with IEEE
      // values, so there is nothing comparable.
      if (p.ErrorFlag()) continue;  // a division by exactly zero or an overflow
      // The reference runs the code exactly as stored after optimising. Only the evaluator's
      // combined steps are checked here, not the parse or the folding.
      const double want = ReferenceRun(p.Expressions()[0].Code, vars);
      // NaN is matched by isnan, since two NaNs need not share their sign or payload bits.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << text;
      } else {
        // Comparing the bit patterns also tells -0.0 from +0.0, which a floating-point equality
        // would treat as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
            << text << " at " << vars[0] << ", " << vars[1] << ", " << vars[2] << ": " << got
            << " vs " << want;
      }
      ++compared;
    }
  }
  // At most 4000 samples exist; requiring more than 3000 guarantees the skipped errors leave most
  // of the comparisons in place.
  EXPECT_GT(compared, 3000);
}

}  // namespace
}  // namespace varkolin
