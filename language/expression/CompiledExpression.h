#pragma once

#include <string>
#include <vector>

#include "language/expression/Instruction.h"
#include "language/expression/Token.h"

namespace varkolin {

// One stored expression of a MathParser: what the caller wrote, what the
// compiler made of it, and the evaluation stack that every evaluation of it
// reuses.
struct CompiledExpression {
  // The text exactly as the caller passed it.
  std::string Source;
  // The normalised tokens.
  std::vector<Token> Tokens;
  // The postfix code, optimised when optimisation was on.
  std::vector<Instruction> Code;
  // One slot per instruction, so no evaluation can overflow it; sized when
  // the expression is stored so that evaluating allocates nothing.
  std::vector<double> Stack;
  // Instructions before optimisation minus after.
  int InstructionsSaved = 0;
};

}  // namespace varkolin
