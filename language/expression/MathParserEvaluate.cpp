// The stack machine of MathParser: what each opcode computes, which
// arguments are domain errors, and how a failure is worded.
//
// The success path allocates nothing: the stack was sized when the
// expression was stored, and every message is built only after a failure, in
// functions kept out of the loop.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "language/text/InvariantNumber.h"
#include "language/expression/MathParser.h"
#include "language/expression/OpCodeQuery.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact decimal powers of ten: pow(10, n) is not guaranteed to give the
// nearest double, and 10^n with small integer n is common in user programs.
constexpr std::array<double, 29> kPowersOfTen = {
    1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
    1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,  1e2,  1e3,  1e4,  1e5,
    1e6,   1e7,   1e8,   1e9,   1e10,  1e11, 1e12, 1e13, 1e14};

// What a handler refused; the text is only written after the fact, so the
// handlers themselves never allocate.
enum class Refusal : std::uint8_t {
  None,
  PowZeroMantissa,
  PowFractionalNegative,
  PowOverflow,
  PowUnderflow,
  SqrtNegative,
  SqrtNaN,
  SqrtInfinity,
  ExpNaN,
  ExpOverflowInfinity,
  ExpOverflow,
  ExpUnderflowInfinity,
  ExpUnderflow,
};

// x == trunc(x) without a call into libm (trunc is not an instruction on
// baseline x86-64): every double of magnitude 2^52 or more is an integer, and
// so, as trunc sees it, is infinity. False for NaN.
inline bool IsInteger(double x) {
  if (std::fabs(x) < 0x1p52) return static_cast<double>(static_cast<std::int64_t>(x)) == x;
  return !std::isnan(x);
}

inline double Power(double base, double exponent, Refusal& refusal) {
  if (exponent == 0) return 1.0;
  if (base == 0 && exponent < 0) {
    refusal = Refusal::PowZeroMantissa;
    return kNaN;
  }
  // Small integer powers by multiplication: faster than pow and exact in
  // the order written. An overflow is still refused like any other power.
  // One range test first keeps the common general exponent off the chain of
  // comparisons (a NaN exponent fails it too).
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
      if (std::isinf(small)) {
        refusal = Refusal::PowOverflow;
        return kNaN;
      }
      return small;
    }
  }
  if (base == 10 && exponent >= -14 && exponent <= 14 && IsInteger(exponent)) {
    return kPowersOfTen[static_cast<std::size_t>(static_cast<int>(exponent) + 14)];
  }
  if (base < 0 && !IsInteger(exponent)) {
    refusal = Refusal::PowFractionalNegative;
    return kNaN;
  }
  const double r = std::pow(base, exponent);
  if (std::isinf(r)) {
    refusal = Refusal::PowOverflow;
    return kNaN;
  }
  if (r == 0 && base != 0) {
    refusal = Refusal::PowUnderflow;
    return kNaN;
  }
  return r;
}

// The power rules for an exponent known to be an integer outside -4..4 (a
// constant, classified once when the expression is stored): only the
// zero-mantissa, table and pow rules can apply.
inline double PowerOfInteger(double base, double exponent, Refusal& refusal) {
  if (base == 0 && exponent < 0) {
    refusal = Refusal::PowZeroMantissa;
    return kNaN;
  }
  if (base == 10 && exponent >= -14 && exponent <= 14) {
    return kPowersOfTen[static_cast<std::size_t>(static_cast<int>(exponent) + 14)];
  }
  const double r = std::pow(base, exponent);
  if (std::isinf(r)) {
    refusal = Refusal::PowOverflow;
    return kNaN;
  }
  if (r == 0 && base != 0) {
    refusal = Refusal::PowUnderflow;
    return kNaN;
  }
  return r;
}

inline double SquareRoot(double x, Refusal& refusal) {
  if (x == 0) return 0.0;
  if (x == 1) return 1.0;
  if (x < 0) {
    refusal = Refusal::SqrtNegative;
    return kNaN;
  }
  if (std::isnan(x)) {
    refusal = Refusal::SqrtNaN;
    return kNaN;
  }
  if (std::isinf(x)) {
    refusal = Refusal::SqrtInfinity;
    return kNaN;
  }
  return std::sqrt(x);
}

inline double Exponential(double x, Refusal& refusal) {
  if (x == 0) return 1.0;
  if (x == 1) return 2.718281828459045;
  if (std::isnan(x)) {
    refusal = Refusal::ExpNaN;
    return kNaN;
  }
  // Decided on the computed result rather than on a threshold, so every
  // argument whose exponential is representable (subnormals included) passes.
  const double e = std::exp(x);
  if (std::isinf(e)) {
    refusal = std::isinf(x) ? Refusal::ExpOverflowInfinity : Refusal::ExpOverflow;
    return kNaN;
  }
  if (e == 0) {
    refusal = std::isinf(x) ? Refusal::ExpUnderflowInfinity : Refusal::ExpUnderflow;
    return kNaN;
  }
  return e;
}

std::string Shortest(double x) { return InvariantNumber::ToShortest(x); }

// `a` is the base or the argument, `b` the exponent.
std::string Describe(Refusal refusal, double a, double b) {
  switch (refusal) {
    case Refusal::None:
      return "";
    case Refusal::PowZeroMantissa:
      return "Negative exponent with zero mantissa not allowed. " + Shortest(a) + " ^ (" +
             Shortest(b) + ")";
    case Refusal::PowFractionalNegative:
      return "Fractional exponent with negative mantissa not allowed. (" + Shortest(a) +
             ") ^ (" + Shortest(b) + ")";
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
  }
  return "";
}

double Describe(double result, Refusal refusal, double a, double b,
                std::optional<std::string>& description) {
  if (refusal == Refusal::None) {
    description.reset();
  } else {
    description = Describe(refusal, a, b);
  }
  return result;
}

std::string ComposeDomainMessage(const std::string& subExpression, const std::string& values,
                                 std::string_view description) {
  if (subExpression == values) {
    return "Error: sub expression '" + subExpression + "' is invalid. " +
           std::string(description) + ".";
  }
  return "Error: sub expression '" + subExpression + "' became '" + values +
         "' which is invalid. " + std::string(description) + ".";
}

// Comparisons and If without branches: their outcomes follow the data, so a
// branch would be mispredicted about as often as not.
inline double Truth(bool b) { return static_cast<double>(b); }

inline double Select(bool condition, double whenTrue, double whenFalse) {
  const std::uint64_t mask = -static_cast<std::uint64_t>(condition);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(whenTrue) & mask) |
                               (std::bit_cast<std::uint64_t>(whenFalse) & ~mask));
}

// -0 counts below +0; NaN wins over everything.
inline double Minimum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return (a < b || (a == b && std::signbit(a))) ? a : b;
}

inline double Maximum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return (a > b || (a == b && !std::signbit(a))) ? a : b;
}

constexpr const char* kDivisionByZero = "Division by zero is not allowed";
constexpr const char* kModulusByZero = "Modulus by zero is not allowed";
constexpr const char* kLogDomain = "Log/Ln argument must be strictly greater than 0";
constexpr const char* kSecDomain = "Sec argument leads to division by zero";
constexpr const char* kCosecDomain = "Cosec argument leads to division by zero";
constexpr const char* kCotanDomain = "Cotan argument leads to division by zero";
constexpr const char* kArcSinCosDomain = "ArcSin/ArcCos argument must be within [-1, 1]";
constexpr const char* kArcSecDomain = "ArcSec argument must satisfy |x| >= 1";
constexpr const char* kArcCosecDomain = "ArcCosec argument must satisfy |x| >= 1";
constexpr const char* kArcCotanDomain = "ArcCotan argument gives no real result";
constexpr const char* kSechDomain = "Sech argument too large";
constexpr const char* kCosechDomain = "Cosech argument leads to division by zero";
constexpr const char* kCothDomain = "Coth argument leads to division by zero";
constexpr const char* kArcCoshDomain = "ArcCosh argument must be greater than or equal to 1";
constexpr const char* kArcTanhDomain = "ArcTanh argument must be exclusively between -1 and 1";
constexpr const char* kArcSechDomain = "ArcSech argument must be in (0, 1]";
constexpr const char* kArcCosechDomain = "ArcCosech argument cannot be zero";
constexpr const char* kArcCotanhDomain = "ArcCotanh argument must be strictly outside [-1, 1]";
constexpr const char* kExp2Domain = "Exp2 overflow or invalid result";
constexpr const char* kExp10Domain = "Exp10 overflow or invalid result";
constexpr const char* kSignNaN = "Function does not accept floating point Not-a-Number values.";

}  // namespace

// ---- Handlers ------------------------------------------------------------------

double MathParser::HandlePowerOperation(double base, double exponent,
                                        std::optional<std::string>& description) {
  Refusal refusal = Refusal::None;
  const double r = Power(base, exponent, refusal);
  return Describe(r, refusal, base, exponent, description);
}

double MathParser::HandleSqrtOperation(double x, std::optional<std::string>& description) {
  Refusal refusal = Refusal::None;
  const double r = SquareRoot(x, refusal);
  return Describe(r, refusal, x, 0, description);
}

double MathParser::HandleExpOperation(double x, std::optional<std::string>& description) {
  Refusal refusal = Refusal::None;
  const double r = Exponential(x, refusal);
  return Describe(r, refusal, x, 0, description);
}

// ---- Messages ------------------------------------------------------------------

std::string MathParser::FormatRuntimeNumber(double x) { return InvariantNumber::FormatG(x, 6); }

std::string_view MathParser::GetRuntimeOperatorString(OpCode op) {
  return MathCompiler::GetOperatorString(op);
}

std::string MathParser::BuildBinaryRuntimeErrorMessage(std::span<const Instruction> code,
                                                       int position,
                                                       std::string_view description,
                                                       double left, double right) const {
  const int rightStart = MathCompiler::GetSubExpressionStartIndex(code, position - 1);
  const int leftStart =
      rightStart > 0 ? MathCompiler::GetSubExpressionStartIndex(code, rightStart - 1) : -1;
  if (leftStart < 0 || position < 0 || static_cast<std::size_t>(position) >= code.size()) {
    return "Error: " + std::string(description) + ". Operands were " +
           FormatRuntimeNumber(left) + " and " + FormatRuntimeNumber(right) + ".";
  }
  const std::string subExpression = MathCompiler::ReconstructExpression(
      MathCompiler::SliceInstructions(code, leftStart, position), variableNames_);
  const std::string values =
      FormatRuntimeNumber(left) + " " +
      std::string(GetRuntimeOperatorString(code[static_cast<std::size_t>(position)].Op)) + " " +
      FormatRuntimeNumber(right);
  return ComposeDomainMessage(subExpression, values, description);
}

std::string MathParser::BuildUnaryRuntimeErrorMessage(std::span<const Instruction> code,
                                                      int position,
                                                      std::string_view description,
                                                      double argument) const {
  const int start = MathCompiler::GetSubExpressionStartIndex(code, position - 1);
  if (start < 0 || position < 0 || static_cast<std::size_t>(position) >= code.size()) {
    return "Error: " + std::string(description) + ". Argument was " +
           FormatRuntimeNumber(argument) + ".";
  }
  const std::string subExpression = MathCompiler::ReconstructExpression(
      MathCompiler::SliceInstructions(code, start, position), variableNames_);
  const std::string values =
      std::string(OpCodeLowerName(code[static_cast<std::size_t>(position)].Op)) + "(" +
      FormatRuntimeNumber(argument) + ")";
  return ComposeDomainMessage(subExpression, values, description);
}

[[gnu::cold, gnu::noinline]] double MathParser::FailBinary(const CompiledExpression& expression,
                                                           int position,
                                                           std::string_view description,
                                                           double left, double right) {
  SetError(BuildBinaryRuntimeErrorMessage(expression.Code, position, description, left, right),
           true);
  return kNaN;
}

[[gnu::cold, gnu::noinline]] double MathParser::FailUnary(const CompiledExpression& expression,
                                                          int position,
                                                          std::string_view description,
                                                          double argument) {
  SetError(BuildUnaryRuntimeErrorMessage(expression.Code, position, description, argument),
           true);
  return kNaN;
}

[[gnu::cold, gnu::noinline]] double MathParser::FailGeneric(int expressionIndex,
                                                            std::string_view description) {
  SetError("Runtime error on RPN stack evaluation for expression '" +
               InvariantNumber::FormatInt(expressionIndex) + "'. \r\n" +
               std::string(description),
           false);
  return kNaN;
}

double MathParser::NextRandom() {
  // The top 53 bits scaled by 2^-53: uniform on [0, 1), never 1.
  return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

// ---- The machine ---------------------------------------------------------------

namespace {

// Binary operators run as combined steps when an operand is a lone variable
// or constant, so that the operand never goes through stack memory. Each
// combinable operator has four kinds from its base:
//   +0  top = top OP variable          +1  top = top OP constant
//   +2  push (variable OP variable)    +3  push (variable OP constant)
// (for +2 and +3 the left variable is Step::LeftIndex).
constexpr std::uint8_t kCombinedBase = kOpCodeCount;
constexpr OpCode kCombinable[] = {OpCode::Add,          OpCode::Sub,         OpCode::Mul,
                                  OpCode::Div,          OpCode::Pow,         OpCode::Greater,
                                  OpCode::Smaller,      OpCode::GreaterEqual, OpCode::SmallerEqual};
constexpr int kCombinableCount = static_cast<int>(std::size(kCombinable));

constexpr std::uint8_t Base(int slot) {
  return static_cast<std::uint8_t>(kCombinedBase + 4 * slot);
}
constexpr std::uint8_t kAddBase = Base(0);
constexpr std::uint8_t kSubBase = Base(1);
constexpr std::uint8_t kMulBase = Base(2);
constexpr std::uint8_t kDivBase = Base(3);
constexpr std::uint8_t kPowBase = Base(4);
constexpr std::uint8_t kGreaterBase = Base(5);
constexpr std::uint8_t kSmallerBase = Base(6);
constexpr std::uint8_t kGreaterEqualBase = Base(7);
constexpr std::uint8_t kSmallerEqualBase = Base(8);

// Special shapes after the combined kinds.
enum SpecialKind : std::uint8_t {
  // push (constant * variable): the terms polynomials are made of.
  kPushConstMulVar = Base(kCombinableCount),
  // x ^ 2, the commonest power: the same product and overflow test the
  // power rules give for exponent 2, without going through them.
  kPushVarSquare,
  kSquare,
  // A constant exponent that is an integer outside -4..4.
  kPushVarPowInteger,
  kPowInteger,
};

constexpr std::uint8_t K(OpCode op) { return static_cast<std::uint8_t>(op); }

// The base of `op`'s combined kinds, or 0 when it has none.
std::uint8_t CombinedBase(OpCode op) {
  for (int slot = 0; slot < kCombinableCount; ++slot) {
    if (kCombinable[slot] == op) return Base(slot);
  }
  return 0;
}

bool IsLeaf(OpCode op) { return op == OpCode::Number || op == OpCode::Variable; }

bool IsLargeInteger(double c) { return IsInteger(c) && std::fabs(c) > 4; }

}  // namespace

MathParser::Program MathParser::BuildProgram(std::span<const Instruction> code) {
  Program program;
  program.Steps.reserve(code.size());
  for (const Instruction& ins : code) {
    if (ins.Op == OpCode::Variable) {
      program.ReadsVariables = true;
      program.MaxVariable =
          std::max(program.MaxVariable, static_cast<std::uint32_t>(ins.VariableIndex));
    }
  }

  // c + S and c * S with a compound S: addition and multiplication of
  // doubles are commutative, so the constant can become the operator's
  // immediate and its push goes. Operand starts come from one pass that
  // tracks where each value on the stack began.
  std::vector<bool> dropPush(code.size(), false);
  std::vector<bool> constantLeft(code.size(), false);
  std::vector<double> leftValue(code.size(), 0.0);
  const bool wellFormed = [&] {
    std::vector<std::size_t> starts;
    starts.reserve(code.size());
    for (std::size_t j = 0; j < code.size(); ++j) {
      const OpCode op = code[j].Op;
      if (IsLeaf(op)) {
        starts.push_back(j);
      } else if (op == OpCode::If) {
        if (starts.size() < 3) return false;
        starts.resize(starts.size() - 2);
      } else if (OpCodeQuery::TakesTwoOperands(op)) {
        if (starts.size() < 2) return false;
        const std::size_t right = starts.back();
        starts.pop_back();
        const std::size_t left = starts.back();
        if ((op == OpCode::Add || op == OpCode::Mul) && code[left].Op == OpCode::Number &&
            right == left + 1 && right + 1 < j) {
          dropPush[left] = true;
          constantLeft[j] = true;
          leftValue[j] = code[left].Value;
        }
      } else if (starts.empty()) {
        return false;
      }
    }
    return true;
  }();
  if (!wellFormed) {
    // Unverified code is never stored; should it come here, run it plain.
    for (const Instruction& ins : code) {
      Step step;
      step.Kind = K(ins.Op);
      step.VariableIndex = ins.VariableIndex;
      step.Value = ins.Value;
      step.Position = static_cast<std::int32_t>(program.Steps.size());
      program.Steps.push_back(step);
    }
    return program;
  }

  for (std::size_t i = 0; i < code.size(); ++i) {
    const Instruction& ins = code[i];
    if (dropPush[i]) continue;
    Step step;
    step.Kind = K(ins.Op);
    step.Position = static_cast<std::int32_t>(i);
    step.VariableIndex = ins.VariableIndex;
    step.Value = ins.Value;
    if (constantLeft[i]) {
      step.Kind = (ins.Op == OpCode::Add ? kAddBase : kMulBase) + 1;
      step.Value = leftValue[i];
      program.Steps.push_back(step);
      continue;
    }
    // Two leaves and their operator: in postfix code, leaf, leaf, binary
    // operator is always one whole sub-expression.
    if (IsLeaf(ins.Op) && i + 2 < code.size() && IsLeaf(code[i + 1].Op)) {
      const Instruction& right = code[i + 1];
      const OpCode op = code[i + 2].Op;
      const std::uint8_t base = CombinedBase(op);
      bool combined = true;
      if (ins.Op == OpCode::Number && right.Op == OpCode::Variable && op == OpCode::Mul) {
        step.Kind = kPushConstMulVar;
        step.VariableIndex = right.VariableIndex;
      } else if (ins.Op == OpCode::Variable && base != 0) {
        step.LeftIndex = ins.VariableIndex;
        step.VariableIndex = right.VariableIndex;
        step.Value = right.Value;
        if (right.Op == OpCode::Number && op == OpCode::Pow && right.Value == 2) {
          step.Kind = kPushVarSquare;
        } else if (right.Op == OpCode::Number && op == OpCode::Pow &&
                   IsLargeInteger(right.Value)) {
          step.Kind = kPushVarPowInteger;
        } else {
          step.Kind = base + (right.Op == OpCode::Variable ? 2 : 3);
        }
      } else {
        combined = false;
      }
      if (combined) {
        step.Position = static_cast<std::int32_t>(i + 2);
        i += 2;
        program.Steps.push_back(step);
        continue;
      }
    }
    // A lone leaf right before a binary operator is that operator's whole
    // right operand; the left one is already on the stack.
    if (IsLeaf(ins.Op) && i > 0 && i + 1 < code.size()) {
      const OpCode op = code[i + 1].Op;
      const std::uint8_t base = CombinedBase(op);
      if (base != 0) {
        if (op == OpCode::Pow && ins.Op == OpCode::Number && ins.Value == 2) {
          step.Kind = kSquare;
        } else if (op == OpCode::Pow && ins.Op == OpCode::Number && IsLargeInteger(ins.Value)) {
          step.Kind = kPowInteger;
        } else {
          step.Kind = base + (ins.Op == OpCode::Variable ? 0 : 1);
        }
        step.Position = static_cast<std::int32_t>(i + 1);
        ++i;
      }
    }
    program.Steps.push_back(step);
  }
  return program;
}

double MathParser::Run(int expressionIndex, CompiledExpression& expression,
                       const Program& program) {
  const double* const values = variableValues_.data();
  const std::size_t valueCount = variableValues_.size();
  // Checked once here so that no step needs to: a stored expression never
  // reads past the table.
  if (program.ReadsVariables && program.MaxVariable >= valueCount) {
    for (const Instruction& ins : expression.Code) {
      if (ins.Op == OpCode::Variable &&
          static_cast<std::size_t>(static_cast<std::uint32_t>(ins.VariableIndex)) >= valueCount) {
        return FailGeneric(expressionIndex,
                           "Variable index " + InvariantNumber::FormatInt(ins.VariableIndex) +
                               " is outside the variable table of " +
                               InvariantNumber::FormatInt(static_cast<long long>(valueCount)) +
                               " variables.");
      }
    }
  }

  // The top of the stack lives in `top`; `sp` points past the values below
  // it. Each push stores the previous top first, so at most one slot per
  // instruction is written and the stack sized at store time always holds.
  double* const bottom = expression.Stack.data();
  double* sp = bottom;
  double top = 0.0;
  const Step* const steps = program.Steps.data();
  const Step* const end = steps + program.Steps.size();

  for (const Step* ip = steps; ip != end; ++ip) {
    const Step& s = *ip;
    switch (s.Kind) {
      case K(OpCode::Number):
        *sp++ = top;
        top = s.Value;
        break;
      case K(OpCode::Variable):
        *sp++ = top;
        top = values[static_cast<std::uint32_t>(s.VariableIndex)];
        break;

// The four kinds of one combinable operator; BODY computes `result` from
// `left` and `right` and may return on a refusal.
#define VARKOLIN_COMBINED(BASE, BODY)                                            \
  case (BASE): {                                                                 \
    const double left = top;                                                     \
    const double right = values[static_cast<std::uint32_t>(s.VariableIndex)];    \
    BODY;                                                                        \
    top = result;                                                                \
    break;                                                                       \
  }                                                                              \
  case (BASE) + 1: {                                                             \
    const double left = top;                                                     \
    const double right = s.Value;                                                \
    BODY;                                                                        \
    top = result;                                                                \
    break;                                                                       \
  }                                                                              \
  case (BASE) + 2: {                                                             \
    const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];         \
    const double right = values[static_cast<std::uint32_t>(s.VariableIndex)];    \
    BODY;                                                                        \
    *sp++ = top;                                                                 \
    top = result;                                                                \
    break;                                                                       \
  }                                                                              \
  case (BASE) + 3: {                                                             \
    const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];         \
    const double right = s.Value;                                                \
    BODY;                                                                        \
    *sp++ = top;                                                                 \
    top = result;                                                                \
    break;                                                                       \
  }
      VARKOLIN_COMBINED(kAddBase, const double result = left + right)
      VARKOLIN_COMBINED(kSubBase, const double result = left - right)
      VARKOLIN_COMBINED(kMulBase, const double result = left * right)
      VARKOLIN_COMBINED(kDivBase,
                        if (right == 0) {
                          return FailBinary(expression, s.Position, kDivisionByZero, left, right);
                        } const double result = left / right)
      VARKOLIN_COMBINED(kPowBase,
                        Refusal refusal = Refusal::None;
                        const double result = Power(left, right, refusal);
                        if (refusal != Refusal::None) {
                          return FailBinary(expression, s.Position,
                                            Describe(refusal, left, right), left, right);
                        })
      VARKOLIN_COMBINED(kGreaterBase, const double result = Truth(left > right))
      VARKOLIN_COMBINED(kSmallerBase, const double result = Truth(left < right))
      VARKOLIN_COMBINED(kGreaterEqualBase, const double result = Truth(left >= right))
      VARKOLIN_COMBINED(kSmallerEqualBase, const double result = Truth(left <= right))
#undef VARKOLIN_COMBINED
      case kPushConstMulVar:
        *sp++ = top;
        top = s.Value * values[static_cast<std::uint32_t>(s.VariableIndex)];
        break;
      case kPushVarPowInteger: {
        const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];
        Refusal refusal = Refusal::None;
        const double r = PowerOfInteger(left, s.Value, refusal);
        if (refusal != Refusal::None) {
          return FailBinary(expression, s.Position, Describe(refusal, left, s.Value), left,
                            s.Value);
        }
        *sp++ = top;
        top = r;
        break;
      }
      case kPowInteger: {
        Refusal refusal = Refusal::None;
        const double r = PowerOfInteger(top, s.Value, refusal);
        if (refusal != Refusal::None) {
          return FailBinary(expression, s.Position, Describe(refusal, top, s.Value), top,
                            s.Value);
        }
        top = r;
        break;
      }
      case kPushVarSquare: {
        const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];
        const double r = left * left;
        if (std::isinf(r)) {
          return FailBinary(expression, s.Position, Describe(Refusal::PowOverflow, left, 2.0),
                            left, 2.0);
        }
        *sp++ = top;
        top = r;
        break;
      }
      case kSquare: {
        const double r = top * top;
        if (std::isinf(r)) {
          return FailBinary(expression, s.Position, Describe(Refusal::PowOverflow, top, 2.0),
                            top, 2.0);
        }
        top = r;
        break;
      }

      case K(OpCode::Add):
        top = *--sp + top;
        break;
      case K(OpCode::Sub):
        top = *--sp - top;
        break;
      case K(OpCode::Mul):
        top = *--sp * top;
        break;
      case K(OpCode::Div): {
        const double left = *--sp;
        if (top == 0) return FailBinary(expression, s.Position, kDivisionByZero, left, top);
        top = left / top;
        break;
      }
      case K(OpCode::Pow): {
        const double left = *--sp;
        Refusal refusal = Refusal::None;
        const double r = Power(left, top, refusal);
        if (refusal != Refusal::None) {
          return FailBinary(expression, s.Position, Describe(refusal, left, top), left, top);
        }
        top = r;
        break;
      }
      case K(OpCode::Greater):
        top = Truth(*--sp > top);
        break;
      case K(OpCode::Smaller):
        top = Truth(*--sp < top);
        break;
      case K(OpCode::EqualEquals):
        top = Truth(*--sp == top);
        break;
      case K(OpCode::GreaterEqual):
        top = Truth(*--sp >= top);
        break;
      case K(OpCode::SmallerEqual):
        top = Truth(*--sp <= top);
        break;
      case K(OpCode::NotEqual):
        top = Truth(!(*--sp == top));
        break;
      case K(OpCode::And): {
        const double left = *--sp;
        top = Truth(!(left == 0) & !(top == 0));
        break;
      }
      case K(OpCode::Or): {
        const double left = *--sp;
        top = Truth((left != 0) | (top != 0));
        break;
      }
      case K(OpCode::Xor): {
        const double left = *--sp;
        top = Truth((left != 0) != (top != 0));
        break;
      }
      case K(OpCode::If): {
        // condition, then-value, else-value (top); NaN counts as true.
        const double thenValue = *--sp;
        const double condition = *--sp;
        top = Select(condition != 0, thenValue, top);
        break;
      }
      case K(OpCode::Mod): {
        const double left = *--sp;
        if (top == 0) return FailBinary(expression, s.Position, kModulusByZero, left, top);
        top = std::fmod(left, top);
        break;
      }
      case K(OpCode::Min):
        top = Minimum(*--sp, top);
        break;
      case K(OpCode::Max):
        top = Maximum(*--sp, top);
        break;
      case K(OpCode::Neg):
        top = -top;
        break;
      case K(OpCode::Exp): {
        Refusal refusal = Refusal::None;
        const double r = Exponential(top, refusal);
        if (refusal != Refusal::None) {
          return FailUnary(expression, s.Position, Describe(refusal, top, 0), top);
        }
        top = r;
        break;
      }
      case K(OpCode::Sqrt): {
        Refusal refusal = Refusal::None;
        const double r = SquareRoot(top, refusal);
        if (refusal != Refusal::None) {
          return FailUnary(expression, s.Position, Describe(refusal, top, 0), top);
        }
        top = r;
        break;
      }
      case K(OpCode::Ln):
        if (top <= 0) return FailUnary(expression, s.Position, kLogDomain, top);
        top = std::log(top);
        break;
      case K(OpCode::Log):
      case K(OpCode::Log10):
        if (top <= 0) return FailUnary(expression, s.Position, kLogDomain, top);
        top = std::log10(top);
        break;
      case K(OpCode::Sin):
        top = std::sin(top);
        break;
      case K(OpCode::Cos):
        top = std::cos(top);
        break;
      case K(OpCode::Tan):
        top = std::tan(top);
        break;
      case K(OpCode::Sec): {
        const double c = std::cos(top);
        if (c == 0) return FailUnary(expression, s.Position, kSecDomain, top);
        top = 1.0 / c;
        break;
      }
      case K(OpCode::Cosec): {
        const double sine = std::sin(top);
        if (sine == 0) return FailUnary(expression, s.Position, kCosecDomain, top);
        top = 1.0 / sine;
        break;
      }
      case K(OpCode::Cotan): {
        const double t = std::tan(top);
        if (t == 0) return FailUnary(expression, s.Position, kCotanDomain, top);
        top = 1.0 / t;
        break;
      }
      case K(OpCode::ArcSin):
        if (top < -1 || top > 1) return FailUnary(expression, s.Position, kArcSinCosDomain, top);
        top = std::asin(top);
        break;
      case K(OpCode::ArcCos):
        if (top < -1 || top > 1) return FailUnary(expression, s.Position, kArcSinCosDomain, top);
        top = std::acos(top);
        break;
      case K(OpCode::ArcTan):
        top = std::atan(top);
        break;
      // The reciprocal forms have no real value for 0 < |x| < 1 (and 1/0 is
      // out of range too): a NaN from a real argument is the user's domain
      // error, not a number to hand on.
      case K(OpCode::ArcSec): {
        const double r = std::acos(1.0 / top);
        if (std::isnan(r) && std::isfinite(top)) {
          return FailUnary(expression, s.Position, kArcSecDomain, top);
        }
        top = r;
        break;
      }
      case K(OpCode::ArcCosec): {
        const double r = std::asin(1.0 / top);
        if (std::isnan(r) && std::isfinite(top)) {
          return FailUnary(expression, s.Position, kArcCosecDomain, top);
        }
        top = r;
        break;
      }
      case K(OpCode::ArcCotan): {
        const double r = std::atan(1.0 / top);
        if (std::isnan(r) && std::isfinite(top)) {
          return FailUnary(expression, s.Position, kArcCotanDomain, top);
        }
        top = r;
        break;
      }
      case K(OpCode::Abs):
        top = std::fabs(top);
        break;
      case K(OpCode::Fix):
        top = std::trunc(top);
        break;
      case K(OpCode::Int):
        top = std::floor(top);
        break;
      case K(OpCode::Rand):
        top = NextRandom();
        break;
      case K(OpCode::Sign):
        if (std::isnan(top)) return FailGeneric(expressionIndex, kSignNaN);
        top = top > 0 ? 1.0 : (top < 0 ? -1.0 : 0.0);
        break;
      case K(OpCode::Not):
        top = Truth(top == 0);
        break;
      case K(OpCode::Sinh):
        top = std::sinh(top);
        break;
      case K(OpCode::Cosh):
        top = std::cosh(top);
        break;
      case K(OpCode::Tanh):
        top = std::tanh(top);
        break;
      case K(OpCode::Sech): {
        const double c = std::cosh(top);
        if (std::isinf(c)) return FailUnary(expression, s.Position, kSechDomain, top);
        top = 1.0 / c;
        break;
      }
      case K(OpCode::Cosech): {
        const double sine = std::sinh(top);
        if (sine == 0) return FailUnary(expression, s.Position, kCosechDomain, top);
        top = 1.0 / sine;
        break;
      }
      case K(OpCode::Coth): {
        const double t = std::tanh(top);
        if (t == 0) return FailUnary(expression, s.Position, kCothDomain, top);
        top = 1.0 / t;
        break;
      }
      // asinh directly: the logarithmic formula loses everything for large
      // negative arguments (x + sqrt(x*x + 1) cancels to 0).
      case K(OpCode::ArcSinh):
        top = std::asinh(top);
        break;
      case K(OpCode::ArcCosh):
        if (top < 1) return FailUnary(expression, s.Position, kArcCoshDomain, top);
        top = std::acosh(top);
        break;
      case K(OpCode::ArcTanh):
        if (top <= -1 || top >= 1) return FailUnary(expression, s.Position, kArcTanhDomain, top);
        top = std::atanh(top);
        break;
      case K(OpCode::ArcSech):
        if (top <= 0 || top > 1) return FailUnary(expression, s.Position, kArcSechDomain, top);
        top = std::log((std::sqrt(1.0 - top * top) + 1.0) / top);
        break;
      case K(OpCode::ArcCosech):
        if (top == 0) return FailUnary(expression, s.Position, kArcCosechDomain, top);
        top = std::asinh(1.0 / top);
        break;
      case K(OpCode::ArcCotanh):
        if (top >= -1 && top <= 1) return FailUnary(expression, s.Position, kArcCotanhDomain, top);
        top = 0.5 * std::log((top + 1.0) / (top - 1.0));
        break;
      case K(OpCode::Exp2): {
        const double r = std::pow(2.0, top);
        if (!std::isfinite(r)) return FailUnary(expression, s.Position, kExp2Domain, top);
        top = r;
        break;
      }
      case K(OpCode::Exp10): {
        const double r = std::pow(10.0, top);
        if (!std::isfinite(r)) return FailUnary(expression, s.Position, kExp10Domain, top);
        top = r;
        break;
      }
      case K(OpCode::Frac):
        top = top - std::floor(top);
        break;
      case K(OpCode::Cbrt):
        top = std::cbrt(top);
        break;
      case K(OpCode::Round):
        // Halves to even: the default rounding mode, which nearbyint uses.
        top = std::nearbyint(top);
        break;
      case K(OpCode::None):
      default:
        return FailGeneric(expressionIndex,
                           "Invalid instruction code " +
                               InvariantNumber::FormatInt(s.Kind) + " at instruction " +
                               InvariantNumber::FormatInt(s.Position) + ".");
    }
  }
  const auto depth = sp - bottom;
  if (depth == 0) return 0.0;
  // Slot 0 holds the empty top stored by the first push; the bottom value is
  // in slot 1, or still in `top` when it is the only one.
  return depth == 1 ? top : bottom[1];
}

}  // namespace varkolin
