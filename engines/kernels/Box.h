#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace varkolin {

// Lower and upper bounds on the coordinates of a point. A coordinate past
// the end of either list is unbounded on that side, so a problem without
// bounds is the empty box and a caller whose lists are shorter than its
// point needs no padding.
class Box {
 public:
  Box() = default;
  Box(std::vector<double> lower, std::vector<double> upper)
      : lower_(std::move(lower)), upper_(std::move(upper)) {}

  double Lower(std::size_t j) const { return j < lower_.size() ? lower_[j] : -INFINITY; }
  double Upper(std::size_t j) const { return j < upper_.size() ? upper_[j] : INFINITY; }

  // How far coordinate j can move from x before it meets a bound.
  double RoomBelow(std::size_t j, double x) const { return x - Lower(j); }
  double RoomAbove(std::size_t j, double x) const { return Upper(j) - x; }

  // False only for a value beyond a bound: a NaN is not known to be
  // outside.
  bool Contains(std::size_t j, double x) const { return !(x < Lower(j)) && !(x > Upper(j)); }

  // x held inside [Lower(j), Upper(j)], the upper bound winning where the
  // two cross. A NaN stays NaN, so that a broken value is never passed off
  // as a bound.
  double Clamp(std::size_t j, double x) const { return std::min(std::max(x, Lower(j)), Upper(j)); }

  void ClampInPlace(std::span<double> x) const {
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = Clamp(j, x[j]);
  }

 private:
  std::vector<double> lower_;
  std::vector<double> upper_;
};

}  // namespace varkolin
