// Postfix compilation (shunting-yard) and the postfix verifier of
// MathCompiler.
#include <string>
#include <string_view>
#include <unordered_map>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

std::string Int(long long v) {
  return InvariantNumber::FormatInt(v);
}

// Operator-stack entry. An "if" stays on the stack through its then- and
// else-parts and records how far it has got.
struct StackEntry {
  // An "if" entry is never popped by operator precedence; only a close paren, a separator, an
  // "else" of an enclosing if or the end of the tokens emits it. State moves from If to Then to
  // Else as the verbs arrive.
  enum class IfState : std::uint8_t { NotIf, If, Then, Else };
  TokenKind kind;
  OpCode op;
  IfState state = IfState::NotIf;

  bool IsIf() const { return state != IfState::NotIf; }
};

// Index of each name, first occurrence wins; a table only pays for itself
// once the name list is long.
class NameIndex {
 public:
  // Below 17 names the linear scan in Find is cheaper than building a hash table. Both paths
  // return the first index of a repeated name, because emplace keeps the existing entry.
  explicit NameIndex(std::span<const std::string> names) : names_(names) {
    if (names.size() > 16) {
      map_.reserve(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) map_.emplace(names[i], static_cast<int>(i));
    }
  }

  int Find(std::string_view name) const {
    if (names_.size() > 16) {
      const auto it = map_.find(name);
      return it == map_.end() ? -1 : it->second;
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::span<const std::string> names_;
  // The keys are views into the strings that names_ refers to, so those strings must outlive this
  // index. CompileRpn keeps them alive only for the length of one call.
  std::unordered_map<std::string_view, int> map_;
};

}  // namespace

// These levels decide which stacked operator leaves first. Neg shares level 7 with Mul and Div, so
// -a*b compiles as (-a)*b. Because Pow is 8, -2^2 keeps Neg on the stack and compiles as -(2^2).
int MathCompiler::Precedence(OpCode op) {
  switch (op) {
    case OpCode::If:
      return 0;
    case OpCode::Or:
      return 1;
    case OpCode::And:
      return 2;
    case OpCode::Xor:
      return 3;
    case OpCode::EqualEquals:
    case OpCode::NotEqual:
      return 4;
    case OpCode::Greater:
    case OpCode::Smaller:
    case OpCode::GreaterEqual:
    case OpCode::SmallerEqual:
      return 5;
    case OpCode::Add:
    case OpCode::Sub:
      return 6;
    case OpCode::Mul:
    case OpCode::Div:
    case OpCode::Neg:
      return 7;
    case OpCode::Pow:
      return 8;
    default:
      return 9;
  }
}

std::vector<Instruction> MathCompiler::CompileRpn(std::span<const Token> tokens,
                                                  std::span<const std::string> variableNames) {
  const NameIndex names(variableNames);
  // Both overloads share one compiler. This one only adapts a name list into a lookup.
  return CompileRpn(tokens, [&names](std::string_view name) { return names.Find(name); });
}

std::vector<Instruction> MathCompiler::CompileRpn(
    std::span<const Token> tokens, const std::function<int(std::string_view)>& indexOf) {
  std::vector<Instruction> out;
  out.reserve(tokens.size());
  std::vector<StackEntry> stack;
  // Pops the stacked operator or function into the output as a bare opcode instruction.
  const auto emitTop = [&] {
    out.push_back(Instruction{stack.back().op, 0.0, 0});
    stack.pop_back();
  };

  for (const Token& t : tokens) {
    switch (t.Kind) {
      case TokenKind::Number:
        out.push_back(Instruction{OpCode::Number, t.Value, 0});
        break;
      case TokenKind::Variable:
        out.push_back(Instruction{OpCode::Variable, 0.0, indexOf(t.Text)});
        break;
      case TokenKind::Function:
      case TokenKind::OpenParen:
        // A function waits beneath its "(" and is emitted when that parenthesis closes.
        stack.push_back({t.Kind, t.Op});
        break;
      case TokenKind::Operator:
      case TokenKind::BoolOperator: {
        const OpCode x = t.Op;
        const int px = Precedence(x);
        while (!stack.empty()) {
          const StackEntry& top = stack.back();
          // An if acts as a floor. Operators of its condition and branches never pop below it, so
          // they finish before the If instruction that follows them.
          if (top.IsIf()) break;
          if (top.kind != TokenKind::Function && top.kind != TokenKind::BoolOperator &&
              top.kind != TokenKind::Operator) {
            break;
          }
          const int pt = Precedence(top.op);
          // Pow is right-associative: only something binding tighter leaves.
          const bool leaves = x == OpCode::Pow ? pt > Precedence(OpCode::Pow) : pt >= px;
          if (!leaves) break;
          emitTop();
        }
        stack.push_back({t.Kind, x});
        break;
      }
      case TokenKind::CloseParen:
        while (!stack.empty() && stack.back().kind != TokenKind::OpenParen) emitTop();
        // The "(" is discarded here. It is missing only when the parentheses were unbalanced,
        // which VerifyTokens should already have refused.
        if (!stack.empty()) stack.pop_back();
        // The function whose argument list just closed; the folded minus
        // instead leaves by precedence.
        if (!stack.empty() && stack.back().kind == TokenKind::Function &&
            stack.back().op != OpCode::Neg) {
          emitTop();
        }
        break;
      // The "(" is left in place, so each argument of min(a,b) is complete before the closing
      // paren emits the function.
      case TokenKind::Separator:
        while (!stack.empty() && stack.back().kind != TokenKind::OpenParen) emitTop();
        break;
      case TokenKind::Verb: {
        const std::string verb = Utf8Text::AsciiLower(t.Text);
        if (verb == "if") {
          stack.push_back({TokenKind::Verb, OpCode::If, StackEntry::IfState::If});
        } else if (verb == "then") {
          while (!stack.empty() && !stack.back().IsIf() &&
                 stack.back().kind != TokenKind::OpenParen) {
            emitTop();
          }
          // A "then" without an open if pops operators and changes nothing else.
          if (!stack.empty() && stack.back().IsIf()) stack.back().state = StackEntry::IfState::Then;
        } else if (verb == "else") {
          // A completed inner if (already in its else-part) is emitted on
          // the way to the if this else belongs to.
          while (!stack.empty() && stack.back().kind != TokenKind::OpenParen &&
                 !(stack.back().IsIf() && stack.back().state != StackEntry::IfState::Else)) {
            emitTop();
          }
          // The if now waits for its else-value. Its instruction follows that value, giving the
          // order condition, then-value, else-value, If.
          if (!stack.empty() && stack.back().IsIf()) stack.back().state = StackEntry::IfState::Else;
        }
        break;
      }
      default:
        break;
    }
  }
  // Any unclosed "(" is dropped. Everything else left on the stack, including pending ifs, is
  // emitted innermost first.
  while (!stack.empty()) {
    if (stack.back().kind == TokenKind::OpenParen) {
      stack.pop_back();
    } else {
      emitTop();
    }
  }
  return out;
}

bool MathCompiler::VerifyRpn(std::span<const Instruction> code, std::string& message,
                             int variableCount) {
  message.clear();
  // The depth counts the values an evaluator would hold after each instruction. It is signed and
  // wide, so the loose-element count in the final message cannot wrap.
  long long depth = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const Instruction& ins = code[i];
    const OpCode op = ins.Op;
    if (op == OpCode::None) {
      message = "SRPN Syntax Error: Invalid instruction with OpCode 'None' at instruction " +
                Int(i) + ".";
      return false;
    }
    if (op == OpCode::Number || op == OpCode::Variable) {
      if (op == OpCode::Variable && variableCount >= 0 &&
          (ins.VariableIndex < 0 || ins.VariableIndex >= variableCount)) {
        message = "SRPN Syntax Error: Invalid variable index " + Int(ins.VariableIndex) +
                  " at instruction " + Int(i) + ".";
        return false;
      }
      ++depth;
    } else if (OpCodeQuery::TakesTwoOperands(op)) {
      if (depth < 2) {
        message = "SRPN Syntax Error: Missing operands for operator '" +
                  std::string(OpCodeName(op)) + "' at instruction " + Int(i) + ".";
        return false;
      }
      --depth;
    } else if (op == OpCode::If) {
      if (depth < 3) {
        message = "SRPN Syntax Error: Invalid 'if' structure at instruction " + Int(i) +
                  ". Missing condition, true-value, or false-value.";
        return false;
      }
      depth -= 2;
    } else if (OpCodeQuery::IsOneArgumentFunction(op)) {
      if (depth < 1) {
        message = "SRPN Syntax Error: Missing argument for function '" +
                  std::string(OpCodeName(op)) + "' at instruction " + Int(i) + ".";
        return false;
      }
    } else {
      // A byte that names no opcode can only come from damaged code.
      message = "SRPN Syntax Error: Invalid instruction with OpCode '" + Int(static_cast<int>(op)) +
                "' at instruction " + Int(i) + ".";
      return false;
    }
  }
  // Empty code passes: it has nothing to run, and OptimizeRpn returns it unchanged. Otherwise
  // exactly one result must remain, so "a b" fails with 2 loose elements.
  if (depth == 1 || code.empty()) return true;
  message = "SRPN Syntax Error: Unbalanced expression. Execution leaves " + Int(depth) +
            " loose elements on the stack.";
  return false;
}

int MathCompiler::GetSubExpressionStartIndex(std::span<const Instruction> code, int endPosition) {
  if (endPosition < 0 || static_cast<std::size_t>(endPosition) >= code.size()) return -1;
  // The scan walks back from the end, counting operands still owed. For code a b + with
  // endPosition 2: the + raises the count to 2, b lowers it to 1, and a lowers it to 0, so the
  // answer is 0.
  long long missing = 1;
  for (int p = endPosition; p >= 0; --p) {
    const OpCode op = code[static_cast<std::size_t>(p)].Op;
    if (op == OpCode::Number || op == OpCode::Variable) {
      --missing;
    } else if (OpCodeQuery::TakesTwoOperands(op)) {
      ++missing;
    } else if (op == OpCode::If) {
      missing += 2;
    }
    // The count reaches zero exactly at the first instruction of the sub-expression. One-argument
    // functions never change it, so sin stays inside its argument's span.
    if (missing == 0) return p;
  }
  return -1;
}

std::vector<Instruction> MathCompiler::SliceInstructions(std::span<const Instruction> code,
                                                         int from, int to) {
  // Both ends are inclusive. A negative or reversed range gives empty code rather than an
  // exception.
  if (from < 0 || to < from || static_cast<std::size_t>(to) >= code.size()) return {};
  return {code.begin() + from, code.begin() + to + 1};
}

}  // namespace varkolin
