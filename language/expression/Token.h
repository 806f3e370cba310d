#pragma once

#include <string>

#include "language/expression/OpCode.h"
#include "language/expression/TokenKind.h"

namespace varkolin {

// One lexical token of an expression. Later messages quote Text, and the
// raw texts of the lexer's tokens joined give back the input exactly.
class Token {
 public:
  // Without surrounding blanks; function names, boolean operators and verbs
  // lower-cased, comparisons in their normalised spelling, variable names as
  // typed.
  std::string Text;
  // As typed, including the white space before the token.
  std::string RawText;
  // The value of a Number token, 0 for every other kind.
  double Value = 0.0;
  TokenKind Kind = TokenKind::Unknown;
  OpCode Op = OpCode::None;

  // Sets Op from the kind and text; a Number re-reads its Value from Text.
  void UpdateOpCode();
};

}  // namespace varkolin
