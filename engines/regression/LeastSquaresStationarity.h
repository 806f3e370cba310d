#pragma once

#include <vector>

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

  // The share of the sum the step may still promise at a minimum. With the
  // usual statistics this leaves the parameters within a thousandth of a
  // standard error of the minimum per degree of freedom.
  static constexpr double kStationaryShare = 1e-6;
  // A sum this small against Σy² (weighted alike) is an exact fit: nothing
  // is left to promise.
  static constexpr double kExactShare = 1e-24;
  // Damping of the unit-diagonal normal matrix for the promise: directions
  // the data barely determine (eigenvalues far below it) would otherwise
  // turn rounding in the gradient into a large promise.
  static constexpr double kDirectionFloor = 1e-10;

  // The reduction of the sum the step δ = (JᵀJ)⁻¹Jᵀr promises, gᵀ(JᵀJ)⁻¹g,
  // from the normal matrix JᵀJ and the gradient g = Jᵀr (0-based, n × n and
  // n); with weights, JᵀWJ and JᵀWr. Computed on the matrix scaled to unit
  // diagonal. Parameters marked held (pressed against a bound: empty for
  // none) are left out, since a bound may stop a fit short of the free
  // minimum. Infinity when the matrix has a zero column (a parameter the
  // model no longer feels: a plateau, never a verified minimum) or is
  // unusable (not finite, not positive definite).
  static double PromisedReduction(const std::vector<std::vector<double>>& normal,
                                  const std::vector<double>& gradient,
                                  const std::vector<bool>& held = {});

  // Stationary: the promise is a negligible share of the sum, or the sum is
  // exact against the scale Σy².
  static bool IsStationary(double promised, double sum, double scale);
};

}  // namespace varkolin
