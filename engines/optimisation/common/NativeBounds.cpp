#include "engines/optimisation/common/NativeBounds.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = x[i] + alpha * d[i];
    if (v < lower[i]) v = lower[i];
    if (v > upper[i]) v = upper[i];
    y[i] = v;
  }
  return y;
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
  const double f0 = result.F0;
  std::vector<double> w = x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double xi = x[i];
    const double h = std::max(minStep, relStep * std::max(std::fabs(xi), 1.0));
    const double xPlus = std::min(upper[i], xi + h);
    const double xMinus = std::max(lower[i], xi - h);
    const double dPlus = xPlus - xi;
    const double dMinus = xi - xMinus;
    double& g = result.Gradient[i];
    if (dPlus > 0 && dMinus > 0) {
      w[i] = xPlus;
      const double fPlus = f(w);
      w[i] = xMinus;
      const double fMinus = f(w);
      if (std::isfinite(fPlus) && std::isfinite(fMinus)) {
        g = (fPlus - fMinus) / (dPlus + dMinus);
      } else if (std::isfinite(fPlus) && std::isfinite(f0)) {
        g = (fPlus - f0) / dPlus;
      } else if (std::isfinite(fMinus) && std::isfinite(f0)) {
        g = (f0 - fMinus) / dMinus;
      } else {
        g = 0;
      }
      result.Evaluations += 2;
    } else if (dPlus > 0) {
      w[i] = xPlus;
      const double fPlus = f(w);
      g = std::isfinite(fPlus) && std::isfinite(f0) ? (fPlus - f0) / dPlus : 0;
      result.Evaluations += 1;
    } else if (dMinus > 0) {
      w[i] = xMinus;
      const double fMinus = f(w);
      g = std::isfinite(fMinus) && std::isfinite(f0) ? (f0 - fMinus) / dMinus : 0;
      result.Evaluations += 1;
    }
    w[i] = xi;
  }
  return result;
}

}  // namespace varkolin
