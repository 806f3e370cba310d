#pragma once

#include <vector>

namespace varkolin {

class NlpProblemShape {
 public:
  // Lower bounds that are not -infinity plus upper bounds that are not
  // +infinity; a NaN bound counts as a bound.
  static int CountFiniteBoundSides(const std::vector<double>& lower,
                                   const std::vector<double>& upper);
};

}  // namespace varkolin
