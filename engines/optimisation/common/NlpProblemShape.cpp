/*
 * Counts bound sides that are not unbounded: every lower entry other than −infinity and every
 * upper entry other than +infinity, so a NaN entry counts too.
 */
#include "engines/optimisation/common/NlpProblemShape.h"

#include <limits>

namespace varkolin {

int NlpProblemShape::CountFiniteBoundSides(const std::vector<double>& lower,
                                           const std::vector<double>& upper) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  int count = 0;
  for (double v : lower) {
    if (v != -kInfinity) ++count;
  }
  for (double v : upper) {
    if (v != kInfinity) ++count;
  }
  return count;
}

}  // namespace varkolin
