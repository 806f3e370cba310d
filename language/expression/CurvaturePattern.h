#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "language/expression/Instruction.h"

namespace varkolin {

// Which pairs of inputs a model's second derivatives can couple, read from
// its postfix code without evaluating it: a sum couples nothing, a product
// couples its factors' inputs with each other, and any other operation
// (division, powers, functions, comparisons, conditions) couples all of its
// operands' inputs with each other. The result is conservative: a pair left
// out has a second derivative of zero wherever the model is smooth, so a
// difference scheme may skip it.
//
// Inputs are numbered 0 .. Size()-1. A model variable stands for a set of
// inputs: a decision variable for itself, a derived quantity for the inputs
// of its definition, a datum for none.
class CurvaturePattern {
 public:
  using Inputs = std::vector<int>;  // ascending, no repeats

  explicit CurvaturePattern(std::size_t inputs) : size_(inputs), marks_(inputs * inputs, 0) {}

  std::size_t Size() const { return size_; }

  // Adds the pairs of one expression. inputsOf[v] is what model variable v
  // stands for; a variable outside it stands for nothing. False, leaving
  // `dependsOn` empty, when the code holds an instruction this reading does
  // not know: the caller then has no pattern.
  bool Add(std::span<const Instruction> code, const std::vector<Inputs>& inputsOf,
           Inputs& dependsOn);

  // Every input of `inputs` coupled with every other and with itself, as
  // the square of an expression couples them.
  void CoupleAll(const Inputs& inputs) { Couple(inputs, inputs); }

  bool Coupled(int i, int j) const {
    return marks_[static_cast<std::size_t>(i) * size_ + static_cast<std::size_t>(j)] != 0;
  }

  // The coupled pairs (i, j), i <= j, in ascending order.
  std::vector<std::pair<int, int>> Pairs() const;

 private:
  void Couple(const Inputs& a, const Inputs& b);

  std::size_t size_;
  std::vector<char> marks_;  // symmetric Size() x Size()
};

}  // namespace varkolin
