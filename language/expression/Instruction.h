#pragma once

#include "language/expression/OpCode.h"

namespace varkolin {

// One postfix instruction. Operators and functions carry only their Op.
struct Instruction {
  OpCode Op = OpCode::None;
  // The constant a Number pushes.
  double Value = 0.0;
  // For Variable, the position of the name in the compiler's name table
  // (-1 when the name was not there).
  int VariableIndex = 0;

  friend bool operator==(const Instruction&, const Instruction&) = default;
};

}  // namespace varkolin
