// The expression compiler and the evaluator on arbitrary text: compiled
// with and without the optimiser, and evaluated at a few points, among them
// the awkward ones (zero, a negative, a huge value, NaN). The two compiled
// forms must agree at every point (the same value, both NaN, or both an
// error), so that a wrong fold is found as well as a crash.
//
// Some differences are the optimiser's right, and are not compared:
// - rand gives another number at every call;
// - folding a constant, merging constants along a chain and reordering the
//   chain round differently from the evaluation they replace, and a fold
//   keeps a finite result the evaluator would refuse as out of range
//   (exp(-1000) folds to 0). Both happen only where some operation rounded,
//   overflowed or underflowed, which the floating-point flags tell: a point
//   is compared when neither the compilation nor either evaluation raised
//   one of them, so every operation on both sides was exact;
// - the language's own power rules: L^0 and 1^R are 1 whatever the other
//   operand gives (NaN, or an error), L^1 is L (which the evaluator refuses
//   when infinite) and L^0.5 is sqrt(L) (which refuses NaN and infinity).
//   A mismatch is forgiven where the code holds such a power;
// - the sign of a zero: x+0 is x, so -0 stays -0. The language has no way
//   to tell the two zeros apart (dividing by either fails), so zeros are
//   compared as equal.
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "language/expression/Instruction.h"
#include "language/expression/MathCompiler.h"
#include "language/expression/MathParser.h"
#include "language/expression/OpCode.h"

namespace {

using varkolin::Instruction;
using varkolin::MathCompiler;
using varkolin::MathParser;
using varkolin::OpCode;

constexpr double kPoints[][3] = {
    {0.0, 0.0, 0.0},
    {1.5, -2.0, 3.0},
    {-1e308, 1e-308, 7.0},
    {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0},
};

constexpr int kRounded = FE_INEXACT | FE_OVERFLOW | FE_UNDERFLOW;

// One evaluation: the value or the failure, and whether any operation in it
// rounded.
struct Outcome {
  bool failed = false;
  double value = 0.0;
  bool rounded = false;
};

Outcome Evaluate(MathParser& parser, const double (&point)[3]) {
  for (int i = 0; i < 3; ++i) parser.SetVariable(i, point[i]);
  parser.ClearError();
  std::feclearexcept(FE_ALL_EXCEPT);
  const double value = parser.EvaluateExpression(0);
  const bool rounded = std::fetestexcept(kRounded) != 0;
  (void)parser.ErrorMessage();
  return {parser.ErrorFlag(), value, rounded};
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.failed || b.failed) return a.failed == b.failed;
  if (std::isnan(a.value) && std::isnan(b.value)) return true;
  if (a.value == 0.0 && b.value == 0.0) return true;
  return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

bool HasOp(std::span<const Instruction> code, OpCode op) {
  for (const Instruction& ins : code) {
    if (ins.Op == op) return true;
  }
  return false;
}

// The value of a sub-expression that reads no variable, evaluated as written;
// NaN when it reads one or fails.
double ConstantValue(std::span<const Instruction> code, int from, int to) {
  const auto part = MathCompiler::SliceInstructions(code, from, to);
  if (part.empty() || HasOp(part, OpCode::Variable))
    return std::numeric_limits<double>::quiet_NaN();
  MathParser scratch;
  if (!scratch.AddUpdateExpression(0, MathCompiler::ReconstructExpression(part), false).ok) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double value = scratch.EvaluateExpression(0);
  return scratch.ErrorFlag() ? std::numeric_limits<double>::quiet_NaN() : value;
}

// Whether the code raises to a power that the language rewrites: an
// exponent of 0, 0.5 or 1, or a base of 1.
bool HasPowerRule(std::span<const Instruction> code) {
  for (int i = 0; i < static_cast<int>(code.size()); ++i) {
    if (code[static_cast<std::size_t>(i)].Op != OpCode::Pow) continue;
    const int rightStart = MathCompiler::GetSubExpressionStartIndex(code, i - 1);
    if (rightStart < 1) continue;
    const int leftStart = MathCompiler::GetSubExpressionStartIndex(code, rightStart - 1);
    const double exponent = ConstantValue(code, rightStart, i - 1);
    if (exponent == 0.0 || exponent == 0.5 || exponent == 1.0) return true;
    if (leftStart >= 0 && ConstantValue(code, leftStart, rightStart - 1) == 1.0) return true;
  }
  return false;
}

[[noreturn]] void Mismatch(std::string_view text, const std::string& plain,
                           const std::string& optimised, const double (&point)[3], const Outcome& a,
                           const Outcome& b) {
  std::fprintf(stderr, "optimised code disagrees at (%a, %a, %a)\n  text:      %.*s\n", point[0],
               point[1], point[2], static_cast<int>(text.size()), text.data());
  std::fprintf(stderr, "  plain:     %s -> %s %a\n  optimised: %s -> %s %a\n", plain.c_str(),
               a.failed ? "error" : "value", a.value, optimised.c_str(),
               b.failed ? "error" : "value", b.value);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MathParser plain({"x", "y", "z"});
  MathParser optimised({"x", "y", "z"});
  const bool compiled = plain.AddUpdateExpression(0, text, false).ok;
  std::feclearexcept(FE_ALL_EXCEPT);
  const bool optimisedCompiled = optimised.AddUpdateExpression(0, text, true).ok;
  const bool roundedWhenCompiled = std::fetestexcept(kRounded) != 0;
  if (compiled != optimisedCompiled) {
    std::fprintf(stderr, "compiles only %s the optimiser: %.*s\n", compiled ? "without" : "with",
                 static_cast<int>(text.size()), text.data());
    std::abort();
  }
  if (!compiled) return 0;
  const std::string plainCode = plain.Source(0, false);
  const std::string optimisedCode = optimised.Source(0, false);
  const auto& code = plain.Expressions()[0].Code;
  const bool compare = !HasOp(code, OpCode::Rand);
  for (const auto& point : kPoints) {
    const Outcome a = Evaluate(plain, point);
    const Outcome b = Evaluate(optimised, point);
    if (!compare || roundedWhenCompiled || a.rounded || b.rounded || Same(a, b)) continue;
    if (HasPowerRule(code)) return 0;
    Mismatch(text, plainCode, optimisedCode, point, a, b);
  }
  return 0;
}
