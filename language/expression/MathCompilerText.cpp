// Reconstruction of infix text from postfix code.
#include <string>
#include <string_view>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Turns postfix instruction code back into infix text. ReconstructExpression replays the code on a
// stack of node indexes to rebuild the operand tree. It then writes that tree from one explicit
// work stack holding nodes and literal pieces, so deep nesting needs no recursion. NeedsParens
// keeps brackets only where precedence, operand side or a fixed case requires them for the text to
// group the way the tree does.
struct TextNode {
  // Points into the code span, which must stay alive until the text is written.
  const Instruction* ins;
  // Operand node indexes, left to right; -1 where the code supplied none.
  int kid[3];
};

}  // namespace

std::string_view MathCompiler::GetOperatorString(OpCode op) {
  const std::string_view text = OpCodeInfoOf(op).Text;
  return text.empty() ? "?" : text;
}

bool MathCompiler::NeedsParens(OpCode parent, OpCode child, bool childIsRightOperand) {
  // A negation is bracketed only as the left operand of a power, as in (-x) ^ y.
  if (child == OpCode::Neg) return parent == OpCode::Pow && !childIsRightOperand;
  if (child == OpCode::Number || child == OpCode::Variable ||
      OpCodeQuery::IsOneArgumentFunction(child)) {
    return false;
  }
  if (child == OpCode::If) return true;
  const int pp = Precedence(parent);
  const int pc = Precedence(child);
  if (pc > pp) return false;
  if (pc < pp) return true;
  // Equal precedence on the left needs brackets only under a power: (a ^ b) ^ c keeps them, but (a
  // - b) + c does not.
  if (!childIsRightOperand) return parent == OpCode::Pow;
  // On the right, brackets are dropped only where regrouping keeps the value: a + (b - c) becomes
  // a + b - c, while a - (b + c) keeps them.
  const bool sameChain =
      ((child == OpCode::Add || child == OpCode::Sub) && parent == OpCode::Add) ||
      ((child == OpCode::Mul || child == OpCode::Div) && parent == OpCode::Mul) ||
      (child == OpCode::Pow && parent == OpCode::Pow);
  return !sameChain;
}

std::string MathCompiler::ReconstructExpression(std::span<const Instruction> code,
                                                std::span<const std::string> variableNames) {
  if (code.empty()) return "";

  // Build the tree first and write it in one walk: joining texts on a stack
  // would copy each operand once per enclosing operator.
  std::vector<TextNode> nodes;
  nodes.reserve(code.size());
  std::vector<int> operands;
  for (const Instruction& ins : code) {
    const int arity = OpCodeQuery::OperandCount(ins.Op);
    if (arity < 0) continue;
    TextNode node{&ins, {-1, -1, -1}};
    // Damaged code may lack operands; they are written as empty texts.
    for (int k = arity - 1; k >= 0; --k) {
      if (operands.empty()) break;
      node.kid[k] = operands.back();
      operands.pop_back();
    }
    nodes.push_back(node);
    operands.push_back(static_cast<int>(nodes.size()) - 1);
  }
  if (operands.empty()) return "";

  const auto opOf = [&](int n) {
    return n < 0 ? OpCode::None : nodes[static_cast<std::size_t>(n)].ins->Op;
  };
  const auto isNegativeLiteral = [&](int n) {
    return n >= 0 && nodes[static_cast<std::size_t>(n)].ins->Op == OpCode::Number &&
           nodes[static_cast<std::size_t>(n)].ins->Value < 0.0;
  };

  // Work items, taken from the back: a node to write, or a literal piece.
  struct Item {
    int node;  // -1: literal
    std::string_view text;
  };
  std::vector<Item> work;
  std::string out;
  const auto lit = [&](std::string_view s) { work.push_back({-1, s}); };
  // Pushes a node, wrapped when asked; pieces go on in reverse order.
  const auto operand = [&](int n, bool wrap) {
    if (wrap) lit(")");
    if (n >= 0) work.push_back({n, {}});
    if (wrap) lit("(");
  };

  // The bottom stack entry, which is the first completed value, is the root; any values above it
  // are not written.
  work.push_back({operands.front(), {}});
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    if (item.node < 0) {
      out += item.text;
      continue;
    }
    const TextNode& node = nodes[static_cast<std::size_t>(item.node)];
    const Instruction& ins = *node.ins;
    const OpCode op = ins.Op;
    const int* k = node.kid;
    if (op == OpCode::Number) {
      out += InvariantNumber::ToShortest(ins.Value);
    } else if (op == OpCode::Variable) {
      const int i = ins.VariableIndex;
      if (i >= 0 && static_cast<std::size_t>(i) < variableNames.size()) {
        out += variableNames[static_cast<std::size_t>(i)];
      } else {
        // An out-of-range index is shown by number; for example, index 5 with two names gives
        // VAR_5.
        out += "VAR_" + InvariantNumber::FormatInt(i);
      }
    } else if (op == OpCode::If) {
      operand(k[2], false);
      lit(" else ");
      operand(k[1], false);
      lit(" then ");
      operand(k[0], false);
      lit("if ");
    } else if (OpCodeQuery::IsTwoArgumentFunction(op)) {
      lit(")");
      operand(k[1], false);
      lit(", ");
      operand(k[0], false);
      lit("(");
      lit(OpCodeLowerName(op));
    } else if (OpCodeQuery::TakesTwoOperands(op)) {
      // A negative literal base is bracketed too, as in (-2) ^ 2, so that its sign is not read as
      // negating the whole power.
      const bool wrapLeft =
          NeedsParens(op, opOf(k[0]), false) || (op == OpCode::Pow && isNegativeLiteral(k[0]));
      const bool wrapRight = NeedsParens(op, opOf(k[1]), true);
      operand(k[1], wrapRight);
      lit(" ");
      lit(GetOperatorString(op));
      lit(" ");
      operand(k[0], wrapLeft);
    } else if (op == OpCode::Neg) {
      // The operand is bracketed when its opcode value lies from Add to Max in the enumeration; a
      // missing operand maps to None.
      const auto inner = static_cast<int>(opOf(k[0]));
      operand(k[0],
              inner >= static_cast<int>(OpCode::Add) && inner <= static_cast<int>(OpCode::Max));
      lit("-");
    } else {
      lit(")");
      operand(k[0], false);
      lit("(");
      lit(OpCodeLowerName(op));
    }
  }
  return out;
}

}  // namespace varkolin
