// The postfix optimiser of MathCompiler: constant folding, algebraic
// identities and constant merging along add/multiply/subtract/divide chains.
//
// Every rewrite depends only on the sub-expression it rewrites, and every
// rewrite shortens the code. The optimiser therefore works bottom-up on the
// expression tree in one left-to-right pass: each node is reduced as it is
// built, when its operands are already fully reduced. This applies exactly
// the rewrites, in exactly the order, that a scan restarting at the first
// instruction after each rewrite would, without its quadratic rescans.
#include <cmath>
#include <string>
#include <utility>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/Operations.h"

namespace varkolin {
namespace {

class TreeOptimizer {
 public:
  explicit TreeOptimizer(std::size_t capacity) { nodes_.reserve(capacity); }

  std::vector<Instruction> Run(std::span<const Instruction> code) {
    std::vector<int> operands;
    for (const Instruction& ins : code) {
      Node node{ins, {-1, -1, -1}};
      for (int k = OpCodeQuery::OperandCount(ins.Op) - 1; k >= 0; --k) {
        node.kid[k] = operands.back();
        operands.pop_back();
      }
      nodes_.push_back(node);
      operands.push_back(Reduce(static_cast<int>(nodes_.size()) - 1));
    }
    return Flatten(operands.back());
  }

 private:
  struct Node {
    Instruction ins;
    int kid[3];
  };

  bool IsConstant(int n) const {
    return nodes_[static_cast<std::size_t>(n)].ins.Op == OpCode::Number;
  }
  double& ValueOf(int n) { return nodes_[static_cast<std::size_t>(n)].ins.Value; }

  void MakeNumber(int n, double v) {
    Node& node = nodes_[static_cast<std::size_t>(n)];
    node.ins = Instruction{OpCode::Number, v, 0};
    node.kid[0] = node.kid[1] = node.kid[2] = -1;
  }

  // Reduces node `n`, whose operands are fully reduced, and returns the node
  // that now stands for it. Only a chain merge can leave something to do:
  // it changes a constant inside the inner node, which is then reduced in
  // turn; everything else yields a constant, an operand that was already
  // reduced, or a square root of a non-constant.
  int Reduce(int n) {
    for (;;) {
      Node& x = nodes_[static_cast<std::size_t>(n)];
      const OpCode op = x.ins.Op;
      if (OpCodeQuery::IsOneArgumentFunction(op)) {
        const int child = x.kid[0];
        if (IsConstant(child)) {
          if (const auto r = Operations::Fold(op, ValueOf(child), 0.0)) MakeNumber(n, *r);
        }
        return n;
      }
      if (!OpCodeQuery::IsFoldedBinary(op)) return n;

      const int left = x.kid[0];
      const int right = x.kid[1];
      const bool leftConstant = IsConstant(left);
      const bool rightConstant = IsConstant(right);
      const double a = leftConstant ? ValueOf(left) : 0.0;
      const double b = rightConstant ? ValueOf(right) : 0.0;

      if (leftConstant && rightConstant) {
        if (const auto r = Operations::Fold(op, a, b)) MakeNumber(n, *r);
        return n;
      }
      if (!leftConstant && !rightConstant) return n;

      // Identities. x*0 and 0/x are not among them: they would turn an
      // infinite or failing operand (0/0, x/0, ln(0)) into a quiet 0.
      switch (op) {
        case OpCode::Add:
          if (leftConstant && a == 0.0) return right;
          if (rightConstant && b == 0.0) return left;
          break;
        case OpCode::Sub:
          if (rightConstant && b == 0.0) return left;
          break;
        case OpCode::Mul:
          if (leftConstant && a == 1.0) return right;
          if (rightConstant && b == 1.0) return left;
          break;
        case OpCode::Div:
          if (rightConstant && b == 1.0) return left;
          break;
        case OpCode::Pow:
          if (rightConstant && b == 1.0) return left;
          if ((rightConstant && b == 0.0) || (leftConstant && a == 1.0)) {
            MakeNumber(n, 1.0);
            return n;
          }
          if (rightConstant && b == 0.5) {
            // A negative base then fails with the square-root message, not
            // the fractional-exponent one.
            x.ins.Op = OpCode::Sqrt;
            x.kid[1] = -1;
            return n;
          }
          break;
        default:
          break;
      }

      const int inner = MergeIntoChain(op, left, right, leftConstant, a, b);
      if (inner < 0) return n;
      n = inner;
    }
  }

  // Moves the constant operand into the same-operator node on the other
  // side; returns that node, or -1 when no merge applies. Every merged
  // constant must be finite, so no merge creates an infinity the original
  // evaluation order would not have produced.
  int MergeIntoChain(OpCode op, int left, int right, bool leftConstant, double a, double b) {
    switch (op) {
      case OpCode::Add:
      case OpCode::Mul: {
        const double c = leftConstant ? a : b;
        const int inner = leftConstant ? right : left;
        const Node& in = nodes_[static_cast<std::size_t>(inner)];
        if (in.ins.Op != op) return -1;
        for (const int side : {in.kid[0], in.kid[1]}) {
          if (!IsConstant(side)) continue;
          const double merged = op == OpCode::Add ? ValueOf(side) + c : ValueOf(side) * c;
          if (std::isfinite(merged)) {
            ValueOf(side) = merged;
            return inner;
          }
        }
        return -1;
      }
      case OpCode::Sub: {
        if (leftConstant) return -1;
        const Node& in = nodes_[static_cast<std::size_t>(left)];
        if (in.ins.Op != OpCode::Sub) return -1;
        const int y = in.kid[0];
        const int z = in.kid[1];
        // (Y - Z) - c: prefer Y - (Z + c), else (Y - c) - Z.
        if (IsConstant(z) && std::isfinite(ValueOf(z) + b)) {
          ValueOf(z) += b;
          return left;
        }
        if (IsConstant(y) && std::isfinite(ValueOf(y) - b)) {
          ValueOf(y) -= b;
          return left;
        }
        return -1;
      }
      case OpCode::Div: {
        if (leftConstant || b == 0.0) return -1;
        const Node& in = nodes_[static_cast<std::size_t>(left)];
        if (in.ins.Op != OpCode::Div) return -1;
        const int y = in.kid[0];
        const int z = in.kid[1];
        // (Y / Z) / c: prefer Y / (Z * c), else (Y / c) / Z.
        if (IsConstant(z)) {
          const double merged = ValueOf(z) * b;
          if (std::isfinite(merged) && merged != 0.0) {
            ValueOf(z) = merged;
            return left;
          }
        }
        if (IsConstant(y) && std::isfinite(ValueOf(y) / b)) {
          ValueOf(y) /= b;
          return left;
        }
        return -1;
      }
      default:
        return -1;
    }
  }

  // Post-order walk with an explicit stack: generated expressions can nest
  // far deeper than the call stack allows.
  std::vector<Instruction> Flatten(int root) const {
    std::vector<Instruction> out;
    std::vector<std::pair<int, int>> walk;
    walk.emplace_back(root, 0);
    while (!walk.empty()) {
      auto& [n, next] = walk.back();
      const Node& node = nodes_[static_cast<std::size_t>(n)];
      if (next < OpCodeQuery::OperandCount(node.ins.Op)) {
        const int child = node.kid[next];
        ++next;
        walk.emplace_back(child, 0);
      } else {
        out.push_back(node.ins);
        walk.pop_back();
      }
    }
    return out;
  }

  std::vector<Node> nodes_;
};

}  // namespace

std::vector<Instruction> MathCompiler::OptimizeRpn(std::span<const Instruction> code) {
  if (code.empty()) return {};
  // The tree is only well defined for well-formed code; anything else goes
  // back untouched for the verifier to word.
  std::string message;
  if (!VerifyRpn(code, message)) return {code.begin(), code.end()};
  return TreeOptimizer(code.size()).Run(code);
}

}  // namespace varkolin
