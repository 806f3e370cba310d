#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "language/expression/OpCode.h"

namespace varkolin {

// Opcode sets that the verifier, the optimiser and the reconstruction test
// membership in, and the lexer's function list, all read from the opcode
// table; flag tables indexed by the opcode byte so that any byte, even one
// naming no member, can be looked up.
class OpCodeQuery {
 public:
  using Table = std::array<bool, 256>;

  static constexpr Table ArithmeticOperators = [] {
    Table t{};
    for (std::size_t v = 0; v < kOpCodeTable.size(); ++v)
      t[v] = kOpCodeTable[v].Role == OpCodeRole::Arithmetic;
    return t;
  }();

  static constexpr Table OneArgumentFunctions = [] {
    Table t{};
    for (std::size_t v = 0; v < kOpCodeTable.size(); ++v) t[v] = kOpCodeTable[v].Operands == 1;
    return t;
  }();

  static constexpr Table TwoArgumentFunctions = [] {
    Table t{};
    for (std::size_t v = 0; v < kOpCodeTable.size(); ++v)
      t[v] = kOpCodeTable[v].Role == OpCodeRole::Function && kOpCodeTable[v].Operands == 2;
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
  static constexpr bool TakesTwoOperands(OpCode op) { return OperandCount(op) == 2; }

  // How many values the operation pops: 0 for a number or variable, -1 for
  // a byte that names no operation.
  static constexpr int OperandCount(OpCode op) { return OpCodeInfoOf(op).Operands; }

  // The binary operations the optimiser folds, simplifies and merges.
  static constexpr bool IsFoldedBinary(OpCode op) {
    return OpCodeInfoOf(op).Operands == 2 && OpCodeInfoOf(op).Fold != FoldRule::Never;
  }

  // The lexer's function names, in opcode order: every Function row's
  // lower-case name.
  static constexpr std::size_t FunctionCount = [] {
    std::size_t n = 0;
    for (const OpCodeInfo& row : kOpCodeTable) n += row.Role == OpCodeRole::Function ? 1 : 0;
    return n;
  }();
  static constexpr std::array<std::string_view, FunctionCount> FunctionNames = [] {
    std::array<std::string_view, FunctionCount> names{};
    std::size_t n = 0;
    for (const OpCodeInfo& row : kOpCodeTable) {
      if (row.Role == OpCodeRole::Function) names[n++] = row.LowerName;
    }
    return names;
  }();
  static constexpr std::size_t LongestFunctionName = [] {
    std::size_t longest = 0;
    for (const std::string_view name : FunctionNames) longest = std::max(longest, name.size());
    return longest;
  }();

  // The opcode a token text stands for, compared exactly (callers lower-case
  // function names first); None for any text without one, "(" and "=" among
  // them.
  static OpCode StringToOpCode(std::string_view text);
};

}  // namespace varkolin
