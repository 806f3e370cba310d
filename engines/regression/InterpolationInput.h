#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace varkolin {

// Input checks and sorting shared by the interpolants.
class InterpolationInput {
 public:
  InterpolationInput() = delete;

  static void RequireSameLength(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) {
      throw std::invalid_argument("Input arrays xValues and yValues must have the same length.");
    }
  }

  // Reorders both arrays together by ascending x.
  static void SortTogether(std::vector<double>& x, std::vector<double>& y) {
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A NaN has no place in an order; putting it last keeps the comparison
    // a strict weak ordering, which the sort needs to stay in bounds.
    std::sort(order.begin(), order.end(), [&x](std::size_t a, std::size_t b) {
      const bool aNaN = x[a] != x[a];
      const bool bNaN = x[b] != x[b];
      if (aNaN || bNaN) return !aNaN && bNaN;
      return x[a] < x[b];
    });
    std::vector<double> sx(x.size());
    std::vector<double> sy(y.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      sx[i] = x[order[i]];
      sy[i] = y[order[i]];
    }
    x.swap(sx);
    y.swap(sy);
  }
};

}  // namespace varkolin
