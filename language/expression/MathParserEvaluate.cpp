// The stack machine of MathParser: how each step runs and how a failure is
// worded. What each operation computes, and which arguments it refuses, is
// in Operations, which the optimiser folds with too.
//
// The success path allocates nothing: the stack was sized when the
// expression was stored, and every message is built only after a failure, in
// functions kept out of the loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "language/expression/MathParser.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/Operations.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// The NaN that every failure path returns, the same value Operations uses.
constexpr double kNaN = Operations::kNaN;

// Turns an operation's refusal into the handlers' contract. With no refusal, the description is
// reset and the result returned. Otherwise the description is filled from the refusal and both
// operands, and NaN replaces the result.
double Describe(double result, Refusal refusal, double a, double b,
                std::optional<std::string>& description) {
  if (refusal == Refusal::None) {
    description.reset();
    return result;
  }
  description = Operations::Describe(refusal, a, b);
  return kNaN;
}

std::string ComposeDomainMessage(const std::string& subExpression, const std::string& values,
                                 std::string_view description) {
  // When the rebuilt sub-expression and the evaluated operands read the same, saying it "became"
  // itself would only repeat it, so the short form is used. Otherwise both texts are quoted.
  if (subExpression == values) {
    return "Error: sub expression '" + subExpression + "' is invalid. " + std::string(description) +
           ".";
  }
  return "Error: sub expression '" + subExpression + "' became '" + values +
         "' which is invalid. " + std::string(description) + ".";
}

}  // namespace

// ---- Handlers ------------------------------------------------------------------

double MathParser::HandlePowerOperation(double base, double exponent,
                                        std::optional<std::string>& description) {
  Refusal refusal = Refusal::None;
  // Pow's refusal, if any, comes back through `refusal`, and Describe decides between the result
  // and NaN.
  const double r = Operations::Pow(base, exponent, refusal);
  return Describe(r, refusal, base, exponent, description);
}

double MathParser::HandleSqrtOperation(double x, std::optional<std::string>& description) {
  Refusal refusal = Refusal::None;
  const double r = Operations::Sqrt(x, refusal);
  // Sqrt has one operand; 0 fills the description's second operand.
  return Describe(r, refusal, x, 0, description);
}

double MathParser::HandleExpOperation(double x, std::optional<std::string>& description) {
  Refusal refusal = Refusal::None;
  const double r = Operations::Exp(x, refusal);
  return Describe(r, refusal, x, 0, description);
}

// ---- Messages ------------------------------------------------------------------

std::string MathParser::FormatRuntimeNumber(double x) {
  // Six significant digits in the G form of the invariant formatter, as in the header's examples.
  return InvariantNumber::FormatG(x, 6);
}

std::string_view MathParser::GetRuntimeOperatorString(OpCode op) {
  return MathCompiler::GetOperatorString(op);
}

std::string MathParser::BuildBinaryRuntimeErrorMessage(std::span<const Instruction> code,
                                                       int position, std::string_view description,
                                                       double left, double right) const {
  // In postfix code the right operand ends just before the operator, and the left operand ends
  // just before the right one starts. Example: for x, y, 1, +, / with the operator at 4, the right
  // operand y 1 + starts at 1 and the left operand x starts at 0, so the quoted slice runs from 0
  // to the operator.
  const int rightStart = MathCompiler::GetSubExpressionStartIndex(code, position - 1);
  // A right operand starting at 0 leaves no room for a left one, so -1 sends the message to the
  // plain form.
  const int leftStart =
      rightStart > 0 ? MathCompiler::GetSubExpressionStartIndex(code, rightStart - 1) : -1;
  // When either operand start is not found or the position is outside the code, the message falls
  // back to the description and the two numbers alone.
  if (leftStart < 0 || position < 0 || static_cast<std::size_t>(position) >= code.size()) {
    return "Error: " + std::string(description) + ". Operands were " + FormatRuntimeNumber(left) +
           " and " + FormatRuntimeNumber(right) + ".";
  }
  const std::string subExpression = MathCompiler::ReconstructExpression(
      MathCompiler::SliceInstructions(code, leftStart, position), variableNames_);
  // The operand values joined by the operator's text, such as 1 / 0, which ComposeDomainMessage
  // compares with the rebuilt sub-expression.
  const std::string values =
      FormatRuntimeNumber(left) + " " +
      std::string(GetRuntimeOperatorString(code[static_cast<std::size_t>(position)].Op)) + " " +
      FormatRuntimeNumber(right);
  return ComposeDomainMessage(subExpression, values, description);
}

std::string MathParser::BuildUnaryRuntimeErrorMessage(std::span<const Instruction> code,
                                                      int position, std::string_view description,
                                                      double argument) const {
  // The single operand ends just before the function; its start bounds the quoted slice.
  const int start = MathCompiler::GetSubExpressionStartIndex(code, position - 1);
  if (start < 0 || position < 0 || static_cast<std::size_t>(position) >= code.size()) {
    return "Error: " + std::string(description) + ". Argument was " +
           FormatRuntimeNumber(argument) + ".";
  }
  const std::string subExpression = MathCompiler::ReconstructExpression(
      MathCompiler::SliceInstructions(code, start, position), variableNames_);
  // The function is shown by the name OpCodeLowerName gives its opcode, around the formatted
  // argument.
  const std::string values =
      std::string(OpCodeLowerName(code[static_cast<std::size_t>(position)].Op)) + "(" +
      FormatRuntimeNumber(argument) + ")";
  return ComposeDomainMessage(subExpression, values, description);
}

// Every binary refusal is recorded with the domain flag set. Run returns the NaN given back here
// and stops at the failing step.
[[gnu::cold, gnu::noinline]] double MathParser::FailBinary(const CompiledExpression& expression,
                                                           int position, Refusal refusal,
                                                           double left, double right) {
  SetError(BuildBinaryRuntimeErrorMessage(expression.Code, position,
                                          Operations::Describe(refusal, left, right), left, right),
           true);
  return kNaN;
}

[[gnu::cold, gnu::noinline]] double MathParser::FailUnary(int expressionIndex,
                                                          const CompiledExpression& expression,
                                                          int position, Refusal refusal,
                                                          double argument) {
  const std::string description = Operations::Describe(refusal, argument, 0);
  // Only refusals that Operations counts as domain errors get the sub-expression message. The rest
  // take the generic path with the domain flag off.
  if (!Operations::IsDomainError(refusal)) return FailGeneric(expressionIndex, description);
  SetError(BuildUnaryRuntimeErrorMessage(expression.Code, position, description, argument), true);
  return kNaN;
}

[[gnu::cold, gnu::noinline]] double MathParser::FailGeneric(int expressionIndex,
                                                            std::string_view description) {
  // Names the expression by its index, and the description follows on its own line.
  SetError("Runtime error on RPN stack evaluation for expression '" +
               InvariantNumber::FormatInt(expressionIndex) + "'. \r\n" + std::string(description),
           false);
  return kNaN;
}

// Every Rand step of every expression draws from the one generator, so a value depends on how many
// draws came before it.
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
// The slot order here fixes each operator's kind numbers: Base(slot) is kOpCodeCount + 4 * slot,
// so Div in slot 3 owns kOpCodeCount + 12 through + 15. Operators not listed, such as EqualEquals,
// Mod, Min, Max or If, always run as plain steps.
constexpr OpCode kCombinable[] = {OpCode::Add,     OpCode::Sub,          OpCode::Mul,
                                  OpCode::Div,     OpCode::Pow,          OpCode::Greater,
                                  OpCode::Smaller, OpCode::GreaterEqual, OpCode::SmallerEqual};
constexpr int kCombinableCount = static_cast<int>(std::size(kCombinable));

// Kinds are bytes, so kOpCodeCount plus the 36 combined kinds and the special kinds after them
// must stay below 256.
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
  // top ^ 2 computed in place, with the right operand 2 taken from the next instruction.
  kSquare,
  // A constant exponent that is an integer outside -4..4.
  kPushVarPowInteger,
  // top ^ n in place, for a large integer constant n held in Step::Value.
  kPowInteger,
};

// An opcode's own kind is its numeric value, so plain steps share their numbers with the opcodes
// below kOpCodeCount.
constexpr std::uint8_t K(OpCode op) {
  return static_cast<std::uint8_t>(op);
}

// The base of `op`'s combined kinds, or 0 when it has none.
std::uint8_t CombinedBase(OpCode op) {
  // A linear search over nine entries, run while building only, never during evaluation.
  for (int slot = 0; slot < kCombinableCount; ++slot) {
    if (kCombinable[slot] == op) return Base(slot);
  }
  return 0;
}

bool IsLeaf(OpCode op) {
  return op == OpCode::Number || op == OpCode::Variable;
}

// 5, -7 and 100 qualify. 2 takes the square path, and 3, -4 and 0.5 stay with the general power
// rules.
bool IsLargeInteger(double c) {
  return Operations::IsInteger(c) && std::fabs(c) > 4;
}

}  // namespace

// Translates postfix code into steps in one left-to-right pass, fusing wherever an operand is a
// lone leaf. Each step keeps the position of the operator whose failure it would report, and code
// whose stack shape cannot be traced is kept plain.
MathParser::Program MathParser::BuildProgram(std::span<const Instruction> code) {
  Program program;
  program.Steps.reserve(code.size());
  for (const Instruction& ins : code) {
    if (ins.Op == OpCode::Variable) {
      program.ReadsVariables = true;
      // A negative VariableIndex cast to uint32 becomes huge, so MaxVariable exceeds any table and
      // Run's scan reports it.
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
  // Simulates the stack with operand start indexes. A leaf pushes its own index, and a binary
  // operator pops the right start and leaves the left start as its result's start. If drops two of
  // its three starts and keeps the condition's, and a one-operand function leaves the start
  // unchanged. Any underflow marks the code as not well formed.
  const bool wellFormed = [&] {
    std::vector<std::size_t> starts;
    starts.reserve(code.size());
    for (std::size_t j = 0; j < code.size(); ++j) {
      const OpCode op = code[j].Op;
      if (IsLeaf(op)) {
        starts.push_back(j);
      } else if (op == OpCode::If) {
        // If needs all three of its operands on the stack.
        if (starts.size() < 3) return false;
        starts.resize(starts.size() - 2);
      } else if (OpCodeQuery::TakesTwoOperands(op)) {
        if (starts.size() < 2) return false;
        const std::size_t right = starts.back();
        starts.pop_back();
        const std::size_t left = starts.back();
        // The left operand is a lone constant exactly when its start is a Number and the right
        // operand starts right after it. right + 1 < j requires the right operand to span more
        // than one instruction. Example: 2, x, y, *, + with j at 4 has left 0 and right 1, so the
        // push of 2 is dropped and + runs as top + 2.
        if ((op == OpCode::Add || op == OpCode::Mul) && code[left].Op == OpCode::Number &&
            right == left + 1 && right + 1 < j) {
          dropPush[left] = true;
          constantLeft[j] = true;
          leftValue[j] = code[left].Value;
        }
      } else if (starts.empty()) {
        // A one-operand function with nothing beneath it.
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
      // Step count equals instruction index here, since nothing is fused or dropped.
      step.Position = static_cast<std::int32_t>(program.Steps.size());
      program.Steps.push_back(step);
    }
    return program;
  }

  for (std::size_t i = 0; i < code.size(); ++i) {
    const Instruction& ins = code[i];
    // A constant taken as another operator's immediate emits no step; that operator picks the
    // constant up below.
    if (dropPush[i]) continue;
    Step step;
    step.Kind = K(ins.Op);
    step.Position = static_cast<std::int32_t>(i);
    step.VariableIndex = ins.VariableIndex;
    step.Value = ins.Value;
    if (constantLeft[i]) {
      // Kind +1 computes top OP constant, and Position stays i, the operator itself.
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
      // Example: 3, x, * becomes one step pushing 3 * x. The constant stays in Value, and the
      // variable index comes from the right leaf.
      if (ins.Op == OpCode::Number && right.Op == OpCode::Variable && op == OpCode::Mul) {
        step.Kind = kPushConstMulVar;
        step.VariableIndex = right.VariableIndex;
      } else if (ins.Op == OpCode::Variable && base != 0) {
        step.LeftIndex = ins.VariableIndex;
        step.VariableIndex = right.VariableIndex;
        step.Value = right.Value;
        // With a variable on the left: x, 2, ^ squares; x, 7, ^ takes the integer power; x, y, +
        // gives base + 2; and x, 1, - gives base + 3, with the right constant held in Value.
        if (right.Op == OpCode::Number && op == OpCode::Pow && right.Value == 2) {
          step.Kind = kPushVarSquare;
        } else if (right.Op == OpCode::Number && op == OpCode::Pow && IsLargeInteger(right.Value)) {
          step.Kind = kPushVarPowInteger;
        } else {
          step.Kind = base + (right.Op == OpCode::Variable ? 2 : 3);
        }
      } else {
        // A constant left operand of any other operator, as in 2, x, -, is pushed plain; the next
        // leaf is then fused with the operator by the check below.
        combined = false;
      }
      if (combined) {
        // The step reports the operator's index, so a refusal quotes the whole two-leaf
        // sub-expression; both consumed instructions are skipped.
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
        // ^2 and large integer powers get their own kinds. Otherwise a variable gives base + 0 and
        // a constant gives base + 1.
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
    // Pushes the fused step, or the plain one when no rule applied.
    program.Steps.push_back(step);
  }
  return program;
}

double MathParser::Run(int expressionIndex, CompiledExpression& expression,
                       const Program& program) {
  // Taken once, since no step writes a variable.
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
  // The first push stores this 0.0 into slot 0, which is why the result is read from slot 1 at the
  // end.
  double top = 0.0;
  const Step* const steps = program.Steps.data();
  const Step* const end = steps + program.Steps.size();

  for (const Step* ip = steps; ip != end; ++ip) {
    const Step& s = *ip;
    switch (s.Kind) {
      // Saves the old top to the stack and makes the constant the new top.
      case K(OpCode::Number):
        *sp++ = top;
        top = s.Value;
        break;
      case K(OpCode::Variable):
        *sp++ = top;
        // In range, because the check at the start covered every variable index.
        top = values[static_cast<std::uint32_t>(s.VariableIndex)];
        break;

// The four kinds of one combinable operator; BODY computes `result` from
// `left` and `right` and may return on a refusal.
#define VARKOLIN_COMBINED(BASE, BODY)                                         \
  case (BASE): {                                                              \
    const double left = top;                                                  \
    const double right = values[static_cast<std::uint32_t>(s.VariableIndex)]; \
    BODY;                                                                     \
    top = result;                                                             \
    break;                                                                    \
  }                                                                           \
  case (BASE) + 1: {                                                          \
    const double left = top;                                                  \
    const double right = s.Value;                                             \
    BODY;                                                                     \
    top = result;                                                             \
    break;                                                                    \
  }                                                                           \
  case (BASE) + 2: {                                                          \
    const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];      \
    const double right = values[static_cast<std::uint32_t>(s.VariableIndex)]; \
    BODY;                                                                     \
    *sp++ = top;                                                              \
    top = result;                                                             \
    break;                                                                    \
  }                                                                           \
  case (BASE) + 3: {                                                          \
    const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];      \
    const double right = s.Value;                                             \
    BODY;                                                                     \
    *sp++ = top;                                                              \
    top = result;                                                             \
    break;                                                                    \
  }
// An operation of `left` and `right` that may refuse them.
#define VARKOLIN_CHECKED_BINARY(FUNCTION)                            \
  Refusal refusal = Refusal::None;                                   \
  const double result = FUNCTION(left, right, refusal);              \
  if (refusal != Refusal::None) {                                    \
    return FailBinary(expression, s.Position, refusal, left, right); \
  }
        // Add, Sub and Mul cannot refuse, while Div and Pow return through FailBinary on a
        // refusal. Kinds +2 and +3 push a new value, and kinds +0 and +1 replace the top.
        VARKOLIN_COMBINED(kAddBase, const double result = Operations::Add(left, right))
        VARKOLIN_COMBINED(kSubBase, const double result = Operations::Sub(left, right))
        VARKOLIN_COMBINED(kMulBase, const double result = Operations::Mul(left, right))
        VARKOLIN_COMBINED(kDivBase, VARKOLIN_CHECKED_BINARY(Operations::Div))
        VARKOLIN_COMBINED(kPowBase, VARKOLIN_CHECKED_BINARY(Operations::Pow))
        VARKOLIN_COMBINED(kGreaterBase, const double result = Operations::Greater(left, right))
        VARKOLIN_COMBINED(kSmallerBase, const double result = Operations::Smaller(left, right))
        VARKOLIN_COMBINED(kGreaterEqualBase,
                          const double result = Operations::GreaterEqual(left, right))
        VARKOLIN_COMBINED(kSmallerEqualBase,
                          const double result = Operations::SmallerEqual(left, right))
#undef VARKOLIN_COMBINED
      case kPushConstMulVar:
        *sp++ = top;
        // The constant is the left factor, as in the instruction order, and the previous top is
        // kept below the new value.
        top = Operations::Mul(s.Value, values[static_cast<std::uint32_t>(s.VariableIndex)]);
        break;
      case kPushVarPowInteger: {
        // x ^ n with n a large integer, pushed; a refusal reports the variable's value and n.
        const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];
        const double right = s.Value;
        VARKOLIN_CHECKED_BINARY(Operations::PowInteger)
        *sp++ = top;
        top = result;
        break;
      }
      case kPowInteger: {
        // The same integer power, applied to the top in place.
        const double left = top;
        const double right = s.Value;
        VARKOLIN_CHECKED_BINARY(Operations::PowInteger)
        top = result;
        break;
      }
      case kPushVarSquare: {
        const double left = values[static_cast<std::uint32_t>(s.LeftIndex)];
        Refusal refusal = Refusal::None;
        const double result = Operations::Square(left, refusal);
        // The exponent is reported as 2.0, so the message reads like the x ^ 2 this step replaced.
        if (refusal != Refusal::None) return FailBinary(expression, s.Position, refusal, left, 2.0);
        *sp++ = top;
        top = result;
        break;
      }
      case kSquare: {
        const double left = top;
        Refusal refusal = Refusal::None;
        const double result = Operations::Square(left, refusal);
        if (refusal != Refusal::None) return FailBinary(expression, s.Position, refusal, left, 2.0);
        top = result;
        break;
      }

// An operator taking the value below the top as its left operand.
#define VARKOLIN_BINARY(NAME)           \
  case K(OpCode::NAME):                 \
    top = Operations::NAME(*--sp, top); \
    break;
#define VARKOLIN_CHECKED_BINARY_STEP(NAME)    \
  case K(OpCode::NAME): {                     \
    const double left = *--sp;                \
    const double right = top;                 \
    VARKOLIN_CHECKED_BINARY(Operations::NAME) \
    top = result;                             \
    break;                                    \
  }
        // *--sp pops the left operand from below the top, and the result replaces the top, so each
        // binary step lowers the depth by one.
        VARKOLIN_BINARY(Add)
        VARKOLIN_BINARY(Sub)
        VARKOLIN_BINARY(Mul)
        VARKOLIN_CHECKED_BINARY_STEP(Div)
        VARKOLIN_CHECKED_BINARY_STEP(Pow)
        VARKOLIN_BINARY(Greater)
        VARKOLIN_BINARY(Smaller)
        VARKOLIN_BINARY(EqualEquals)
        VARKOLIN_BINARY(GreaterEqual)
        VARKOLIN_BINARY(SmallerEqual)
        VARKOLIN_BINARY(NotEqual)
        VARKOLIN_BINARY(And)
        VARKOLIN_BINARY(Or)
        VARKOLIN_BINARY(Xor)
      case K(OpCode::If): {
        // condition, then-value, else-value (top).
        const double thenValue = *--sp;
        // The then-value is popped first because it sits above the condition.
        const double condition = *--sp;
        top = Operations::If(condition, thenValue, top);
        break;
      }
        // Mod may refuse, and it reports through FailBinary like Div.
        VARKOLIN_CHECKED_BINARY_STEP(Mod)
        VARKOLIN_BINARY(Min)
        VARKOLIN_BINARY(Max)
#undef VARKOLIN_BINARY
#undef VARKOLIN_CHECKED_BINARY_STEP
#undef VARKOLIN_CHECKED_BINARY

// One-operand functions on the top; OPCODE and FUNCTION differ only where
// Log and Log10 share a function.
#define VARKOLIN_UNARY(OPCODE, FUNCTION) \
  case K(OpCode::OPCODE):                \
    top = Operations::FUNCTION(top);     \
    break;
#define VARKOLIN_CHECKED_UNARY(OPCODE, FUNCTION)                               \
  case K(OpCode::OPCODE): {                                                    \
    Refusal refusal = Refusal::None;                                           \
    const double result = Operations::FUNCTION(top, refusal);                  \
    if (refusal != Refusal::None) {                                            \
      return FailUnary(expressionIndex, expression, s.Position, refusal, top); \
    }                                                                          \
    top = result;                                                              \
    break;                                                                     \
  }
        VARKOLIN_UNARY(Neg, Neg)
        VARKOLIN_CHECKED_UNARY(Exp, Exp)
        VARKOLIN_CHECKED_UNARY(Sqrt, Sqrt)
        VARKOLIN_CHECKED_UNARY(Ln, Ln)
        VARKOLIN_CHECKED_UNARY(Log, Log10)
        VARKOLIN_CHECKED_UNARY(Log10, Log10)
        VARKOLIN_UNARY(Sin, Sin)
        VARKOLIN_UNARY(Cos, Cos)
        VARKOLIN_UNARY(Tan, Tan)
        VARKOLIN_CHECKED_UNARY(Sec, Sec)
        VARKOLIN_CHECKED_UNARY(Cosec, Cosec)
        VARKOLIN_CHECKED_UNARY(Cotan, Cotan)
        VARKOLIN_CHECKED_UNARY(ArcSin, ArcSin)
        VARKOLIN_CHECKED_UNARY(ArcCos, ArcCos)
        VARKOLIN_UNARY(ArcTan, ArcTan)
        VARKOLIN_CHECKED_UNARY(ArcSec, ArcSec)
        VARKOLIN_CHECKED_UNARY(ArcCosec, ArcCosec)
        VARKOLIN_CHECKED_UNARY(ArcCotan, ArcCotan)
        VARKOLIN_UNARY(Abs, Abs)
        VARKOLIN_UNARY(Fix, Fix)
        VARKOLIN_UNARY(Int, Int)
      case K(OpCode::Rand):
        // Rand replaces its operand with the next draw without reading it; BuildProgram likewise
        // counts it as a one-operand function.
        top = NextRandom();
        break;
        VARKOLIN_CHECKED_UNARY(Sign, Sign)
        VARKOLIN_UNARY(Not, Not)
        VARKOLIN_UNARY(Sinh, Sinh)
        VARKOLIN_UNARY(Cosh, Cosh)
        VARKOLIN_UNARY(Tanh, Tanh)
        VARKOLIN_CHECKED_UNARY(Sech, Sech)
        VARKOLIN_CHECKED_UNARY(Cosech, Cosech)
        VARKOLIN_CHECKED_UNARY(Coth, Coth)
        VARKOLIN_UNARY(ArcSinh, ArcSinh)
        VARKOLIN_CHECKED_UNARY(ArcCosh, ArcCosh)
        VARKOLIN_CHECKED_UNARY(ArcTanh, ArcTanh)
        VARKOLIN_CHECKED_UNARY(ArcSech, ArcSech)
        VARKOLIN_CHECKED_UNARY(ArcCosech, ArcCosech)
        VARKOLIN_CHECKED_UNARY(ArcCotanh, ArcCotanh)
        VARKOLIN_CHECKED_UNARY(Exp2, Exp2)
        VARKOLIN_CHECKED_UNARY(Exp10, Exp10)
        VARKOLIN_UNARY(Frac, Frac)
        VARKOLIN_UNARY(Cbrt, Cbrt)
        VARKOLIN_UNARY(Round, Round)
#undef VARKOLIN_UNARY
#undef VARKOLIN_CHECKED_UNARY
      case K(OpCode::None):
      // Any kind that no case claims, None included, ends the run with a generic error naming the
      // kind and its position.
      default:
        return FailGeneric(expressionIndex,
                           "Invalid instruction code " + InvariantNumber::FormatInt(s.Kind) +
                               " at instruction " + InvariantNumber::FormatInt(s.Position) + ".");
    }
  }
  // Example: x, y, + runs as one step that saves the empty top in slot 0 and makes x + y the top,
  // so depth is 1 and top is returned. With no steps, depth is 0 and the result is 0.0.
  const auto depth = sp - bottom;
  if (depth == 0) return 0.0;
  // Slot 0 holds the empty top stored by the first push; the bottom value is
  // in slot 1, or still in `top` when it is the only one.
  return depth == 1 ? top : bottom[1];
}

}  // namespace varkolin
