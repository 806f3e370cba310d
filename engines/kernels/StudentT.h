#pragma once

namespace varkolin {

// Student's t distribution, as far as confidence intervals need it. Every
// function is exact to about the last few bits of a double: confidence
// half-widths are read against certified standard errors, so a table or a
// normal approximation is not good enough.
class StudentT {
 public:
  StudentT() = delete;

  // ln Γ(x) for x > 0 (Lanczos approximation, g = 7, n = 9).
  static double LogGamma(double x);

  // I_x(a, b), the regularized incomplete beta function, for a, b > 0 and
  // 0 ≤ x ≤ 1; NaN outside. Continued fraction (modified Lentz).
  static double RegularizedIncompleteBeta(double a, double b, double x);

  // P(|T| > t) for t ≥ 0 and dof > 0 degrees of freedom; NaN for dof ≤ 0.
  static double TwoSidedTail(double t, double dof);

  // The t with P(|T| ≤ t) = confidence (0 < confidence < 1); NaN when dof
  // is not positive or the confidence lies outside (0, 1).
  static double TwoSidedCritical(double confidence, double dof);
};

}  // namespace varkolin
