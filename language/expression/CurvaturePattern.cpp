/*
 * Reads postfix code with a stack holding one input set per pending operand, and marks in a flat
 * Size() × Size() matrix the pairs an operation can couple. Add may run for several expressions on
 * one object, and marks only accumulate. Pairs reads the upper triangle of the matrix.
 */
#include "language/expression/CurvaturePattern.h"

#include <algorithm>
#include <iterator>

#include "language/expression/OpCode.h"

namespace varkolin {

namespace {

CurvaturePattern::Inputs Union(const CurvaturePattern::Inputs& a,
                               const CurvaturePattern::Inputs& b) {
  CurvaturePattern::Inputs u;
  u.reserve(a.size() + b.size());
  // set_union needs both sides ascending and gives an ascending set without repeats, which keeps
  // the Inputs invariant.
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
  return u;
}

}  // namespace

void CurvaturePattern::Couple(const Inputs& a, const Inputs& b) {
  for (int i : a) {
    for (int j : b) {
      // Both (i, j) and (j, i) are marked, so Coupled answers in either order. For x·y with x →
      // {0} and y → {1}, Pairs gives just (0, 1).
      marks_[static_cast<std::size_t>(i) * size_ + static_cast<std::size_t>(j)] = 1;
      marks_[static_cast<std::size_t>(j) * size_ + static_cast<std::size_t>(i)] = 1;
    }
  }
}

bool CurvaturePattern::Add(std::span<const Instruction> code, const std::vector<Inputs>& inputsOf,
                           Inputs& dependsOn) {
  dependsOn.clear();
  std::vector<Inputs> stack;
  for (const Instruction& instruction : code) {
    const OpCode op = instruction.Op;
    if (op == OpCode::Number) {
      stack.emplace_back();
      continue;
    }
    if (op == OpCode::Variable) {
      const int v = instruction.VariableIndex;
      Inputs inputs;
      if (v >= 0 && static_cast<std::size_t>(v) < inputsOf.size()) {
        for (int i : inputsOf[static_cast<std::size_t>(v)]) {
          // On false, marks set by earlier instructions remain, while dependsOn stays empty
          // because it was cleared at the start.
          if (i < 0 || static_cast<std::size_t>(i) >= size_) return false;
          inputs.push_back(i);
        }
      }
      stack.push_back(std::move(inputs));
      continue;
    }
    const int operands = OpCodeInfoOf(op).Operands;
    if (operands < 1 || static_cast<std::size_t>(operands) > stack.size()) return false;
    const auto first = stack.end() - operands;
    Inputs all;
    for (auto it = first; it != stack.end(); ++it) all = Union(all, *it);
    switch (op) {
      case OpCode::Add:
      case OpCode::Sub:
      case OpCode::Neg:
        break;
      case OpCode::Mul:
        Couple(first[0], first[1]);
        break;
      case OpCode::Div:
        Couple(first[0], first[1]);
        // The divisor couples with itself because 1/b has a nonzero second derivative in b; the
        // numerator enters linearly.
        Couple(first[1], first[1]);
        break;
      case OpCode::Pow:
        // An exponent reading no input couples only the base's inputs among themselves; otherwise
        // base and exponent all couple.
        if (first[1].empty()) {
          Couple(first[0], first[0]);
        } else {
          Couple(all, all);
        }
        break;
      default:
        Couple(all, all);
        break;
    }
    stack.erase(first, stack.end());
    stack.push_back(std::move(all));
  }
  // Well-formed code leaves exactly one set, the inputs of the whole expression.
  if (stack.size() != 1) return false;
  dependsOn = std::move(stack.back());
  return true;
}

std::vector<std::pair<int, int>> CurvaturePattern::Pairs() const {
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t i = 0; i < size_; ++i) {
    for (std::size_t j = i; j < size_; ++j) {
      if (marks_[i * size_ + j] != 0) pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
    }
  }
  return pairs;
}

}  // namespace varkolin
