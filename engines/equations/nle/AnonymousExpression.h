#pragma once

#include <string>

namespace varkolin {

// A bare expression on a calculator line: evaluated after the explicit
// definitions and reported with its value.
struct AnonymousExpression {
  std::string Expression;
  int LineNumber = 0;  // 1-based
  bool HasValue = false;
  double Value = 0;
};

}  // namespace varkolin
