#pragma once

#include <array>
#include <string_view>

#include "language/expression/OpCode.h"

namespace varkolin {

// Opcode sets that the verifier, the optimiser and the reconstruction test
// membership in; flag tables indexed by the opcode byte so that any byte,
// even one naming no member, can be looked up.
class OpCodeQuery {
 public:
  using Table = std::array<bool, 256>;

  static constexpr Table ArithmeticOperators = [] {
    Table t{};
    for (int v = static_cast<int>(OpCode::Add); v <= static_cast<int>(OpCode::Pow); ++v)
      t[v] = true;
    return t;
  }();

  static constexpr Table OneArgumentFunctions = [] {
    Table t{};
    for (int v = static_cast<int>(OpCode::Neg); v <= static_cast<int>(OpCode::Round); ++v)
      t[v] = true;
    return t;
  }();

  static constexpr Table TwoArgumentFunctions = [] {
    Table t{};
    for (int v = static_cast<int>(OpCode::Mod); v <= static_cast<int>(OpCode::Max); ++v)
      t[v] = true;
    return t;
  }();

  static constexpr bool IsArithmeticOperator(OpCode op) {
    return ArithmeticOperators[static_cast<std::size_t>(op)];
  }
  static constexpr bool IsOneArgumentFunction(OpCode op) {
    return OneArgumentFunctions[static_cast<std::size_t>(op)];
  }
  static constexpr bool IsTwoArgumentFunction(OpCode op) {
    return TwoArgumentFunctions[static_cast<std::size_t>(op)];
  }
  // Everything that pops two values and pushes one: the operators Add..Xor
  // and the two-argument functions.
  static constexpr bool TakesTwoOperands(OpCode op) {
    const auto v = static_cast<int>(op);
    return (v >= static_cast<int>(OpCode::Add) && v <= static_cast<int>(OpCode::Xor)) ||
           IsTwoArgumentFunction(op);
  }

  // How many values the operation pops: 0 for a number or variable, -1 for
  // a byte that names no operation.
  static constexpr int OperandCount(OpCode op) {
    if (op == OpCode::Number || op == OpCode::Variable) return 0;
    if (TakesTwoOperands(op)) return 2;
    if (op == OpCode::If) return 3;
    if (IsOneArgumentFunction(op)) return 1;
    return -1;
  }

  // The opcode a token text stands for, compared exactly (callers lower-case
  // function names first); None for any text without one, "(" and "=" among
  // them.
  static OpCode StringToOpCode(std::string_view text);
};

}  // namespace varkolin
