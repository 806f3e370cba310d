/*
 * Carries out each opcode's arithmetic on doubles and decides when constants may be folded. Fold
 * reads the table's folding rule, runs Apply or the platform power, and keeps the value only when
 * RefusesArgument lets the refusal pass and the result is finite. Apply sends each opcode to its
 * own Operations member, passing a Refusal that the member may set. Describe turns a refusal into
 * message text, quoting operands through Shortest.
 */
#include "language/expression/Operations.h"

#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Writes an operand for the Pow, Sqrt and Exp messages in Describe.
std::string Shortest(double x) {
  return InvariantNumber::ToShortest(x);
}

}  // namespace

// Returns nullopt when the op must stay unfolded; a and b are the constant operands, and b is
// ignored by one-operand ops.
std::optional<double> Operations::Fold(OpCode op, double a, double b) {
  // Starts at None because members that take no Refusal never write it, so a stale value from a
  // caller cannot leak into the check below.
  Refusal refusal = Refusal::None;
  // Starts as NaN so a fold rule outside the three cases fails the finiteness test and yields
  // nullopt.
  double r = kNaN;
  // Byte values naming no member read the empty row, whose rule is Never, so they reach the early
  // return.
  switch (OpCodeInfoOf(op).Fold) {
    case FoldRule::Never:
      return std::nullopt;
    case FoldRule::Evaluated:
      r = Apply(op, a, b, refusal);
      break;
    case FoldRule::PlatformPower:
      // Bypasses Apply's Pow, so a folded power keeps the platform's value rather than the
      // evaluator's exact products.
      r = PlatformPower(a, b, refusal);
      break;
  }
  // Both tests are needed: an overflow refusal passes RefusesArgument but may leave an infinite
  // result, which the second test rejects. For example, a zero modulus sets ModulusByZero, which
  // RefusesArgument treats as refused, so nothing folds.
  if (RefusesArgument(refusal) || !std::isfinite(r)) return std::nullopt;
  return r;
}

// Leaves refusal untouched for ops that cannot fail, so callers must reset it before each call.
// One-operand ops read only a.
double Operations::Apply(OpCode op, double a, double b, Refusal& refusal) {
  switch (op) {
    case OpCode::Add:
      return Add(a, b);
    case OpCode::Sub:
      return Sub(a, b);
    case OpCode::Mul:
      return Mul(a, b);
    case OpCode::Div:
      return Div(a, b, refusal);
    case OpCode::Pow:
      return Pow(a, b, refusal);
    case OpCode::Greater:
      return Greater(a, b);
    case OpCode::Smaller:
      return Smaller(a, b);
    case OpCode::EqualEquals:
      return EqualEquals(a, b);
    case OpCode::GreaterEqual:
      return GreaterEqual(a, b);
    case OpCode::SmallerEqual:
      return SmallerEqual(a, b);
    case OpCode::NotEqual:
      return NotEqual(a, b);
    case OpCode::And:
      return And(a, b);
    case OpCode::Or:
      return Or(a, b);
    case OpCode::Xor:
      return Xor(a, b);
    case OpCode::Mod:
      return Mod(a, b, refusal);
    case OpCode::Min:
      return Min(a, b);
    case OpCode::Max:
      return Max(a, b);
    case OpCode::Neg:
      return Neg(a);
    case OpCode::Exp:
      return Exp(a, refusal);
    case OpCode::Sqrt:
      return Sqrt(a, refusal);
    case OpCode::Ln:
      return Ln(a, refusal);
    case OpCode::Log:
    // Log and Log10 run the same routine, so log is base ten here and ln is the natural logarithm.
    case OpCode::Log10:
      return Log10(a, refusal);
    case OpCode::Sin:
      return Sin(a);
    case OpCode::Cos:
      return Cos(a);
    case OpCode::Tan:
      return Tan(a);
    case OpCode::Sec:
      return Sec(a, refusal);
    case OpCode::Cosec:
      return Cosec(a, refusal);
    case OpCode::Cotan:
      return Cotan(a, refusal);
    case OpCode::ArcSin:
      return ArcSin(a, refusal);
    case OpCode::ArcCos:
      return ArcCos(a, refusal);
    case OpCode::ArcTan:
      return ArcTan(a);
    case OpCode::ArcSec:
      return ArcSec(a, refusal);
    case OpCode::ArcCosec:
      return ArcCosec(a, refusal);
    case OpCode::ArcCotan:
      return ArcCotan(a, refusal);
    case OpCode::Abs:
      return Abs(a);
    case OpCode::Fix:
      return Fix(a);
    case OpCode::Int:
      return Int(a);
    case OpCode::Sign:
      return Sign(a, refusal);
    case OpCode::Not:
      return Not(a);
    case OpCode::Sinh:
      return Sinh(a);
    case OpCode::Cosh:
      return Cosh(a);
    case OpCode::Tanh:
      return Tanh(a);
    case OpCode::Sech:
      return Sech(a, refusal);
    case OpCode::Cosech:
      return Cosech(a, refusal);
    case OpCode::Coth:
      return Coth(a, refusal);
    case OpCode::ArcSinh:
      return ArcSinh(a);
    case OpCode::ArcCosh:
      return ArcCosh(a, refusal);
    case OpCode::ArcTanh:
      return ArcTanh(a, refusal);
    case OpCode::ArcSech:
      return ArcSech(a, refusal);
    case OpCode::ArcCosech:
      return ArcCosech(a, refusal);
    case OpCode::ArcCotanh:
      return ArcCotanh(a, refusal);
    case OpCode::Exp2:
      return Exp2(a, refusal);
    case OpCode::Exp10:
      return Exp10(a, refusal);
    case OpCode::Frac:
      return Frac(a);
    case OpCode::Cbrt:
      return Cbrt(a);
    case OpCode::Round:
      return Round(a);
    // These are not computed here: leaves and If are handled by the evaluator, and Rand has no
    // entry. They, and any byte naming no member, fall through to NaN.
    case OpCode::None:
    case OpCode::Number:
    case OpCode::Variable:
    case OpCode::If:
    case OpCode::Rand:
      break;
  }
  return kNaN;
}

// Splits refusals into those that reject the argument and those that only report the size of the
// result. Only the first kind blocks folding; the second still lets a finite value through.
bool Operations::RefusesArgument(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
    case Refusal::PowOverflow:
    case Refusal::PowUnderflow:
    case Refusal::ExpOverflowInfinity:
    case Refusal::ExpOverflow:
    case Refusal::ExpUnderflowInfinity:
    case Refusal::ExpUnderflow:
    case Refusal::Exp2Result:
    case Refusal::Exp10Result:
      return false;
    // Any refusal added to the enum counts as rejecting its argument unless it is listed above.
    default:
      return true;
  }
}

// Gives the message text for a refusal. Only the Pow, Sqrt and Exp messages quote a or b; the rest
// ignore them.
std::string Operations::Describe(Refusal refusal, double a, double b) {
  switch (refusal) {
    case Refusal::None:
      // An empty string means there is nothing to report.
      return "";
    case Refusal::DivisionByZero:
      return "Division by zero is not allowed";
    case Refusal::ModulusByZero:
      return "Modulus by zero is not allowed";
    case Refusal::PowZeroMantissa:
      return "Negative exponent with zero mantissa not allowed. " + Shortest(a) + " ^ (" +
             Shortest(b) + ")";
    case Refusal::PowFractionalNegative:
      return "Fractional exponent with negative mantissa not allowed. (" + Shortest(a) + ") ^ (" +
             Shortest(b) + ")";
    case Refusal::PowOverflow:
      return "Overflow error on (" + Shortest(a) + ") ^ (" + Shortest(b) + ")";
    case Refusal::PowUnderflow:
      return "Underflow error on (" + Shortest(a) + ") ^ (" + Shortest(b) + ")";
    case Refusal::SqrtNegative:
      return "Domain error on Sqrt(" + Shortest(a) +
             "). Cannot calculate the square root of a negative number.";
    case Refusal::SqrtNaN:
      return "Argument for Sqrt is Not-a-Number (NaN).";
    case Refusal::SqrtInfinity:
      return "Result is Infinity because the argument was Infinity.";
    case Refusal::ExpNaN:
      return "Argument for Exp is Not-a-Number (NaN).";
    case Refusal::ExpOverflowInfinity:
      return "Overflow error: Exp(Infinity) results in Infinity.";
    case Refusal::ExpOverflow:
      return "Overflow error on Exp(" + Shortest(a) +
             "). Argument exceeds maximum threshold (~709.78).";
    case Refusal::ExpUnderflowInfinity:
      return "Underflow error: Exp(-Infinity) evaluates to 0.";
    case Refusal::ExpUnderflow:
      return "Underflow error on Exp(" + Shortest(a) +
             "). Argument is below minimum threshold (~-745.13).";
    case Refusal::LogArgument:
      return "Log/Ln argument must be strictly greater than 0";
    case Refusal::SecArgument:
      return "Sec argument leads to division by zero";
    case Refusal::CosecArgument:
      return "Cosec argument leads to division by zero";
    case Refusal::CotanArgument:
      return "Cotan argument leads to division by zero";
    case Refusal::ArcSinCosArgument:
      return "ArcSin/ArcCos argument must be within [-1, 1]";
    case Refusal::ArcSecArgument:
      return "ArcSec argument must satisfy |x| >= 1";
    case Refusal::ArcCosecArgument:
      return "ArcCosec argument must satisfy |x| >= 1";
    case Refusal::ArcCotanArgument:
      return "ArcCotan argument gives no real result";
    case Refusal::SechArgument:
      return "Sech argument too large";
    case Refusal::CosechArgument:
      return "Cosech argument leads to division by zero";
    case Refusal::CothArgument:
      return "Coth argument leads to division by zero";
    case Refusal::ArcCoshArgument:
      return "ArcCosh argument must be greater than or equal to 1";
    case Refusal::ArcTanhArgument:
      return "ArcTanh argument must be exclusively between -1 and 1";
    case Refusal::ArcSechArgument:
      return "ArcSech argument must be in (0, 1]";
    case Refusal::ArcCosechArgument:
      return "ArcCosech argument cannot be zero";
    case Refusal::ArcCotanhArgument:
      return "ArcCotanh argument must be strictly outside [-1, 1]";
    case Refusal::Exp2Result:
      return "Exp2 overflow or invalid result";
    case Refusal::Exp10Result:
      return "Exp10 overflow or invalid result";
    case Refusal::SignNaN:
      return "Function does not accept floating point Not-a-Number values.";
  }
  // Reached only for a refusal value outside the listed members, which also yields no message.
  return "";
}

}  // namespace varkolin
