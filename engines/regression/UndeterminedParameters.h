#pragma once

#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// The parameters that the data of a fit cannot tell apart: those whose
// column of the Jacobian at the solution lies, to rounding, in the span of
// the other columns (a*b*x, (a+b)*x, a*exp(b + c*x)), or is zero (a
// parameter the model does not depend on there). Moving such a parameter
// along that direction, with the others compensating, leaves every fitted
// value as it is: no interval can be given for it, whatever the curvature
// matrix of a fitter happened to come out as.
class UndeterminedParameters {
 public:
  UndeterminedParameters() = delete;

  // jacobian holds one row per observation and one column per parameter,
  // 0-based. Returns the 0-based columns in increasing order; empty when
  // every parameter is determined or an entry is not finite (nothing can
  // be judged then).
  static std::vector<int> Find(const Matrix& jacobian);
};

}  // namespace varkolin
