#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "language/expression/OpCode.h"

namespace varkolin {

// What an operation refused. The functions below report it instead of text,
// so that the evaluator's loop never allocates; Operations::Describe words it
// afterwards.
enum class Refusal : std::uint8_t {
  None,
  // Refusals of the argument.
  DivisionByZero,
  ModulusByZero,
  PowZeroMantissa,
  PowFractionalNegative,
  SqrtNegative,
  SqrtNaN,
  SqrtInfinity,
  ExpNaN,
  LogArgument,
  SecArgument,
  CosecArgument,
  CotanArgument,
  ArcSinCosArgument,
  ArcSecArgument,
  ArcCosecArgument,
  ArcCotanArgument,
  SechArgument,
  CosechArgument,
  CothArgument,
  ArcCoshArgument,
  ArcTanhArgument,
  ArcSechArgument,
  ArcCosechArgument,
  ArcCotanhArgument,
  SignNaN,
  // Refusals of a computed result: too large or too small to represent.
  PowOverflow,
  PowUnderflow,
  ExpOverflowInfinity,
  ExpOverflow,
  ExpUnderflowInfinity,
  ExpUnderflow,
  Exp2Result,
  Exp10Result,
};

// The arithmetic of every operation, once: the evaluator runs these in its
// loop and the optimiser folds constants with them, so the two cannot
// disagree. A function that can fail takes a Refusal it sets on failure; a
// refused argument gives NaN, a refused result is still returned as computed
// (folding needs only a finite result, evaluation refuses it).
class Operations {
 public:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  // x == trunc(x) without a call into libm (trunc is not an instruction on
  // baseline x86-64): every double of magnitude 2^52 or more is an integer,
  // and so, as trunc sees it, is infinity. False for NaN.
  static bool IsInteger(double x) {
    if (std::fabs(x) < 0x1p52) return static_cast<double>(static_cast<std::int64_t>(x)) == x;
    return !std::isnan(x);
  }

  // ---- Operators -------------------------------------------------------------

  static double Add(double a, double b) { return a + b; }
  static double Sub(double a, double b) { return a - b; }
  static double Mul(double a, double b) { return a * b; }

  static double Div(double a, double b, Refusal& refusal) {
    if (b == 0) return Refuse(refusal, Refusal::DivisionByZero);
    return a / b;
  }

  // The power rules, first match wins.
  static double Pow(double base, double exponent, Refusal& refusal) {
    if (exponent == 0) return 1.0;
    if (base == 0 && exponent < 0) return Refuse(refusal, Refusal::PowZeroMantissa);
    // Small integer powers by multiplication: faster than pow and exact in
    // the order written. An overflow is still refused like any other power.
    // One range test first keeps the common general exponent off the chain
    // of comparisons (a NaN exponent fails it too).
    if (std::fabs(exponent) <= 4) {
      const int n = static_cast<int>(exponent);
      if (n == exponent) {
        double small;
        switch (n) {
          case 1:
            small = base;
            break;
          case 2:
            small = base * base;
            break;
          case 3:
            small = (base * base) * base;
            break;
          case 4:
            small = ((base * base) * base) * base;
            break;
          case -1:
            small = 1.0 / base;
            break;
          case -2:
            small = 1.0 / (base * base);
            break;
          case -3:
            small = 1.0 / ((base * base) * base);
            break;
          default:
            small = 1.0 / (((base * base) * base) * base);
            break;
        }
        if (std::isinf(small)) refusal = Refusal::PowOverflow;
        return small;
      }
    }
    if (base == 10 && exponent >= -14 && exponent <= 14 && IsInteger(exponent)) {
      return kPowersOfTen[static_cast<std::size_t>(static_cast<int>(exponent) + 14)];
    }
    if (base < 0 && !IsInteger(exponent)) return Refuse(refusal, Refusal::PowFractionalNegative);
    return PlatformPower(base, exponent, refusal);
  }

  // The power rules for an exponent known to be an integer outside -4..4 (a
  // constant, classified once when the expression is stored): only the
  // zero-mantissa, table and platform rules can apply.
  static double PowInteger(double base, double exponent, Refusal& refusal) {
    if (base == 0 && exponent < 0) return Refuse(refusal, Refusal::PowZeroMantissa);
    if (base == 10 && exponent >= -14 && exponent <= 14) {
      return kPowersOfTen[static_cast<std::size_t>(static_cast<int>(exponent) + 14)];
    }
    return PlatformPower(base, exponent, refusal);
  }

  // x ^ 2, the commonest power: the product and overflow test the power
  // rules give for exponent 2, without going through them.
  static double Square(double x, Refusal& refusal) {
    const double r = x * x;
    if (std::isinf(r)) refusal = Refusal::PowOverflow;
    return r;
  }

  static double Greater(double a, double b) { return Truth(a > b); }
  static double Smaller(double a, double b) { return Truth(a < b); }
  static double EqualEquals(double a, double b) { return Truth(a == b); }
  static double GreaterEqual(double a, double b) { return Truth(a >= b); }
  static double SmallerEqual(double a, double b) { return Truth(a <= b); }
  static double NotEqual(double a, double b) { return Truth(!(a == b)); }
  static double And(double a, double b) { return Truth(!(a == 0) & !(b == 0)); }
  static double Or(double a, double b) { return Truth((a != 0) | (b != 0)); }
  static double Xor(double a, double b) { return Truth((a != 0) != (b != 0)); }

  // NaN counts as true.
  static double If(double condition, double whenTrue, double whenFalse) {
    const std::uint64_t mask = -static_cast<std::uint64_t>(condition != 0);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(whenTrue) & mask) |
                                 (std::bit_cast<std::uint64_t>(whenFalse) & ~mask));
  }

  // ---- Two-argument functions ------------------------------------------------

  static double Mod(double a, double b, Refusal& refusal) {
    if (b == 0) return Refuse(refusal, Refusal::ModulusByZero);
    return std::fmod(a, b);
  }

  // -0 counts below +0; NaN wins over everything.
  static double Min(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    return (a < b || (a == b && std::signbit(a))) ? a : b;
  }
  static double Max(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    return (a > b || (a == b && !std::signbit(a))) ? a : b;
  }

  // ---- One-argument functions ------------------------------------------------

  static double Neg(double x) { return -x; }

  static double Exp(double x, Refusal& refusal) {
    if (x == 0) return 1.0;
    if (x == 1) return 2.718281828459045;
    if (std::isnan(x)) return Refuse(refusal, Refusal::ExpNaN);
    // Decided on the computed result rather than on a threshold, so every
    // argument whose exponential is representable (subnormals included)
    // passes.
    const double e = std::exp(x);
    if (std::isinf(e)) {
      refusal = std::isinf(x) ? Refusal::ExpOverflowInfinity : Refusal::ExpOverflow;
    } else if (e == 0) {
      refusal = std::isinf(x) ? Refusal::ExpUnderflowInfinity : Refusal::ExpUnderflow;
    }
    return e;
  }

  static double Sqrt(double x, Refusal& refusal) {
    if (x == 0) return 0.0;
    if (x == 1) return 1.0;
    if (x < 0) return Refuse(refusal, Refusal::SqrtNegative);
    if (std::isnan(x)) return Refuse(refusal, Refusal::SqrtNaN);
    if (std::isinf(x)) return Refuse(refusal, Refusal::SqrtInfinity);
    return std::sqrt(x);
  }

  static double Ln(double x, Refusal& refusal) {
    if (x <= 0) return Refuse(refusal, Refusal::LogArgument);
    return std::log(x);
  }
  // Log and Log10 both.
  static double Log10(double x, Refusal& refusal) {
    if (x <= 0) return Refuse(refusal, Refusal::LogArgument);
    return std::log10(x);
  }

  static double Sin(double x) { return std::sin(x); }
  static double Cos(double x) { return std::cos(x); }
  static double Tan(double x) { return std::tan(x); }

  static double Sec(double x, Refusal& refusal) {
    const double c = std::cos(x);
    if (c == 0) return Refuse(refusal, Refusal::SecArgument);
    return 1.0 / c;
  }
  static double Cosec(double x, Refusal& refusal) {
    const double sine = std::sin(x);
    if (sine == 0) return Refuse(refusal, Refusal::CosecArgument);
    return 1.0 / sine;
  }
  static double Cotan(double x, Refusal& refusal) {
    const double t = std::tan(x);
    if (t == 0) return Refuse(refusal, Refusal::CotanArgument);
    return 1.0 / t;
  }

  static double ArcSin(double x, Refusal& refusal) {
    if (x < -1 || x > 1) return Refuse(refusal, Refusal::ArcSinCosArgument);
    return std::asin(x);
  }
  static double ArcCos(double x, Refusal& refusal) {
    if (x < -1 || x > 1) return Refuse(refusal, Refusal::ArcSinCosArgument);
    return std::acos(x);
  }
  static double ArcTan(double x) { return std::atan(x); }

  // The reciprocal forms have no real value for 0 < |x| < 1 (and 1/0 is out
  // of range too): a NaN from a real argument is the user's domain error,
  // not a number to hand on.
  static double ArcSec(double x, Refusal& refusal) {
    const double r = std::acos(1.0 / x);
    if (std::isnan(r) && std::isfinite(x)) return Refuse(refusal, Refusal::ArcSecArgument);
    return r;
  }
  static double ArcCosec(double x, Refusal& refusal) {
    const double r = std::asin(1.0 / x);
    if (std::isnan(r) && std::isfinite(x)) return Refuse(refusal, Refusal::ArcCosecArgument);
    return r;
  }
  static double ArcCotan(double x, Refusal& refusal) {
    const double r = std::atan(1.0 / x);
    if (std::isnan(r) && std::isfinite(x)) return Refuse(refusal, Refusal::ArcCotanArgument);
    return r;
  }

  static double Abs(double x) { return std::fabs(x); }
  static double Fix(double x) { return std::trunc(x); }
  static double Int(double x) { return std::floor(x); }

  static double Sign(double x, Refusal& refusal) {
    if (std::isnan(x)) return Refuse(refusal, Refusal::SignNaN);
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
  }

  static double Not(double x) { return Truth(x == 0); }

  static double Sinh(double x) { return std::sinh(x); }
  static double Cosh(double x) { return std::cosh(x); }
  static double Tanh(double x) { return std::tanh(x); }

  static double Sech(double x, Refusal& refusal) {
    const double c = std::cosh(x);
    if (std::isinf(c)) return Refuse(refusal, Refusal::SechArgument);
    return 1.0 / c;
  }
  static double Cosech(double x, Refusal& refusal) {
    const double sine = std::sinh(x);
    if (sine == 0) return Refuse(refusal, Refusal::CosechArgument);
    return 1.0 / sine;
  }
  static double Coth(double x, Refusal& refusal) {
    const double t = std::tanh(x);
    if (t == 0) return Refuse(refusal, Refusal::CothArgument);
    return 1.0 / t;
  }

  // asinh directly: the logarithmic formula loses everything for large
  // negative arguments (x + sqrt(x*x + 1) cancels to 0).
  static double ArcSinh(double x) { return std::asinh(x); }
  static double ArcCosh(double x, Refusal& refusal) {
    if (x < 1) return Refuse(refusal, Refusal::ArcCoshArgument);
    return std::acosh(x);
  }
  static double ArcTanh(double x, Refusal& refusal) {
    if (x <= -1 || x >= 1) return Refuse(refusal, Refusal::ArcTanhArgument);
    return std::atanh(x);
  }
  // ln((1 + sqrt(1 - x²))/x) as log1p((1 - x + s)/x), s = sqrt((1 - x)(1 + x)):
  // near 1, 1 - x² cancels to a few bits and the quotient rounds to 1 before
  // the logarithm sees it, while 1 - x is exact there. Below 2^-30 the
  // result is ln(2/x) to well within an ulp, and 2/x would overflow for
  // subnormal x.
  static double ArcSech(double x, Refusal& refusal) {
    if (x <= 0 || x > 1) return Refuse(refusal, Refusal::ArcSechArgument);
    if (x < 0x1p-30) return std::log(2.0) - std::log(x);
    const double s = std::sqrt((1.0 - x) * (1.0 + x));
    return std::log1p((1.0 - x + s) / x);
  }
  static double ArcCosech(double x, Refusal& refusal) {
    if (x == 0) return Refuse(refusal, Refusal::ArcCosechArgument);
    return std::asinh(1.0 / x);
  }
  // 0.5·ln((x + 1)/(x - 1)) as 0.5·log1p(2/(|x| - 1)) with the sign of x: for
  // large x the quotient rounds to 1 and the logarithm keeps only its
  // rounding, while |x| - 1 is exact near 1 and 2/(|x| - 1) carries every
  // digit far from it.
  static double ArcCotanh(double x, Refusal& refusal) {
    if (x >= -1 && x <= 1) return Refuse(refusal, Refusal::ArcCotanhArgument);
    return std::copysign(0.5 * std::log1p(2.0 / (std::fabs(x) - 1.0)), x);
  }

  static double Exp2(double x, Refusal& refusal) {
    const double r = std::pow(2.0, x);
    if (!std::isfinite(r)) refusal = Refusal::Exp2Result;
    return r;
  }
  static double Exp10(double x, Refusal& refusal) {
    const double r = std::pow(10.0, x);
    if (!std::isfinite(r)) refusal = Refusal::Exp10Result;
    return r;
  }

  static double Frac(double x) { return x - std::floor(x); }
  static double Cbrt(double x) { return std::cbrt(x); }
  // Halves to even: the default rounding mode, which nearbyint uses.
  static double Round(double x) { return std::nearbyint(x); }

  // ---- Folding and words -----------------------------------------------------

  // The value the optimiser puts in place of `op` applied to constants (`b`
  // is ignored for one operand), as the opcode table's folding rule says;
  // nothing when the operation is left for evaluation.
  static std::optional<double> Fold(OpCode op, double a, double b);

  // Every operation of one or two operands that has a function here (all
  // but Rand), by opcode; NaN and no refusal for any other opcode.
  static double Apply(OpCode op, double a, double b, Refusal& refusal);

  // True for every refusal that is the user's domain error; a NaN given to
  // Sign is a fault of the evaluation instead.
  static bool IsDomainError(Refusal refusal) {
    return refusal != Refusal::None && refusal != Refusal::SignNaN;
  }

  // The description an error message quotes; `a` is the base or the
  // argument, `b` the exponent. "" for None.
  static std::string Describe(Refusal refusal, double a, double b);

 private:
  // Exact decimal powers of ten: pow(10, n) is not guaranteed to give the
  // nearest double, and 10^n with small integer n is common in user
  // programs.
  static constexpr std::array<double, 29> kPowersOfTen = {
      1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,
      1e1,   1e2,   1e3,   1e4,   1e5,   1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14};

  static double Refuse(Refusal& refusal, Refusal why) {
    refusal = why;
    return kNaN;
  }

  // The last power rule: overflow and underflow of the platform power are
  // refused; a NaN result is returned unchanged.
  static double PlatformPower(double base, double exponent, Refusal& refusal) {
    const double r = std::pow(base, exponent);
    if (std::isinf(r)) {
      refusal = Refusal::PowOverflow;
    } else if (r == 0 && base != 0) {
      refusal = Refusal::PowUnderflow;
    }
    return r;
  }

  // Comparisons and If without branches: their outcomes follow the data, so
  // a branch would be mispredicted about as often as not.
  static double Truth(bool b) { return static_cast<double>(b); }

  // False for the refusals of a result that is out of range.
  static bool RefusesArgument(Refusal refusal);
};

}  // namespace varkolin
