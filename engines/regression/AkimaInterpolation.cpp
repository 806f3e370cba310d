#include "engines/regression/AkimaInterpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engines/regression/InterpolationInput.h"

namespace varkolin {

AkimaInterpolation::AkimaInterpolation(const std::vector<double>& xValues,
                                       const std::vector<double>& yValues)
    : x_(xValues), y_(yValues) {
  InterpolationInput::RequireSameLength(x_, y_);
  if (x_.size() < 5) {
    throw std::invalid_argument("At least 5 data points are required for Akima interpolation.");
  }
  InterpolationInput::SortTogether(x_, y_);
  n_ = static_cast<int>(x_.size());
  const int n = n_;
  m_.resize(n - 1);
  for (int i = 0; i < n - 1; ++i) m_[i] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]);

  t_.resize(n);
  for (int j = 0; j < n; ++j) {
    if (j == 0) {
      t_[j] = m_[0];
    } else if (j == 1) {
      t_[j] = (m_[0] + m_[1]) / 2.0;
    } else if (j == n - 2) {
      t_[j] = (m_[n - 3] + m_[n - 2]) / 2.0;
    } else if (j == n - 1) {
      t_[j] = m_[n - 2];
    } else {
      // Akima's weights: each side's slope counts by how much the other
      // side bends, so a straight stretch pulls the tangent onto itself.
      const double w1 = std::fabs(m_[j + 1] - m_[j]);
      const double w2 = std::fabs(m_[j - 1] - m_[j - 2]);
      t_[j] =
          (w1 + w2 == 0.0) ? (m_[j - 1] + m_[j]) / 2.0 : (w1 * m_[j - 1] + w2 * m_[j]) / (w1 + w2);
    }
  }

  a_.resize(n - 1);
  b_.resize(n - 1);
  c_.resize(n - 1);
  d_.resize(n - 1);
  for (int j = 0; j < n - 1; ++j) {
    const double h = x_[j + 1] - x_[j];
    a_[j] = y_[j];
    b_[j] = t_[j];
    c_[j] = (3.0 * m_[j] - 2.0 * t_[j] - t_[j + 1]) / h;
    d_[j] = (t_[j] + t_[j + 1] - 2.0 * m_[j]) / std::pow(h, 2);
  }
}

double AkimaInterpolation::Interpolate(double x) const {
  if (x <= x_[0]) return y_[0];
  if (x >= x_[n_ - 1]) return y_[n_ - 1];
  // The segment whose left end is the last point not above x.
  int j = static_cast<int>(std::upper_bound(x_.begin(), x_.end(), x) - x_.begin()) - 1;
  // Only NaN (in x or in the table) can leave the segment range.
  if (std::isnan(x) || j < 0 || j > n_ - 2) return std::nan("");
  const double s = x - x_[j];
  if (s == 0.0) return y_[j];
  return a_[j] + b_[j] * s + c_[j] * s * s + d_[j] * s * s * s;
}

}  // namespace varkolin
