#pragma once

#include <cstdint>

namespace varkolin {

// Token classes; the values are fixed because callers store and compare them.
enum class TokenKind : std::uint8_t {
  Variable = 1,
  Function = 2,
  Number = 3,
  BoolOperator = 4,
  Verb = 5,
  Operator = 6,
  OpenParen = 7,
  CloseParen = 8,
  Separator = 9,
  Unknown = 20,
};

}  // namespace varkolin
