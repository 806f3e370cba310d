#pragma once

namespace varkolin {

// One recorded point of a nonlinear-system solve: the iteration number
// (continued across the attempts of one solve) and the largest absolute
// residual there, in single precision as the report writes it.
struct IterationTraceEntry {
  int IterationNum = 0;
  float MaxNorm = 0;
};

}  // namespace varkolin
