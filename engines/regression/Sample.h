#pragma once

#include <vector>

namespace varkolin {

// One observation of a least-squares fit: the independent values (0-based,
// one per independent variable) and the observed dependent value.
struct Sample {
  std::vector<double> x;
  double y = 0.0;
};

}  // namespace varkolin
