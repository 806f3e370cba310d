/*
 * Sets a token's opcode: numbers and variables take fixed opcodes, and every other kind is looked
 * up by its text.
 */
#include "language/expression/Token.h"

#include "language/expression/OpCodeQuery.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

void Token::UpdateOpCode() {
  switch (Kind) {
    case TokenKind::Number: {
      Op = OpCode::Number;
      double v = 0.0;
      // A failed parse leaves Value as it was.
      if (InvariantNumber::TryParse(Text, v)) Value = v;
      break;
    }
    case TokenKind::Variable:
      Op = OpCode::Variable;
      break;
    default:
      Op = OpCodeQuery::StringToOpCode(Text);
      break;
  }
}

}  // namespace varkolin
