#pragma once

#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// Whether a least-squares fit stands at a minimum. A stop on "the sum, or
// the parameters, hardly change" also happens far from one, when a fitter's
// steps have become too short to move (heavy damping, a clamp, a step
// tolerance met by a small step on a steep model). What the undamped
// Gauss–Newton step still promises to remove from the sum tells the two
// apart: at a minimum it promises nothing.
class LeastSquaresStationarity {
 public:
  LeastSquaresStationarity() = delete;

  // A sum this small against Σy² (weighted alike) is an exact fit: nothing
  // is left to promise.
  static constexpr double kExactShare = 1e-24;

  // The reduction of the sum the step δ = argmin |r − Jδ| promises, the
  // squared length of r projected on the range of J. J holds one row per
  // observation and one column per parameter (0-based), r the residuals;
  // with weights, both rows are multiplied by the square root of the
  // observation's weight. Parameters marked held (pressed against a bound:
  // empty for none) are left out, since a bound may stop a fit short of
  // the free minimum.
  //
  // Computed by Householder QR with column pivoting on J scaled to unit
  // columns, rows sorted by size: that keeps every row's own digits, so a
  // model whose rows differ by many orders of magnitude (a steep
  // exponential, a pole near one x) is judged by what its small rows still
  // promise, which the normal matrix JᵀJ rounds away.
  //
  // Infinity when a column is zero (a parameter the model no longer feels:
  // a plateau, never a verified minimum) or anything is not finite.
  static double PromisedReduction(const Matrix& jacobian, const std::vector<double>& residuals,
                                  const std::vector<bool>& held = {});

  // Stationary: the promise is a negligible share of the sum, or the sum is
  // exact against the scale Σy².
  static bool IsStationary(double promised, double sum, double scale);

 private:
  // The share of the sum the step may still promise at a minimum. With the
  // usual statistics this leaves the parameters within a thousandth of a
  // standard error of the minimum per degree of freedom.
  static constexpr double kStationaryShare = 1e-6;

  // A direction of the column-scaled Jacobian whose length is below this
  // share of the rows it lives in is rounding or difference noise, not
  // something the data determine: its promise is not counted. Finite
  // differences leave relative errors of 1e-7 and more in a Jacobian, so
  // the share sits well above them.
  static constexpr double kRankShare = 1e-5;
};

}  // namespace varkolin
