#include "engines/optimisation/common/NativeBounds.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>

#include "engines/kernels/Box.h"
#include "engines/kernels/DenseVector.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"

namespace varkolin {
namespace {

void RequireLength(const char* operation, const char* name, const std::vector<double>& array,
                   std::size_t needed) {
  if (array.size() < needed) {
    throw std::out_of_range(std::string(operation) + ": '" + name + "' has " +
                            std::to_string(array.size()) + " elements; " + std::to_string(needed) +
                            " are needed.");
  }
}

}  // namespace

bool NativeBounds::TryValidate(const std::vector<double>* lower, const std::vector<double>* upper,
                               int n, std::string& error) {
  if (lower == nullptr || upper == nullptr || n < 0 ||
      lower->size() != static_cast<std::size_t>(n) ||
      upper->size() != static_cast<std::size_t>(n)) {
    error = "Lower and upper bound arrays must match the decision-variable count.";
    return false;
  }
  for (std::size_t i = 0; i < lower->size(); ++i) {
    const double lo = (*lower)[i];
    const double hi = (*upper)[i];
    if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
      error = "Invalid bounds at index " + std::to_string(i) +
              ": lower must be less than or equal to upper.";
      return false;
    }
  }
  error.clear();
  return true;
}

void NativeBounds::ClampInPlace(std::vector<double>& x, const std::vector<double>& lower,
                                const std::vector<double>& upper) {
  RequireLength("ClampInPlace", "lower", lower, x.size());
  RequireLength("ClampInPlace", "upper", upper, x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < lower[i]) x[i] = lower[i];
    if (x[i] > upper[i]) x[i] = upper[i];
  }
}

std::vector<double> NativeBounds::AddClamped(const std::vector<double>& x,
                                             const std::vector<double>& d,
                                             const std::vector<double>& lower,
                                             const std::vector<double>& upper, double alpha) {
  RequireLength("AddClamped", "d", d, x.size());
  RequireLength("AddClamped", "lower", lower, x.size());
  RequireLength("AddClamped", "upper", upper, x.size());
  return DenseVector::AddClamped(x, d, alpha, lower, upper, 0.0);
}

void NativeBounds::MaskDirectionInPlace(std::vector<double>& d, const std::vector<double>& x,
                                        const std::vector<double>& lower,
                                        const std::vector<double>& upper, double tol) {
  RequireLength("MaskDirectionInPlace", "x", x, d.size());
  RequireLength("MaskDirectionInPlace", "lower", lower, d.size());
  RequireLength("MaskDirectionInPlace", "upper", upper, d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (x[i] <= lower[i] + tol && d[i] < 0) d[i] = 0;
    if (x[i] >= upper[i] - tol && d[i] > 0) d[i] = 0;
  }
}

std::vector<double> NativeBounds::ProjectGradient(const std::vector<double>& g,
                                                  const std::vector<double>& x,
                                                  const std::vector<double>& lower,
                                                  const std::vector<double>& upper, double tol) {
  RequireLength("ProjectGradient", "x", x, g.size());
  RequireLength("ProjectGradient", "lower", lower, g.size());
  RequireLength("ProjectGradient", "upper", upper, g.size());
  std::vector<double> p = g;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (x[i] <= lower[i] + tol && p[i] > 0) p[i] = 0;
    if (x[i] >= upper[i] - tol && p[i] < 0) p[i] = 0;
  }
  return p;
}

NativeBounds::GradientResult NativeBounds::FiniteDifferenceGradient(
    const Objective& f, const std::vector<double>& x, const std::vector<double>& lower,
    const std::vector<double>& upper, double relStep, double minStep) {
  RequireLength("FiniteDifferenceGradient", "lower", lower, x.size());
  RequireLength("FiniteDifferenceGradient", "upper", upper, x.size());
  GradientResult result;
  result.F0 = f(x);
  result.Evaluations = 1;
  result.Gradient.assign(x.size(), 0.0);
  using FD = FiniteDifferenceJacobian;
  const Box box(lower, upper);
  std::vector<double> w = x;
  double up = 0, down = 0;
  FD::SidedRules rules;
  rules.finiteFallback = true;
  FD::ComputeSided(
      std::span<double>(w), {&result.F0, 1}, {&up, 1}, {&down, 1}, rules,
      [&](std::size_t i, double xi) {
        return std::optional(FD::ShortenIntoBox(box, i, xi, FD::ScaledStep(xi, relStep, minStep)));
      },
      [&](std::span<double> out) {
        out[0] = f(w);
        ++result.Evaluations;
        return true;
      },
      [&](std::size_t, std::size_t i, double value) {
        result.Gradient[i] = value;
        return true;
      });
  return result;
}

}  // namespace varkolin
