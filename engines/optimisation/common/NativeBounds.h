#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varkolin {

// Box bounds lower <= x <= upper for the solvers. Arrays are indexed from
// 0; every operation checks that the arrays it reads are long enough and
// throws std::out_of_range otherwise, so a caller's mistake is an error
// rather than a read past the end.
class NativeBounds {
 public:
  using Objective = std::function<double(const std::vector<double>&)>;

  struct GradientResult {
    std::vector<double> Gradient;
    double F0 = 0;
    int Evaluations = 0;
  };

  // Both arrays of length n, no NaN, lower <= upper everywhere (infinite
  // bounds are valid); otherwise false with the reason.
  static bool TryValidate(const std::vector<double>* lower, const std::vector<double>* upper, int n,
                          std::string& error);

  static void ClampInPlace(std::vector<double>& x, const std::vector<double>& lower,
                           const std::vector<double>& upper);

  // x + alpha*d, clamped into the box.
  static std::vector<double> AddClamped(const std::vector<double>& x, const std::vector<double>& d,
                                        const std::vector<double>& lower,
                                        const std::vector<double>& upper, double alpha);

  // Zeroes the components of d that would leave the box at an active bound.
  static void MaskDirectionInPlace(std::vector<double>& d, const std::vector<double>& x,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper, double tol);

  // A copy of g without the components along which -g would leave the box.
  static std::vector<double> ProjectGradient(const std::vector<double>& g,
                                             const std::vector<double>& x,
                                             const std::vector<double>& lower,
                                             const std::vector<double>& upper, double tol);

  // Central differences where the box allows, one-sided at a bound, zero
  // for a fixed variable; the objective is never evaluated outside the box.
  static GradientResult FiniteDifferenceGradient(const Objective& f, const std::vector<double>& x,
                                                 const std::vector<double>& lower,
                                                 const std::vector<double>& upper, double relStep,
                                                 double minStep);
};

}  // namespace varkolin
