#pragma once

#include <string>
#include <vector>

namespace varkolin {

// Kind of one line of a nonlinear-equation program. EngNle exposes it as
// EngNle::NleRowType; it lives here so that the row record can name it
// without a dependency on the engine's header.
enum class NleRowType : int {
  UDTExplicit = 1,  // name = expression
  UDTImplicit = 2,  // f(x) = expression
  UDTEmpty = 3,
  UDTRemark = 4,                       // comment only
  UDTInitialGuess = 5,                 // x(0) = v or x | v, optionally with a sign operator
  UDTInitialGuessUpperLimit = 6,       // x(max) = v
  UDTInitialGuessLowerLimit = 7,       // x(min) = v
  UDTInitialGuessLowerUpperLimit = 8,  // x | a : b
  UDTAnonymousExpression = 9,
};

// One program line as the nonlinear-equation engine classified it.
struct NleProgramRow {
  std::string Line;       // as written
  std::string Statement;  // before the first "#", trimmed
  std::string Comment;    // after the first "#", trimmed; "" without one
  std::string Name;       // the variable the line names, or ""
  std::string
      Expression;  // right side of an implicit or explicit line; the statement of an anonymous one
  std::string GuessText;  // value text of a guess line
  std::string SignText;   // ">=", "=>" or ">" on a constrained guess line
  std::vector<std::string> ReferencedNames;
  double Lower = 0;
  double Upper = 0;
  int LineNumber = 0;  // 1-based
  NleRowType RowType = NleRowType::UDTEmpty;
};

}  // namespace varkolin
